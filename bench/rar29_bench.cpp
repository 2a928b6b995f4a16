// How fast the RAR 2.9 decoder unpacks a RAR 3 archive (by default the benchmark archive's
// ppmd-lzss.rar, 241 MB of text in PPMd and LZ blocks), against libunarr and unar on the same
// archive, each round the three one after the other, the output thrown away (unar through
// `lsar -t`, which tests every file). Prints the median of the rounds in MB/s of unpacked bytes and,
// on x86-64, reference cycles per byte (the time stamp counter: this machine's perf counts no
// cycles). Checks that the decoder's bytes have the CRC-32 the headers give. Prints figures; it is
// not a test.
//
// With --synthetic MB it times instead an LZ stream the test compressor makes of MB megabytes of
// word salad (fixed tables, short matches and literals, as real text gives, where the benchmark
// archive is mostly long matches), against libunarr on the same stream in an archive.
//
// With --write FILE each round of ours also writes the output to FILE (emptied first), through
// stdio in the decoder's pieces, and is timed so beside the rounds that throw it away.
//
//   rar29_bench [--archive FILE | --synthetic MB] [--rounds N] [--no-unar] [--write FILE]
#include "bench/BenchFigures.h"
#include "tests/support/Rar29Compressor.h"
#include "tests/support/RarWriter.h"
#include "tests/unrar/rar29/CorpusStreams.h"

#include <unarr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using rar29test::Bytes;

struct Timing {
    std::vector<double> seconds;
    std::vector<double> cycles;
    void add(double s, uint64_t c)
    {
        seconds.push_back(s);
        cycles.push_back(double(c));
    }
};

