// How fast, and in how much memory, RAR 5 data is decoded: our decoder (alone and through the
// UnRAR layer), libarchive and unar on the same archives in one run, the output thrown away (test
// mode) and written to a file. Prints figures; it is not a test.
//
//   rar5_bench [--runs N] [--size-mib N] [--work DIR] [--big DIR]
//
// The samples: archives of the test compressor with tables fitted to each block (text, and binary
// blocks repeated from far back: long matches), and the big-dictionary fixtures where present (libarchive refuses their
// dictionaries; unar reads them). Every run is a child process of its own, under /usr/bin/time for
// its peak resident memory; ours and libarchive's children time the decoding itself and check the
// output's CRC-32 against the header's. Cycles per byte are the decoding time in time-stamp
// counter cycles (the machine's perf counts no cycles under this virtual machine); "copy" is a
// memcpy of as many bytes, for how close a decoder comes to only writing its output.
#include "tests/support/PieceSource.h"
#include "tests/support/Rar5Compressor.h"
#include "tests/support/RarWriter.h"
#include "tests/unrar/rar5/Rar5Streams.h"
#include "tests/unrar/rar5/Rar5Testing.h"
#include "unrar/Crc32.h"
#include "unrar/rar5/Rar5Decoder.h"
#include "unrar/unrar.h"

#include <archive.h>
#include <archive_entry.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What a child reports: the decoding's own time, its TSC cycles and the bytes it made.
struct ChildReport {
    double seconds = 0;
    double cycles = 0;
    uint64_t bytes = 0;
    bool crcOk = true;
};

void printReport(const ChildReport& report)
{
    std::printf("%.6f %.0f %llu %d\n", report.seconds, report.cycles, static_cast<unsigned long long>(report.bytes),
        report.crcOk ? 1 : 0);
}

// Our decoder on the archive's streams, the output to `out` (or nowhere).
ChildReport runOurs(const fs::path& archive, const fs::path& out)
{
    std::vector<rar5test::Rar5Stream> streams = rar5test::rar5Streams(archive);
    std::FILE* file = out.empty() ? nullptr : std::fopen(out.c_str(), "wb");
    ChildReport report;
    unrar::rar5::Rar5Decoder decoder;
    auto start = Clock::now();
    uint64_t tsc = __rdtsc();
    for (const rar5test::Rar5Stream& stream : streams) {
        if (stream.stored)
            continue;
        rar5test::startStream(decoder, stream);
        uint64_t offset = 0;
        uint32_t crc = 0;
        decoder.decodeFile(stream.packed.size(), wholeSource(std::span<const uint8_t>(stream.packed), offset),
            stream.unpackedSize, [&](std::span<const uint8_t> bytes) {
                crc = unrar::crc32Of(crc, bytes.data(), bytes.size());
                report.bytes += bytes.size();
                if (file != nullptr)
                    std::fwrite(bytes.data(), 1, bytes.size(), file);
            });
        report.crcOk = report.crcOk && (!stream.hasCrc || crc == stream.crc);
    }
    if (file != nullptr)
        std::fclose(file);
    report.cycles = static_cast<double>(__rdtsc() - tsc);
    report.seconds = secondsSince(start);
    return report;
}

// The same archive through the UnRAR layer's API: what the program does.
ChildReport runLayer(const fs::path& archive, const fs::path& out)
{
    ChildReport report;
    std::string name = archive.string();
    RAROpenArchiveData open{};
    open.ArcName = name.data();
    open.OpenMode = RAR_OM_EXTRACT;
    auto start = Clock::now();
    uint64_t tsc = __rdtsc();
    void* handle = RAROpenArchive(&open);
    if (handle == nullptr)
        return report;
    std::string folder = out.empty() ? std::string() : out.parent_path().string();
    RARHeaderData header{};
    while (RARReadHeader(handle, &header) == 0) {
        int code = RARProcessFile(
            handle, out.empty() ? RAR_TEST : RAR_EXTRACT, out.empty() ? nullptr : folder.data(), nullptr);
        report.crcOk = report.crcOk && code == 0;
        report.bytes += header.UnpSize;
    }
    RARCloseArchive(handle);
    report.cycles = static_cast<double>(__rdtsc() - tsc);
    report.seconds = secondsSince(start);
    return report;
}

