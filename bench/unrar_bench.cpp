// How fast, and in how much memory, the UnRAR layer unpacks, next to bsdtar on the same archives in
// the same run: a stored archive of a GiB made by the test writer (RAR 4 and RAR 5), and the
// corpus's compressed archives. cp of the archive itself shows what the kernel's own file-to-file
// copy of as many bytes costs ("cp/layer" is the layer's throughput as a share of cp's). Prints
// figures; it is not a test.
//
//   unrar_bench [--size-mib N[,N...]] [--runs N] [--corpus-runs N] [--corpus DIR]
//               [--bench-archives DIR] [--work DIR]
//
// The big compressed archives of --bench-archives (ppmd-lzss.rar) are timed apart: through the layer,
// through libunarr alone (the reference decoder, writing the same file), and by bsdtar and unar, each one's
// output checked against the CRC-32 the archive's header gives. A stored archive encrypted with
// AES-256 shows the layer's decryption throughput.
//
// Both sides run as child processes, one process per unpack, so that each pays the same start-up
// (printed as "idle child"). The layer's child reports its own peak resident memory and the time of
// the unpack itself ("in child"); the same child doing nothing gives the memory baseline, and the
// difference is what the unpack cost.
#include "bench/BenchFigures.h"
#include "tests/support/Corpus.h"
#include "tests/support/RarWriter.h"
#include "tests/unrar/EncryptedRar5Archives.h"
#include "unrar/Crc32.h"
#include "unrar/unrar.h"

#include <unarr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;

// Peak resident memory of this process in KiB, or -1 where the system does not tell.
long peakResidentKib()
{
#if __has_include(<sys/resource.h>)
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        return usage.ru_maxrss;
#endif
    return -1;
}

// --- The child: one unpack through the layer, or nothing, then its report ---

struct ChildReport {
    long peakKib = -1;
    int failures = 0; // files the layer did not unpack, or -1 when the open failed
    int firstCode = 0;
    double unpackSeconds = 0; // inside the child, without its start-up
};

void writeReport(const std::string& path, const ChildReport& report)
{
    std::ofstream out(path);
    out << report.peakKib << ' ' << report.failures << ' ' << report.firstCode << ' ' << report.unpackSeconds << '\n';
}

ChildReport unpackThroughLayer(const std::string& archive, const std::string& destination, std::string password)
{
    ChildReport report;
    std::string archiveName = archive;
    std::string destinationPath = destination;
    RAROpenArchiveData open{};
    open.ArcName = archiveName.data();
    open.OpenMode = RAR_OM_EXTRACT;
    const RARHANDLE handle = RAROpenArchive(&open);
    if (handle != nullptr && !password.empty())
        RARSetPassword(handle, password.data());
    if (open.OpenResult != ERAR_SUCCESS) {
        report.failures = -1;
        report.firstCode = static_cast<int>(open.OpenResult);
        if (handle)
            RARCloseArchive(handle);
        return report;
    }
    RARHeaderData header{};
    int code = 0;
    while ((code = RARReadHeader(handle, &header)) == ERAR_SUCCESS) {
        const int result = RARProcessFile(handle, RAR_EXTRACT, destinationPath.data(), nullptr);
        if (result != ERAR_SUCCESS && report.failures++ == 0)
            report.firstCode = result;
    }
    if (code != ERAR_END_ARCHIVE && report.failures++ == 0)
        report.firstCode = code;
    RARCloseArchive(handle);
    return report;
}

// libunarr alone, the reference decoder of RAR 2.x to 4.x data, writing each file as the layer does.
constexpr size_t layerWriteSize = 256 * 1024;
ChildReport unpackThroughUnarr(const std::string& archive, const fs::path& destination)
{
    ChildReport report;
    ar_stream* stream = ar_open_file(archive.c_str());
    ar_archive* reader = stream != nullptr ? ar_open_rar_archive(stream) : nullptr;
    if (reader == nullptr) {
        report.failures = -1;
        if (stream != nullptr)
            ar_close(stream);
        return report;
    }
    std::vector<char> buffer(1 << 20);
    while (ar_parse_entry(reader)) {
        const char* name = ar_entry_get_name(reader);
        std::ofstream out(destination / (name != nullptr ? name : "unnamed"), std::ios::binary);
        for (size_t left = ar_entry_get_size(reader); left > 0;) {
            const size_t part = std::min(left, buffer.size());
            if (!ar_entry_uncompress(reader, buffer.data(), part)) {
                ++report.failures;
                break;
            }
            // In the layer's write size, so that only the decoding is compared.
            for (size_t written = 0; written < part; written += layerWriteSize)
                out.write(
                    buffer.data() + written, static_cast<std::streamsize>(std::min(layerWriteSize, part - written)));
            left -= part;
        }
    }
    ar_close_archive(reader);
    ar_close(stream);
    return report;
}

