// How fast, and in how much memory, the UnRAR layer unpacks, next to bsdtar on the same archives in
// the same run: a stored archive of a GiB made by the test writer (RAR 4 and RAR 5), and the
// corpus's compressed archives. cp of the archive itself shows what the kernel's own file-to-file
// copy of as many bytes costs ("cp/layer" is the layer's throughput as a share of cp's). Prints
// figures; it is not a test.
//
//   unrar_bench [--size-mib N[,N...]] [--runs N] [--corpus-runs N] [--corpus DIR] [--work DIR]
//
// Both sides run as child processes, one process per unpack, so that each pays the same start-up
// (printed as "idle child"). The layer's child reports its own peak resident memory and the time of
// the unpack itself ("in child"); the same child doing nothing gives the memory baseline, and the
// difference is what the unpack cost.
#include "unrar/unrar.h"
#include "tests/support/RarWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

ChildReport unpackThroughLayer(const std::string& archive, const std::string& destination)
{
    ChildReport report;
    std::string archiveName = archive;
    std::string destinationPath = destination;
    RAROpenArchiveData open{};
    open.ArcName = archiveName.data();
    open.OpenMode = RAR_OM_EXTRACT;
    const RARHANDLE handle = RAROpenArchive(&open);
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

int runChild(const std::vector<std::string>& arguments)
{
    // --child-idle REPORT | --child-unpack REPORT ARCHIVE DESTINATION
    ChildReport report;
    const auto start = std::chrono::steady_clock::now();
    if (arguments[0] == "--child-unpack")
        report = unpackThroughLayer(arguments.at(2), arguments.at(3));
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
    fs::path corpus = MOLBRIN_RAR_CORPUS;
    fs::path work;
};

Options parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            throw std::runtime_error("option " + option + " needs a value");
        const std::string value = argv[++i];
        if (option == "--size-mib") {
            options.sizesMib.clear();
            std::istringstream list(value);
            for (std::string item; std::getline(list, item, ',');)
                options.sizesMib.push_back(std::stoull(item));
        } else if (option == "--runs")
            options.runs = std::stoi(value);
        else if (option == "--corpus-runs")
            options.corpusRuns = std::stoi(value);
        else if (option == "--corpus")
            options.corpus = value;
        else if (option == "--work")
            options.work = value;
        else
            throw std::runtime_error("unknown option " + option);
    }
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
Timing measure(const Bench& bench, const fs::path& archive, int runs)
{
    const fs::path destination = bench.work / "out";
    const fs::path report = bench.work / "report.txt";
    const fs::path bsdtarErrors = bench.work / "bsdtar.err";
    const std::string layerCommand = shellQuoted(bench.self) + " --child-unpack " + shellQuoted(report) + " "
        + shellQuoted(archive) + " " + shellQuoted(destination);
    const std::string bsdtarCommand = "bsdtar -x -f " + shellQuoted(archive) + " -C " + shellQuoted(destination) + " 2>"
        + shellQuoted(bsdtarErrors);
    const std::string cpCommand = "cp " + shellQuoted(archive) + " " + shellQuoted(destination / "copy");
    std::vector<double> layer, bsdtar, cp, layerInChild;
    Timing timing;
    std::string layerFailure, bsdtarFailure;
    const auto runLayer = [&] {
        freshFolder(destination);
        fs::remove(report);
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
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(bsdtarCommand.c_str());
        bsdtar.push_back(secondsSince(start));
        if (status != 0 && bsdtarFailure.empty())
            bsdtarFailure = "bsdtar: " + firstLine(bsdtarErrors);
    };
    const auto runCp = [&] {
        freshFolder(destination);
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
    std::ifstream manifest(corpus / "MANIFEST.tsv");
    std::vector<std::string> names;
    std::vector<std::string> encrypted;
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        std::istringstream fields(line);
        std::string archive, entry, kind, size, crc, last;
        std::getline(fields, archive, '\t');
        std::getline(fields, entry, '\t');
        std::getline(fields, kind, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, crc, '\t');
        std::getline(fields, last);
        if (kind == "archive")
            names.push_back(archive);
        else if (last == "yes")
            encrypted.push_back(archive);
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

    if (!fs::is_directory(options.corpus)) {
        std::cout << "no corpus at " << options.corpus << ", its archives left out\n";
    } else {
        std::cout << "corpus, median of " << options.corpusRuns << " runs each:\n";
        for (const std::string& name : compressedCorpusArchives(options.corpus))
            printRow(name, measure(bench, options.corpus / name, options.corpusRuns), idleKib);
    }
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
