// Quorvel's sound checked bit for bit against the plain per-frame formula.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "effect/quorvel.h"
#include "plain_formula.h"

namespace {

// One block of 32-bit or 64-bit samples through the effect.
void process(Quorvel* q, float** ins, float** outs, int frames) {
    q->processFloatBlock(ins, outs, frames);
}
void process(Quorvel* q, double** ins, double** outs, int frames) {
    q->processDoubleBlock(ins, outs, frames);
}

TEST(QuorvelProcessTest, DefaultsHalveBothSidesAndBalanceMovesTheSignal) {
    OwnedQuorvel q;
    std::vector<float> inL{1.0F, -0.25F, 0.75F}, inR{0.5F, 2.0F, -1.0F}, outL(3), outR(3);
    float* ins[2] = {inL.data(), inR.data()};
    float* outs[2] = {outL.data(), outR.data()};
    q.effect->processFloatBlock(ins, outs, 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(outL[k], 0.5F * inL[k]);
        EXPECT_EQ(outR[k], 0.5F * inR[k]);
    }
    q.effect->writeParam(0, 0.0F);
    q.effect->processFloatBlock(ins, outs, 3);
    EXPECT_EQ(outL, inL);
    EXPECT_EQ(outR, (std::vector<float>{0.0F, 0.0F, -0.0F}));
    q.effect->writeParam(0, 1.0F);
    q.effect->processFloatBlock(ins, outs, 3);
    EXPECT_EQ(outR, inR);
}

TEST(QuorvelProcessTest, WavesStartAtZeroPhaseAndUseRadians) {
    OwnedQuorvel q;
    q.effect->writeParam(1, 1.0F);  // left wave on
    q.effect->writeParam(4, 0.6F);  // right wave on
    q.effect->writeParam(5, 0.75F);
    std::vector<double> inL(12, 1.0), inR(12, 1.0), outL(12), outR(12);
    double* ins[2] = {inL.data(), inR.data()};
    double* outs[2] = {outL.data(), outR.data()};
    q.effect->processDoubleBlock(ins, outs, 12);
    EXPECT_EQ(outL[0], 0.0);               // sine of 0
    EXPECT_EQ(outR[0], 0.75 * 1.0 * 0.5);  // cosine of 0, times amplitude and balance
    EXPECT_EQ(outL[10], std::sin(10.0) * 1.0 * 1.0 * 0.5) << "10 frames are 10 radians";

    // A period of 1 stops the argument at 0: the left side is silent, the right a constant gain.
    q.effect->writeParam(3, 1.0F);
    q.effect->writeParam(6, 1.0F);
    q.effect->processDoubleBlock(ins, outs, 12);
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(outL[k], 0.0);
        EXPECT_EQ(outR[k], 0.375);
    }
    // A switch value of exactly 0.5 is off.
    q.effect->writeParam(1, 0.5F);
    q.effect->processDoubleBlock(ins, outs, 1);
    EXPECT_EQ(outL[0], 0.5);
}

TEST(QuorvelProcessTest, CounterCyclesThrough361FramesAndIgnoresEmptyBlocks) {
    OwnedQuorvel q;
    float in = 0.0F, out = 0.0F;
    float* ins[2] = {&in, &in};
    float* outs[2] = {&out, &out};
    q.effect->processFloatBlock(ins, outs, 0);
    q.effect->processFloatBlock(ins, outs, -5);
    EXPECT_EQ(q.effect->frameCounterValue(), 0);
    EXPECT_EQ(out, 0.0F);
    std::vector<float> buffer(360, 0.0F);
    float* bufs[2] = {buffer.data(), buffer.data()};
    q.effect->processFloatBlock(bufs, bufs, 360);
    EXPECT_EQ(q.effect->frameCounterValue(), 360);
    q.effect->processFloatBlock(ins, outs, 1);
    EXPECT_EQ(q.effect->frameCounterValue(), 0);

    // Through the record, an empty block may come with null channel arrays: nothing is read.
    EffectRecord* record = q.effect->record();
    q.effect->processFloatBlock(bufs, bufs, 7);
    for (const std::int32_t frames : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        record->processFloatEntry(record, nullptr, nullptr, frames);
        record->processDoubleEntry(record, nullptr, nullptr, frames);
    }
    EXPECT_EQ(q.effect->frameCounterValue(), 7);
}

