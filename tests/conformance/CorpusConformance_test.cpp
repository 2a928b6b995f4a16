// Every archive of the corpus of real RAR archives, unpacked through the UnRAR library's C API
// alone and checked against the corpus's MANIFEST.tsv: names, sizes, CRC-32s, folders, links,
// the archive comment, and the failures that the layer owes us (links that leave the destination).
// Each archive runs three times: without a password, with the right one and with a wrong one.
#include "tests/support/Corpus.h"
#include "tests/support/ReadWholeFile.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestNames.h"
#include "tests/support/WindowsLinks.h"
#include "unrar/unrar.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ListedEntry {
    std::string name; // '/' separators, without a folder's trailing '/'
    std::string kind; // file, dir or link
    uint64_t size = 0;
    std::optional<uint32_t> crc;
    bool encrypted = false;
};

struct ListedArchive {
    std::string name;
    std::optional<std::string> comment;
    std::vector<ListedEntry> entries;
};

enum class Password { None, Right, Wrong };

// The README gives one password for every encrypted archive but one.
std::string rightPassword(const std::string& archive)
{
    return archive == "rar3-aes.rar" ? "12345678" : "password";
}

// Link targets as the archives store them (see the NAME.exp dumps); the manifest does not list them.
const std::map<std::pair<std::string, std::string>, std::string> linkTargets = {
    {{"rar3-symlink-unix.rar", "data_link"}, "data.txt"},
    {{"rar3-symlink-unix.rar", "random_link"}, "../random123"},
    {{"rar5-symlink-unix.rar", "data_link"}, "data.txt"},
    {{"rar5-symlink-unix.rar", "random_link"}, "../random123"},
    {{"rar5-symlink-win.rar", "links/bad_link"}, "../../missing"},
    {{"rar5-symlink-win.rar", "links/file_link"}, "../content/file.txt"},
    {{"rar5-symlink-win.rar", "links/dir_junction"}, "/?\?/C:/Users/User/stuff/content/dir2"},
    {{"rar5-symlink-win.rar", "links/dir_link"}, "../content/dir1"},
    {{"rar5-evil-symlink-traversal.rar", "up"}, ".."},
};

std::string withoutTrailingSlash(std::string name)
{
    if (!name.empty() && name.back() == '/')
        name.pop_back();
    return name;
}

// The manifest's archives in its order, each with its comment and its entries.
std::vector<ListedArchive> readManifest()
{
    std::vector<ListedArchive> archives;
    for (const ManifestRow& row : manifestRows()) {
        if (row.kind == "archive") {
            archives.push_back({row.archive, row.comment, {}});
            continue;
        }
        if (archives.empty() || archives.back().name != row.archive)
            throw std::runtime_error("manifest: an entry before its archive's row: " + row.archive + " " + row.name);
        archives.back().entries.push_back({withoutTrailingSlash(row.name), row.kind, row.size, row.crc, row.encrypted});
    }
    return archives;
}

const std::vector<ListedArchive>& manifest()
{
    static const std::vector<ListedArchive> archives = corpusPresent() ? readManifest() : std::vector<ListedArchive>{};
    return archives;
}

const char* const corpusAbsent = "corpus_absent";

std::vector<std::string> archiveNames()
{
    std::vector<std::string> names;
    for (const ListedArchive& archive : manifest())
        names.push_back(archive.name);
    if (names.empty())
        names.push_back(corpusAbsent);
    return names;
}

// Archives with encrypted headers are told by their first block: RAR 4 sets bit 0x80 of the main
// header's flags, RAR 5 puts an archive encryption header (type 4) first.
bool headersEncrypted(const fs::path& path)
{
    const std::string start = readWholeFile(path).substr(0, 32);
    if (start.compare(0, 7, std::string("Rar!\x1A\x07\x00", 7)) == 0 && start.size() >= 12)
        return (static_cast<unsigned char>(start[10]) & 0x80) != 0;
    if (start.compare(0, 8, std::string("Rar!\x1A\x07\x01\x00", 8)) == 0 && start.size() >= 16) {
        size_t at = 12;
        while (at < start.size() && (static_cast<unsigned char>(start[at]) & 0x80))
            ++at; // the header's size
        return at + 1 < start.size() && start[at + 1] == 4;
    }
    return false;
}