ChildReport runLibarchive(const fs::path& archive, const fs::path& out)
{
    ChildReport report;
    struct archive* a = archive_read_new();
    archive_read_support_format_rar5(a);
    std::FILE* file = out.empty() ? nullptr : std::fopen(out.c_str(), "wb");
    auto start = Clock::now();
    uint64_t tsc = __rdtsc();
    if (archive_read_open_filename(a, archive.c_str(), 1 << 20) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            const void* data = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int result = ARCHIVE_OK;
            while ((result = archive_read_data_block(a, &data, &size, &offset)) == ARCHIVE_OK) {
                report.bytes += size;
                if (file != nullptr)
                    std::fwrite(data, 1, size, file);
            }
            report.crcOk = report.crcOk && result == ARCHIVE_EOF;
        }
    } else {
        report.crcOk = false;
    }
    archive_read_free(a);
    if (file != nullptr)
        std::fclose(file);
    report.cycles = static_cast<double>(__rdtsc() - tsc);
    report.seconds = secondsSince(start);
    return report;
}

// A memcpy of `bytes` bytes through a 1 MiB buffer, as the cost of only moving the output.
ChildReport runCopy(uint64_t bytes)
{
    std::vector<uint8_t> from(1 << 20, 7), to(1 << 20);
    ChildReport report;
    auto start = Clock::now();
    uint64_t tsc = __rdtsc();
    for (uint64_t done = 0; done < bytes; done += from.size()) {
        std::memcpy(to.data(), from.data(), from.size());
        asm volatile("" : : "r"(to.data()) : "memory");
    }
    report.cycles = static_cast<double>(__rdtsc() - tsc);
    report.seconds = secondsSince(start);
    report.bytes = bytes;
    return report;
}

struct Sample {
    std::string name;
    fs::path archive;
    uint64_t bytes = 0;
    bool libarchiveReads = true; // libarchive refuses dictionaries above 64 MiB
};

// Binary blocks of 64 KiB drawn again and again from a few hundred: long matches from far back.
std::string repeatedBlocks(size_t size)
{
    std::mt19937 random(11);
    std::vector<std::string> blocks(200);
    for (std::string& block : blocks) {
        block.resize(64 * 1024);
        for (char& byte : block)
            byte = static_cast<char>(random());
    }
    std::string data;
    while (data.size() < size)
        data += blocks[random() % 16];
    data.resize(size);
    return data;
}

std::vector<Sample> makeSamples(const fs::path& work, size_t sizeMib, const fs::path& big)
{
    std::vector<Sample> samples;
    // Tables fitted to each block, as archivers write them, with the repeat codes.
    rar5pack::Options options;
    options.blockInput = 1 << 20;
    options.tables = rar5pack::Tables::Fitted;
    options.repeats = true;
    options.chainLength = 8;
    options.maxDistance = 4 << 20;
    options.dictionary = 4 << 20;
    auto add = [&](const std::string& name, const std::string& plain) {
        fs::path path = work / (name + ".rar");
        rarwriter::writeFile(path.string(), rar5pack::compressedArchive({{name, plain}}, false, options));
        samples.push_back({name, path, plain.size(), true});
    };
    add("text", rar5pack::prose(sizeMib << 20, 5));
    add("far-blocks", repeatedBlocks(sizeMib << 20));
    for (const char* name : {"dict256m-far.rar", "twin-v0-128m.rar", "twin-v1-96m.rar"}) {
        if (!fs::exists(big / name))
            continue;
        uint64_t bytes = 0;
        for (const auto& stream : rar5test::rar5Streams(big / name))
            bytes += stream.unpackedSize;
        samples.push_back({name, big / name, bytes, false});
    }
    return samples;
}

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

struct Measured {
    double seconds = 0;
    double cycles = 0;
    long peakKib = 0;
    bool ok = false;
};

std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `command` under /usr/bin/time; `report` is where a child of ours writes its own figures.
Measured measure(const std::string& command, const fs::path& work, bool reportsItself, double tscHz)
{
    fs::path timeFile = work / "time.txt";
    fs::path reportFile = work / "report.txt";
    std::string full = "sync; /usr/bin/time -f '%e %M' -o " + quoted(timeFile.string()) + " " + command + " > "
        + quoted(reportFile.string()) + " 2>/dev/null";
    int status = std::system(full.c_str());
    Measured measured;
    std::istringstream times(readFile(timeFile));
    double wall = 0;
    times >> wall >> measured.peakKib;
    measured.ok = status == 0;
    if (reportsItself) {
        std::istringstream report(readFile(reportFile));
        unsigned long long bytes = 0;
        int crcOk = 0;
        report >> measured.seconds >> measured.cycles >> bytes >> crcOk;
        measured.ok = measured.ok && crcOk == 1;
    } else {
        measured.seconds = wall;
        measured.cycles = wall * tscHz;
    }
    return measured;
}