// Crossed buffers (each output is the other side's input) give what separate buffers give:
// both inputs of a frame are read before either output is written.
TEST(QuorvelProcessTest, CrossedBuffersSoundLikeSeparateOnes) {
    const float params[7] = {0.3F, 1.0F, 0.8F, 0.1F, 1.0F, 1.2F, 0.4F};
    OwnedQuorvel separate, crossed;
    for (int i = 0; i < 7; ++i) {
        separate.effect->writeParam(i, params[i]);
        crossed.effect->writeParam(i, params[i]);
    }
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> unit(-1.0F, 1.0F);
    constexpr int frames = 400;
    const auto crossedMatchesSeparate = [&](auto zero) {
        using Sample = decltype(zero);
        std::vector<Sample> inL(frames), inR(frames), outL(frames), outR(frames);
        for (int k = 0; k < frames; ++k) {
            inL[k] = unit(rng);
            inR[k] = unit(rng);
        }
        std::vector<Sample> a = inL, b = inR;  // a becomes the right output, b the left
        Sample* ins[2] = {inL.data(), inR.data()};
        Sample* outs[2] = {outL.data(), outR.data()};
        process(separate.effect, ins, outs, frames);
        Sample* crossedIns[2] = {a.data(), b.data()};
        Sample* crossedOuts[2] = {b.data(), a.data()};
        process(crossed.effect, crossedIns, crossedOuts, frames);
        for (int k = 0; k < frames; ++k) {
            ASSERT_EQ(bitsOf(b[k]), bitsOf(outL[k])) << 8 * sizeof(Sample) << "-bit left, frame " << k;
            ASSERT_EQ(bitsOf(a[k]), bitsOf(outR[k])) << 8 * sizeof(Sample) << "-bit right, frame " << k;
        }
    };
    crossedMatchesSeparate(0.0F);
    crossedMatchesSeparate(0.0);
}

// Random parameters changed between blocks, random block lengths across the 361-frame
// wrap, 32-bit and 64-bit blocks interleaved, in place and out of place.
TEST(QuorvelProcessTest, MatchesThePlainFormulaBitForBit) {
    OwnedQuorvel q;
    std::mt19937 rng(20261208);
    std::uniform_real_distribution<float> unit(0.0F, 1.0F);
    std::uniform_int_distribution<int> length(0, 700);
    const float special[] = {0.5F, 0.0F, 1.0F, 1.5F, -0.25F, 0.5000001F};

    float p[7] = {0.5F, 0.0F, 1.0F, 0.0F, 0.0F, 1.0F, 0.0F};
    int n = 0;
    for (int block = 0; block < 300; ++block) {
        for (int i = 0; i < 7; ++i) {
            if (rng() % 3 == 0) {
                p[i] = rng() % 4 == 0 ? special[rng() % 6] : unit(rng);
                q.effect->writeParam(i, p[i]);
            }
        }
        const int frames = length(rng);
        const bool inPlace = rng() % 2 == 0;
        const auto matchesTheFormula = [&](auto zero) {
            using Sample = decltype(zero);
            std::vector<Sample> inL(frames), inR(frames), outL(frames), outR(frames);
            for (int k = 0; k < frames; ++k) {
                inL[k] = unit(rng) * Sample{2} - Sample{1};
                if constexpr (sizeof(Sample) == 8) {
                    inL[k] += unit(rng) * 1e-9;  // below a float's resolution
                }
                inR[k] = unit(rng) * Sample{2} - Sample{1};
            }
            const std::vector<Sample> srcL = inL, srcR = inR;
            Sample* ins[2] = {inL.data(), inR.data()};
            Sample* outs[2] = {inPlace ? inL.data() : outL.data(), inPlace ? inR.data() : outR.data()};
            process(q.effect, ins, outs, frames);
            for (int k = 0; k < frames; ++k, n = n == 360 ? 0 : n + 1) {
                ASSERT_EQ(bitsOf(outs[0][k]), bitsOf(static_cast<Sample>(leftFrame(p, n, srcL[k]))))
                    << 8 * sizeof(Sample) << "-bit left, block " << block << " frame " << k << " n " << n;
                ASSERT_EQ(bitsOf(outs[1][k]), bitsOf(static_cast<Sample>(rightFrame(p, n, srcR[k]))))
                    << 8 * sizeof(Sample) << "-bit right, block " << block << " frame " << k << " n " << n;
            }
        };
        if (rng() % 2 == 0) {
            matchesTheFormula(0.0F);
        } else {
            matchesTheFormula(0.0);
        }
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(q.effect->frameCounterValue(), n);
    }
}

}  // namespace
