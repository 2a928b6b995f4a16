/*
 * Turns the bytes at an offset of a volume into a Block. readBlock fetches the header,
 * headerSizeFrom tells its length from the 7-byte head, crcMatches checks it and parseBlock picks
 * a parser by the type byte. A caller that already holds the header in memory must keep that
 * order, because parseBlock reads the head without checking that it is there. The parsers read
 * their fields through a ByteCursor and ask once at the end whether it ran out, so a field's value
 * counts only after that test.
 */
#include "unrar/headers/Rar4Blocks.h"

#include "unrar/Crc32.h"
#include "unrar/LayerFailure.h"
#include "unrar/headers/ByteCursor.h"
#include "unrar/headers/Rar4Format.h"
#include "unrar/headers/Rar4Names.h"
#include "unrar/headers/Times.h"
#include "unrar/unrar.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace unrar::rar4 {
namespace {

constexpr size_t firstHeaderRead = 512; // holds nearly every header whole

// Old archives (RAR 1.5 to 2.x) keep comments inside the main and file headers, and their header
// CRC covers only the part before the comment; newer ones cover the whole header.
bool storedCrcMatches(std::span<const unsigned char> header, uint16_t stored, size_t shortEnd)
{
    // The CRC starts behind its own two bytes, and only the low 16 bits of the CRC-32 are stored.
    if ((crc32Of(0, header.data() + 2, header.size() - 2) & 0xFFFF) == stored)
        return true;
    // A shortEnd of 0 means the header has no shorter form. The lower bound keeps shortEnd - 2
    // from wrapping, the upper one keeps the read inside the header.
    return shortEnd > 2 && shortEnd < header.size() && (crc32Of(0, header.data() + 2, shortEnd - 2) & 0xFFFF) == stored;
}

void parseOldComment(ByteCursor& cursor, PackedComment& comment)
{
    // A comment block inside the main header: its own 7-byte block head, then the sizes.
    cursor.skip(2);
    unsigned type = cursor.byte();
    cursor.skip(2);
    // This size counts the comment block's own 13 bytes of head as well: 7 of block head, then 2 +
    // 1 + 1 + 2 for the fields below. A size of 20 therefore leaves 7 packed bytes.
    uint16_t size = cursor.word();
    comment.unpackedSize = cursor.word();
    comment.unpackVersion = cursor.byte();
    comment.method = cursor.byte();
    comment.crc = cursor.word();
    comment.crcIsShort = true;
    constexpr size_t commentHeadSize = 13;
    // Must come before the subtraction below, which would go negative for a smaller size.
    if (cursor.isBroken() || type != TypeOldComment || size < commentHeadSize)
        return;
    comment.packed = cursor.text(size - commentHeadSize);
    comment.packedSize = comment.packed.size();
    // Set last, so a comment whose packed bytes are cut is not reported, though its other fields
    // are filled by then.
    comment.present = !cursor.isBroken();
}

void parseMain(std::span<const unsigned char> header, unsigned flags, Block& block)
{
    block.kind = BlockKind::Main;
    block.volume = (flags & MainVolume) != 0;
    block.solid = (flags & MainSolid) != 0;
    block.newVolumeNaming = (flags & MainNewNumbering) != 0;
    block.encryptedHeaders = (flags & MainEncryptedHeaders) != 0;
    // The flag alone is not enough: the comment block has to start behind the 13 fixed bytes.
    if ((flags & MainComment) != 0 && header.size() > mainHeaderSize) {
        ByteCursor cursor(header.data(), header.size());
        cursor.seek(mainHeaderSize);
        parseOldComment(cursor, block.comment);
    }
}

void applyExtendedTime(ByteCursor& cursor, ArchiveEntry& entry)
{
    unsigned timeFlags = cursor.word();
    // Four times follow (modified, created, accessed, archived), four flag bits each, modified first.
    for (int index = 0; index < 4; ++index) {
        // With timeFlags 0xB000, index 0 shifts by 12 and gets 0xB: time stored, no odd second,
        // three remainder bytes. The other three groups are 0 and take no bytes.
        unsigned mode = (timeFlags >> ((3 - index) * 4)) & 0x0F;
        if ((mode & TimeStored) == 0)
            continue;
        // The modification time has its DOS time among the fixed fields. The others bring their
        // own, which is read only to keep the cursor in step.
        if (index != 0)
            cursor.dword();
        unsigned count = mode & TimeRemainderBytes;
        uint32_t remainder = 0;
        // Missing low bytes count as zero. With count 1 the single byte is shifted by 16, so 0x10
        // becomes 0x100000 units of 100 ns, about 0.105 s; with count 3 the shifts are 0, 8 and
        // 16.
        for (unsigned byte = 0; byte < count; ++byte)
            remainder |= static_cast<uint32_t>(cursor.byte()) << ((byte + 3 - count) * 8);
        // Only the modification time is kept. A cut in a later one still makes parseFile reject
        // the header.
        if (index == 0 && !cursor.isBroken()) {
            entry.modifiedNanoseconds = remainder * 100;
            if ((mode & TimeOddSecond) != 0)
                entry.modified += 1;
        }
    }
}

std::string entryName(const std::string& field, unsigned flags)
{
    std::string name = field;
    // With the flag set, a NUL in the field separates the 8-bit name from its encoded Unicode
    // form.
    if ((flags & FileUnicodeName) != 0)
        name = field.find('\0') != std::string::npos ? decodeUnicodeName(field) : field;
    for (char& c : name)
        if (c == '\\')
            c = '/';
    // Folder names lose their closing slash, so "a/b/" becomes "a/b"; the entry's kind tells that
    // it is a folder.
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    return name;
}

bool parseFile(std::span<const unsigned char> header, unsigned type, unsigned flags, Block& block)
{
    ArchiveEntry& entry = block.entry;
    ByteCursor cursor(header.data(), header.size());
    cursor.seek(baseHeaderSize);
    // The order of these reads is the layout of the header. The fixed fields end at byte 32, and
    // the optional ones follow in the order in which their flags are tested below.
    uint64_t packedLow = cursor.dword();
    uint64_t unpackedLow = cursor.dword();
    entry.hostSystem = cursor.byte();
    entry.headerCrc = cursor.dword();
    entry.dosTime = cursor.dword();
    entry.unpackVersion = cursor.byte();
    entry.method = cursor.byte();
    uint16_t nameSize = cursor.word();
    entry.attributes = cursor.dword();
    uint64_t packedHigh = 0;
    uint64_t unpackedHigh = 0;
    // The high halves stand before the name, so skipping this step would read the name 8 bytes too
    // early.
    if ((flags & FileLarge) != 0) {
        packedHigh = cursor.dword();
        unpackedHigh = cursor.dword();
    }
    std::string nameField = cursor.text(nameSize);
    std::optional<std::array<uint8_t, 8>> salt;
    if ((flags & FileSalt) != 0) {
        std::string saltField = cursor.text(8);
        // A salt cut short stays unset, and the cursor is then broken, which the check below
        // catches.
        if (saltField.size() == 8)
            std::copy(saltField.begin(), saltField.end(), salt.emplace().begin());
    }
    entry.modified = unixFromDosTime(entry.dosTime);
    entry.hasModified = true;
    // Comes after the DOS time is converted, because it refines that value. Without room for the
    // flag word the DOS time stands alone.
    if ((flags & FileExtendedTime) != 0 && cursor.remaining() >= 2)
        applyExtendedTime(cursor, entry);
    if (cursor.isBroken())
        return false;

    block.kind = type == TypeFile ? BlockKind::File : BlockKind::Service;
    // A high half of 1 and a low half of 0 make 4 GiB. The walk steps over this many bytes to
    // reach the next block.
    block.dataSize = packedLow | (packedHigh << 32);
    entry.packedSize = block.dataSize;
    entry.unpackedSize = unpackedLow | (unpackedHigh << 32);
    entry.name = entryName(nameField, flags);
    entry.splitBefore = (flags & FileSplitBefore) != 0;
    entry.splitAfter = (flags & FileSplitAfter) != 0;
    entry.encrypted = (flags & FileEncrypted) != 0;
    if (entry.encrypted)
        entry.rar3Salt = salt;
    entry.hasComment = (flags & FileComment) != 0;
    entry.solid = (flags & FileSolid) != 0;
    entry.dataCrc = entry.headerCrc;
    entry.hasDataCrc = true;
    // In a Unix mode the top four bits give the file type, and 0xA000 is a symbolic link. On other
    // hosts the attributes mean something else, hence the host test.
    bool unixLink = entry.hostSystem == HostUnix && (entry.attributes & 0xF000) == 0xA000;
    // All three bits must be set, since any smaller value is a dictionary size.
    if ((flags & FileDirectoryMask) == FileDirectoryMask)
        entry.kind = EntryKind::Directory;
    else if (unixLink)
        entry.kind = EntryKind::Symlink;
    return true;
}

void parseEnd(unsigned flags, Block& block)
{
    block.kind = BlockKind::EndOfArchive;
    block.moreVolumes = (flags & EndMoreVolumes) != 0;
}

// Gives the end of the part that an old header CRC covers when a comment is embedded, or 0 when
// the whole header is the only choice.
size_t crcShortEnd(std::span<const unsigned char> header, unsigned type, unsigned flags)
{
    if (type == TypeMain && (flags & MainComment) != 0)
        return mainHeaderSize;
    if ((type == TypeFile || type == TypeService) && (flags & FileComment) != 0 && header.size() >= fileFieldsEnd) {
        // The name size lies at byte 26; the length test above makes sure that it can be read.
        size_t nameSize = header[26] | (header[27] << 8);
        // A large file with a 10-byte name gives 32 + 8 + 10 = 50. The result may exceed the
        // header, which storedCrcMatches tests.
        return fileFieldsEnd + ((flags & FileLarge) != 0 ? 8 : 0) + nameSize;
    }
    return 0;
}

} // namespace

