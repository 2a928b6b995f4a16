// Scans a container of many zero-size entries (40 bytes each) through the
// window offscreen, as a click on "Scan", and prints how long it took, how
// many entries were listed, the boxes it showed and the peak memory before and
// after the click.
//
//   scan_bench [entries]          (default 1000000) entries named "N.rar"
//   scan_bench --zeros [GiB]      (default 3.9) a sparse file of zero bytes
//                                 after the header: 40 of them are an entry
//                                 of size 0 with an empty name
//   scan_bench --sized BYTES [entries]   (default 20000) entries of that size,
//                                 their data left as holes of a sparse file

#include "shell/TForm1.h"
#include "tests/support/BoxCatcher.h"

#include <QApplication>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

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
        writeNamedEntries(container, entries);
        std::printf("container: %lld entries of size 0\n", static_cast<long long>(entries));
    }
    std::printf("file size: %llu bytes\n", static_cast<unsigned long long>(fs::file_size(container)));

    TForm1 form;
    form.show();
    form.Edit3->setText(QString::fromStdString(container));
    BoxCatcher catcher;
    QApplication::processEvents();
    const long before = peakKiB();

    const auto started = Clock::now();
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();

    std::printf("scan through the window: %.3f s (including the time the box stood open)\n", seconds);
    std::printf("listed: %d entries\n", form.ComboBox1->count());
    for (const auto& box : catcher.boxes())
        std::printf("%s: %s\n", qPrintable(box.kind), qPrintable(box.text));
    std::printf("peak RSS: %.1f MiB before the click, %.1f MiB after\n", before / 1024.0, peakKiB() / 1024.0);
    fs::remove_all(folder);
    return 0;
}
