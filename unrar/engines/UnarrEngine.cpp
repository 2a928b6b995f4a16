#include "unrar/engines/UnarrEngine.h"

#include "unrar/Crc32.h"
#include "unrar/LayerFailure.h"
#include "unrar/headers/Rar4Blocks.h"
#include "unrar/unrar.h"

#include <unarr.h>

#include <algorithm>
#include <vector>

namespace unrar {
namespace {

constexpr size_t chunkSize = 1024 * 1024;
constexpr size_t longestLinkTarget = 64 * 1024;

class UnarrEngine final : public DecodingEngine {
public:
    explicit UnarrEngine(const std::string& path);
    ~UnarrEngine() override;

    void unpack(const ArchiveEntry& entry, UnpackedData& sink) override;
    std::string linkTarget(const ArchiveEntry& entry) override;

private:
    void moveTo(const ArchiveEntry& entry);

    std::string archivePath;
    ar_stream* stream = nullptr;
    ar_archive* reader = nullptr;
    std::vector<unsigned char> buffer;
};

UnarrEngine::UnarrEngine(const std::string& path) : archivePath(path)
{
    stream = ar_open_file(path.c_str());
    if (stream == nullptr)
        fail(ERAR_EOPEN, path, "opening the archive in libunarr");
    reader = ar_open_rar_archive(stream);
    if (reader == nullptr) {
        ar_close(stream);
        fail(ERAR_BAD_DATA, path, "opening the archive in libunarr: refused");
    }
}

UnarrEngine::~UnarrEngine()
{
    if (reader != nullptr)
        ar_close_archive(reader);
    if (stream != nullptr)
        ar_close(stream);
}

void UnarrEngine::moveTo(const ArchiveEntry& entry)
{
    if (!ar_parse_entry_at(reader, static_cast<off64_t>(entry.headerOffset)))
        fail(ERAR_BAD_DATA, entry.name, "finding the entry in libunarr");
    if (ar_entry_get_size(reader) != entry.unpackedSize)
        fail(ERAR_BAD_DATA, entry.name, "finding the entry in libunarr: it reports another size");
}

void UnarrEngine::unpack(const ArchiveEntry& entry, UnpackedData& sink)
{
    moveTo(entry);
    buffer.resize(static_cast<size_t>(std::min<uint64_t>(chunkSize, std::max<uint64_t>(entry.unpackedSize, 1))));
    uint64_t left = entry.unpackedSize;
    while (left > 0) {
        size_t part = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        if (!ar_entry_uncompress(reader, buffer.data(), part))
            fail(ERAR_BAD_DATA, entry.name, "unpacking in libunarr: damaged data or a method it cannot decode");
        sink.accept(buffer.data(), part);
        left -= part;
    }
}

std::string UnarrEngine::linkTarget(const ArchiveEntry& entry)
{
    if (entry.unpackedSize > longestLinkTarget)
        fail(ERAR_BAD_DATA, entry.name, "reading the link target: implausibly long");
    moveTo(entry);
    std::string target(static_cast<size_t>(entry.unpackedSize), '\0');
    if (!target.empty() && !ar_entry_uncompress(reader, target.data(), target.size()))
        fail(ERAR_BAD_DATA, entry.name, "reading the link target in libunarr");
    return target;
}

void appendLittleEndian(std::string& out, uint64_t value, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void appendBlock(std::string& out, std::string block)
{
    uint32_t crc = crc32Of(0, block.data() + 2, block.size() - 2) & 0xFFFF;
    block[0] = static_cast<char>(crc & 0xFF);
    block[1] = static_cast<char>(crc >> 8);
    out += block;
}

// A one-file archive around the packed comment, so that libunarr's decoder can be used on it.
std::string archiveAroundComment(const PackedComment& comment, const std::string& packed, uint32_t fullCrc)
{
    std::string out(rar4::signature, rar4::signatureSize);
    std::string main = std::string("\0\0\x73\0\0\x0D\0", 7) + std::string(6, '\0');
    appendBlock(out, main);
    std::string file("\0\0\x74\0\x80", 5);
    appendLittleEndian(file, 32 + 1, 2);
    appendLittleEndian(file, packed.size(), 4);
    appendLittleEndian(file, comment.unpackedSize, 4);
    file += '\0'; // MS-DOS host
    appendLittleEndian(file, fullCrc, 4);
    appendLittleEndian(file, 0x00210000, 4); // 1980-01-01
    file += static_cast<char>(comment.unpackVersion);
    file += static_cast<char>(comment.method);
    appendLittleEndian(file, 1, 2);
    appendLittleEndian(file, 0x20, 4);
    file += 'c';
    appendBlock(out, file);
    out += packed;
    appendBlock(out, std::string("\0\0\x7B\0\x40\x07\0", 7));
    return out;
}

} // namespace

std::unique_ptr<DecodingEngine> makeUnarrEngine(const std::string& path)
{
    return std::make_unique<UnarrEngine>(path);
}

std::string unpackCompressedComment(const PackedComment& comment)
{
    if (!rar4VersionDecoded(comment.unpackVersion))
        fail(ERAR_UNKNOWN_FORMAT, "archive comment", "unpacking: a compression version neither engine decodes");
    // libunarr checks a full CRC-32, which old comments do not keep: it is left to stand at the
    // end of the data, unpacked one byte short, and the short CRC is checked here instead.
    std::string archive = archiveAroundComment(comment, comment.packed, comment.crc);
    ar_stream* stream = ar_open_memory(archive.data(), archive.size());
    ar_archive* reader = stream != nullptr ? ar_open_rar_archive(stream) : nullptr;
    std::string text(comment.unpackedSize, '\0');
    bool unpacked = reader != nullptr && ar_parse_entry(reader);
    if (unpacked && !text.empty()) {
        size_t body = comment.crcIsShort ? text.size() - 1 : text.size();
        unpacked = ar_entry_uncompress(reader, text.data(), body);
        if (unpacked && comment.crcIsShort)
            ar_entry_uncompress(reader, text.data() + body, 1);
    }
    if (reader != nullptr)
        ar_close_archive(reader);
    if (stream != nullptr)
        ar_close(stream);
    if (!unpacked)
        fail(ERAR_BAD_DATA, "archive comment", "unpacking in libunarr");
    uint32_t crc = crc32Of(0, text.data(), text.size());
    if ((comment.crcIsShort ? (crc & 0xFFFF) : crc) != comment.crc)
        fail(ERAR_BAD_DATA, "archive comment", "unpacking: CRC mismatch");
    return text;
}

} // namespace unrar
