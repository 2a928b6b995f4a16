// Unpacks one large stored archive through the window offscreen ("UnRAR",
// with its progress handlers letting window messages run) and through a bare
// TRAR with no events assigned, in the same run; prints both times and the
// window's overhead.
//
//   unpack_window_bench [MiB]      (default 1024)

#include "container/EntryTable.h"
#include "shell/TForm1.h"
#include "tests/support/BoxCatcher.h"
#include "tests/support/RarWriter.h"

#include <QApplication>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

template <class Work> double timed(Work work)
{
    const auto started = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - started).count();
}

}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    QApplication::setApplicationDisplayName("Molbrin");
    const uint64_t mebibytes = argc > 1 ? std::stoull(argv[1]) : 1024;
    const uint64_t size = mebibytes * 1024 * 1024;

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
    rar_list[1].name = std::string("big.rar").append(25, '\0');
    rar_count = 1;
    form.ComboBox1->addItem("big.rar");
    form.ComboBox1->setCurrentIndex(0);
    form.EditTo->setText("out/");
    BoxCatcher catcher;

    TRAR bare(nullptr);
    bare.setArchiveName("big.rar");
    bare.setTargetDir("out/");

    double bestWindow = 1e9, bestBare = 1e9;
    for (int round = 0; round < 3; ++round) {
        fs::remove("out/big.bin");
        const double window = timed([&] { QTest::mouseClick(form.Button3, Qt::LeftButton); });
        fs::remove("out/big.bin");
        bool unpacked = false;
        const double component = timed([&] { unpacked = bare.Extract(); });
        std::printf("round %d: window %.3f s, bare component %.3f s%s\n", round + 1, window, component,
            unpacked ? "" : " (the bare unpack failed!)");
        bestWindow = std::min(bestWindow, window);
        bestBare = std::min(bestBare, component);
    }
    const auto texts = catcher.texts();
    if (texts.size() != 3 || texts.count("Done!") != 3)
        std::printf("the window did not report \"Done!\" each time: %s\n", qPrintable(texts.join(" | ")));
    std::printf("archive: %llu MiB stored\n", static_cast<unsigned long long>(mebibytes));
    std::printf("window (best of 3): %.3f s; bare component (best of 3): %.3f s\n", bestWindow, bestBare);
    std::printf("window overhead: %.1f %%\n", (bestWindow / bestBare - 1.0) * 100.0);
    fs::current_path("/");
    fs::remove_all(folder);
    return 0;
}
