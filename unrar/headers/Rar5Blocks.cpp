/*
 * Reads RAR 5 blocks, whose headers are a 4-byte CRC, a variable-length size and then mostly
 * variable-length fields. readBlock fetches a header, sizes it with headerSizeFrom, checks it with
 * crcMatches and gives it to parseBlock, which reads the common fields and chooses a parser by
 * type. File and service headers may end in an extra area of typed records, which are applied
 * after the fixed fields and so can refine or replace them. A cursor that has run out makes the
 * values read from it void, so file and encryption headers are refused in that case.
 */
#include "unrar/headers/Rar5Blocks.h"

#include "unrar/Crc32.h"
#include "unrar/LayerFailure.h"
#include "unrar/headers/ByteCursor.h"
#include "unrar/headers/Rar5Format.h"
#include "unrar/headers/Times.h"
#include "unrar/unrar.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace unrar::rar5 {
namespace {

// Bounds the buffer that readBlock allocates, since the size is used before the CRC can vouch for
// it.
constexpr uint64_t largestHeader = 2 * 1024 * 1024;
// A size up to largestHeader takes at most three bytes.
constexpr size_t sizeFieldLongest = 3;
constexpr size_t firstHeaderRead = 512; // holds nearly every header whole

void parseMain(ByteCursor& cursor, Block& block)
{
    block.kind = BlockKind::Main;
    uint64_t flags = cursor.variableInteger();
    block.volume = (flags & MainVolume) != 0;
    block.solid = (flags & MainSolid) != 0;
    // RAR 5 has no flag for the older naming scheme, so the newer one is taken as given.
    block.newVolumeNaming = true;
    if ((flags & MainVolumeNumber) != 0)
        cursor.variableInteger();
}

void parseTimeRecord(ByteCursor& cursor, ArchiveEntry& entry)
{
    uint64_t flags = cursor.variableInteger();
    // Without a modification time in the record, the one from the file header's own fields stays.
    if ((flags & TimeModified) == 0)
        return;
    if ((flags & TimeUnixFormat) != 0) {
        entry.modified = cursor.dword();
        // The whole seconds of the other times stand before the nanoseconds. With both present, 8
        // bytes are skipped to reach the modification time's nanoseconds, which come first among
        // theirs.
        size_t others = ((flags & TimeCreated) != 0 ? 1 : 0) + ((flags & TimeAccessed) != 0 ? 1 : 0);
        cursor.skip(others * 4);
        // The low 30 bits hold the value; they reach 1,073,741,823, enough for 999,999,999.
        if ((flags & TimeNanoseconds) != 0)
            entry.modifiedNanoseconds = cursor.dword() & 0x3FFFFFFF;
    } else {
        entry.modified = unixFromWindowsFileTime(cursor.qword(), &entry.modifiedNanoseconds);
    }
    // A record cut short withdraws the time altogether, because entry.modified may have been
    // overwritten with a partial value.
    entry.hasModified = !cursor.isBroken();
}

void parseRedirection(ByteCursor& cursor, ArchiveEntry& entry)
{
    uint64_t type = cursor.variableInteger();
    cursor.variableInteger(); // flags: whether the target is a folder
    uint64_t nameSize = cursor.variableInteger();
    entry.linkTarget = cursor.text(nameSize);
    // Runs after parseFile has set the kind, so a link marked as a directory ends up as a link. An
    // unknown type leaves the kind alone.
    switch (type) {
    case RedirectUnixLink: entry.kind = EntryKind::Symlink; break;
    case RedirectWindowsLink:
    case RedirectJunction:
        entry.kind = EntryKind::Symlink;
        entry.windowsLink = true;
        break;
    case RedirectHardLink: entry.kind = EntryKind::HardLink; break;
    case RedirectFileCopy: entry.kind = EntryKind::FileCopy; break;
    default: break;
    }
}

template <size_t Size> void readBytes(ByteCursor& cursor, std::array<uint8_t, Size>& out)
{
    std::string bytes = cursor.text(Size);
    // A short read leaves the array untouched; callers learn of it from the cursor.
    if (bytes.size() == Size)
        std::copy(bytes.begin(), bytes.end(), out.begin());
}

// Version 0 (AES-256) is the only one; another is left unread, and the file then stays
// undecryptable.
void parseFileEncryption(ByteCursor& cursor, ArchiveEntry& entry)
{
    entry.encrypted = true;
    if (cursor.variableInteger() != 0)
        return;
    uint64_t flags = cursor.variableInteger();
    // Filled aside and stored only when complete, so the entry never carries half of its
    // parameters. It still counts as encrypted without them.
    FileEncryption encryption;
    encryption.log2Count = cursor.byte();
    readBytes(cursor, encryption.salt);
    readBytes(cursor, encryption.iv);
    if ((flags & EncryptionCheckPresent) != 0) {
        std::string check = cursor.text(12);
        encryption.check.assign(check.begin(), check.end());
    }
    encryption.keyedChecksums = (flags & EncryptionKeyedChecksums) != 0;
    if (!cursor.isBroken())
        entry.encryption = encryption;
}

void parseHash(ByteCursor& cursor, ArchiveEntry& entry)
{
    // Another hash type leaves the digest unset.
    if (cursor.variableInteger() != HashBlake2sp)
        return;
    std::array<uint8_t, 32> digest{};
    readBytes(cursor, digest);
    if (!cursor.isBroken())
        entry.blake2 = digest;
}

// Older versions of a file kept with it carry their number; RAR 4 wrote it into the name itself.
void parseVersion(ByteCursor& cursor, ArchiveEntry& entry)
{
    cursor.variableInteger(); // flags
    uint64_t version = cursor.variableInteger();
    // Version 3 of "a.txt" becomes "a.txt;3". This relies on the name having been read before the
    // extra area.
    if (!cursor.isBroken() && version != 0)
        entry.name.append(1, ';').append(std::to_string(version));
}

void parseExtraArea(ByteCursor& cursor, size_t end, ArchiveEntry& entry)
{
    // Each record is a size, a type and the type's own fields. A malformed size ends the loop, and
    // what earlier records gave is kept.
    while (!cursor.isBroken() && cursor.position() < end) {
        uint64_t size = cursor.variableInteger();
        size_t recordStart = cursor.position();
        // The size counts from behind its own field, so it includes the type. It is compared with
        // the room left rather than added to the position, which a huge value could wrap.
        if (size == 0 || size > end - recordStart)
            break;
        uint64_t type = cursor.variableInteger();
        // A copy keeps the damage local: a record parser that runs out breaks only its own cursor,
        // and the header is still accepted.
        ByteCursor record = cursor;
        if (type == ExtraEncryption)
            parseFileEncryption(record, entry);
        else if (type == ExtraHash)
            parseHash(record, entry);
        else if (type == ExtraTime)
            parseTimeRecord(record, entry);
        else if (type == ExtraRedirection)
            parseRedirection(record, entry);
        else if (type == ExtraVersion)
            parseVersion(record, entry);
        // The next record is found from the declared size, not from what was read, so unknown
        // types and added fields are passed over.
        cursor.seek(recordStart + size);
    }
}

bool parseFile(ByteCursor& cursor, uint64_t type, uint64_t blockFlags, size_t extraStart, Block& block)
{
    ArchiveEntry& entry = block.entry;
    block.kind = type == TypeFile ? BlockKind::File : BlockKind::Service;
    uint64_t fileFlags = cursor.variableInteger();
    entry.unpackedSize = cursor.variableInteger();
    entry.unpackedSizeKnown = (fileFlags & FileSizeUnknown) == 0;
    entry.attributes = static_cast<uint32_t>(cursor.variableInteger());
    if ((fileFlags & FileUnixTime) != 0) {
        entry.modified = cursor.dword();
        entry.hasModified = true;
    }
    if ((fileFlags & FileCrc) != 0) {
        entry.dataCrc = cursor.dword();
        entry.headerCrc = entry.dataCrc;
        entry.hasDataCrc = true;
    }
    uint64_t compression = cursor.variableInteger();
    uint64_t host = cursor.variableInteger();
    uint64_t nameSize = cursor.variableInteger();
    entry.name = cursor.text(nameSize);
    while (!entry.name.empty() && entry.name.back() == '/')
        entry.name.pop_back();

    entry.rar5Compression = compression;
    // Version 0 of the compression field is reported as 50, any other as 70.
    entry.unpackVersion = (compression & CompressionVersionMask) == 0 ? 50 : 70;
    entry.solid = (compression & CompressionSolid) != 0;
    // Puts the method on the scale that RAR 4 headers use, where 0x30 means stored: method 3
    // becomes 0x33.
    entry.method = 0x30 + static_cast<unsigned>((compression >> CompressionMethodShift) & CompressionMethodMask);
    entry.hostSystem = host == OsUnix ? HostUnix : HostWindows;
    entry.splitBefore = (blockFlags & BlockSplitBefore) != 0;
    entry.splitAfter = (blockFlags & BlockSplitAfter) != 0;
    if ((fileFlags & FileDirectory) != 0)
        entry.kind = EntryKind::Directory;
    if ((blockFlags & BlockHasExtra) != 0) {
        // Must be measured before the seek, which jumps over any gap between the last known field
        // and the extra area.
        entry.headerHasUnusedBytes = cursor.position() < extraStart;
        cursor.seek(extraStart);
        parseExtraArea(cursor, cursor.position() + cursor.remaining(), entry);
    } else {
        entry.headerHasUnusedBytes = cursor.remaining() > 0;
    }
    if (cursor.isBroken())
        return false;
    // parseBlock sets block.dataSize before it calls this method.
    entry.packedSize = block.dataSize;
    // Comes after the extra area, because a time record there may have replaced entry.modified.
    entry.dosTime = dosTimeFromUnix(entry.modified);
    return true;
}

// Everything after this block is encrypted, under a key that comes from the password and the
// parameters kept here.
bool parseEncryption(ByteCursor& cursor, Block& block)
{
    block.kind = BlockKind::HeaderEncryption;
    block.encryptedHeaders = true;
    HeaderEncryptionRecord& record = block.headerEncryption;
    // The version is only recorded here; judging it is left to whoever uses the record.
    record.version = cursor.variableInteger();
    uint64_t flags = cursor.variableInteger();
    record.log2Count = cursor.byte();
    readBytes(cursor, record.salt);
    if ((flags & EncryptionCheckPresent) != 0) {
        std::string check = cursor.text(12);
        record.check.assign(check.begin(), check.end());
    }
    return !cursor.isBroken();
}

void parseEnd(ByteCursor& cursor, Block& block)
{
    block.kind = BlockKind::EndOfArchive;
    block.moreVolumes = (cursor.variableInteger() & EndMoreVolumes) != 0;
}

} // namespace

