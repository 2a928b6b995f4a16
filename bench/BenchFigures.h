#pragma once
// What the benchmarks share to take and sum up their figures: the time a piece of work takes, the
// time stamp counter where the processor has one, the median and the best of rounds, and the
// options they take, each with a value (lists of sizes or counts separated by commas).

#if defined(__x86_64__) || defined(_M_X64)
#include <x86intrin.h>
#define MOLBRIN_HAVE_TSC 1
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

// The time stamp counter (reference cycles), or 0 where there is none.
inline uint64_t cycles()
{
#ifdef MOLBRIN_HAVE_TSC
    return __rdtsc();
#else
    return 0;
#endif
}

// Seconds `work()` took.
template <class Work> double timed(Work work)
{
    const auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The upper median of an odd or even number of rounds (at least one).
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double best(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

// "512,2048" as numbers; an item that is no number throws std::invalid_argument.
template <class Number> std::vector<Number> numberList(const std::string& text)
{
    std::vector<Number> numbers;
    std::istringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        if constexpr (std::is_signed_v<Number>)
            numbers.push_back(static_cast<Number>(std::stoll(item)));
        else
            numbers.push_back(static_cast<Number>(std::stoull(item)));
    }
    return numbers;
}

// Hands each `--option value` pair of the command line to `take(option, value)`, which returns
// whether it knows the option; an option without a value or one it does not know throws
// std::runtime_error.
template <class Take> void takeOptions(int argc, char** argv, Take take)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            throw std::runtime_error("option " + option + " needs a value");
        const std::string value = argv[++i];
        if (!take(option, value))
            throw std::runtime_error("unknown option " + option);
    }
}
