#include "fuzz/FuzzTargets.h"

#include "container/EntryTable.h"
#include "container/Scan.h"
#include "platform/InOutError.h"
#include "unrar/unrar.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One scratch folder per process, removed when the process ends: the input
// file and the destination below it.
struct ScratchFolder {
    fs::path path = fs::temp_directory_path() / ("molbrin-fuzz-" + std::to_string(::getpid()));
    ScratchFolder() { fs::create_directories(path); }
    ~ScratchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& scratch()
{
    static const ScratchFolder folder;
    return folder.path;
}

std::string writeInput(const uint8_t* data, size_t size, const char* name)
{
    const fs::path path = scratch() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path.string();
}

// Anything but the input and the destination appearing beside them means a
// file escaped its destination.
void checkNothingEscaped(const char* input)
{
    for (const auto& item : fs::directory_iterator(scratch())) {
        const auto name = item.path().filename().string();
        if (name != input && name != "out") {
            std::fprintf(stderr, "a file was written outside the destination: %s\n", item.path().string().c_str());
            std::abort();
        }
    }
}

struct ArchiveCloser {
    void operator()(void* handle) const { RARCloseArchive(handle); }
};
using ArchiveHandle = std::unique_ptr<void, ArchiveCloser>;

ArchiveHandle openArchive(const std::string& path, int* result)
{
    static char comment[65536];
    RAROpenArchiveData open{};
    open.ArcName = const_cast<char*>(path.c_str());
    open.OpenMode = RAR_OM_EXTRACT;
    open.CmtBuf = comment;
    open.CmtBufSize = sizeof comment - 1;
    ArchiveHandle handle(RAROpenArchive(&open));
    *result = static_cast<int>(open.OpenResult);
    if (*result == 0 && open.CmtState == 1 && open.CmtSize > sizeof comment)
        std::abort(); // a comment that claims more than the buffer holds
    return handle;
}

// Gives the password of the corpus's archives with encrypted headers when one is asked for; a
// missing volume stays missing, as it does without a callback.
int givePassword(unsigned int message, LPARAM, LPARAM first, LPARAM second)
{
    static const char password[] = "password";
    switch (message) {
    case UCM_NEEDPASSWORD:
        if (second < static_cast<LPARAM>(sizeof password))
            return -1;
        std::memcpy(reinterpret_cast<char*>(first), password, sizeof password);
        return 1;
    case UCM_CHANGEVOLUME: return second == RAR_VOL_ASK ? -1 : 1;
    default: return 1;
    }
}

// As openArchive, for archives whose headers are encrypted: the headers are read with the password.
ArchiveHandle openWithPassword(const std::string& path, int* result)
{
    static char comment[65536];
    RAROpenArchiveDataEx open{};
    open.ArcName = const_cast<char*>(path.c_str());
    open.OpenMode = RAR_OM_EXTRACT;
    open.CmtBuf = comment;
    open.CmtBufSize = sizeof comment - 1;
    open.Callback = givePassword;
    ArchiveHandle handle(RAROpenArchiveEx(&open));
    *result = static_cast<int>(open.OpenResult);
    if (*result == 0 && open.CmtState == 1 && open.CmtSize > sizeof comment)
        std::abort(); // a comment that claims more than the buffer holds
    return handle;
}

}

void fuzzContainerScan(const uint8_t* data, size_t size)
{
    const std::string path = writeInput(data, size, "games.001");
    try {
        ScanContainer(path);
    } catch (const EInOutError&) {
    }
    if (rar_count > 0 && static_cast<size_t>(rar_count) >= rar_list.size())
        std::abort();
}

void fuzzArchiveHeaders(const uint8_t* data, size_t size)
{
    const std::string path = writeInput(data, size, "input.rar");
    int result = 0;
    ArchiveHandle archive = openArchive(path, &result);
    if (result == ERAR_MISSING_PASSWORD)
        archive = openWithPassword(path, &result);
    if (result != 0 || !archive)
        return;
    RARHeaderData header{};
    for (int files = 0; files < 100000 && RARReadHeader(archive.get(), &header) == 0; ++files) {
        if (RARProcessFile(archive.get(), RAR_SKIP, nullptr, nullptr) != 0)
            break;
    }
}

void fuzzArchiveExtraction(const uint8_t* data, size_t size)
{
    const std::string path = writeInput(data, size, "input.rar");
    const fs::path destination = scratch() / "out";
    fs::remove_all(destination);
    fs::create_directories(destination);
    const int operation = size == 0 ? RAR_EXTRACT : data[size - 1] % 3;
    {
        // With the corpus's password at hand, encrypted files and headers reach the decryption
        // and the data behind it.
        int result = 0;
        ArchiveHandle archive = openWithPassword(path, &result);
        if (result == 0 && archive) {
            RARHeaderData header{};
            std::string target = destination.string();
            for (int files = 0; files < 100000 && RARReadHeader(archive.get(), &header) == 0; ++files) {
                const int code = RARProcessFile(archive.get(), operation, target.data(), nullptr);
                if (code != 0 && code != ERAR_BAD_DATA && code != ERAR_ECREATE)
                    break;
            }
        }
    }
    checkNothingEscaped("input.rar");
}