size_t headerSizeFrom(std::span<const unsigned char> start)
{
    // Four bytes of CRC and at least one of the size are needed.
    if (start.size() <= 4)
        return 0;
    // The cursor sees at most three bytes, so a longer size field breaks it and is refused.
    ByteCursor sizeCursor(start.data() + 4, std::min(start.size() - 4, sizeFieldLongest));
    uint64_t headerSize = sizeCursor.variableInteger();
    if (sizeCursor.isBroken() || headerSize == 0 || headerSize > largestHeader)
        return 0;
    // The size does not count the CRC or its own field: a one-byte field holding 40 gives 4 + 1 +
    // 40 = 45.
    return 4 + sizeCursor.position() + static_cast<size_t>(headerSize);
}

bool crcMatches(std::span<const unsigned char> header)
{
    if (header.size() < 4)
        return false;
    auto stored = static_cast<uint32_t>(littleEndianAt(header.data(), 0, 4));
    // The CRC covers everything behind itself, including the size field and the extra area.
    return crc32Of(0, header.data() + 4, header.size() - 4) == stored;
}

void parseBlock(std::span<const unsigned char> header, const std::string& where, Block& block)
{
    block = Block{};
    size_t total = header.size();
    ByteCursor cursor(header.data(), total);
    cursor.seek(4);
    cursor.variableInteger(); // the size, already known
    uint64_t type = cursor.variableInteger();
    uint64_t flags = cursor.variableInteger();
    // The two sizes are optional but their order is fixed, so each must be read exactly when its
    // flag is set.
    uint64_t extraSize = (flags & BlockHasExtra) != 0 ? cursor.variableInteger() : 0;
    block.dataSize = (flags & BlockHasData) != 0 ? cursor.variableInteger() : 0;
    block.headerSize = total;
    // The broken test comes first, and the extra size is compared with the bytes left, so
    // extraStart below cannot fall before the fields already read.
    if (cursor.isBroken() || extraSize > total - cursor.position())
        fail(ERAR_BAD_DATA, where, "reading a block header: impossible field sizes");
    // The extra area is the tail of the header: of 100 bytes with 20 extra, it starts at 80.
    size_t extraStart = total - static_cast<size_t>(extraSize);
    // This cursor ends where the extra area begins, so the simpler parsers cannot take extra
    // records for their own fields.
    ByteCursor body(header.data(), extraStart);
    body.seek(cursor.position());

    switch (type) {
    case TypeMain: parseMain(body, block); break;
    case TypeFile:
    case TypeService: {
        // File headers need the extra area too, so their cursor spans the whole header and
        // extraStart marks the border.
        ByteCursor whole(header.data(), total);
        whole.seek(cursor.position());
        if (!parseFile(whole, type, flags, extraStart, block))
            fail(ERAR_BAD_DATA, where, "reading a file header: the header is cut short");
        break;
    }
    case TypeEncryption:
        if (!parseEncryption(body, block))
            fail(ERAR_BAD_DATA, where, "reading the archive encryption header: the header is cut short");
        break;
    case TypeEnd: parseEnd(body, block); break;
    // The data size is already set, so the walk can step over a block of unknown type.
    default: block.kind = BlockKind::Other; break;
    }
}

