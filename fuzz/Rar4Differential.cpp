// The body of the rar4_differential target: a RAR 2.x-4.x archive through the layer and through
// libunarr, the reference decoder. Wherever libunarr unpacks a file whole (its own CRC check
// passed), the layer must unpack it too, to the same size and CRC-32; anything else abort()s. Files
// libunarr cannot see the same way are left out: encrypted ones, links, names that occur twice,
// files split over volumes (libunarr reads one volume and ignores the split), a last file whose
// data reaches past the archive's end,
// stored files whose packed and unpacked sizes differ or whose version is unknown (refused by the
// layer, copied by libunarr as far as asked), and files larger than the target lets libunarr unpack.
#include "fuzz/FuzzTargets.h"
#include "tests/support/OpenForExtract.h"

#include "unrar/unrar.h"

#include <unarr.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t largestCompared = 64 << 20;

struct Unpacked {
    bool whole = false;
    uint64_t size = 0;
    uLong crc = crc32(0, nullptr, 0);
    bool compared = true;
    int copies = 0;
    int code = 0; // the layer's
};

std::string scratchFile(const uint8_t* data, size_t size)
{
    static const fs::path path = fs::temp_directory_path() / ("molbrin-differential-" + std::to_string(::getpid()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path.string();
}

Unpacked* current = nullptr;

int keepCrc(unsigned char* data, int size)
{
    current->crc = crc32(current->crc, data, static_cast<uInt>(size));
    current->size += static_cast<uint64_t>(size);
    return 1;
}

std::map<std::string, Unpacked> throughTheLayer(const std::string& path)
{
    std::map<std::string, Unpacked> files;
    RAROpenArchiveData open{};
    void* handle = openForExtract(path, open);
    if (handle == nullptr)
        return files;
    RARSetProcessDataProc(handle, keepCrc);
    RARHeaderData header{};
    Unpacked* last = nullptr;
    int end = ERAR_END_ARCHIVE;
    for (int count = 0; count < 100000 && (end = RARReadHeader(handle, &header)) == ERAR_SUCCESS; ++count) {
        Unpacked& file = files[header.FileName];
        last = &file;
        ++file.copies;
        bool link = header.HostOS == 3 && (header.FileAttr & 0xF000) == 0xA000;
        // Stored data whose two sizes differ is damage here, and a version the layer does not know
        // may mean another layout; libunarr copies what is asked for.
        bool storedMismatch = header.Method == 0x30 && header.PackSize != header.UnpSize;
        bool unknownVersion = header.UnpVer < 15 || header.UnpVer > 36;
        const unsigned leftOut = RHDF_ENCRYPTED | RHDF_DIRECTORY | RHDF_SPLITBEFORE | RHDF_SPLITAFTER;
        file.compared = !link && !storedMismatch && !unknownVersion && (header.Flags & leftOut) == 0;
        file = Unpacked{false, 0, crc32(0, nullptr, 0), file.compared, file.copies};
        current = &file;
        int code = RARProcessFile(handle, RAR_TEST, nullptr, nullptr);
        file.whole = code == ERAR_SUCCESS;
        file.code = code;
        if (code != ERAR_SUCCESS && code != ERAR_BAD_DATA && code != ERAR_UNKNOWN_FORMAT
            && code != ERAR_MISSING_PASSWORD)
            break;
    }
    // A walk that ends in a broken block found the last file's data reaching past the archive's end:
    // damage to the layer, while libunarr unpacks as much of it as the file needs.
    if (last != nullptr && end != ERAR_END_ARCHIVE && end != ERAR_SUCCESS)
        last->compared = false;
    current = nullptr;
    RARCloseArchive(handle);
    return files;
}

std::map<std::string, Unpacked> throughLibunarr(const uint8_t* data, size_t size)
{
    std::map<std::string, Unpacked> files;
    ar_stream* stream = ar_open_memory(data, size);
    ar_archive* reader = stream != nullptr ? ar_open_rar_archive(stream) : nullptr;
    std::vector<unsigned char> buffer(64 * 1024);
    for (int count = 0; reader != nullptr && count < 100000 && ar_parse_entry(reader); ++count) {
        const char* name = ar_entry_get_name(reader);
        Unpacked& file = files[name != nullptr ? name : ""];
        ++file.copies;
        uint64_t left = ar_entry_get_size(reader);
        file.compared = left <= largestCompared;
        // An empty file is checked against its CRC only when asked for its nothing.
        file.whole = file.compared && (left > 0 || ar_entry_uncompress(reader, buffer.data(), 0));
        while (file.whole && left > 0) {
            size_t part = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
            file.whole = ar_entry_uncompress(reader, buffer.data(), part);
            file.crc = crc32(file.crc, buffer.data(), static_cast<uInt>(part));
            file.size += part;
            left -= part;
        }
    }
    if (reader != nullptr)
        ar_close_archive(reader);
    if (stream != nullptr)
        ar_close(stream);
    return files;
}

} // namespace

void fuzzRar4Differential(const uint8_t* data, size_t size)
{
    if (size < 7 || std::memcmp(data, "Rar!\x1A\x07\x00", 7) != 0)
        return;
    const std::map<std::string, Unpacked> reference = throughLibunarr(data, size);
    const std::map<std::string, Unpacked> ours = throughTheLayer(scratchFile(data, size));
    for (const auto& [name, theirs] : reference) {
        auto found = ours.find(name);
        if (!theirs.whole || !theirs.compared || theirs.copies != 1 || found == ours.end())
            continue;
        const Unpacked& mine = found->second;
        if (!mine.compared || mine.copies != 1)
            continue;
        if (!mine.whole || mine.size != theirs.size || mine.crc != theirs.crc) {
            std::fprintf(stderr,
                "%s: libunarr unpacks %llu bytes, CRC %08lx; the layer %s %llu bytes, CRC %08lx (code %d)\n",
                name.c_str(), static_cast<unsigned long long>(theirs.size), theirs.crc,
                mine.whole ? "unpacks" : "fails after", static_cast<unsigned long long>(mine.size), mine.crc,
                mine.code);
            std::abort();
        }
    }
}
