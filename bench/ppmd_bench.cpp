// How fast the RAR 3 PPMd model decodes, alone: the leading PPM blocks of a RAR 3 file (by default
// the benchmark archive's ppmd-lzss.rar, whose first block makes 32 KiB of text), decoded again and
// again from a fresh start of the model, as the LZ decoder would call it. Prints the median of the
// rounds in MB/s of decoded bytes, nanoseconds and (on x86-64) processor cycles per byte, and what
// a restart of the model alone costs. Prints figures; it is not a test.
//
//   ppmd_bench [--archive FILE] [--rounds N] [--seconds S]
#include "bench/BenchFigures.h"
#include "tests/unrar/rar29/PpmdTesting.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Round {
    double seconds = 0;
    uint64_t cycles = 0;
    uint64_t bytes = 0;
};

// The process's peak resident memory in KiB, where the system tells it; 0 where it does not.
long peakResidentKiB()
{
#ifndef _WIN32
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#else
    return 0;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path archive = std::filesystem::path(MOLBRIN_BENCH_ARCHIVES) / "ppmd-lzss.rar";
    int rounds = 15;
    double secondsPerRound = 0.3;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--archive")
            archive = argv[i + 1];
        else if (option == "--rounds")
            rounds = std::max(1, std::stoi(argv[i + 1]));
        else if (option == "--seconds")
            secondsPerRound = std::stod(argv[i + 1]);
    }
    std::vector<ppmdtest::PackedFile> files = ppmdtest::rar3Files(archive);
    auto file = std::find_if(files.begin(), files.end(),
        [](const ppmdtest::PackedFile& f) { return !f.packed.empty() && (f.packed[0] & 0x80) != 0 && !f.solid; });
    if (file == files.end()) {
        std::fprintf(stderr, "%s holds no RAR 3 file that starts with a PPM block\n", archive.string().c_str());
        return 1;
    }
    // The first decode, with a model of its own, shows what of the arena the model touches.
    const long residentBefore = peakResidentKiB();
    const ppmdtest::PpmPrefix once = ppmdtest::decodePpmPrefix(file->packed, file->unpackedSize);
    const long residentAfter = peakResidentKiB();
    std::printf("%s: %s, %zu bytes from %llu packed bytes in %llu PPM block(s), a model of %zu MiB and order %u\n",
        archive.filename().string().c_str(), file->name.c_str(), once.bytes.size(),
        static_cast<unsigned long long>(once.packedBytes), static_cast<unsigned long long>(once.ppmBlocks),
        once.memorySize >> 20, once.maxOrder);
    if (residentAfter > 0)
        std::printf("peak resident memory grew by %ld KiB for it\n", residentAfter - residentBefore);

    // One model for every round, as one decoder keeps it: a restart of the same size reuses its arena.
    unrar::rar29::PpmdModel model;

    std::vector<double> megabytes;
    std::vector<double> nanoseconds;
    std::vector<double> cyclesPerByte;
    for (int r = 0; r < rounds; ++r) {
        Round round;
        const auto start = Clock::now();
        const uint64_t startCycles = cycles();
        do {
            round.bytes += ppmdtest::decodePpmPrefix(file->packed, file->unpackedSize, 65536, &model).bytes.size();
            round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (round.seconds < secondsPerRound);
        round.cycles = cycles() - startCycles;
        megabytes.push_back(double(round.bytes) / round.seconds / 1e6);
        nanoseconds.push_back(round.seconds * 1e9 / double(round.bytes));
        cyclesPerByte.push_back(double(round.cycles) / double(round.bytes));
    }
    std::printf("decoding (restart included): %.1f MB/s, %.2f ns/byte", median(megabytes), median(nanoseconds));
#ifdef MOLBRIN_HAVE_TSC
    std::printf(", %.1f reference cycles/byte", median(cyclesPerByte));
#endif
    std::printf(" (median of %d rounds of %.1f s)\n", rounds, secondsPerRound);

    // A restart alone: what a PPM block with the new-model flag costs before its first symbol.
    const int restarts = 2000;
    const auto start = Clock::now();
    for (int i = 0; i < restarts; ++i)
        model.restart(once.memorySize, once.maxOrder);
    const double each = std::chrono::duration<double>(Clock::now() - start).count() / restarts;
    std::printf("restart of the same model, arena kept: %.2f us\n", each * 1e6);
    return 0;
}
