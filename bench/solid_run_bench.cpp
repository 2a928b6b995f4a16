// Solid runs behind a first file that fails, through the UnRAR layer in test mode: RAR 3 runs of
// 1,000, 10,000 and 100,000 files, each keeping the first file's code, which the cut loses (every
// file fails), and RAR 2.0 runs, each file with a table of its own (every file after the first
// unpacks); and a solid RAR 3 run under AES whose files' own
// data end in a zero byte, a valid archive of 8 MB and 200 tiny files. Prints the time of each run
// and per file: linear runs keep the per-file time flat as the run grows.
//
//   solid_run_bench [largest run]     (default 100000)
#include "tests/support/OpenForExtract.h"
#include "tests/support/Rar20Compressor.h"
#include "tests/support/Rar3LzStreams.h"
#include "tests/support/RarWriter.h"
#include "unrar/unrar.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string numbered(const char* stem, size_t number)
{
    std::string text(stem);
    text += std::to_string(number);
    return text;
}

struct Result {
    double seconds = 0;
    size_t files = 0;
    size_t failed = 0;
};

Result testAll(const std::string& path, const char* password)
{
    Result result;
    RAROpenArchiveData open{};
    auto start = Clock::now();
    void* handle = openForExtract(path, open);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    if (*password != '\0')
        RARSetPassword(handle, const_cast<char*>(password));
    RARHeaderData header{};
    while (RARReadHeader(handle, &header) == ERAR_SUCCESS) {
        ++result.files;
        if (RARProcessFile(handle, RAR_TEST, nullptr, nullptr) != ERAR_SUCCESS)
            ++result.failed;
    }
    RARCloseArchive(handle);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

rarwriter::PackedFile rar3File(size_t index, size_t letters, const char* password)
{
    std::string packed = rar3lz::lzStreamEndingInZero(letters, index == 0);
    std::string text(letters, 'A');
    rarwriter::PackedFile file;
    file.name = numbered("f", index);
    file.packed = packed;
    file.unpackedSize = text.size();
    file.crc = rarwriter::crc32(0, text.data(), text.size());
    file.continuesSolid = index > 0;
    file.password = password;
    return file;
}

std::string rar3Run(size_t count)
{
    rarwriter::PackedArchive archive;
    archive.solid = true;
    for (size_t i = 0; i < count; ++i)
        archive.files.push_back(rar3File(i, 20 + i % 7, ""));
    archive.files[0].packed.resize(4); // cut inside its table
    return rarwriter::buildVolumes(archive).front();
}

std::string rar20Run(size_t count)
{
    rar20test::Rar20Compressor compressor;
    rarwriter::PackedArchive archive;
    archive.solid = true;
    for (size_t i = 0; i < count; ++i) {
        // The first file is long enough that its cut leaves its table whole: the files after it,
        // each with a table of its own, then unpack.
        std::string text = i == 0 ? std::string(40000, 'x') + numbered("first ", 0) : numbered("file ", i);
        rarwriter::PackedFile file;
        file.name = numbered("f", i);
        file.packed = compressor.compressFile(text, {}, true, false);
        file.unpackedSize = text.size();
        file.crc = rarwriter::crc32(0, text.data(), text.size());
        file.unpackVersion = 20;
        file.continuesSolid = i > 0;
        archive.files.push_back(file);
    }
    archive.files[0].packed.resize(archive.files[0].packed.size() * 3 / 4);
    return rarwriter::buildVolumes(archive).front();
}

std::string aesRun()
{
    rarwriter::PackedArchive archive;
    archive.solid = true;
    archive.files.push_back(rar3File(0, 8 << 20, "secret"));
    for (size_t i = 1; i <= 200; ++i)
        archive.files.push_back(rar3File(i, 10 + i % 5, "secret"));
    return rarwriter::buildVolumes(archive).front();
}

void report(const char* what, const std::string& bytes, const char* password, const fs::path& folder)
{
    const std::string path = (folder / "run.rar").string();
    rarwriter::writeFile(path, bytes);
    Result best;
    for (int round = 0; round < 3; ++round) {
        Result result = testAll(path, password);
        if (round == 0 || result.seconds < best.seconds)
            best = result;
    }
    std::printf("%-34s %7zu files, %5zu failed: %8.3f s, %7.2f us per file\n", what, best.files, best.failed,
        best.seconds, 1e6 * best.seconds / static_cast<double>(best.files));
}

} // namespace

int main(int argc, char** argv)
{
    const size_t largest = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const fs::path folder = fs::temp_directory_path() / ("solid-run-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::printf("best of 3 rounds, RAR_TEST through the layer\n");
    for (size_t count = 1000; count <= largest; count *= 10) {
        report(numbered("RAR 3, first file cut, ", count).c_str(), rar3Run(count), "", folder);
        report(numbered("RAR 2.0, first file cut, ", count).c_str(), rar20Run(count), "", folder);
    }
    report("RAR 3 AES, 8 MB + 200 ending in 0", aesRun(), "secret", folder);
    fs::remove_all(folder);
    return 0;
}