double tscRate()
{
    auto start = Clock::now();
    uint64_t tsc = __rdtsc();
    while (secondsSince(start) < 0.2) { }
    return static_cast<double>(__rdtsc() - tsc) / secondsSince(start);
}

int childMain(int argc, char** argv)
{
    std::string decoder = argv[2];
    fs::path archive = argv[3];
    fs::path out = argc > 4 ? fs::path(argv[4]) : fs::path();
    ChildReport report;
    if (decoder == "ours")
        report = runOurs(archive, out);
    else if (decoder == "layer")
        report = runLayer(archive, out);
    else if (decoder == "libarchive")
        report = runLibarchive(archive, out);
    else
        report = runCopy(std::stoull(archive.string()));
    printReport(report);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::string(argv[1]) == "--child")
        return childMain(argc, argv);
    int runs = 3;
    size_t sizeMib = 64;
    fs::path work = fs::temp_directory_path() / "molbrin-rar5-bench";
    fs::path big = MOLBRIN_RAR5_BIG;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--runs")
            runs = std::stoi(argv[i + 1]);
        else if (option == "--size-mib")
            sizeMib = std::stoul(argv[i + 1]);
        else if (option == "--work")
            work = argv[i + 1];
        else if (option == "--big")
            big = argv[i + 1];
    }
    fs::create_directories(work);
    const std::string self = fs::canonical("/proc/self/exe").string();
    const double tscHz = tscRate();
    std::printf("time-stamp counter: %.2f GHz; %d runs each, the best shown\n", tscHz / 1e9, runs);
    std::vector<Sample> samples = makeSamples(work, sizeMib, big);
    std::printf("%-18s %-6s %-11s %9s %9s %8s %10s %s\n", "sample", "mode", "decoder", "seconds", "MB/s", "cyc/B",
        "peak MiB", "");
    for (const Sample& sample : samples) {
        fs::path outDir = work / "out";
        for (const char* mode : {"test", "write"}) {
            bool writing = std::string(mode) == "write";
            std::map<std::string, std::string> commands;
            fs::path outFile = outDir / sample.name;
            std::string outArgument;
            if (writing)
                outArgument = ' ' + quoted(outFile.string());
            commands["ours"] = quoted(self) + " --child ours " + quoted(sample.archive.string()) + outArgument;
            commands["layer"] = quoted(self) + " --child layer " + quoted(sample.archive.string()) + outArgument;
            if (sample.libarchiveReads)
                commands["libarchive"]
                    = quoted(self) + " --child libarchive " + quoted(sample.archive.string()) + outArgument;
            commands["unar"] = writing
                ? "unar -q -f -o " + quoted(outDir.string()) + " " + quoted(sample.archive.string())
                : "lsar -t " + quoted(sample.archive.string());
            if (!writing)
                commands["copy"] = quoted(self) + " --child copy " + std::to_string(sample.bytes);
            for (const char* decoder : {"ours", "layer", "libarchive", "unar", "copy"}) {
                if (commands.count(decoder) == 0)
                    continue;
                Measured best;
                best.seconds = 1e30;
                for (int run = 0; run < runs; ++run) {
                    fs::remove_all(outDir);
                    fs::create_directories(outDir);
                    bool own = std::string(decoder) != "unar";
                    Measured measured = measure(commands[decoder], work, own, tscHz);
                    if (measured.seconds < best.seconds)
                        best = measured;
                }
                double mb = static_cast<double>(sample.bytes) / 1e6;
                std::printf("%-18s %-6s %-11s %9.3f %9.1f %8.2f %10.1f %s\n", sample.name.c_str(), mode, decoder,
                    best.seconds, mb / best.seconds, best.cycles / static_cast<double>(sample.bytes),
                    static_cast<double>(best.peakKib) / 1024, best.ok ? "" : "FAILED");
                std::fflush(stdout);
            }
        }
    }
    fs::remove_all(work);
    return 0;
}