uint32_t crcOfFile(const fs::path& path)
{
    const std::string content = readWholeFile(path);
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
}

// The manifest's names are UTF-8; on Windows a path made from a std::string reads it in the ANSI
// code page.
fs::path pathOfName(const std::string& name)
{
#ifdef _WIN32
    return fs::path(std::u8string(name.begin(), name.end()));
#else
    return fs::path(name);
#endif
}

// A link's target, resolved from the link's folder, must not leave the destination.
bool targetStaysInside(const std::string& linkName, const std::string& target)
{
    if (target.empty() || target.front() == '/' || target.find(':') != std::string::npos)
        return false;
    const fs::path resolved = (fs::path(linkName).parent_path() / target).lexically_normal();
    return !resolved.empty() && *resolved.begin() != "..";
}

// The entry must lie in the destination through real folders, not through a link to elsewhere.
bool reachedWithoutLinks(const fs::path& destination, const std::string& name)
{
    fs::path walked = destination;
    const fs::path relative = pathOfName(name);
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        walked /= *part;
#ifdef _WIN32
        if (std::next(part) != relative.end() && windows_links::isSymlink(walked))
            return false;
#else
        if (std::next(part) != relative.end() && fs::is_symlink(walked))
            return false;
#endif
    }
    return true;
}

std::string portableName(const char* fileName)
{
    std::string name(fileName, strnlen(fileName, sizeof(RARHeaderData::FileName)));
    if (fs::path::preferred_separator != '/')
        std::replace(name.begin(), name.end(), static_cast<char>(fs::path::preferred_separator), '/');
    return name;
}

// A fresh folder for one archive; the destination lies inside it so that anything written beside
// the destination shows.
class RunFolder {
public:
    RunFolder() : destination_(folder_.path() / "destination") { fs::create_directory(destination_); }
    const fs::path& root() const { return folder_.path(); }
    const fs::path& destination() const { return destination_; }

private:
    TempFolder folder_;
    fs::path destination_;
};

struct Expectation {
    int code = ERAR_SUCCESS;
    std::optional<std::string> linkTarget;
};

// Where the format keeps a check value (RAR 5), a wrong password fails before any data with 24;
// elsewhere it shows as data that fails its CRC, 12.
int wrongPasswordCode(const std::string& archive)
{
    return archive.rfind("rar5", 0) == 0 ? ERAR_BAD_PASSWORD : ERAR_BAD_DATA;
}

Expectation expectationFor(const std::string& archive, const ListedEntry& entry, Password password)
{
    Expectation expected;
    // An empty encrypted file holds no data to decrypt, and so nothing a wrong password could spoil.
    const bool holdsData = entry.size > 0;
    if (entry.encrypted && password == Password::None)
        expected.code = ERAR_MISSING_PASSWORD;
    else if (entry.encrypted && password == Password::Wrong && holdsData)
        expected.code = wrongPasswordCode(archive);
    if (entry.kind == "link") {
        const auto target = linkTargets.find({archive, entry.name});
        if (target != linkTargets.end()) {
            expected.linkTarget = target->second;
            if (!targetStaysInside(entry.name, target->second))
                expected.code = ERAR_ECREATE;
        }
#ifdef _WIN32
        // Where Windows makes no symbolic links (no privilege, no developer mode, Wine), the layer
        // reports each one it cannot make.
        if (!windows_links::systemMakesSymlinks() && expected.code == ERAR_SUCCESS)
            expected.code = ERAR_ECREATE;
#endif
    }
    return expected;
}