int runChild(const std::vector<std::string>& arguments)
{
    // --child-idle REPORT | --child-unpack REPORT ARCHIVE DESTINATION [PASSWORD]
    // | --child-engine REPORT ARCHIVE DESTINATION
    ChildReport report;
    const auto start = std::chrono::steady_clock::now();
    if (arguments[0] == "--child-unpack")
        report = unpackThroughLayer(arguments.at(2), arguments.at(3), arguments.size() > 4 ? arguments[4] : "");
    else if (arguments[0] == "--child-engine")
        report = unpackThroughUnarr(arguments.at(2), arguments.at(3));
    report.unpackSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report.peakKib = peakResidentKib();
    writeReport(arguments.at(1), report);
    return report.failures == 0 ? 0 : 1;
}

// --- The parent ---

struct Options {
    std::vector<uint64_t> sizesMib = {512, 2048};
    int runs = 3;
    int corpusRuns = 20;
    fs::path corpus = corpusFolder();
    fs::path benchArchives = MOLBRIN_BENCH_ARCHIVES;
    fs::path work;
};

Options parseOptions(int argc, char** argv)
{
    Options options;
    takeOptions(argc, argv, [&](const std::string& option, const std::string& value) {
        if (option == "--size-mib")
            options.sizesMib = numberList<uint64_t>(value);
        else if (option == "--runs")
            options.runs = std::stoi(value);
        else if (option == "--corpus-runs")
            options.corpusRuns = std::stoi(value);
        else if (option == "--corpus")
            options.corpus = value;
        else if (option == "--bench-archives")
            options.benchArchives = value;
        else if (option == "--work")
            options.work = value;
        else
            return false;
        return true;
    });
    if (options.work.empty())
        options.work = fs::temp_directory_path() / ("molbrin_unrar_bench_" + std::to_string(std::random_device()()));
    return options;
}

std::string shellQuoted(const fs::path& path)
{
    std::string quoted = "\"";
    quoted += path.string();
    quoted += '"';
    return quoted;
}

struct Bench {
    std::string self; // this program, to start children
    fs::path work;
};

// Writes out whatever is waiting to be written, so that a timed run pays for no earlier one's output.
void flushPendingWrites()
{
#ifndef _WIN32
    ::sync();
#endif
}

double runCommand(const std::string& command)
{
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const auto end = std::chrono::steady_clock::now();
    if (status != 0)
        throw std::runtime_error("command failed (" + std::to_string(status) + "): " + command);
    return std::chrono::duration<double>(end - start).count();
}

// A child that died before its report counts as a failed unpack, not as the end of the benchmark.
std::optional<ChildReport> readReport(const fs::path& path)
{
    ChildReport report;
    std::ifstream in(path);
    if (!(in >> report.peakKib >> report.failures >> report.firstCode >> report.unpackSeconds))
        return std::nullopt;
    return report;
}

void freshFolder(const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
}

struct Timing {
    double layerSeconds = 0;
    double bsdtarSeconds = 0;
    double cpSeconds = 0; // cp of the archive itself: the kernel's file-to-file copy of as many bytes
    double layerInChildSeconds = 0;
    long layerPeakKib = -1;
    std::string failure;
};

