// Copies an entry out of a container through the copy-out's own code path
// (256 KiB steps, through one buffer for an entry off a page boundary as these
// are, by the system file to file for one on a boundary; a progress bar update
// per step; the temporary file and its rename), and the same bytes with cp and
// dd, and by the system's copy of the entry's range, in the same run; prints times,
// throughputs, their ratio and the copy's peak memory, for each size given.
// Entries stop one byte short of 2 GiB, the largest size an entry can hold.
//
//   copyout_bench [folder] [MiB[,MiB...]]   (default: a new folder in /tmp, 512,2048)

#include "bench/BenchFigures.h"
#include "container/CopyOut.h"
#include "platform/ProgressBar.h"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string makeContainer(const fs::path& folder, int64_t size)
{
    std::string path = (folder / "games.001").string();
    std::ofstream out(path, std::ios::binary);
    out.write("MOLBRIN1", 8);
    std::string name = "copied.rar";
    name.resize(32, '\0');
    out.write(name.data(), 32);
    const auto stored = static_cast<uint32_t>(size);
    for (int shift = 0; shift < 32; shift += 8)
        out.put(static_cast<char>((stored >> shift) & 0xFF));
    out.write("\0\0\0\0", 4);
    std::vector<char> chunk(1 << 20);
    uint32_t state = 12345;
    for (int64_t written = 0; written < size; written += static_cast<int64_t>(chunk.size())) {
        for (auto& c : chunk)
            c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
        out.write(chunk.data(),
            static_cast<std::streamsize>(std::min<int64_t>(size - written, static_cast<int64_t>(chunk.size()))));
    }
    return path;
}

// Runs work in a child process; returns its wall time in seconds and its peak resident memory in KiB.
// Each one starts after the write-back of what ran before, so that none pays for another's output.
template <class Work> std::pair<double, long> inChild(Work work)
{
    ::sync();
    const auto started = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "a timed run failed (status %d)\n", status);
    return {seconds, usage.ru_maxrss};
}

void kernelCopyOfRange(const std::string& from, const std::string& to, int64_t offset, int64_t size)
{
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    off64_t position = offset;
    for (int64_t done = 0; done < size;) {
        const ssize_t moved = ::copy_file_range(in, &position, out, nullptr, static_cast<size_t>(size - done), 0);
        if (moved <= 0)
            _exit(1);
        done += moved;
    }
    ::close(in);
    ::close(out);
}

void benchmark(const fs::path& folder, int64_t mebibytes)
{
    const int64_t size = std::min<int64_t>(mebibytes * 1024 * 1024, INT32_MAX);
    const std::string container = makeContainer(folder, size);
    const std::string copied = (folder / "copied.rar").string();
    const std::string byCp = (folder / "cp-copy").string();
    const rar_record entry{static_cast<int32_t>(size), 48, std::string("copied.rar").append(22, '\0')};

    TProgressBar bar;
    const CopyProgress progress{[&](int32_t blocks) { bar.setMax(blocks); }, [&](int32_t i) { bar.setPosition(i); }};

    // dd with 128 KiB blocks is a plain read-and-write copy; cp copies inside
    // the kernel (copy_file_range), as the copy-out now does where it can.
    const std::string byDd = (folder / "dd-copy").string();
    const std::string ddInput = "if=" + container, ddOutput = "of=" + byDd;
    const std::string byKernel = (folder / "kernel-copy").string();
    double bestCopy = 1e9, bestCp = 1e9, bestDd = 1e9, bestKernel = 1e9;
    long copyMemory = 0, idleMemory = 0;
    for (int round = 0; round < 3; ++round) {
        fs::remove(copied);
        fs::remove(byCp);
        fs::remove(byDd);
        const auto cpSeconds = inChild([&] {
            execlp("cp", "cp", container.c_str(), byCp.c_str(), nullptr);
            _exit(1);
        }).first;
        const auto [copySeconds, memory] = inChild([&] { copyEntryOut(container, entry, progress); });
        const double ddSeconds = inChild([&] {
            execlp("dd", "dd", ddInput.c_str(), ddOutput.c_str(), "bs=128K", "status=none", nullptr);
            _exit(1);
        }).first;
        // The kernel's own copy of exactly the entry's bytes: cp's method, but from the entry's
        // offset, which is not page-aligned in a container, as it is in a file of its own.
        fs::remove(byKernel);
        const double kernelSeconds = inChild([&] { kernelCopyOfRange(container, byKernel, 48, size); }).first;
        bestKernel = std::min(bestKernel, kernelSeconds);
        bestDd = std::min(bestDd, ddSeconds);
        const auto idle = inChild([] {});
        bestCp = std::min(bestCp, cpSeconds);
        bestCopy = std::min(bestCopy, copySeconds);
        copyMemory = std::max(copyMemory, memory);
        idleMemory = std::max(idleMemory, idle.second);
        std::printf("round %d: copy-out %.3f s, cp %.3f s\n", round + 1, copySeconds, cpSeconds);
    }
    if (fs::file_size(copied) != static_cast<uintmax_t>(size))
        std::printf("the copy has the wrong size!\n");
    const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    std::printf("entry: %.0f MiB\n", mib);
    std::printf("copy-out (best of 3): %.3f s, %.0f MiB/s\n", bestCopy, mib / bestCopy);
    std::printf("cp       (best of 3): %.3f s, %.0f MiB/s\n", bestCp, mib / bestCp);
    std::printf("dd 128K  (best of 3): %.3f s, %.0f MiB/s\n", bestDd, mib / bestDd);
    std::printf("kernel copy of the entry's range (best of 3): %.3f s, %.0f MiB/s\n", bestKernel, mib / bestKernel);
    std::printf("throughput ratio copy-out/cp: %.2f (copy-out/dd: %.2f, copy-out/kernel copy of the range: %.2f)\n",
        bestCp / bestCopy, bestDd / bestCopy, bestKernel / bestCopy);
    std::printf("peak memory of the copying process: %ld KiB (an idle child of the same process: %ld KiB)\n",
        copyMemory, idleMemory);
    for (const std::string& file : {container, copied, byCp, byDd, byKernel})
        fs::remove(file);
}

}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    const fs::path folder = argc > 1
        ? fs::path(argv[1])
        : fs::temp_directory_path() / ("molbrin-copyout-bench-" + std::to_string(getpid()));
    const std::vector<int64_t> sizes = numberList<int64_t>(argc > 2 ? argv[2] : "512,2048");
    fs::create_directories(folder);
    fs::current_path(folder);
    for (const int64_t mebibytes : sizes)
        benchmark(folder, mebibytes);
    fs::current_path("/");
    fs::remove_all(folder);
    return 0;
}
