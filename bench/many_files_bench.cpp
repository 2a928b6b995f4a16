// The UnRAR layer alone on archives of many small files, next to bsdtar on the same archive in the
// same run: a stored RAR 5 archive of N files of 1 KiB in 100 folders (each folder stored before its
// files, as archivers do), made by the test writer. The layer runs through its C API
// (RAROpenArchiveEx, then RARReadHeader and RARProcessFile for each file) in a child process of its
// own, as bsdtar does, so that both pay the same start-up. Each child's peak resident memory is the
// system's accounting of it (wait4), which starts from this process's own, printed first. Prints
// every run, then the median and the range of each side, per file and in all. Not a test.
//
//   unrar_many_files_bench [--files N[,N...]] [--runs N] [--work DIR]   (default 1000,10000,100000; 5)
//
// Runs alternate between the two sides, and which goes first, so that a drift of the machine touches
// both alike; each starts in an empty folder after the write-back of the run before it (sync), so that
// no run pays for another's output.
#include "bench/BenchFigures.h"
#include "tests/support/ArgumentPointers.h"
#include "tests/support/RarWriter.h"
#include "unrar/unrar.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t fileSize = 1024;
constexpr size_t folderCount = 100;

// --- The child: one unpack through the layer ---

int unpackThroughLayer(const std::string& archive, const std::string& destination)
{
    std::string archiveName = archive;
    std::string destinationPath = destination;
    RAROpenArchiveDataEx open{};
    open.ArcName = archiveName.data();
    open.OpenMode = RAR_OM_EXTRACT;
    const RARHANDLE handle = RAROpenArchiveEx(&open);
    if (open.OpenResult != ERAR_SUCCESS) {
        std::cerr << "the layer cannot open " << archive << ": code " << open.OpenResult << '\n';
        if (handle != nullptr)
            RARCloseArchive(handle);
        return 1;
    }
    RARHeaderData header{}; // the layer has no RARReadHeaderEx: the window's component reads this one
    int failures = 0;
    int code = 0;
    while ((code = RARReadHeader(handle, &header)) == ERAR_SUCCESS)
        if (RARProcessFile(handle, RAR_EXTRACT, destinationPath.data(), nullptr) != ERAR_SUCCESS)
            ++failures;
    RARCloseArchive(handle);
    if (failures > 0 || code != ERAR_END_ARCHIVE) {
        std::cerr << "the layer failed for " << failures << " files, the walk ended with " << code << '\n';
        return 1;
    }
    return 0;
}

// --- The parent ---

struct Options {
    std::vector<size_t> fileCounts = {1000, 10000, 100000};
    int runs = 5;
    fs::path work;
};

Options parseOptions(int argc, char** argv)
{
    Options options;
    takeOptions(argc, argv, [&](const std::string& option, const std::string& value) {
        if (option == "--files")
            options.fileCounts = numberList<size_t>(value);
        else if (option == "--runs")
            options.runs = std::max(1, std::stoi(value));
        else if (option == "--work")
            options.work = value;
        else
            return false;
        return true;
    });
    if (options.work.empty())
        options.work
            = fs::temp_directory_path() / ("molbrin_many_files_bench_" + std::to_string(std::random_device()()));
    return options;
}

std::string folderName(size_t folder)
{
    return "folder" + std::to_string(folder);
}
std::string fileName(size_t file)
{
    return folderName(file % folderCount) + "/file" + std::to_string(file) + ".bin";
}

// Content that differs from file to file, so a file written under another's name shows.
std::string contentOf(size_t file)
{
    std::string data(fileSize, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((file * 2654435761u + i * 131) >> 3);
    return data;
}

void writeArchive(const fs::path& path, size_t files)
{
    rarwriter::Archive archive{.format = rarwriter::Format::Rar5};
    archive.entries.reserve(files + folderCount);
    for (size_t folder = 0; folder < folderCount; ++folder) {
        archive.entries.push_back(
            {.name = folderName(folder), .kind = rarwriter::EntryKind::Directory, .unixMode = 0755});
        for (size_t file = folder; file < files; file += folderCount)
            archive.entries.push_back({.name = fileName(file), .data = contentOf(file)});
    }
    rarwriter::writeFile(path.string(), rarwriter::build(archive));
}

// Every file there with its own content, nothing else beside the folders: a fast side that wrote the
// wrong thing must not pass for a fast side.
void checkUnpacked(const fs::path& destination, size_t files, const std::string& side)
{
    size_t found = 0;
    for (const auto& item : fs::recursive_directory_iterator(destination))
        found += item.is_regular_file() ? 1 : 0;
    if (found != files)
        throw std::runtime_error(side + " left " + std::to_string(found) + " files, not " + std::to_string(files));
    std::vector<char> buffer(fileSize + 1);
    for (size_t file = 0; file < files; ++file) {
        std::ifstream in(destination / fileName(file), std::ios::binary);
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (std::string(buffer.data(), static_cast<size_t>(in.gcount())) != contentOf(file))
            throw std::runtime_error(side + " wrote " + fileName(file) + " wrong");
    }
}

struct Run {
    double seconds = 0;
    long peakKib = 0;
};

// Starts `arguments` and waits for it; the system's accounting of the child gives its peak memory.
Run runChild(const std::vector<std::string>& arguments)
{
    std::vector<std::string> copies = arguments;
    std::vector<char*> pointers = argumentPointers(copies);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0)
        throw std::runtime_error("cannot start " + arguments[0]);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        throw std::runtime_error("lost the child " + arguments[0]);
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKib = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(arguments[0] + " failed, status " + std::to_string(status));
    return run;
}