size_t headerSizeFrom(std::span<const unsigned char> start)
{
    if (start.size() < baseHeaderSize)
        return 0;
    unsigned type = start[2];
    auto size = static_cast<size_t>(littleEndianAt(start.data(), 5, 2));
    // A size below 7 would not even cover the head, and a file header needs its 32 fixed bytes.
    if (size < baseHeaderSize || (type == TypeFile && size < fileFieldsEnd))
        return 0;
    return size;
}

bool crcMatches(std::span<const unsigned char> header)
{
    if (header.size() < baseHeaderSize)
        return false;
    auto stored = static_cast<uint16_t>(littleEndianAt(header.data(), 0, 2));
    auto flags = static_cast<unsigned>(littleEndianAt(header.data(), 3, 2));
    return storedCrcMatches(header, stored, crcShortEnd(header, header[2], flags));
}

void parseBlock(std::span<const unsigned char> header, const std::string& where, Block& block)
{
    // Clears what an earlier block left, so that flags and entry fields not set below keep their
    // defaults.
    block = Block{};
    unsigned type = header[2];
    auto flags = static_cast<unsigned>(littleEndianAt(header.data(), 3, 2));
    block.headerSize = header.size();
    switch (type) {
    case TypeMain: parseMain(header, flags, block); break;
    case TypeFile:
    case TypeService:
        if (!parseFile(header, type, flags, block))
            fail(ERAR_BAD_DATA, where, "reading a file header: the header is cut short");
        break;
    case TypeEnd: parseEnd(flags, block); break;
    default:
        // Old comment, authenticity, recovery and owner blocks: nothing the layer reports.
        block.kind = BlockKind::Other;
        // The size is needed even for a block that is otherwise ignored: without it the walk would
        // take the block's data for the next header.
        if ((flags & BlockHasDataSize) != 0 && header.size() >= baseHeaderSize + 4)
            block.dataSize = littleEndianAt(header.data(), baseHeaderSize, 4);
        break;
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
    if (got < baseHeaderSize)
        fail(ERAR_BAD_DATA, volume.path(), "reading a block header: the archive ends inside it");
    // Only the bytes really read are passed on, not the zeros behind them in the buffer.
    const size_t size = headerSizeFrom(std::span<const unsigned char>(header.data(), got));
    if (size == 0)
        fail(ERAR_BAD_DATA, volume.path(), "reading a block header: impossible header size");
    // Cuts off the file data that the first read brought along, or makes room for the rest. Later
    // steps take header.size() as the header's length, so it must be exact.
    header.resize(size);
    // For a size of 700 with 512 bytes got, this reads the last 188.
    if (size > got && volume.readAt(offset + got, header.data() + got, size - got) != size - got)
        fail(ERAR_BAD_DATA, volume.path(), "reading a block header: the archive ends inside it");
    // Old blocks of other kinds have CRCs over parts of their own; they are left unchecked.
    unsigned type = header[2];
    bool checked = type == TypeMain || type == TypeFile || type == TypeService || type == TypeEnd;
    if (checked && !crcMatches(header))
        fail(ERAR_BAD_DATA, volume.path(), "reading a block header: header CRC mismatch");
    parseBlock(header, volume.path(), block);
    return true;
}

} // namespace unrar::rar4
