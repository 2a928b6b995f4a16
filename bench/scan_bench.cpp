// Scans a container of many zero-size entries (40 bytes each) through the
// window offscreen, as a click on "Scan" followed by the window's repaint, and
// prints how long it took against reading the same file whole (in 128 KiB
// reads, from the page cache), how long the walk alone took, how many entries
// were listed, the boxes it showed, the heap the table and the list hold after
// the scan and the peak memory before and after, and how long the list's
// drop-down then takes to open. Each round starts from an empty list and the
// table as at start (only the first round of a process writes the table into
// memory the process never touched, which costs it a page fault a page).
//
//   scan_bench [entries] [rounds]  (default 1000000, 5) entries named "N.rar"
//   scan_bench --zeros [GiB]      (default 3.9) a sparse file of zero bytes
//                                 after the header: 40 of them are an entry
//                                 of size 0 with an empty name
//   scan_bench --sized BYTES [entries]   (default 20000) entries of that size,
//                                 their data left as holes of a sparse file

#include "bench/BenchFigures.h"
#include "container/EntryTable.h"
#include "container/Scan.h"
#include "shell/TForm1.h"
#include "tests/support/BoxCatcher.h"

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double worst(const std::vector<double>& times)
{
    return *std::max_element(times.begin(), times.end());
}

// The whole file in 128 KiB reads, as fast as the system hands it over.
void readWhole(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(128 * 1024);
    while (::read(fd, buffer.data(), buffer.size()) > 0) { }
    ::close(fd);
}

// Bytes the heap hands out at this moment.
double heapMiB()
{
    return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// The table as a fresh start leaves it, so that every round is a first scan.
void freshTable()
{
    std::vector<rar_record>(26).swap(rar_list);
    rar_count = 0;
}

long peakKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void writeNamedEntries(const std::string& path, int64_t entries)
{
    std::ofstream out(path, std::ios::binary);
    out.write("MOLBRIN1", 8);
    char entry[40] = {};
    for (int64_t i = 0; i < entries; ++i) {
        const std::string name = std::to_string(i) + ".rar";
        std::fill(entry, entry + 32, '\0');
        name.copy(entry, 32);
        out.write(entry, sizeof entry);
    }
}

void writeSizedEntries(const std::string& path, int32_t size, int64_t entries)
{
    std::ofstream out(path, std::ios::binary);
    out.write("MOLBRIN1", 8);
    char entry[40] = {};
    for (int64_t i = 0; i < entries; ++i) {
        const std::string name = std::to_string(i) + ".rar";
        std::fill(entry, entry + 32, '\0');
        name.copy(entry, 32);
        for (int shift = 0; shift < 32; shift += 8)
            entry[32 + shift / 8] = static_cast<char>((static_cast<uint32_t>(size) >> shift) & 0xFF);
        out.write(entry, sizeof entry);
        out.seekp(size, std::ios::cur);
    }
    out.close();
    fs::resize_file(path, static_cast<uintmax_t>(8 + entries * (40 + int64_t{size})));
}

void writeZeros(const std::string& path, double gibibytes)
{
    std::ofstream(path, std::ios::binary).write("MOLBRIN1", 8);
    fs::resize_file(path, static_cast<uintmax_t>(gibibytes * 1024 * 1024 * 1024));
}

}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    QApplication::setApplicationDisplayName("Molbrin");

    const fs::path folder
        = fs::temp_directory_path() / ("molbrin-scan-bench-" + std::to_string(QCoreApplication::applicationPid()));
    fs::create_directories(folder);
    const std::string container = (folder / "games.001").string();
    const std::string mode = argc > 1 ? argv[1] : "";
    int rounds = 1;
    if (mode == "--sized") {
        const auto size = static_cast<int32_t>(argc > 2 ? std::stol(argv[2]) : 131072);
        const int64_t entries = argc > 3 ? std::stoll(argv[3]) : 20000;
        writeSizedEntries(container, size, entries);
        std::printf("container: %lld entries of %d bytes (sparse)\n", static_cast<long long>(entries), size);
    } else if (mode == "--zeros") {
        const double gibibytes = argc > 2 ? std::stod(argv[2]) : 3.9;
        writeZeros(container, gibibytes);
        std::printf("container: %.2f GiB of zero bytes (sparse)\n", gibibytes);
    } else {
        const int64_t entries = argc > 1 ? std::stoll(argv[1]) : 1000000;
        rounds = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
        writeNamedEntries(container, entries);
        std::printf("container: %lld entries of size 0\n", static_cast<long long>(entries));
    }
    std::printf("file size: %llu bytes\n", static_cast<unsigned long long>(fs::file_size(container)));

    TForm1 form;
    form.show();
    form.Edit3->setText(QString::fromStdString(container));
    QApplication::processEvents();
    const long before = peakKiB();

    std::vector<double> reads, walks, clicks;
    double heapBefore = 0;
    double heapAfter = 0;
    for (int round = 0; round < rounds; ++round) {
        reads.push_back(timed([&] { readWhole(container); }));
        freshTable();
        walks.push_back(timed([&] { ScanContainer(container); }));
        // The list as before a first scan, so the click fills it from empty.
        form.ComboBox1->clear();
        freshTable();
        QApplication::processEvents();
        heapBefore = heapMiB();
        BoxCatcher catcher;
        clicks.push_back(timed([&] {
            QTest::mouseClick(form.Button1, Qt::LeftButton);
            QApplication::processEvents();
        }));
        heapAfter = heapMiB();
        if (round == rounds - 1)
            for (const auto& box : catcher.boxes())
                std::printf("%s: %s\n", qPrintable(box.kind), qPrintable(box.text));
    }

    std::printf(
        "read of the file: %.2f ms (best of %d; worst %.2f ms)\n", best(reads) * 1e3, rounds, worst(reads) * 1e3);
    std::printf(
        "the walk alone (ScanContainer): %.2f ms (best; worst %.2f ms)\n", best(walks) * 1e3, worst(walks) * 1e3);
    std::printf("scan through the window, click and repaint: %.2f ms (best; worst %.2f ms; including the time a "
                "box stood open)\n",
        best(clicks) * 1e3, worst(clicks) * 1e3);
    std::printf("the click over the read: %.1f (best over best)\n", best(clicks) / best(reads));
    std::printf("listed: %d entries\n", form.ComboBox1->count());
    const double popup = timed([&] {
        form.ComboBox1->showPopup();
        QApplication::processEvents();
    });
    form.ComboBox1->hidePopup();
    std::printf("the list's drop-down opened and painted: %.2f ms\n", popup * 1e3);
    std::printf("heap in use: %.1f MiB before the click, %.1f MiB after (%.0f bytes per listed entry)\n", heapBefore,
        heapAfter, (heapAfter - heapBefore) * 1024 * 1024 / std::max(1, form.ComboBox1->count()));
    std::printf("peak RSS: %.1f MiB before the rounds, %.1f MiB after\n", before / 1024.0, peakKiB() / 1024.0);
    fs::remove_all(folder);
    return 0;
}
