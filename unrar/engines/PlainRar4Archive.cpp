#include "unrar/engines/PlainRar4Archive.h"

#include "unrar/Crc32.h"
#include "unrar/LayerFailure.h"
#include "unrar/headers/Rar4Format.h"
#include "unrar/unrar.h"

#include <algorithm>
#include <cstring>

namespace unrar {
namespace {

constexpr uint64_t sizeLimit32 = 0xFFFFFFFF;
// The name only labels the file (the layer finds files by where they lie); a long one is cut so
// that the header keeps within its 16-bit size.
constexpr size_t longestName = 16 * 1024;

void appendLittleEndian(std::string& out, uint64_t value, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Type, flags and fields, behind the header's CRC and size.
std::string block(unsigned type, unsigned flags, std::string_view fields)
{
    std::string out(2, '\0');
    out += static_cast<char>(type);
    appendLittleEndian(out, flags, 2);
    appendLittleEndian(out, rar4::baseHeaderSize + fields.size(), 2);
    out += fields;
    uint32_t crc = crc32Of(0, out.data() + 2, out.size() - 2) & 0xFFFF;
    out[0] = static_cast<char>(crc & 0xFF);
    out[1] = static_cast<char>(crc >> 8);
    return out;
}

// The main header's fields after the head are reserved, and zero.
std::string archiveStart(bool solid)
{
    const std::string reserved(rar4::mainHeaderSize - rar4::baseHeaderSize, '\0');
    return std::string(rar4::signature, rar4::signatureSize)
        + block(rar4::TypeMain, solid ? rar4::MainSolid : 0, reserved);
}

std::string endBlock()
{
    return block(rar4::TypeEnd, rar4::BlockSkipIfUnknown, {});
}

std::string storedName(const ArchiveEntry& entry)
{
    std::string name = entry.name.substr(0, longestName);
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

bool isAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::string plainFileHeader(const ArchiveEntry& entry, uint64_t packedSize)
{
    const std::string name = storedName(entry);
    const bool large = packedSize > sizeLimit32 || entry.unpackedSize > sizeLimit32;
    // The walk does not keep a file's dictionary size; the largest there is serves every file, and
    // libunarr decodes in a window of that size whatever the field says.
    unsigned flags = rar4::BlockHasDataSize | rar4::FileDictionaryLargest;
    if (entry.solid)
        flags |= rar4::FileSolid;
    if (large)
        flags |= rar4::FileLarge;
    if (!isAscii(name))
        flags |= rar4::FileUnicodeName;
    std::string fields;
    appendLittleEndian(fields, packedSize & sizeLimit32, 4);
    appendLittleEndian(fields, entry.unpackedSize & sizeLimit32, 4);
    fields += static_cast<char>(entry.hostSystem);
    appendLittleEndian(fields, entry.dataCrc, 4);
    appendLittleEndian(fields, entry.dosTime, 4);
    fields += static_cast<char>(entry.unpackVersion);
    fields += static_cast<char>(entry.method);
    appendLittleEndian(fields, name.size(), 2);
    appendLittleEndian(fields, entry.attributes, 4);
    if (large) {
        appendLittleEndian(fields, packedSize >> 32, 4);
        appendLittleEndian(fields, entry.unpackedSize >> 32, 4);
    }
    fields += name;
    return block(rar4::TypeFile, flags, fields);
}

std::string plainOneFileArchive(const ArchiveEntry& entry, std::string_view packed)
{
    std::string archive = archiveStart(false) + plainFileHeader(entry, packed.size());
    archive += packed;
    return archive + endBlock();
}

PlainRar4Archive::PlainRar4Archive(bool solid, uint64_t room)
{
    const std::string start = archiveStart(solid);
    allocate(std::max<uint64_t>(room, start.size() + endBlock().size()));
    putAtEnd(start);
    putEndBlock();
}

PlainRar4Archive::PlainRar4Archive(const PlainRar4Archive& smaller, uint64_t room)
{
    allocate(std::max(room, smaller.size()));
    std::memcpy(memory_.get(), smaller.bytes(), static_cast<size_t>(smaller.size()));
    filesEnd_ = smaller.filesEnd_;
    lastHeader_ = smaller.lastHeader_;
    lastData_ = smaller.lastData_;
}

void PlainRar4Archive::allocate(uint64_t room)
{
    capacity_ = room;
    // calloc hands out large blocks as fresh pages that are zero already, without writing them.
    memory_.reset(room <= SIZE_MAX ? static_cast<unsigned char*>(std::calloc(static_cast<size_t>(room), 1)) : nullptr);
    if (!memory_)
        fail(ERAR_NO_MEMORY, "archive in memory", "assembling the archive for libunarr: not enough memory");
}

uint64_t PlainRar4Archive::sizeOfOne(const ArchiveEntry& entry, uint64_t packedSize)
{
    return archiveStart(false).size() + plainFileHeader(entry, packedSize).size() + packedSize + endBlock().size();
}

uint64_t PlainRar4Archive::sizeWith(const ArchiveEntry& entry, uint64_t packedSize) const
{
    return filesEnd_ + plainFileHeader(entry, packedSize).size() + packedSize + endBlock().size();
}

uint64_t PlainRar4Archive::size() const
{
    return filesEnd_ + endBlock().size();
}

uint64_t PlainRar4Archive::append(const ArchiveEntry& entry, PackedData& data)
{
    if (sizeWith(entry, data.size()) > capacity_)
        fail(ERAR_UNKNOWN, entry.name, "assembling the archive for libunarr: no room left for the file");
    const uint64_t headerOffset = filesEnd_;
    try {
        putAtEnd(plainFileHeader(entry, data.size()));
        // The data is read straight into its place in one piece, so that encrypted data is
        // decrypted in whole blocks up to its end.
        if (data.read(memory_.get() + filesEnd_, static_cast<size_t>(data.size())) != data.size())
            fail(ERAR_BAD_DATA, entry.name, "assembling the archive for libunarr: the packed data ends early");
    } catch (...) {
        filesEnd_ = headerOffset;
        putEndBlock();
        throw;
    }
    lastHeader_ = headerOffset;
    lastData_ = filesEnd_;
    filesEnd_ += data.size();
    putEndBlock();
    return headerOffset;
}

uint64_t PlainRar4Archive::trailingZerosOfLast(uint64_t most) const
{
    uint64_t zeros = 0;
    while (zeros < most && filesEnd_ - zeros > lastData_ && memory_[filesEnd_ - zeros - 1] == 0)
        ++zeros;
    return zeros;
}

void PlainRar4Archive::cutLast(const ArchiveEntry& entry, uint64_t keptSize)
{
    const std::string header = plainFileHeader(entry, keptSize);
    if (lastData_ != lastHeader_ + header.size() || keptSize > filesEnd_ - lastData_)
        fail(ERAR_UNKNOWN, entry.name, "assembling the archive for libunarr: the file to cut is not the last");
    std::memcpy(memory_.get() + lastHeader_, header.data(), header.size());
    filesEnd_ = lastData_ + keptSize;
    putEndBlock();
}

void PlainRar4Archive::truncateTo(uint64_t headerOffset)
{
    filesEnd_ = std::min(filesEnd_, headerOffset);
    lastHeader_ = lastData_ = filesEnd_;
    putEndBlock();
}

void PlainRar4Archive::putAtEnd(std::string_view bytes)
{
    std::memcpy(memory_.get() + filesEnd_, bytes.data(), bytes.size());
    filesEnd_ += bytes.size();
}

// The end block stands behind the last file until the next file takes its place.
void PlainRar4Archive::putEndBlock()
{
    const std::string end = endBlock();
    std::memcpy(memory_.get() + filesEnd_, end.data(), end.size());
}

} // namespace unrar