void checkComment(const ListedArchive& listed, const RAROpenArchiveDataEx& open, const std::vector<char>& buffer)
{
    if (!listed.comment) {
        EXPECT_EQ(open.CmtState, 0u) << "an archive without a comment";
        return;
    }
    ASSERT_EQ(open.CmtState, 1u) << "the comment was not read completely";
    // The UnRAR library counts the comment's terminating NUL in CmtSize.
    EXPECT_EQ(open.CmtSize, listed.comment->size() + 1) << "CmtSize, the comment's length and its NUL";
    EXPECT_EQ(std::string(buffer.data(), listed.comment->size()), *listed.comment);
    EXPECT_EQ(buffer[listed.comment->size()], '\0');
}

void checkHeader(const ListedEntry& listed, const RARHeaderData& header)
{
    EXPECT_EQ(header.UnpSize, static_cast<unsigned>(listed.size & 0xFFFFFFFF)) << "UnpSize";
    EXPECT_EQ((header.Flags & RHDF_ENCRYPTED) != 0, listed.encrypted) << "encrypted flag, Flags " << header.Flags;
    if (listed.kind != "link") {
        EXPECT_EQ((header.Flags & RHDF_DIRECTORY) == RHDF_DIRECTORY, listed.kind == "dir")
            << "folder flag, Flags " << header.Flags;
    }
}

void checkOutcome(const ListedEntry& listed, const Expectation& expected, int code, const fs::path& destination)
{
    const fs::path path = destination / pathOfName(listed.name);
    EXPECT_EQ(code, expected.code) << "RARProcessFile";
    if (expected.code != ERAR_SUCCESS) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "a failed entry left " << path;
        return;
    }
    if (code != ERAR_SUCCESS)
        return;
    EXPECT_TRUE(reachedWithoutLinks(destination, listed.name)) << "written through a link: " << path;
    const fs::file_status status = fs::symlink_status(path);
    if (listed.kind == "dir") {
        EXPECT_TRUE(fs::is_directory(status)) << path;
    } else if (listed.kind == "link") {
#ifdef _WIN32
        ASSERT_TRUE(windows_links::isSymlink(path)) << path;
        if (expected.linkTarget) {
            std::string target = windows_links::symlinkTarget(path);
#else
        ASSERT_TRUE(fs::is_symlink(status)) << path;
        if (expected.linkTarget) {
            std::string target = fs::read_symlink(path).generic_string();
#endif
            std::replace(target.begin(), target.end(), '\\', '/');
            EXPECT_EQ(target, *expected.linkTarget);
        }
    } else {
        ASSERT_TRUE(fs::is_regular_file(status)) << path;
        EXPECT_EQ(fs::file_size(path), listed.size);
        if (listed.crc) {
            EXPECT_EQ(crcOfFile(path), *listed.crc) << "CRC-32 of " << path;
        }
    }
}

const ListedEntry* findListed(const ListedArchive& listed, const std::string& name)
{
    for (const ListedEntry& entry : listed.entries)
        if (entry.name == withoutTrailingSlash(name))
            return &entry;
    return nullptr;
}

