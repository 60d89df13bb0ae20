// Our side and its reference measured in turns after the benchmarks: a side
// that always runs first pays the kernel's fresh pages and cold caches for
// both, so the comparison alternates which side goes first and keeps the
// medians, which a busy machine disturbs least.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

namespace bench_reference
{
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Medians over the repetitions: each side's seconds per round, and the ratio
// ours / reference of the rounds of one repetition.
struct interleaved_t
{
    int repetitions = 0;
    double ours = 0;
    double reference = 0;
    double ratio = 0;
};

// One round of each side per repetition, ours first in the even ones and
// second in the odd ones. Each round function returns its seconds.
inline interleaved_t interleave(int repetitions, const std::function<double()>& ours,
                                const std::function<double()>& reference)
{
    std::vector<double> ours_seconds, reference_seconds, ratios;
    for (int i = 0; i < repetitions; ++i)
    {
        const bool ours_first = i % 2 == 0;
        const double first = ours_first ? ours() : reference();
        const double second = ours_first ? reference() : ours();
        ours_seconds.push_back(ours_first ? first : second);
        reference_seconds.push_back(ours_first ? second : first);
        ratios.push_back(reference_seconds.back() > 0 ? ours_seconds.back() / reference_seconds.back() : 0);
    }
    return {repetitions, median(ours_seconds), median(reference_seconds), median(ratios)};
}
} // namespace bench_reference