struct Side {
    std::string name;
    std::vector<std::string> command;
    std::vector<Run> runs;
};

void printSummary(const Side& side, size_t files)
{
    std::vector<double> seconds;
    long peakKib = 0;
    for (const Run& run : side.runs) {
        seconds.push_back(run.seconds);
        peakKib = std::max(peakKib, run.peakKib);
    }
    const auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
    const double perFile = 1e6 / static_cast<double>(files);
    std::printf("  %-7s median %8.4f s (%7.4f-%7.4f)   per file %6.1f us (%6.1f-%6.1f)   peak %7ld KiB\n",
        side.name.c_str(), median(seconds), *low, *high, median(seconds) * perFile, *low * perFile, *high * perFile,
        peakKib);
}

void measure(const Options& options, const std::string& self, size_t files)
{
    const fs::path archive = options.work / "many.rar";
    const fs::path destination = options.work / "out";
    // Made by a child: a process started by this one takes its memory's high-water mark with it.
    runChild({self, "--child-write", archive.string(), std::to_string(files)});
    std::vector<Side> sides = {
        {"layer", {self, "--child-unpack", archive.string(), destination.string()}, {}},
        {"bsdtar", {"bsdtar", "-x", "-f", archive.string(), "-C", destination.string()}, {}},
    };
    std::printf("%zu files of %zu bytes in %zu folders, stored RAR 5 (%.1f MiB):\n", files, fileSize, folderCount,
        static_cast<double>(fs::file_size(archive)) / (1 << 20));
    for (int round = 0; round < options.runs; ++round) {
        for (size_t i = 0; i < sides.size(); ++i) {
            Side& side = sides[round % 2 == 0 ? i : sides.size() - 1 - i];
            fs::remove_all(destination);
            fs::create_directories(destination);
            ::sync();
            side.runs.push_back(runChild(side.command));
            if (round == 0)
                checkUnpacked(destination, files, side.name);
            std::printf("    run %d %-7s %8.4f s  %6.1f us per file\n", round + 1, side.name.c_str(),
                side.runs.back().seconds, side.runs.back().seconds * 1e6 / static_cast<double>(files));
        }
    }
    for (const Side& side : sides)
        printSummary(side, files);
    std::vector<double> ratios;
    ratios.reserve(static_cast<size_t>(options.runs));
    for (int round = 0; round < options.runs; ++round)
        ratios.push_back(
            sides[0].runs[static_cast<size_t>(round)].seconds / sides[1].runs[static_cast<size_t>(round)].seconds);
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("  layer/bsdtar, round by round: median %.3f (%.3f-%.3f)\n", median(ratios), *low, *high);
    std::fflush(stdout);
    fs::remove_all(destination);
    fs::remove(archive);
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        if (arguments.size() == 3 && arguments[0] == "--child-unpack")
            return unpackThroughLayer(arguments[1], arguments[2]);
        if (arguments.size() == 3 && arguments[0] == "--child-write") {
            writeArchive(arguments[1], std::stoull(arguments[2]));
            return 0;
        }
        const Options options = parseOptions(argc, argv);
        const std::string self = fs::absolute(argv[0]).string();
        fs::create_directories(options.work);
        rusage own{};
        getrusage(RUSAGE_SELF, &own);
        std::printf("a child's peak counts from this process's own, %ld KiB\n", own.ru_maxrss);
        for (const size_t files : options.fileCounts)
            measure(options, self, files);
        fs::remove_all(options.work);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "unrar_many_files_bench: " << error.what() << '\n';
        return 2;
    }
}
