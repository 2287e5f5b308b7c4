/*
 * Implements the helpers the checks share: parameter values and per-check seeds, the stateless
 * test signal, bringing an instance to processing, and the wording of verdicts. A check usually
 * readies its effect with prepareInstance() or prepareProcessing() and feeds testSample() through
 * Channels. It then hands the gathered tally or text problems to subnormalVerdict() or
 * textVerdict(). These functions keep no state of their own, so one seed reproduces a run.
 */
#include "host/validate/checks/check_support.h"

#include <cstdio>

#include "host/loader/text_judge.h"

namespace quorvel::host {

float Random::paramValue() {
    // Cases 0 to 3 each come up one time in eight, so the four edge values together take half the
    // draws and unit() the other half.
    switch (next() % 8U) {
    case 0:
        return 0.0F;
    case 1:
        return 1.0F;
    case 2:
        return 1.0e-7F;
    case 3:
        return 0.99999994F;  // the largest float below 1
    default:
        return unit();
    }
}

std::uint32_t checkSeed(std::uint32_t seed, const std::string& name) {
    std::uint32_t hash = 2166136261U;  // FNV-1a over the name
    for (const char c : name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
    }
    // Mixed (a bijection, so distinct seeds stay distinct): the generator's first values from
    // neighbouring states are close, and the rounds of a check run neighbouring seeds.
    hash ^= seed;
    // Each xor-shift and each multiplication by an odd constant is invertible, which is what keeps
    // the whole mix a bijection.
    hash = (hash ^ (hash >> 16)) * 0x85EBCA6BU;
    hash = (hash ^ (hash >> 13)) * 0xC2B2AE35U;
    return hash ^ (hash >> 16);
}

double testSample(int channel, std::int64_t frame) {
    // Frames 6000 to 6999 of every 8192 are silent: frame 14200 lies at 6008 of its period and
    // reads 0.
    if (frame % 8192 >= 6000 && frame % 8192 < 7000) {
        return 0.0;
    }
    // Channel 0's tone turns 0.0625 radians per frame and channel 1's 0.078125. The tone stays
    // within 0.4 and the noise within 0.1, so a sample never exceeds 0.5.
    const double tone = std::sin(0.0625 * static_cast<double>(frame) * (1.0 + 0.25 * channel));
    // The noise comes from hashing frame and channel rather than from a generator, so a frame gets
    // the same noise however the blocks are split.
    auto hash = static_cast<std::uint32_t>(frame * 2 + channel) * 2654435761U;
    hash ^= hash >> 16;
    const double noise = static_cast<double>(hash & 0xFFFFU) / 65535.0 - 0.5;
    return 0.4 * tone + 0.2 * noise;
}

std::string unservedChannels(const EffectRecord& record) {
    // Asks for the largest buffers any Channels makes, 4352 frames of 8-byte samples, so one
    // answer covers both precisions.
    return channelCountProblem(record, largestBlock + guardFrames, sizeof(double));
}

std::string summarise(const std::vector<std::string>& problems, std::size_t shown) {
    std::string text;
    for (std::size_t k = 0; k < problems.size() && k < shown; ++k) {
        text += (k > 0 ? "; " : "") + problems[k];
    }
    // Five problems with shown 3 give "a; b; c; and 2 more".
    if (problems.size() > shown) {
        text += "; and " + std::to_string(problems.size() - shown) + " more";
    }
    return text;
}

std::string valueText(float value) {
    char text[32];
    // Nine significant digits tell any two floats apart.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

std::string settingText(float sampleRate, std::int32_t blockSize) {
    return std::to_string(static_cast<long>(sampleRate)) + " Hz, blocks of " + std::to_string(blockSize);
}

void prepareInstance(PluginInstance& instance, ValidationProfile profile, float sampleRate, std::int32_t blockSize) {
    instance.setTextBuffers(profile == ValidationProfile::host ? TextBuffers::host : TextBuffers::nominal);
    instance.open();
    instance.configure(sampleRate, blockSize);
    instance.setActive(true);
}

void prepareProcessing(PluginInstance& instance, const CheckContext& context, float sampleRate,
                       std::int32_t blockSize) {
    if (!context.applySettings) {
        prepareInstance(instance, context.profile, sampleRate, blockSize);
        return;
    }
    instance.setTextBuffers(context.profile == ValidationProfile::host ? TextBuffers::host : TextBuffers::nominal);
    instance.open();
    // The settings go in before configure() and activation, so the effect starts processing with
    // them already in place.
    context.applySettings(instance);
    instance.configure(sampleRate, blockSize);
    instance.setActive(true);
}

void judgeText(const TextAnswer& answer, const std::string& what, std::vector<std::string>& problems,
               std::vector<std::string>& longTexts) {
    TextJudge judge;
    judge.take(answer, what);
    for (const TextJudge::Fault& fault : judge.faults()) {
        problems.push_back(fault.what + " " + fault.problem + " (a write outside a buffer)");
    }
    for (const TextJudge::LongText& text : judge.longTexts()) {
        longTexts.push_back(text.what + " (" + std::to_string(text.length) + " bytes, nominal " +
                            std::to_string(text.nominal) + ")");
    }
}

CheckVerdict subnormalVerdict(const SampleTally& tally, const std::string& passNote) {
    if (tally.subnormals == 0) {
        return pass(passNote);
    }
    return warn(std::to_string(tally.subnormals) + " isolated subnormal numbers among " +
                std::to_string(tally.samples) + " output samples, the first in " + tally.first + " (" + passNote + ")");
}

CheckVerdict textVerdict(const std::vector<std::string>& problems, const std::vector<std::string>& longTexts,
                         const std::string& passNote) {
    // Any write outside a buffer fails the check, whatever long texts there are.
    if (!problems.empty()) {
        return fail(summarise(problems));
    }
    if (!longTexts.empty()) {
        return warn(std::to_string(longTexts.size()) + " texts longer than their nominal size fit the host's " +
                    std::to_string(textCapacity::host) + "-byte buffers: " + summarise(longTexts, 2));
    }
    return pass(passNote);
}

}  // namespace quorvel::host