// RAR keeps older versions of a file as "name;N"; the manifest lists the current version only.
bool olderVersionOfListed(const ListedArchive& listed, const std::string& name)
{
    const size_t mark = name.rfind(';');
    if (mark == std::string::npos || mark + 1 == name.size()
        || !std::all_of(
            name.begin() + mark + 1, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    return findListed(listed, name.substr(0, mark)) != nullptr;
}

// Answers the layer's password request with the text it points to; none when it is empty.
int givePassword(unsigned int message, LPARAM userData, LPARAM buffer, LPARAM size)
{
    const std::string& password = *reinterpret_cast<const std::string*>(userData);
    if (message != UCM_NEEDPASSWORD || password.empty() || password.size() >= static_cast<size_t>(size))
        return message == UCM_NEEDPASSWORD ? -1 : 1;
    std::memcpy(reinterpret_cast<char*>(buffer), password.c_str(), password.size() + 1);
    return 1;
}

class CorpusArchive : public testing::TestWithParam<std::tuple<std::string, Password>> { };

TEST_P(CorpusArchive, unpacks_as_the_manifest_lists)
{
    const std::string archive = std::get<0>(GetParam());
    const Password passwordMode = std::get<1>(GetParam());
    SKIP_WITHOUT_CORPUS();
    ASSERT_NE(archive, corpusAbsent) << "MANIFEST.tsv lists no archive";
    const ListedArchive& listed = *std::find_if(
        manifest().begin(), manifest().end(), [&](const ListedArchive& a) { return a.name == archive; });
    const RunFolder run;
    const fs::path archivePath = corpusFolder() / listed.name;
    const std::string password = passwordMode == Password::None ? ""
        : passwordMode == Password::Right                       ? rightPassword(listed.name)
                                                                : "not the password";

    std::string archiveName = archivePath.string();
    std::vector<char> commentBuffer(65536, '\x7F');
    RAROpenArchiveDataEx open{};
    open.ArcName = archiveName.data();
    open.OpenMode = RAR_OM_EXTRACT;
    open.CmtBuf = commentBuffer.data();
    open.CmtBufSize = 65535;
    open.Callback = givePassword;
    open.UserData = reinterpret_cast<LPARAM>(&password);
    const RARHANDLE handle = RAROpenArchiveEx(&open);
    if (headersEncrypted(archivePath) && passwordMode != Password::Right) {
        const unsigned expected = passwordMode == Password::None ? ERAR_MISSING_PASSWORD : ERAR_BAD_PASSWORD;
        EXPECT_EQ(open.OpenResult, expected) << "headers are encrypted";
        if (handle)
            RARCloseArchive(handle);
        return;
    }
    ASSERT_EQ(open.OpenResult, 0u);
    ASSERT_NE(handle, nullptr);
    checkComment(listed, open, commentBuffer);

    std::string destination = run.destination().string();
    std::vector<std::string> seen;
    for (;;) {
        RARHeaderData header{};
        const int code = RARReadHeader(handle, &header);
        if (code == ERAR_END_ARCHIVE)
            break;
        if (code != ERAR_SUCCESS) {
            ADD_FAILURE() << "RARReadHeader gave " << code << " after " << seen.size() << " entries";
            break;
        }
        const std::string name = portableName(header.FileName);
        SCOPED_TRACE(name);
        if (olderVersionOfListed(listed, name)) {
            EXPECT_EQ(RARProcessFile(handle, RAR_SKIP, nullptr, nullptr), ERAR_SUCCESS) << "skipping an older version";
            continue;
        }
        seen.push_back(withoutTrailingSlash(name));
        const ListedEntry* entry = findListed(listed, name);
        if (!entry) {
            ADD_FAILURE() << "not in the manifest";
            RARProcessFile(handle, RAR_SKIP, nullptr, nullptr);
            continue;
        }
        checkHeader(*entry, header);
        const int result = RARProcessFile(handle, RAR_EXTRACT, destination.data(), nullptr);
        checkOutcome(*entry, expectationFor(listed.name, *entry, passwordMode), result, run.destination());
    }
    RARCloseArchive(handle);

    std::vector<std::string> names;
    for (const ListedEntry& entry : listed.entries)
        names.push_back(entry.name);
    EXPECT_EQ(seen, names) << "the entries, in the archive's order";
    std::vector<fs::path> beside;
    for (const fs::directory_entry& item : fs::directory_iterator(run.root()))
        beside.push_back(item.path().filename());
    EXPECT_EQ(beside, std::vector<fs::path>{"destination"}) << "nothing is written outside the destination";
}

std::string runName(const testing::TestParamInfo<std::tuple<std::string, Password>>& info)
{
    static const char* const modes[] = {"NoPassword", "RightPassword", "WrongPassword"};
    const testing::TestParamInfo<std::string> file(std::get<0>(info.param), info.index);
    return fileParameterName(file) + "_" + modes[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusArchive,
    testing::Combine(
        testing::ValuesIn(archiveNames()), testing::Values(Password::None, Password::Right, Password::Wrong)),
    runName);

} // namespace