bool readBlock(const InputFile& volume, uint64_t offset, Block& block)
{
    block = Block{};
    if (offset >= volume.size())
        return false;
    // One read brings the whole header where it is short, as a file's nearly always is: an archive of
    // many small files reads each header once, not its size first.
    std::vector<unsigned char> header(firstHeaderRead);
    const size_t got = volume.readAt(offset, header.data(), header.size());
    // Only the bytes really read are passed on, so the zeros behind them in the buffer are not
    // taken for a size.
    const size_t total = headerSizeFrom(std::span<const unsigned char>(header.data(), got));
    if (total == 0)
        fail(ERAR_BAD_DATA, volume.path(), "reading a block header: the archive ends inside it or its size is wrong");
    // Drops data that came with the first read, or makes room for the rest. The CRC and the start
    // of the extra area are both worked out from this exact length.
    header.resize(total);
    if (total > got && volume.readAt(offset + got, header.data() + got, total - got) != total - got)
        fail(ERAR_BAD_DATA, volume.path(), "reading a block header: the archive ends inside it");
    // Every kind of block is checked here, unknown ones included, and before any field but the
    // size is used.
    if (!crcMatches(header))
        fail(ERAR_BAD_DATA, volume.path(), "reading a block header: header CRC mismatch");
    parseBlock(header, volume.path(), block);
    return true;
}

} // namespace unrar::rar5
