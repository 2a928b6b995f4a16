/*
 * Puts together RAR 4 and RAR 5 archives in memory, or streams one large stored file to disk.
 * `build` turns an entry into its stored bytes, describes them in a StoredItem, and lets the
 * chosen format's header functions serialise that into a block with its CRC. `buildVolumes` sends
 * already packed data through the same RAR 4 header code, and `packedFilesOf` reads such blocks
 * back by the field offsets that code lays down. Packed bytes must exist before their header,
 * which carries their final size. The last derived encryption key, with its password and salt, is
 * kept between calls.
 */
#include "tests/support/RarWriter.h"

#include "unrar/crypto/Rar15Cipher.h"
#include "unrar/crypto/Rar3Key.h"

#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>

namespace rarwriter {
namespace {

// Callers go straight on after a failed check because this does not return; `step` says what was
// being done when it went wrong.
[[noreturn]] void fail(const std::string& file, const std::string& step, const std::string& reason)
{
    throw std::runtime_error("RAR writer: " + file + ": " + step + ": " + reason);
}

void appendLittleEndian(std::string& out, uint64_t value, int byteCount)
{
    // Lowest byte first: 0x1234 over two bytes gives 34 12. Higher bytes are dropped without
    // notice, so a caller has to mask the value or check its range first.
    for (int i = 0; i < byteCount; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// RAR 5 numbers: seven bits a byte, lowest first, the top bit saying that another byte follows.
void appendVariableInteger(std::string& out, uint64_t value)
{
    // For 300 (0x12C) the loop writes 0x2C with the top bit set, AC, and the 2 that is left ends
    // the number: AC 02. Zero skips the loop and still takes one byte, 00.
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

std::string variableInteger(uint64_t value)
{
    std::string out;
    appendVariableInteger(out, value);
    return out;
}

// The file type bits of a Unix mode, in octal. They are joined with the permission bits, so a
// plain file of mode 0644 is stored as 0100644.
constexpr uint32_t unixRegularFile = 0100000;
constexpr uint32_t unixDirectory = 0040000;
constexpr uint32_t unixSymlink = 0120000;

// What one header says about its item, whatever the format writes it as.
struct StoredItem {
    std::string name;
    EntryKind kind = EntryKind::File;
    std::string linkTarget;
    uint64_t unpackedSize = 0;
    // The bytes that follow this header: after encryption and padding, and for a split file just
    // the part in this volume.
    uint64_t packedSize = 0;
    // Taken over the unencrypted content, except in a split part that is not the last, where it
    // covers that part's packed bytes.
    uint32_t dataCrc = 0;
    uint32_t unixMode = 0644;
    int64_t mtime = 0;
    bool continuesSolid = false;
    // Makes the block builder store the complement of the header's CRC while the other fields stay
    // valid.
    bool badHeaderCrc = false;
    bool encrypted = false;
    std::string salt;     // the 8 bytes of a RAR 4 file really encrypted with AES, else empty
    bool withSalt = true; // RAR 1.5's cipher takes none
    // This and `method` are written by RAR 4 headers alone; the RAR 5 header code uses neither.
    uint8_t unpackVersion = 29;
    uint8_t method = 0x30;
    bool splitBefore = false;
    bool splitAfter = false;
};

uint32_t unixAttributes(const StoredItem& item)
{
    // Hard links and file copies fall to the default and carry the attributes of a regular file.
    switch (item.kind) {
    case EntryKind::Directory: return unixDirectory | item.unixMode;
    case EntryKind::Symlink: return unixSymlink | item.unixMode;
    default: return unixRegularFile | item.unixMode;
    }
}

// --- RAR 4 (the block format of RAR 2.9 to 4.x) ---

constexpr uint8_t rar4MainType = 0x73;
constexpr uint8_t rar4FileType = 0x74;
constexpr uint8_t rar4ServiceType = 0x7A;
constexpr uint8_t rar4EndType = 0x7B;
// Says that a four-byte data size follows the seven common bytes. `packedFilesOf` needs it to step
// over a block's data.
constexpr uint16_t rar4LongBlock = 0x8000;
constexpr uint8_t rar4HostUnix = 3;
// The salt of every file the writer really encrypts: one key derivation serves a whole archive.
const std::string writerSalt("\x4D\x6F\x6C\x62\x72\x69\x6E\x21", 8);

// Every RAR 4 block starts with the low half of the CRC-32 of the rest of its header.
std::string rar4Block(uint8_t type, uint16_t flags, const std::string& fields, bool badCrc)
{
    // The seven bytes are the CRC (2), type (1), flags (2) and this size (2). The size field has
    // 16 bits, so a longer header must be refused: cut to 16 bits, it would send a reader to the
    // wrong place for the data.
    const size_t headerSize = 7 + fields.size();
    if (headerSize > 0xFFFF)
        fail("(archive)", "RAR 4 block header", "longer than 65535 bytes");
    // The CRC covers everything from the type byte on, so that part is finished first and the CRC
    // is put in front of it afterwards.
    std::string rest;
    rest.push_back(static_cast<char>(type));
    appendLittleEndian(rest, flags, 2);
    appendLittleEndian(rest, headerSize, 2);
    rest += fields;
    uint16_t crc = static_cast<uint16_t>(crc32(0, rest.data(), rest.size()) & 0xFFFF);
    // Flipping all bits guarantees a value that differs from the right one, whatever the CRC is.
    if (badCrc)
        crc ^= 0xFFFF;
    std::string block;
    appendLittleEndian(block, crc, 2);
    return block + rest;
}

// `volume` is 0 for an archive of one volume, else the volume's number from 1 on.
std::string rar4Start(bool solid, size_t volume = 0)
{
    constexpr uint16_t volumeArchive = 0x0001;
    constexpr uint16_t solidArchive = 0x0008;
    constexpr uint16_t newNumbering = 0x0010; // the volumes are named name.partN.rar
    constexpr uint16_t firstVolume = 0x0100;
    // Volume 1 gets 0x0111, volume 3 gets 0x0011, and a solid volume 3 gets 0x0019. A single
    // archive has none of the volume flags.
    uint16_t flags = solid ? solidArchive : 0;
    if (volume > 0)
        flags |= volumeArchive | newNumbering | (volume == 1 ? firstVolume : 0);
    // The length is given because the marker ends in a NUL, which a plain C string conversion
    // would drop.
    const std::string marker("Rar!\x1A\x07\x00", 7);
    const std::string reserved(6, '\0');
    return marker + rar4Block(rar4MainType, flags, reserved, false);
}

// DOS time keeps local time, as the RAR archiver writes it.
uint32_t dosTime(int64_t unixSeconds)
{
    const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
    const std::tm* local = std::localtime(&seconds);
    // Times before 1980 do not fit, since the year is kept as an offset from it; a time that
    // cannot be converted is treated the same way.
    if (local == nullptr || local->tm_year < 80)
        return (1 << 21) | (1 << 16); // 1980-01-01, the earliest the field holds
    // Year, month, day, hour, minute and half seconds, from the top bits down. A local time of
    // 2023-11-14 22:13:20 is packed as 43, 11, 14, 22, 13, 10; an odd second loses its last unit.
    return static_cast<uint32_t>((local->tm_year - 80) << 25 | (local->tm_mon + 1) << 21 | local->tm_mday << 16
        | local->tm_hour << 11 | local->tm_min << 5 | local->tm_sec / 2);
}

std::string rar4Name(std::string name)
{
    // RAR 4 names are stored with backslashes; `packedFilesOf` turns them back into slashes.
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

bool isAscii(const std::string& text)
{
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Serves file blocks and the comment's service block alike. `time` comes in already packed as DOS
// time.
std::string rar4ItemHeader(uint8_t type, const StoredItem& item, uint32_t attributes, uint32_t time)
{
    constexpr uint16_t encryptedFlag = 0x0004;
    constexpr uint16_t solidFlag = 0x0010;
    // All three bits must be set together to mark a folder.
    constexpr uint16_t directoryFlags = 0x00E0;
    constexpr uint16_t largeFlag = 0x0100;
    constexpr uint16_t unicodeFlag = 0x0200; // without a NUL in the name, the name is UTF-8
    constexpr uint16_t saltFlag = 0x0400;

    constexpr uint16_t splitBeforeFlag = 0x0001;
    constexpr uint16_t splitAfterFlag = 0x0002;

    const std::string name = rar4Name(item.name);
    // One size over 32 bits is enough to store the high halves of both, since the flag announces
    // the two fields as a pair. A packed size of 5 GiB is split into a low part of 0x40000000 and
    // a high part of 1.
    const bool large = item.packedSize > UINT32_MAX || item.unpackedSize > UINT32_MAX;
    uint16_t flags = rar4LongBlock;
    if (item.splitBefore)
        flags |= splitBeforeFlag;
    if (item.splitAfter)
        flags |= splitAfterFlag;
    if (item.kind == EntryKind::Directory)
        flags |= directoryFlags;
    if (item.continuesSolid)
        flags |= solidFlag;
    // The salt flag and the eight salt bytes at the end of the fields depend on the same two
    // conditions. Change them together, or a reader would look for a salt that is not there.
    if (item.encrypted)
        flags |= encryptedFlag | (item.withSalt ? saltFlag : 0);
    if (large)
        flags |= largeFlag;
    if (!isAscii(name))
        flags |= unicodeFlag;

    // The order and widths are fixed by the format, and `packedFilesOf` reads the same fields by
    // offset, so a change here must be made there too.
    std::string fields;
    appendLittleEndian(fields, item.packedSize & UINT32_MAX, 4);
    appendLittleEndian(fields, item.unpackedSize & UINT32_MAX, 4);
    fields.push_back(static_cast<char>(rar4HostUnix));
    appendLittleEndian(fields, item.dataCrc, 4);
    appendLittleEndian(fields, time, 4);
    fields.push_back(static_cast<char>(item.unpackVersion));
    fields.push_back(static_cast<char>(item.method));
    // A name too long for two bytes does not slip through: it makes the header longer than 65535
    // bytes, which `rar4Block` refuses.
    appendLittleEndian(fields, name.size(), 2);
    appendLittleEndian(fields, attributes, 4);
    if (large) {
        appendLittleEndian(fields, item.packedSize >> 32, 4);
        appendLittleEndian(fields, item.unpackedSize >> 32, 4);
    }
    fields += name;
    if (item.encrypted && item.withSalt) // without a real salt nothing is really encrypted with it
        fields += item.salt.empty() ? std::string(8, '\x5A') : item.salt;
    return rar4Block(type, flags, fields, item.badHeaderCrc);
}

std::string rar4FileHeader(const StoredItem& item)
{
    // This check is what makes `build` throw for such entries in RAR 4; their attributes alone
    // would pass them off as regular files.
    if (item.kind == EntryKind::HardLink || item.kind == EntryKind::FileCopy)
        fail(item.name, "RAR 4 file header", "hard links and file copies exist in RAR 5 only");
    return rar4ItemHeader(rar4FileType, item, unixAttributes(item), dosTime(item.mtime));
}

// RAR 2.9 and later keep the archive comment in a service block named CMT.
std::string rar4CommentHeader(const std::string& comment)
{
    // Only the header is made here; the caller has to append the comment's text. Both sizes are
    // the same because the text is stored uncompressed.
    StoredItem item;
    item.name = "CMT";
    item.packedSize = item.unpackedSize = comment.size();
    item.dataCrc = crc32(0, comment.data(), comment.size());
    return rar4ItemHeader(rar4ServiceType, item, 0, 0);
}

std::string rar4End(bool moreVolumes = false)
{
    // Set on each volume of a set but the last, so that a reader goes on to the next one.
    constexpr uint16_t nextVolume = 0x0001;
    constexpr uint16_t skipIfUnknown = 0x4000;
    return rar4Block(rar4EndType, skipIfUnknown | (moreVolumes ? nextVolume : 0), "", false);
}

// RAR 3.x's encryption: AES-128-CBC under the key and IV that the password and salt give, over
// the data padded with zeros to a whole block.
std::string rar3Encrypted(std::string data, const std::string& password, const std::string& salt)
{
    // An empty salt is none: the key comes from the password alone. The derivation is slow and an
    // archive's files share password and salt, so the last key is kept.
    static std::string lastPassword, lastSalt;
    // Being optional tells "nothing derived yet" from a key kept for empty strings, which is what
    // the two statics hold at first.
    static std::optional<unrar::crypto::Rar3Key> lastKey;
    if (!lastKey || password != lastPassword || salt != lastSalt) {
        lastKey = unrar::crypto::deriveRar3Key(
            password, std::span(reinterpret_cast<const uint8_t*>(salt.data()), salt.size()));
        lastPassword = password;
        lastSalt = salt;
    }
    const unrar::crypto::Rar3Key key = *lastKey;
    // CBC works on whole 16-byte blocks: 5 bytes become 16, 17 become 32, and 0 or 16 stay as they
    // are. The header's packed size counts the padding and its unpacked size does not, which tells
    // a reader where the content ends.
    data.resize((data.size() + 15) / 16 * 16, '\0');
    aes128_ctx cipher;
    aes128_set_encrypt_key(&cipher, key.key.data());
    // `cbc_encrypt` overwrites the vector it is given as it goes, so it works on a copy and the
    // next file starts from the derived IV again.
    std::array<uint8_t, 16> chain = key.iv;
    auto* bytes = reinterpret_cast<uint8_t*>(data.data());
    // Source and destination are the same buffer. The cast is needed because nettle's generic
    // cipher type takes a void pointer for the context.
    cbc_encrypt(
        &cipher, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), 16, chain.data(), data.size(), bytes, bytes);
    return data;
}

// --- RAR 5 ---

constexpr uint64_t rar5MainType = 1;
constexpr uint64_t rar5FileType = 2;
constexpr uint64_t rar5ServiceType = 3;
constexpr uint64_t rar5EndType = 5;
constexpr uint64_t rar5HasExtraArea = 0x0001;
constexpr uint64_t rar5HasDataArea = 0x0002;
constexpr uint64_t rar5HostUnix = 1;

// Every RAR 5 header starts with the CRC-32 of the rest of it, from its size field on.
std::string rar5Header(uint64_t type, uint64_t flags, const std::string& fields, const std::string& extraArea,
    std::optional<uint64_t> dataSize, bool badCrc)
{
    // The flags for the two areas follow from the arguments, so callers leave them out. A data
    // size of zero is not the same as none: it still sets the flag and writes the field.
    if (!extraArea.empty())
        flags |= rar5HasExtraArea;
    if (dataSize)
        flags |= rar5HasDataArea;
    std::string body = variableInteger(type) + variableInteger(flags);
    if (!extraArea.empty())
        appendVariableInteger(body, extraArea.size());
    if (dataSize)
        appendVariableInteger(body, *dataSize);
    body += fields + extraArea;
    // The size counts neither itself nor the CRC, while the CRC does cover the size. The end
    // header has a body of 05 00 00, so its four CRC bytes are followed by 03 05 00 00.
    const std::string sized = variableInteger(body.size()) + body;
    uint32_t crc = crc32(0, sized.data(), sized.size());
    if (badCrc)
        crc ^= 0xFFFFFFFF;
    std::string header;
    appendLittleEndian(header, crc, 4);
    return header + sized;
}

std::string rar5Start(bool solid)
{
    constexpr uint64_t solidArchive = 0x0004;
    const std::string signature("Rar!\x1A\x07\x01\x00", 8);
    // The solid flag belongs to the archive flags, a field of the main header's own, and not to
    // the general header flags, which are passed as 0.
    return signature + rar5Header(rar5MainType, 0, variableInteger(solid ? solidArchive : 0), "", std::nullopt, false);
}

std::string rar5ExtraRecord(uint64_t type, const std::string& data)
{
    // The record's size counts its type and data but not the size field itself.
    const std::string typed = variableInteger(type) + data;
    return variableInteger(typed.size()) + typed;
}

std::string rar5EncryptionRecord()
{
    constexpr uint64_t encryptionRecord = 0x01;
    constexpr char iterationsLog2 = 15;
    // The data comes to 35 bytes: two zeros, the iteration byte, and 16 bytes each of salt and
    // vector. With its type byte that is 36, so the record starts with 24 01. The salt and vector
    // are fixed filler, as no data is encrypted with them.
    std::string data = variableInteger(0) + variableInteger(0); // AES-256, no password check value
    data.push_back(iterationsLog2);
    data += std::string(16, '\x5A'); // salt
    data += std::string(16, '\xA5'); // initialisation vector
    return rar5ExtraRecord(encryptionRecord, data);
}

std::string rar5RedirectionRecord(const StoredItem& item)
{
    constexpr uint64_t redirectionRecord = 0x05;
    constexpr uint64_t unixSymlinkType = 1;
    constexpr uint64_t hardLinkType = 4;
    constexpr uint64_t fileCopyType = 5;
    // Call this for the three link kinds alone, because anything that is not a symlink or hard
    // link is written as a file copy.
    const uint64_t type = item.kind == EntryKind::Symlink ? unixSymlinkType
        : item.kind == EntryKind::HardLink                ? hardLinkType
                                                          : fileCopyType;
    // The zero is the record's flags field. The target has no terminator, so its length in bytes
    // goes before it.
    const std::string data
        = variableInteger(type) + variableInteger(0) + variableInteger(item.linkTarget.size()) + item.linkTarget;
    return rar5ExtraRecord(redirectionRecord, data);
}

std::string rar5ItemHeader(uint64_t type, const StoredItem& item, uint64_t attributes, bool withTime)
{
    constexpr uint64_t directoryFlag = 0x0001;
    constexpr uint64_t timeFlag = 0x0002;
    constexpr uint64_t crcFlag = 0x0004;
    constexpr uint64_t solidFlag = 0x0040;

    // As the RAR archiver does, even a folder has a data CRC and an (empty) data area.
    const bool directory = item.kind == EntryKind::Directory;
    // The CRC flag is set for all items, which is why the four CRC bytes further down are written
    // without a condition.
    uint64_t fileFlags = crcFlag | (directory ? directoryFlag : 0);
    if (withTime)
        fileFlags |= timeFlag;
    std::string fields = variableInteger(fileFlags) + variableInteger(item.unpackedSize) + variableInteger(attributes);
    // The time takes four bytes whatever its value; without `withTime` both the flag and these
    // bytes are left out, and the two must agree.
    if (withTime)
        appendLittleEndian(fields, static_cast<uint64_t>(item.mtime) & UINT32_MAX, 4);
    appendLittleEndian(fields, item.dataCrc, 4);
    appendVariableInteger(fields, item.continuesSolid ? solidFlag : 0); // version 0, stored
    appendVariableInteger(fields, rar5HostUnix);
    appendVariableInteger(fields, item.name.size());
    fields += item.name;

    std::string extraArea;
    if (item.encrypted)
        extraArea += rar5EncryptionRecord();
    if (item.kind == EntryKind::Symlink || item.kind == EntryKind::HardLink || item.kind == EntryKind::FileCopy)
        extraArea += rar5RedirectionRecord(item);
    // Passing the packed size even when it is zero is what gives folders and links their empty
    // data area.
    return rar5Header(type, 0, fields, extraArea, item.packedSize, item.badHeaderCrc);
}

std::string rar5FileHeader(const StoredItem& item)
{
    return rar5ItemHeader(rar5FileType, item, unixAttributes(item), true);
}

// The archive comment is a service header named CMT whose data is the comment's UTF-8 text.
std::string rar5CommentHeader(const std::string& comment)
{
    StoredItem item;
    item.name = "CMT";
    item.packedSize = item.unpackedSize = comment.size();
    item.dataCrc = crc32(0, comment.data(), comment.size());
    return rar5ItemHeader(rar5ServiceType, item, 0, false);
}

std::string rar5End()
{
    return rar5Header(rar5EndType, 0, variableInteger(0), "", std::nullopt, false);
}

// --- Either format ---

std::string archiveStart(Format format, bool solid)
{
    return format == Format::Rar4 ? rar4Start(solid) : rar5Start(solid);
}

std::string commentHeader(Format format, const std::string& comment)
{
    return format == Format::Rar4 ? rar4CommentHeader(comment) : rar5CommentHeader(comment);
}

std::string itemHeader(Format format, const StoredItem& item)
{
    return format == Format::Rar4 ? rar4FileHeader(item) : rar5FileHeader(item);
}

std::string archiveEnd(Format format)
{
    return format == Format::Rar4 ? rar4End() : rar5End();
}

// The bytes stored behind the header: RAR 4 keeps a symlink's target as its data, RAR 5 in a record.
std::string storedData(Format format, const Entry& entry)
{
    // Folders, hard links and file copies store nothing, even if the entry was given `data`.
    switch (entry.kind) {
    case EntryKind::File: return entry.data;
    case EntryKind::Symlink: return format == Format::Rar4 ? entry.linkTarget : std::string();
    default: return {};
    }
}

// A hard link or file copy reports the size of the file it repeats, as the RAR archiver does.
uint64_t unpackedSize(const Archive& archive, size_t index)
{
    const Entry& entry = archive.entries[index];
    switch (entry.kind) {
    case EntryKind::File: return entry.data.size();
    // The target's length counts as the size in RAR 5 too, although the packed size is zero there.
    case EntryKind::Symlink: return entry.linkTarget.size();
    case EntryKind::Directory: return 0;
    default:
        // Only regular files before this entry are searched, and the first match wins. A link to a
        // 14-byte file reports 14 with no packed bytes; a target that comes later, is missing or
        // is itself a link gives 0.
        for (size_t i = 0; i < index; ++i)
            if (archive.entries[i].name == entry.linkTarget && archive.entries[i].kind == EntryKind::File)
                return archive.entries[i].data.size();
        return 0;
    }
}

// The bytes behind the header: the stored data, encrypted when the entry has a password.
std::string packedData(Format format, const Entry& entry)
{
    std::string data = storedData(format, entry);
    // The password decides here. An entry with just `encrypted` set keeps its plain bytes and gets
    // the flag in its header.
    if (entry.password.empty())
        return data;
    if (format != Format::Rar4)
        fail(entry.name, "encrypting", "real encryption is written in RAR 4 only");
    return rar3Encrypted(std::move(data), entry.password, writerSalt);
}

StoredItem describe(const Archive& archive, size_t index, uint64_t packedSize)
{
    // `packedSize` comes from the caller because encryption may have padded the data. The stored
    // bytes are fetched again unencrypted, since the CRC has to match what a reader gets after
    // decrypting.
    const Entry& entry = archive.entries[index];
    const std::string data = storedData(archive.format, entry);
    StoredItem item;
    item.name = entry.name;
    item.kind = entry.kind;
    item.linkTarget = entry.linkTarget;
    item.unpackedSize = unpackedSize(archive, index);
    item.packedSize = packedSize;
    item.dataCrc = crc32(0, data.data(), data.size());
    if (entry.badDataCrc)
        item.dataCrc ^= 0xFFFFFFFF;
    item.unixMode = entry.unixMode;
    item.mtime = entry.mtime;
    // RAR 4 marks every file after the first of a solid archive, as the archiver does. RAR 5 keeps
    // the mark for files whose compression carries on from the one before, which stored files never do.
    item.continuesSolid = archive.solid && index > 0 && archive.format == Format::Rar4;
    item.badHeaderCrc = entry.badHeaderCrc;
    item.encrypted = entry.encrypted || !entry.password.empty();
    // Without a password the salt stays empty, and the RAR 4 header then writes filler in its
    // place.
    if (!entry.password.empty())
        item.salt = writerSalt;
    return item;
}

struct FileCloser {
    // Closes the file when an exception cuts the writing short. On the normal path `closeFile`
    // does it, because a result cannot be checked here.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using OutputFile = std::unique_ptr<std::FILE, FileCloser>;

OutputFile openForWriting(const std::string& path)
{
    OutputFile file(std::fopen(path.c_str(), "wb"));
    if (!file)
        fail(path, "open for writing", std::strerror(errno));
    return file;
}

void writeBytes(std::FILE* file, const std::string& path, const char* bytes, size_t size)
{
    if (std::fwrite(bytes, 1, size, file) != size)
        fail(path, "write", std::strerror(errno));
}

void closeFile(OutputFile file, const std::string& path)
{
    // Buffered bytes may reach the disk only now, so a full disk can show up first at this call.
    // The pointer is released beforehand so that the deleter does not close the file a second
    // time.
    if (std::fclose(file.release()) != 0)
        fail(path, "close", std::strerror(errno));
}

} // namespace

uint32_t crc32(uint32_t crc, const void* data, size_t size)
{
    const auto* bytes = static_cast<const Bytef*>(data);
    while (size > 0) {
        // zlib takes the length as an unsigned int, so a larger size goes through in parts, each
        // continuing from the CRC so far.
        const uInt part = static_cast<uInt>(std::min<size_t>(size, UINT_MAX));
        // The leading colons choose zlib's function; without them this would call itself.
        crc = static_cast<uint32_t>(::crc32(crc, bytes, part));
        bytes += part;
        size -= part;
    }
    return crc;
}

std::string build(const Archive& archive)
{
    std::string out = archiveStart(archive.format, archive.solid);
    // The comment's block goes between the main header and the first entry, with its text right
    // behind it.
    if (!archive.comment.empty())
        out += commentHeader(archive.format, archive.comment) + archive.comment;
    for (size_t i = 0; i < archive.entries.size(); ++i) {
        // Packed first, since the header that goes in front needs the padded size.
        const std::string packed = packedData(archive.format, archive.entries[i]);
        out += itemHeader(archive.format, describe(archive, i, packed.size()));
        out += packed;
    }
    // When false, the archive ends with the last entry's data in either format, so bytes cut from
    // its end come straight out of that data.
    if (archive.endOfArchive)
        out += archiveEnd(archive.format);
    return out;
}

namespace {

// `begin` and `size` mark a range of the packed bytes. Ten bytes cut into 4, 4 and 2 give a first
// part split after, a middle one split on both sides and a last one split before. The unpacked
// size is the whole file's in all of them.
StoredItem partOf(const PackedFile& file, const std::string& packed, size_t begin, size_t size)
{
    StoredItem item;
    item.name = file.name;
    item.unpackedSize = file.unpackedSize;
    item.packedSize = size;
    item.splitBefore = begin > 0;
    item.splitAfter = begin + size < packed.size();
    // A part that is not the last keeps the CRC of its own packed bytes.
    item.dataCrc = item.splitAfter ? crc32(0, packed.data() + begin, size) : file.crc;
    item.unixMode = file.unixMode;
    item.mtime = file.mtime;
    item.continuesSolid = file.continuesSolid;
    item.encrypted = !file.password.empty();
    // Decides both the salt flag and the salt bytes. Versions below 29 have no salt, and
    // `withoutSalt` drops it for the later ones.
    item.withSalt = file.unpackVersion >= 29 && !file.withoutSalt;
    item.salt = item.encrypted && item.withSalt ? writerSalt : "";
    item.unpackVersion = file.unpackVersion;
    item.method = file.method;
    return item;
}

std::string packedBytesOf(const PackedFile& file)
{
    if (file.password.empty())
        return file.packed;
    // The salt chosen here must match the one `partOf` puts in the header, or the data could not
    // be decrypted.
    if (file.unpackVersion >= 29)
        return rar3Encrypted(file.packed, file.password, file.withoutSalt ? "" : writerSalt);
    // Versions 20 to 28 are refused; what is below 20 goes on to the byte cipher.
    if (file.unpackVersion >= 20)
        fail(file.name, "encrypting", "RAR 2.0's cipher is not written");
    // RAR 1.5's byte cipher, whose encryption is the same operation as its decryption.
    std::string data = file.packed;
    // Works in place on a copy, so the caller's file is untouched and the length stays the same.
    unrar::crypto::Rar15Decryptor(file.password)
        .decrypt(std::span(reinterpret_cast<uint8_t*>(data.data()), data.size()));
    return data;
}

} // namespace

std::vector<std::string> buildVolumes(const PackedArchive& archive)
{
    const bool set = archive.volumeData > 0;
    // The stub goes in front of the first volume alone, and volume number 0 marks an archive that
    // is no set.
    std::vector<std::string> volumes{archive.stub + rar4Start(archive.solid, set ? 1 : 0)};
    uint64_t room = archive.volumeData;
    for (const PackedFile& file : archive.files) {
        // The whole file is encrypted before it is cut, so the cipher chain and the padding run
        // across the volumes.
        const std::string packed = packedBytesOf(file);
        size_t done = 0;
        // The body runs at least once, so that an empty file still gets its header.
        do {
            // Looking for room just before writing a part avoids an empty volume after an exact
            // fit. With room for 4 bytes, a file of 10 fills volumes with 4, 4 and 2, and the next
            // file starts in the 2 bytes still free.
            if (set && room == 0) {
                volumes.back() += rar4End(true);
                // The size is read before the new volume is added: with one volume present, the
                // new one is number 2.
                volumes.push_back(rar4Start(archive.solid, volumes.size() + 1));
                room = archive.volumeData;
            }
            const size_t part
                = set ? static_cast<size_t>(std::min<uint64_t>(room, packed.size() - done)) : packed.size();
            volumes.back() += rar4FileHeader(partOf(file, packed, done, part)) + packed.substr(done, part);
            done += part;
            // Without a set `room` is 0 and must stay so, since subtracting from it would wrap
            // around. Headers are not counted, so a volume is larger than `volumeData`.
            room -= set ? part : 0;
        } while (done < packed.size());
    }
    volumes.back() += rar4End(false);
    return volumes;
}

std::vector<PackedFile> packedFilesOf(const std::string& archive)
{
    // Searching for the marker skips a self-extractor's stub in front of it.
    const size_t start = archive.find(std::string("Rar!\x1A\x07\x00", 7));
    if (start == std::string::npos)
        fail("(archive)", "reading packed files", "no RAR 4 signature");
    auto number = [&](size_t at, int width) {
        uint64_t value = 0;
        // Reads from the highest byte down, the reverse of `appendLittleEndian`: 34 12 gives 0x12,
        // then 0x1234. `at` throws if the archive ends too early.
        for (int i = width - 1; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(archive.at(at + i));
        return value;
    };
    std::vector<PackedFile> files;
    // The blocks start behind the seven-byte marker. Requiring seven more bytes makes sure the
    // common fields read next are there.
    for (size_t at = start + 7; at + 7 <= archive.size();) {
        const auto type = static_cast<uint8_t>(archive[at + 2]);
        const auto flags = static_cast<uint16_t>(number(at + 3, 2));
        const size_t headerSize = number(at + 5, 2);
        const uint64_t dataSize = (flags & rar4LongBlock) != 0 ? number(at + 7, 4) : 0;
        if (type == rar4EndType)
            break;
        if (type == rar4FileType) {
            PackedFile file;
            // Offsets count from the block's start: packed size at 7, unpacked size at 11, host at
            // 15, CRC at 16, time at 20, version at 24, method at 25, name length at 26,
            // attributes at 28 and the name at 32. Password, mode and time are not taken over and
            // keep their defaults.
            file.unpackedSize = number(at + 11, 4);
            file.crc = static_cast<uint32_t>(number(at + 16, 4));
            file.unpackVersion = static_cast<uint8_t>(archive.at(at + 24));
            file.method = static_cast<uint8_t>(archive.at(at + 25));
            file.name = archive.substr(at + 32, number(at + 26, 2));
            std::replace(file.name.begin(), file.name.end(), '\\', '/');
            // The same bit as `solidFlag` in `rar4ItemHeader`.
            file.continuesSolid = (flags & 0x0010) != 0;
            file.packed = archive.substr(at + headerSize, dataSize);
            files.push_back(file);
        }
        // Blocks of other types, such as the main header or a comment, are stepped over in the
        // same way.
        at += headerSize + dataSize;
    }
    return files;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    OutputFile file = openForWriting(path);
    writeBytes(file.get(), path, bytes.data(), bytes.size());
    // Closed explicitly so that an error while flushing is reported and not lost in the deleter.
    closeFile(std::move(file), path);
}

// The data CRC is only known once the content has gone by, so the header is written twice: first
// with a placeholder, then again in place; its length does not depend on the CRC.
void writeLargeStored(const std::string& path, Format format, const std::string& name, uint64_t size,
    const std::function<void(uint64_t offset, char* buffer, size_t n)>& fill)
{
    StoredItem item;
    item.name = name;
    item.unpackedSize = item.packedSize = size;

    OutputFile file = openForWriting(path);
    const std::string start = archiveStart(format, false);
    writeBytes(file.get(), path, start.data(), start.size());
    const std::string placeholder = itemHeader(format, item);
    writeBytes(file.get(), path, placeholder.data(), placeholder.size());

    // Memory use stays at one buffer of 1 MiB, whatever the file's size.
    constexpr size_t chunkSize = 1 << 20;
    std::vector<char> buffer(chunkSize);
    uint32_t crc = 0;
    for (uint64_t offset = 0; offset < size;) {
        // The last part may be shorter. A size of 0 skips the loop and leaves a CRC of 0, which is
        // right for empty content.
        const size_t part = static_cast<size_t>(std::min<uint64_t>(chunkSize, size - offset));
        fill(offset, buffer.data(), part);
        crc = crc32(crc, buffer.data(), part);
        writeBytes(file.get(), path, buffer.data(), part);
        offset += part;
    }
    const std::string end = archiveEnd(format);
    writeBytes(file.get(), path, end.data(), end.size());

    item.dataCrc = crc;
    const std::string header = itemHeader(format, item);
    // The header lies directly behind the archive's start, so the offset is small and fits a long
    // even when the file is huge.
    if (std::fseek(file.get(), static_cast<long>(start.size()), SEEK_SET) != 0)
        fail(path, "seek back to the file header", std::strerror(errno));
    writeBytes(file.get(), path, header.data(), header.size());
    closeFile(std::move(file), path);
}

} // namespace rarwriter