std::string firstLine(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs alternate between the two sides, and which goes first, so that a drift of the machine (the
// write-back of what the run before wrote, say) touches both alike.
Timing measure(const Bench& bench, const fs::path& archive, int runs, const std::string& password = "")
{
    const fs::path destination = bench.work / "out";
    const fs::path report = bench.work / "report.txt";
    const fs::path bsdtarErrors = bench.work / "bsdtar.err";
    const std::string layerCommand = shellQuoted(bench.self) + " --child-unpack " + shellQuoted(report) + " "
        + shellQuoted(archive) + " " + shellQuoted(destination) + (password.empty() ? "" : " " + shellQuoted(password));
    const std::string bsdtarCommand = "bsdtar -x -f " + shellQuoted(archive) + " -C " + shellQuoted(destination) + " 2>"
        + shellQuoted(bsdtarErrors);
    const std::string cpCommand = "cp " + shellQuoted(archive) + " " + shellQuoted(destination / "copy");
    std::vector<double> layer, bsdtar, cp, layerInChild;
    Timing timing;
    std::string layerFailure, bsdtarFailure;
    // Each run starts after the write-back of the one before, so none pays for another's output.
    const auto runLayer = [&] {
        freshFolder(destination);
        fs::remove(report);
        flushPendingWrites();
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(layerCommand.c_str());
        layer.push_back(secondsSince(start));
        const std::optional<ChildReport> child = readReport(report);
        if (child) {
            timing.layerPeakKib = std::max(timing.layerPeakKib, child->peakKib);
            layerInChild.push_back(child->unpackSeconds);
        }
        if (status != 0 && layerFailure.empty())
            layerFailure = !child     ? "layer: the child died, status " + std::to_string(status)
                : child->failures < 0 ? "layer: open failed, code " + std::to_string(child->firstCode)
                                      : "layer: " + std::to_string(child->failures) + " failed, first code "
                    + std::to_string(child->firstCode);
    };
    const auto runBsdtar = [&] {
        freshFolder(destination);
        flushPendingWrites();
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(bsdtarCommand.c_str());
        bsdtar.push_back(secondsSince(start));
        if (status != 0 && bsdtarFailure.empty())
            bsdtarFailure = "bsdtar: " + firstLine(bsdtarErrors);
    };
    const auto runCp = [&] {
        freshFolder(destination);
        flushPendingWrites();
        cp.push_back(runCommand(cpCommand));
    };
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) {
            runLayer();
            runBsdtar();
            runCp();
        } else {
            runCp();
            runBsdtar();
            runLayer();
        }
    }
    fs::remove_all(destination);
    timing.layerSeconds = median(layer);
    timing.bsdtarSeconds = median(bsdtar);
    timing.cpSeconds = median(cp);
    timing.layerInChildSeconds = layerInChild.empty() ? 0 : median(layerInChild);
    timing.failure = layerFailure + (layerFailure.empty() || bsdtarFailure.empty() ? "" : "; ") + bsdtarFailure;
    return timing;
}

long idleChildPeakKib(const Bench& bench, double& seconds)
{
    const fs::path report = bench.work / "report.txt";
    std::vector<double> times;
    times.reserve(5);
    for (int run = 0; run < 5; ++run)
        times.push_back(runCommand(shellQuoted(bench.self) + " --child-idle " + shellQuoted(report)));
    seconds = median(times);
    const std::optional<ChildReport> idle = readReport(report);
    if (!idle)
        throw std::runtime_error("the idle child gave no report in " + report.string());
    return idle->peakKib;
}

void printRow(const std::string& name, const Timing& timing, long idleKib)
{
    char line[512];
    std::snprintf(line, sizeof line, "%-34s %10.4f %10.4f %7.3f %10.4f %7.3f %10.4f %10ld %10ld  %s", name.c_str(),
        timing.layerSeconds, timing.bsdtarSeconds, timing.layerSeconds / timing.bsdtarSeconds, timing.cpSeconds,
        timing.cpSeconds / timing.layerSeconds, timing.layerInChildSeconds, timing.layerPeakKib,
        timing.layerPeakKib - idleKib, timing.failure.c_str());
    std::cout << line << std::endl;
}

// Content that no engine can shortcut: a cheap mix of the offset, different in every 8 bytes.
void fillPattern(uint64_t offset, char* buffer, size_t n)
{
    const auto wordAt = [](uint64_t index) {
        const uint64_t word = (index + 1) * 0x9E3779B97F4A7C15ull;
        return word ^ word >> 29;
    };
    size_t i = 0;
    for (; i < n && (offset + i) % 8 != 0; ++i)
        buffer[i] = static_cast<char>(wordAt((offset + i) / 8) >> (8 * ((offset + i) % 8)));
    for (; i + 8 <= n; i += 8) {
        const uint64_t word = wordAt((offset + i) / 8);
        for (int b = 0; b < 8; ++b)
            buffer[i + b] = static_cast<char>(word >> (8 * b));
    }
    for (; i < n; ++i)
        buffer[i] = static_cast<char>(wordAt((offset + i) / 8) >> (8 * ((offset + i) % 8)));
}

