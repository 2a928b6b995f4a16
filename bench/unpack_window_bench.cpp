// The window's cost on an unpack: its progress handlers and the window messages they let run.
// Offscreen unless DISPLAY names a display server (run it under Xvfb to see the real window's
// painting). Prints figures; it is not a test.
//
//   unpack_window_bench [MiB] [rounds] [--via-extract]      (default 1024, 4)
//
// One large stored archive through the window ("UnRAR") and through a bare TRAR with no events
// assigned, in the same run, each into a fresh folder after a sync; prints every round, the first
// run of the process apart from the best of the later ones, and the window's overhead. With
// --via-extract the archive starts inside a container and the window's "Scan" and "Extract"
// bring it out first, as a user does.
//
//   unpack_window_bench --files N[,N...] [rounds]           (default 1000,10000,100000, 3)
//
// Many small files: a stored RAR 5 archive of N files of 1 KiB in 100 folders, unpacked in each
// round through the window, through the layer alone (its C API: open, then read the header and
// unpack the file for each file, no callbacks) and by bsdtar (a process of its own, its start-up
// included), each into a fresh folder after a sync. The window's time runs from the click until
// the final box shows. Prints each round, then per size the best and the range of the rounds
// and each one's cost per file.
//
//   unpack_window_bench --layer ARCHIVE FOLDER
//
// The layer alone, as above, once, without the window: prints its seconds (for
// bench/real_window_unpack, which times the real window from outside).

#include "bench/BenchFigures.h"
#include "container/EntryTable.h"
#include "container/Scan.h"
#include "platform/MessageBox.h"
#include "shell/TForm1.h"
#include "tests/support/BoxCatcher.h"
#include "tests/support/RarWriter.h"
#include "unrar/unrar.h"

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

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

// Lists `archive` as the window's one entry, as a scan of a container holding it would.
void listArchive(TForm1& form, const std::string& archive)
{
    rar_list[1].name = archive;
    rar_count = 1;
    FillComboBox(*form.ComboBox1);
}

// When the program's box last showed: the end of a command as the user sees it.
class BoxShownClock : public QObject {
public:
    BoxShownClock() { qApp->installEventFilter(this); }
    ~BoxShownClock() override { qApp->removeEventFilter(this); }
    std::optional<Clock::time_point> shown;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<MolbrinBox*>(watched) != nullptr)
            shown = Clock::now();
        return false;
    }
};

int runLargeArchive(int argc, char** argv)
{
    const uint64_t mebibytes = argc > 1 ? std::stoull(argv[1]) : 1024;
    const uint64_t size = mebibytes * 1024 * 1024;
    const int rounds = argc > 2 ? std::max(2, std::stoi(argv[2])) : 4;
    const bool viaExtract = argc > 3 && std::string(argv[3]) == "--via-extract";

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
        listArchive(form, std::string("big.rar").append(25, '\0'));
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
    return 0;
}

std::string folderName(int folder)
{
    std::string name = "d";
    name += std::to_string(folder);
    return name;
}

std::string fileName(int file, int folders)
{
    std::string name = folderName(file % folders);
    name += "/f";
    name += std::to_string(file);
    name += ".bin";
    return name;
}

// N files of 1 KiB in 100 folders, stored, with the folders' own entries first.
void writeManyFiles(const std::string& path, int files)
{
    rarwriter::Archive archive;
    archive.format = rarwriter::Format::Rar5;
    constexpr int folders = 100;
    for (int folder = 0; folder < folders; ++folder)
        archive.entries.push_back(
            {.name = folderName(folder), .kind = rarwriter::EntryKind::Directory, .unixMode = 0755});
    for (int i = 0; i < files; ++i) {
        std::string data(1024, '\0');
        for (size_t b = 0; b < data.size(); ++b)
            data[b] = static_cast<char>((static_cast<uint32_t>(i) * 1031 + b) * 2654435761u >> 24);
        archive.entries.push_back({.name = fileName(i, folders), .data = std::move(data)});
    }
    rarwriter::writeFile(path, rarwriter::build(archive));
}

// The layer through its C API as a program of its own would call it.
bool unpackThroughLayer(const std::string& archive, const std::string& destination)
{
    std::string name = archive;
    std::string target = destination;
    RAROpenArchiveData open{};
    open.ArcName = name.data();
    open.OpenMode = RAR_OM_EXTRACT;
    RARHANDLE handle = RAROpenArchive(&open);
    if (handle == nullptr || open.OpenResult != ERAR_SUCCESS) {
        if (handle != nullptr)
            RARCloseArchive(handle);
        return false;
    }
    RARHeaderData header{};
    bool succeeded = true;
    int code = 0;
    while ((code = RARReadHeader(handle, &header)) == ERAR_SUCCESS)
        succeeded = RARProcessFile(handle, RAR_EXTRACT, target.data(), nullptr) == ERAR_SUCCESS && succeeded;
    RARCloseArchive(handle);
    return succeeded && code == ERAR_END_ARCHIVE;
}

