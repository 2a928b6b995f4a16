// Unpacks one large stored archive through the window ("UnRAR", with its
// progress handlers letting window messages run) and through a bare TRAR with
// no events assigned, in the same run, each into a fresh folder after a sync;
// prints every round, the first run of the process apart from the best of the
// later ones, and the window's overhead. Offscreen unless DISPLAY names a
// display server (run it under Xvfb to see the real window's painting).
//
//   unpack_window_bench [MiB] [rounds] [--via-extract]      (default 1024, 4)
//
// With --via-extract the archive starts inside a container and the window's "Scan" and "Extract"
// bring it out first, as a user does.

#include "container/EntryTable.h"
#include "shell/TForm1.h"
#include "tests/support/BoxCatcher.h"
#include "tests/support/RarWriter.h"

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

template <class Work> double timed(Work work)
{
    const auto started = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - started).count();
}

// A container holding `archive` as its one listed entry (and an empty last one), the archive
// itself removed: "Extract" has to bring it back.
void wrapInContainer(const std::string& archive, const std::string& container)
{
    const uint64_t size = fs::file_size(archive);
    std::ofstream out(container, std::ios::binary);
    auto entryHeader = [&out](const std::string& name, uint64_t entrySize) {
        std::string field = name;
        field.resize(32, '\0');
        out.write(field.data(), 32);
        for (int shift = 0; shift < 32; shift += 8)
            out.put(static_cast<char>((entrySize >> shift) & 0xFF));
        out.write("\0\0\0\0", 4);
    };
    out.write("MOLBRIN1", 8);
    entryHeader(archive, size);
    std::ifstream in(archive, std::ios::binary);
    out << in.rdbuf();
    entryHeader("end", 0);
    out.close();
    fs::remove(archive);
}

}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    QApplication::setApplicationDisplayName("Molbrin");
    const uint64_t mebibytes = argc > 1 ? std::stoull(argv[1]) : 1024;
    const uint64_t size = mebibytes * 1024 * 1024;
    const int rounds = argc > 2 ? std::max(2, std::stoi(argv[2])) : 4;
    const bool viaExtract = argc > 3 && std::string(argv[3]) == "--via-extract";

    const fs::path folder
        = fs::temp_directory_path() / ("molbrin-unpack-bench-" + std::to_string(QCoreApplication::applicationPid()));
    fs::create_directories(folder / "out");
    fs::current_path(folder);
    rarwriter::writeLargeStored(
        "big.rar", rarwriter::Format::Rar5, "big.bin", size, [](uint64_t offset, char* buffer, size_t n) {
            for (size_t i = 0; i < n; ++i)
                buffer[i] = static_cast<char>((offset + i) * 2654435761u >> 24);
        });

    TForm1 form;
    form.show();
    BoxCatcher catcher;
    if (viaExtract) {
        // As a user starts: the archive inside a container, scanned and copied out by "Extract".
        wrapInContainer("big.rar", "games.001");
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        const double extract = timed([&] { QTest::mouseClick(form.Button2, Qt::LeftButton); });
        std::printf("scan and extract: %.3f s for the extract\n", extract);
    } else {
        rar_list[1].name = std::string("big.rar").append(25, '\0');
        rar_count = 1;
        form.ComboBox1->addItem("big.rar");
        form.ComboBox1->setCurrentIndex(0);
    }
    const qsizetype boxesBefore = catcher.texts().size();

    TRAR bare(nullptr);
    bare.setArchiveName("big.rar");
    bare.setTargetDir("out/");

    std::vector<double> windowTimes, bareTimes;
    for (int round = 0; round < rounds; ++round) {
        const std::string windowOut = "out/w" + std::to_string(round) + "/";
        const std::string bareOut = "out/b" + std::to_string(round) + "/";
        form.EditTo->setText(QString::fromStdString(windowOut));
        ::sync();
        const double window = timed([&] { QTest::mouseClick(form.Button3, Qt::LeftButton); });
        bare.setTargetDir(QByteArray::fromStdString(bareOut));
        ::sync();
        bool unpacked = false;
        const double component = timed([&] { unpacked = bare.Extract(); });
        std::printf("round %d: window %.3f s, bare component %.3f s%s\n", round + 1, window, component,
            unpacked ? "" : " (the bare unpack failed!)");
        windowTimes.push_back(window);
        bareTimes.push_back(component);
        fs::remove_all("out");
    }
    const auto texts = catcher.texts().mid(boxesBefore);
    if (texts.size() != static_cast<qsizetype>(rounds) || texts.count("Done!") != rounds)
        std::printf("the window did not report \"Done!\" each time: %s\n", qPrintable(texts.join(" | ")));
    const double laterWindow = *std::min_element(windowTimes.begin() + 1, windowTimes.end());
    const double laterBare = *std::min_element(bareTimes.begin() + 1, bareTimes.end());
    std::printf("archive: %llu MiB stored\n", static_cast<unsigned long long>(mebibytes));
    std::printf("first run of the process: window %.3f s, bare component %.3f s\n", windowTimes[0], bareTimes[0]);
    std::printf("later runs (best of %d): window %.3f s, bare component %.3f s\n", rounds - 1, laterWindow, laterBare);
    std::printf("first window run over the later ones: %.1f %%; window overhead (later runs): %.1f %%\n",
        (windowTimes[0] / laterWindow - 1.0) * 100.0, (laterWindow / laterBare - 1.0) * 100.0);
    fs::current_path("/");
    fs::remove_all(folder);
    return 0;
}