// The corpus archives worth timing: compressed (the dump shows a method other than 0), nothing
// encrypted, and each volume set by its first volume, as the manifest lists it.
std::vector<std::string> compressedCorpusArchives(const fs::path& corpus)
{
    std::vector<std::string> names;
    std::vector<std::string> encrypted;
    for (const ManifestRow& row : manifestRows(corpus)) {
        if (row.kind == "archive")
            names.push_back(row.archive);
        else if (row.encrypted)
            encrypted.push_back(row.archive);
    }
    std::vector<std::string> chosen;
    for (const std::string& name : names) {
        if (std::find(encrypted.begin(), encrypted.end(), name) != encrypted.end())
            continue;
        std::ifstream dump(corpus / (name + ".exp"));
        const std::string text((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
        for (size_t at = text.find("meth="); at != std::string::npos; at = text.find("meth=", at + 1)) {
            if (at + 5 < text.size() && text[at + 5] >= '1' && text[at + 5] <= '9') {
                chosen.push_back(name);
                break;
            }
        }
    }
    return chosen;
}

// --- Big compressed archives: the layer against libunarr alone, bsdtar and unar ---

// Each file's CRC-32 as the archive's headers give it.
std::vector<std::pair<std::string, uint32_t>> listedCrcs(const fs::path& archive)
{
    std::vector<std::pair<std::string, uint32_t>> files;
    std::string name = archive.string();
    RAROpenArchiveData open{};
    open.ArcName = name.data();
    open.OpenMode = RAR_OM_LIST;
    const RARHANDLE handle = RAROpenArchive(&open);
    if (open.OpenResult != ERAR_SUCCESS)
        throw std::runtime_error("cannot list " + name);
    RARHeaderData header{};
    while (RARReadHeader(handle, &header) == ERAR_SUCCESS) {
        if ((header.Flags & RHDF_DIRECTORY) != RHDF_DIRECTORY)
            files.emplace_back(header.FileName, header.FileCRC);
        RARProcessFile(handle, RAR_SKIP, nullptr, nullptr);
    }
    RARCloseArchive(handle);
    return files;
}

// "right bytes", or what is wrong with the unpacked files.
std::string verdict(const fs::path& destination, const std::vector<std::pair<std::string, uint32_t>>& files)
{
    std::vector<char> buffer(1 << 20);
    for (const auto& [name, crc] : files) {
        std::ifstream in(destination / name, std::ios::binary);
        if (!in)
            return "missing " + name;
        uint32_t got = 0;
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
            got = unrar::crc32Of(got, buffer.data(), static_cast<size_t>(in.gcount()));
        if (got != crc)
            return "WRONG BYTES in " + name;
    }
    return "right bytes";
}

bool commandExists(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct ToolRun {
    std::vector<double> seconds;
    std::vector<double> inChild;
    long peakKib = -1;
    std::string verdict;
};

void compareCompressed(const Bench& bench, const fs::path& archive, int runs)
{
    const auto files = listedCrcs(archive);
    const fs::path destination = bench.work / "out";
    const fs::path report = bench.work / "report.txt";
    // Each run starts after the write-back of the one before, so none pays for another's output.
    const auto child = [&](const char* mode, ToolRun& run) {
        freshFolder(destination);
        fs::remove(report);
        flushPendingWrites();
        const auto start = std::chrono::steady_clock::now();
        std::system((shellQuoted(bench.self) + " " + mode + " " + shellQuoted(report) + " " + shellQuoted(archive) + " "
            + shellQuoted(destination))
                        .c_str());
        run.seconds.push_back(secondsSince(start));
        if (const std::optional<ChildReport> got = readReport(report)) {
            run.inChild.push_back(got->unpackSeconds);
            run.peakKib = std::max(run.peakKib, got->peakKib);
        }
        run.verdict = verdict(destination, files);
    };
    const auto tool = [&](const std::string& command, ToolRun& run) {
        freshFolder(destination);
        flushPendingWrites();
        const auto start = std::chrono::steady_clock::now();
        std::system((command + " >/dev/null 2>&1").c_str());
        run.seconds.push_back(secondsSince(start));
        run.verdict = verdict(destination, files);
    };
    const bool haveUnar = commandExists("unar");
    ToolRun layer, engine, bsdtar, unar;
    const std::vector<std::function<void()>> sides = {
        [&] { child("--child-unpack", layer); },
        [&] { child("--child-engine", engine); },
        [&] { tool("bsdtar -x -f " + shellQuoted(archive) + " -C " + shellQuoted(destination), bsdtar); },
        [&] {
            if (haveUnar)
                tool("unar -q -f -D -o " + shellQuoted(destination) + " " + shellQuoted(archive), unar);
        },
    };
    // Odd rounds run the sides in the other order, so that a drift of the machine touches all alike.
    for (int round = 0; round < runs; ++round)
        for (size_t i = 0; i < sides.size(); ++i)
            sides[round % 2 == 0 ? i : sides.size() - 1 - i]();
    fs::remove_all(destination);
    const double layerInChild = median(layer.inChild), engineInChild = median(engine.inChild);
    std::printf("%s, median of %d runs:\n", archive.filename().string().c_str(), runs);
    std::printf("  layer          %8.3f s (%8.3f s in child, peak %ld KiB)  %s\n", median(layer.seconds), layerInChild,
        layer.peakKib, layer.verdict.c_str());
    std::printf("  libunarr alone %8.3f s (%8.3f s in child, peak %ld KiB)  %s\n", median(engine.seconds),
        engineInChild, engine.peakKib, engine.verdict.c_str());
    std::printf("  layer against libunarr: %+.1f %% in child\n", 100.0 * (layerInChild / engineInChild - 1));
    std::printf("  bsdtar         %8.3f s  %s\n", median(bsdtar.seconds), bsdtar.verdict.c_str());
    if (haveUnar)
        std::printf("  unar           %8.3f s  %s\n", median(unar.seconds), unar.verdict.c_str());
    else
        std::printf("  unar           not installed (apt-get install unar)\n");
    std::fflush(stdout);
}

// A stored file encrypted with AES-256: how fast the layer decrypts, in the child itself.
void measureDecryption(const Bench& bench, int runs, long idleKib)
{
    constexpr uint64_t sizeMib = 512;
    std::string content(sizeMib << 20, '\0');
    fillPattern(0, content.data(), content.size());
    const fs::path archive = bench.work / "encrypted.rar";
    rarwriter::writeFile(archive.string(), unrartest::encryptedArchive({{"large.bin", content}}, "bench password"));
    content.clear();
    content.shrink_to_fit();
    const Timing timing = measure(bench, archive, runs, "bench password");
    printRow("stored 512 MiB, RAR 5, AES-256", timing, idleKib);
    std::printf("  decryption through the layer: %.0f MB/s in child (unpack, check and write included)\n",
        static_cast<double>(sizeMib << 20) / 1e6 / timing.layerInChildSeconds);
    fs::remove(archive);
}

void printHeading()
{
    char line[256];
    std::snprintf(line, sizeof line, "%-34s %10s %10s %7s %10s %7s %10s %10s %10s", "archive", "layer s", "bsdtar s",
        "ratio", "cp s", "cp/layer", "in child s", "peak KiB", "over idle");
    std::cout << line << std::endl;
}

int runParent(const Options& options, const std::string& self)
{
    const Bench bench{self, options.work};
    fs::create_directories(bench.work);
    double idleSeconds = 0;
    const long idleKib = idleChildPeakKib(bench, idleSeconds);
    std::cout << "idle child: " << idleSeconds << " s, peak " << idleKib << " KiB\n";
    printHeading();

    for (const uint64_t sizeMib : options.sizesMib) {
        for (const auto& [format, label] :
            {std::pair{rarwriter::Format::Rar5, "RAR 5"}, {rarwriter::Format::Rar4, "RAR 4"}}) {
            const fs::path archive = bench.work / "large.rar";
            rarwriter::writeLargeStored(archive.string(), format, "large.bin", sizeMib << 20, fillPattern);
            printRow(std::string("stored ") + std::to_string(sizeMib) + " MiB, " + label,
                measure(bench, archive, options.runs), idleKib);
            fs::remove(archive);
        }
    }

    measureDecryption(bench, options.runs, idleKib);

    if (!corpusPresent(options.corpus)) {
        std::cout << "no corpus at " << options.corpus << ", its archives left out\n";
    } else {
        std::cout << "corpus, median of " << options.corpusRuns << " runs each:\n";
        for (const std::string& name : compressedCorpusArchives(options.corpus))
            printRow(name, measure(bench, options.corpus / name, options.corpusRuns), idleKib);
    }

    const fs::path compressed = options.benchArchives / "ppmd-lzss.rar";
    if (fs::exists(compressed))
        compareCompressed(bench, compressed, options.runs);
    else
        std::cout << "no " << compressed << ", the compressed comparison left out\n";
    fs::remove_all(bench.work);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        if (!arguments.empty() && arguments[0].rfind("--child-", 0) == 0)
            return runChild(arguments);
        const std::string self = fs::absolute(argv[0]).string();
        return runParent(parseOptions(argc, argv), self);
    } catch (const std::exception& error) {
        std::cerr << "unrar_bench: " << error.what() << '\n';
        return 2;
    }
}
