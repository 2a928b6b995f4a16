#include "fuzz/FuzzTargets.h"
#include "fuzz/OracleApart.h"

#include "container/EntryTable.h"
#include "container/Scan.h"
#include "platform/InOutError.h"
#include "tests/support/OpenForExtract.h"
#include "tests/support/PieceSource.h"
#include "tests/unrar/rar5/LibarchiveOracle.h"
#include "tests/unrar/rar5/Rar5Streams.h"
#include "tests/unrar/rar5/Rar5Testing.h"
#include "unrar/Crc32.h"
#include "unrar/rar5/Rar5Decoder.h"
#include "unrar/unrar.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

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
    RAROpenArchiveData open{};
    ArchiveHandle handle(openForExtract(path, open));
    *result = static_cast<int>(open.OpenResult);
    if (*result == 0 && open.CmtState == 1 && open.CmtSize > extractCommentBufferSize)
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

namespace {

// Files are compared up to this size: both decoders must stay quick on every input.
constexpr uint64_t largestCompared = 16 << 20;

struct OurResult {
    std::string name;
    std::string bytes;
    bool failed = false;
    std::optional<uint32_t> crc; // the header's
    bool stored = false;
    uint64_t size = 0; // the header's
};

// The window is sized by what the data made, never by what the header claims.
void checkWindow(const unrar::rar5::Rar5Decoder& decoder, uint64_t produced)
{
    if (decoder.windowBytes() > 2 * (produced + 8192) + (256 << 10)) {
        std::fprintf(stderr, "a window of %llu bytes for %llu bytes made\n",
            static_cast<unsigned long long>(decoder.windowBytes()), static_cast<unsigned long long>(produced));
        std::abort();
    }
}

std::vector<OurResult> decodeOurs(const std::vector<rar5test::Rar5Stream>& streams)
{
    std::vector<OurResult> results;
    unrar::rar5::Rar5Decoder decoder;
    uint64_t produced = 0;
    for (const rar5test::Rar5Stream& stream : streams) {
        if (stream.stored) {
            // Not ours to decode, but it keeps our files in step with libarchive's list.
            results.push_back({stream.name, {}, false, std::nullopt, true, stream.unpackedSize});
            continue;
        }
        OurResult result{stream.name, {}, false, std::nullopt, false, stream.unpackedSize};
        if (stream.hasCrc)
            result.crc = stream.crc;
        try {
            rar5test::startStream(decoder, stream);
            if (!stream.solid)
                produced = 0;
            if (stream.unpackedSize > largestCompared)
                throw std::runtime_error("not compared");
            uint64_t offset = 0;
            decoder.decodeFile(stream.packed.size(), wholeSource(std::span<const uint8_t>(stream.packed), offset),
                stream.unpackedSize, [&](std::span<const uint8_t> bytes) {
                    result.bytes.append(bytes.begin(), bytes.end());
                    produced += bytes.size();
                });
        } catch (const std::exception&) {
            result.failed = true;
            // A file not decoded breaks the run for ours; libarchive may go on, so the rest of
            // the run is not compared.
            results.push_back(std::move(result));
            checkWindow(decoder, produced);
            break;
        }
        checkWindow(decoder, produced);
        results.push_back(std::move(result));
    }
    return results;
}

// libarchive 3.6.2 reallocates its window when a later file declares a larger dictionary while
// it still points into the old one (a use after free); such archives are decoded by ours alone.
bool libarchiveCanCompare(const std::vector<rar5test::Rar5Stream>& streams)
{
    std::optional<uint64_t> dictionary;
    for (const rar5test::Rar5Stream& stream : streams) {
        // libarchive 3.6.2 starts a file's data right after the header's fields, not where the
        // header's size ends it, so it reads other bytes than the format (and unar) says.
        if (stream.headerHasUnusedBytes)
            return false;
        if (stream.stored)
            continue;
        uint64_t size = 0;
        try {
            size = unrar::rar5::streamFormat(stream.compression).dictionarySize;
        } catch (const std::exception&) {
            return false;
        }
        if (dictionary && *dictionary != size)
            return false;
        dictionary = size;
    }
    return true;
}

} // namespace

void fuzzRar5Differential(const uint8_t* data, size_t size)
{
    const std::string path = writeInput(data, size, "input.rar");
    std::vector<rar5test::Rar5Stream> streams;
    try {
        streams = rar5test::rar5Streams(path);
    } catch (const std::exception&) {
        return; // not a RAR 5 archive whose headers the layer reads
    }
    for (const rar5test::Rar5Stream& stream : streams)
        if (!stream.stored && stream.unpackedSize > largestCompared)
            return;
    const std::vector<OurResult> ours = decodeOurs(streams);
    if (!libarchiveCanCompare(streams))
        return;
    const std::optional<std::vector<rar5test::OracleEntry>> oracle
        = rar5fuzz::libarchiveApart(std::string(reinterpret_cast<const char*>(data), size));
    if (!oracle)
        return;
    const std::vector<rar5test::OracleEntry>& theirs = *oracle;
    size_t next = 0;
    for (const OurResult& result : ours) {
        auto match = std::find_if(theirs.begin() + static_cast<std::ptrdiff_t>(std::min(next, theirs.size())),
            theirs.end(), [&](const rar5test::OracleEntry& entry) { return entry.name == result.name; });
        if (match == theirs.end())
            return; // libarchive read the headers otherwise: nothing more to compare
        next = static_cast<size_t>(match - theirs.begin()) + 1;
        if (result.stored)
            continue;
        // libarchive failed here, or made bytes its header's size or CRC-32 refuses without saying
        // so (3.6.2 ends a file short where its data ends early, and errs in some solid runs); it
        // may then read the rest of the run otherwise.
        if (match->error || match->bytes.size() != result.size
            || (result.crc && unrar::crc32Of(0, match->bytes.data(), match->bytes.size()) != *result.crc))
            return;
        if (result.failed || result.bytes != match->bytes) {
            std::fprintf(stderr, "%s: ours %s, libarchive made %zu bytes\n", result.name.c_str(),
                result.failed ? "failed" : "differs", match->bytes.size());
            std::abort();
        }
    }
}
