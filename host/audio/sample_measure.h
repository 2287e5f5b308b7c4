// The measurements of samples that the summary of a render tells: the peak, the samples beyond
// full scale (which integer formats clip) and the non-finite ones. They see every sample a
// render writes, so they work in independent lanes and without branches, which lets the
// compiler look at several samples at once.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace quorvel::host {

struct SampleMeasure {
    double peak = 0.0;               // the largest finite magnitude
    std::int64_t overFullScale = 0;  // finite samples beyond -1..1
    std::int64_t nonFinite = 0;      // NaN and the infinities
};

template <typename Sample>
SampleMeasure measureSamples(const Sample* samples, std::size_t count) {
    SampleMeasure result;
    constexpr std::size_t lanes = 16;
    constexpr Sample largest = std::numeric_limits<Sample>::max();
    Sample peak[lanes] = {};
    // Counters as wide as the samples, which keeps the lanes of one width.
    using Count = std::conditional_t<sizeof(Sample) == sizeof(std::int64_t), std::int64_t, std::int32_t>;
    Count overFullScale[lanes] = {};
    Count nonFinite[lanes] = {};
    const auto look = [&](std::size_t lane, Sample sample) {
        const Sample magnitude = std::abs(sample);
        const bool finite = magnitude <= largest;  // false for NaN and the infinities
        nonFinite[lane] += static_cast<Count>(!finite);
        overFullScale[lane] += static_cast<Count>(finite & (magnitude > Sample{1}));
        peak[lane] = std::max(peak[lane], finite ? magnitude : Sample{0});
    };
    for (std::size_t start = 0; start < count;) {
        // Counted in 32 bits a stretch at a time.
        const std::size_t end = start + std::min<std::size_t>(count - start, std::size_t{1} << 30);
        std::size_t k = start;
        for (; k + lanes <= end; k += lanes) {
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                look(lane, samples[k + lane]);
            }
        }
        for (; k < end; ++k) {
            look(0, samples[k]);
        }
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            result.peak = std::max(result.peak, static_cast<double>(peak[lane]));
            result.overFullScale += overFullScale[lane];
            result.nonFinite += nonFinite[lane];
            overFullScale[lane] = nonFinite[lane] = 0;
        }
        start = end;
    }
    return result;
}

}  // namespace quorvel::host