// Every stream of the archive through one decoder, as the engine runs a solid archive; returns
// whether each file's CRC-32 came out right.
bool decodeOurs(const rar29test::Rar4Archive& archive, bool checkCrc, std::FILE* out = nullptr)
{
    unrar::rar29::Rar29Decoder decoder;
    bool right = true;
    for (const rar29test::PackedStream& stream : archive.streams) {
        if (!stream.solid)
            decoder.reset();
        size_t offset = 0;
        auto read = [&](std::span<uint8_t> buffer) {
            size_t count = std::min(buffer.size(), stream.packed.size() - offset);
            std::copy_n(stream.packed.begin() + static_cast<std::ptrdiff_t>(offset), count, buffer.begin());
            offset += count;
            return count;
        };
        uLong crc = crc32(0, nullptr, 0);
        auto write = [&](std::span<const uint8_t> bytes) {
            if (checkCrc)
                crc = crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
            if (out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
                std::fprintf(stderr, "the output file cannot be written\n");
        };
        decoder.decodeFile(stream.packed.size(), read, stream.unpackedSize, write);
        right = right && (!checkCrc || static_cast<uint32_t>(crc) == stream.crc);
    }
    return right;
}

bool decodeUnarr(const Bytes& archive, std::vector<uint8_t>& buffer)
{
    ar_stream* stream = ar_open_memory(archive.data(), archive.size());
    ar_archive* reader = stream != nullptr ? ar_open_rar_archive(stream) : nullptr;
    bool right = reader != nullptr;
    while (right && ar_parse_entry(reader)) {
        for (size_t left = ar_entry_get_size(reader); left > 0 && right;) {
            size_t part = std::min(left, buffer.size());
            right = ar_entry_uncompress(reader, buffer.data(), part);
            left -= part;
        }
    }
    if (reader != nullptr)
        ar_close_archive(reader);
    if (stream != nullptr)
        ar_close(stream);
    return right;
}

// An archive of one file the test compressor packed from `megabytes` of words.
rar29test::Rar4Archive syntheticArchive(size_t megabytes)
{
    static const char* words[] = {"the ", "window ", "match ", "of ", "filter ", "table ", "solid ", "\n", "length ",
        "distance ", "block ", "archive ", "1998 ", "2026 ", "decoder ", "and "};
    uint32_t seed = 12345;
    Bytes plain;
    while (plain.size() < megabytes << 20) {
        seed = seed * 1103515245u + 12345u;
        const char* word = words[(seed >> 16) % std::size(words)];
        plain.insert(plain.end(), word, word + std::char_traits<char>::length(word));
    }
    rar29pack::Rar29Writer writer;
    writer.compress(plain);
    Bytes packed = writer.endFile();
    rarwriter::PackedArchive packedArchive;
    rarwriter::PackedFile file;
    file.name = "words.txt";
    file.packed.assign(packed.begin(), packed.end());
    file.unpackedSize = plain.size();
    file.crc = rar29test::crc32Of(plain);
    packedArchive.files.push_back(file);
    std::string bytes = rarwriter::buildVolumes(packedArchive).at(0);
    rar29test::Rar4Archive archive;
    archive.name = "synthetic";
    archive.bytes.assign(bytes.begin(), bytes.end());
    archive.streams.push_back({"synthetic", "words.txt", packed, plain.size(), file.crc});
    return archive;
}

void print(const char* who, const Timing& timing, uint64_t bytes)
{
    double seconds = median(timing.seconds);
    std::printf("%-14s %8.1f MB/s  %6.3f s", who, double(bytes) / seconds / 1e6, seconds);
#ifdef MOLBRIN_HAVE_TSC
    if (!timing.cycles.empty() && median(timing.cycles) > 0)
        std::printf("  %5.2f reference cycles/byte", median(timing.cycles) / double(bytes));
#endif
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path path = std::filesystem::path(MOLBRIN_BENCH_ARCHIVES) / "ppmd-lzss.rar";
    int rounds = 7;
    bool unar = true;
    size_t synthetic = 0;
    std::string writeTo;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--archive" && i + 1 < argc)
            path = argv[++i];
        else if (option == "--synthetic" && i + 1 < argc)
            synthetic = std::stoul(argv[++i]);
        else if (option == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::stoi(argv[++i]));
        else if (option == "--write" && i + 1 < argc)
            writeTo = argv[++i];
        else if (option == "--no-unar")
            unar = false;
    }
    rar29test::Rar4Archive archive = synthetic > 0 ? syntheticArchive(synthetic) : rar29test::readRar4Archive(path);
    if (synthetic > 0) {
        unar = false;
        path = "synthetic";
    }
    uint64_t bytes = 0;
    for (const auto& stream : archive.streams)
        bytes += stream.unpackedSize;
    if (archive.streams.empty() || bytes == 0) {
        std::fprintf(stderr, "%s holds no RAR 2.9 file\n", path.string().c_str());
        return 1;
    }
    std::printf("%s: %zu file(s), %llu bytes unpacked\n", path.filename().string().c_str(), archive.streams.size(),
        static_cast<unsigned long long>(bytes));
    if (!decodeOurs(archive, true)) {
        std::fprintf(stderr, "the decoder's output has the wrong CRC-32\n");
        return 1;
    }
    std::vector<uint8_t> buffer(1 << 20);
    std::string lsar = "lsar -t '" + path.string() + "' > /dev/null 2>&1";
    Timing ours, oursWritten, unarr, lsarTiming;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        uint64_t startCycles = cycles();
        decodeOurs(archive, false);
        ours.add(std::chrono::duration<double>(Clock::now() - start).count(), cycles() - startCycles);

        if (!writeTo.empty()) {
            start = Clock::now();
            startCycles = cycles();
            std::FILE* out = std::fopen(writeTo.c_str(), "wb");
            if (out == nullptr) {
                std::fprintf(stderr, "%s cannot be opened\n", writeTo.c_str());
                return 1;
            }
            decodeOurs(archive, false, out);
            std::fclose(out);
            oursWritten.add(std::chrono::duration<double>(Clock::now() - start).count(), cycles() - startCycles);
        }

        start = Clock::now();
        startCycles = cycles();
        if (!decodeUnarr(archive.bytes, buffer))
            std::fprintf(stderr, "libunarr failed on the archive\n");
        unarr.add(std::chrono::duration<double>(Clock::now() - start).count(), cycles() - startCycles);

        if (unar) {
            start = Clock::now();
            if (std::system(lsar.c_str()) != 0)
                std::fprintf(stderr, "lsar -t failed on the archive\n");
            lsarTiming.add(std::chrono::duration<double>(Clock::now() - start).count(), 0);
        }
    }
    std::printf("median of %d rounds (output thrown away unless written):\n", rounds);
    print("ours", ours, bytes);
    if (!writeTo.empty())
        print("ours, written", oursWritten, bytes);
    print("libunarr", unarr, bytes);
    if (unar)
        print("unar", lsarTiming, bytes);
    std::printf("ours against libunarr: %.2fx", median(unarr.seconds) / median(ours.seconds));
    if (unar)
        std::printf(", against unar: %.2fx", median(lsarTiming.seconds) / median(ours.seconds));
    std::printf("\n");
    return 0;
}
