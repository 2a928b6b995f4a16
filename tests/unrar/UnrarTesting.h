// Small helpers for the layer's tests: archives written by the test RAR
// writer, and runs of the library's calls over a whole archive.
#pragma once

#include "tests/support/RarWriter.h"
#include "tests/support/ReadWholeFile.h"
#include "tests/support/TempFolder.h"
#include "unrar/unrar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace unrartest {

namespace fs = std::filesystem;

inline std::string writeArchive(const fs::path& folder, const std::string& name, const rarwriter::Archive& archive)
{
    std::string path = (folder / name).string();
    rarwriter::writeFile(path, rarwriter::build(archive));
    return path;
}

// An open archive that closes itself.
struct OpenArchive {
    explicit OpenArchive(const std::string& path) : name(path), comment(65536, '\0')
    {
        data.ArcName = name.data();
        data.OpenMode = RAR_OM_EXTRACT;
        data.CmtBuf = comment.data();
        data.CmtBufSize = 65535;
        handle = RAROpenArchive(&data);
    }
    ~OpenArchive()
    {
        if (handle != nullptr)
            RARCloseArchive(handle);
    }
    OpenArchive(const OpenArchive&) = delete;
    OpenArchive& operator=(const OpenArchive&) = delete;

    std::string name;
    std::string comment;
    RAROpenArchiveData data{};
    RARHANDLE handle = nullptr;
};

struct ProcessedFile {
    std::string name;
    RARHeaderData header{};
    int code = 0;
};

struct ArchiveRun {
    int openResult = 0;
    std::vector<ProcessedFile> files;
    int endCode = 0; // the header read that ended the run
};

// Reads every header and hands each file to RARProcessFile with `operation`, the password set
// first when one is given.
inline ArchiveRun processAll(const std::string& archive, int operation, const fs::path& destination,
    PROCESSDATAPROC dataCallback = nullptr, CHANGEVOLPROC volumeCallback = nullptr, std::string password = {})
{
    ArchiveRun run;
    OpenArchive open(archive);
    run.openResult = static_cast<int>(open.data.OpenResult);
    if (open.handle == nullptr)
        return run;
    if (dataCallback != nullptr)
        RARSetProcessDataProc(open.handle, dataCallback);
    if (volumeCallback != nullptr)
        RARSetChangeVolProc(open.handle, volumeCallback);
    if (!password.empty())
        RARSetPassword(open.handle, password.data());
    std::string folder = destination.string();
    for (;;) {
        ProcessedFile file;
        run.endCode = RARReadHeader(open.handle, &file.header);
        if (run.endCode != ERAR_SUCCESS)
            break;
        file.name = file.header.FileName;
        file.code = RARProcessFile(open.handle, operation, folder.empty() ? nullptr : folder.data(), nullptr);
        run.files.push_back(file);
    }
    return run;
}

// Bytes that differ from block to block, so that a block out of place shows.
inline std::string pattern(size_t size)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    return text;
}

inline int codeOf(const ArchiveRun& run, const std::string& name)
{
    for (const ProcessedFile& file : run.files)
        if (file.name == name)
            return file.code;
    ADD_FAILURE() << name << " was not listed";
    return -1;
}

// Everything in `folder`, recursively, as relative names.
inline std::vector<std::string> contentsOf(const fs::path& folder)
{
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        names.push_back(fs::relative(it->path(), folder).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string formatName(const testing::TestParamInfo<rarwriter::Format>& info)
{
    return info.param == rarwriter::Format::Rar4 ? "Rar4" : "Rar5";
}

} // namespace unrartest