bool runBsdtar(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only its exit status counts: what it prints (its version) stays out of the figures.
        const int nowhere = ::open("/dev/null", O_WRONLY);
        ::dup2(nowhere, STDOUT_FILENO);
        ::execvp("bsdtar", argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int64_t regularFilesUnder(const fs::path& folder)
{
    int64_t count = 0;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        count += item.is_regular_file() && item.file_size() == 1024 ? 1 : 0;
    return count;
}

// One way of unpacking the archive into a folder: its time, and whether it said it succeeded.
struct Way {
    const char* name;
    std::function<bool(const fs::path& folder, double& seconds)> unpack;
    std::vector<double> times;
};

std::string range(const std::vector<double>& times)
{
    const auto [low, high] = std::minmax_element(times.begin(), times.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s (%.3f-%.3f)", *low, *low, *high);
    return text;
}

// Of each round's pair, so that the machine's swings between rounds cancel out.
std::string ratioRange(const Way& over, const Way& under)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < over.times.size(); ++i)
        ratios.push_back(over.times[i] / under.times[i]);
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    char text[96];
    std::snprintf(text, sizeof text, "%s/%s %.2f (rounds %.2f-%.2f)", over.name, under.name,
        best(over.times) / best(under.times), *low, *high);
    return text;
}

void printManyFilesSummary(int files, const std::vector<Way>& ways)
{
    for (const auto& way : ways)
        std::printf("%d files: %-10s %s, %.1f us per file (best)\n", files, way.name, range(way.times).c_str(),
            best(way.times) / files * 1e6);
    const Way& window = ways[0];
    const Way& component = ways[1];
    const Way& layer = ways[2];
    const Way& bsdtar = ways[3];
    std::printf("%d files: %s; %s; %s; %s (best over best)\n", files, ratioRange(window, layer).c_str(),
        ratioRange(window, bsdtar).c_str(), ratioRange(layer, bsdtar).c_str(), ratioRange(window, component).c_str());
}

std::vector<int> fileCounts(const std::string& list)
{
    std::vector<int> counts;
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ','))
        counts.push_back(std::stoi(item));
    return counts;
}

int runManyFiles(int argc, char** argv)
{
    const std::vector<int> counts = fileCounts(argc > 2 ? argv[2] : "1000,10000,100000");
    const int rounds = argc > 3 ? std::max(1, std::stoi(argv[3])) : 3;
    TForm1 form;
    form.show();
    BoxCatcher catcher;
    BoxShownClock boxShown;
    const double bsdtarStart = timed([] { runBsdtar({"bsdtar", "--version"}); });
    std::printf("bsdtar start-up (bsdtar --version): %.4f s\n", bsdtarStart);
    std::string archive;
    TRAR bare(nullptr);
    const auto windowWay = [&](const fs::path& folder, double& seconds) {
        form.EditTo->setText(QString::fromStdString(folder.string() + "/"));
        const qsizetype boxesBefore = catcher.texts().size();
        boxShown.shown.reset();
        const auto clicked = Clock::now();
        QTest::mouseClick(form.Button3, Qt::LeftButton);
        seconds = std::chrono::duration<double>(boxShown.shown.value_or(Clock::now()) - clicked).count();
        return catcher.texts().mid(boxesBefore) == QStringList{"Done!"};
    };
    const auto componentWay = [&](const fs::path& folder, double& seconds) {
        bare.setArchiveName(QByteArray::fromStdString(archive));
        bare.setTargetDir(QByteArray::fromStdString(folder.string() + "/"));
        bool unpacked = false;
        seconds = timed([&] { unpacked = bare.Extract(); });
        return unpacked;
    };
    const auto layerWay = [&](const fs::path& folder, double& seconds) {
        bool unpacked = false;
        seconds = timed([&] { unpacked = unpackThroughLayer(archive, folder.string() + "/"); });
        return unpacked;
    };
    const auto bsdtarWay = [&](const fs::path& folder, double& seconds) {
        bool unpacked = false;
        seconds = timed([&] { unpacked = runBsdtar({"bsdtar", "-x", "-f", archive, "-C", folder.string()}); });
        return unpacked;
    };
    for (const int files : counts) {
        archive = "files" + std::to_string(files).append(".rar");
        writeManyFiles(archive, files);
        std::printf("archive: %d files of 1 KiB in 100 folders, stored RAR 5, %llu bytes\n", files,
            static_cast<unsigned long long>(fs::file_size(archive)));
        listArchive(form, archive);
        // The window as a user runs it, the component with no events assigned, the layer alone.
        std::vector<Way> ways{{"window", windowWay, {}}, {"component", componentWay, {}}, {"layer", layerWay, {}},
            {"bsdtar", bsdtarWay, {}}};
        for (int round = 0; round < rounds; ++round) {
            std::printf("%d files, round %d:", files, round + 1);
            // Each round starts with another way, so that none always follows the removal of the
            // last round's files.
            for (size_t turn = 0; turn < ways.size(); ++turn) {
                Way& way = ways[(turn + static_cast<size_t>(round)) % ways.size()];
                const fs::path folder = fs::absolute("out") / way.name;
                fs::create_directories(folder);
                ::sync();
                double seconds = 0;
                const bool unpacked = way.unpack(folder, seconds);
                way.times.push_back(seconds);
                const bool allThere = regularFilesUnder(folder) == files;
                std::printf(" %s %.3f s%s%s", way.name, seconds, unpacked ? "" : " (it failed!)",
                    allThere ? "" : " (files are missing!)");
                fs::remove_all(folder);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
        printManyFilesSummary(files, ways);
        fs::remove(archive);
    }
    return 0;
}

}

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--layer") {
        bool unpacked = false;
        const double seconds = timed([&] { unpacked = unpackThroughLayer(argv[2], std::string(argv[3]) + "/"); });
        std::printf("%.4f\n", seconds);
        return unpacked ? 0 : 1;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    QApplication::setApplicationDisplayName("Molbrin");

    const fs::path folder
        = fs::temp_directory_path() / ("molbrin-unpack-bench-" + std::to_string(QCoreApplication::applicationPid()));
    fs::create_directories(folder / "out");
    fs::current_path(folder);
    const bool manyFiles = argc > 1 && std::string(argv[1]) == "--files";
    const int result = manyFiles ? runManyFiles(argc, argv) : runLargeArchive(argc, argv);
    fs::current_path("/");
    fs::remove_all(folder);
    return result;
}
