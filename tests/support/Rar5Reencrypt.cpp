/*
 * Rewrites a RAR 5 archive held in memory as one or more volumes, touching only what encryption
 * and cutting change. Parsing walks the blocks with a bounds-checked cursor and keeps each file's
 * header bytes raw on both sides of the CRC-32. Each file's data is then encrypted as one stream
 * and given an offset in the joined data of all files. The last step shares that joined data out
 * evenly, and the volume writer puts a fresh header before each part. The encrypted files point
 * into the parsed archive, so it has to stay alive until the last volume is written.
 */
#include "tests/support/Rar5Reencrypt.h"

#include "tests/support/EncryptedRarBlocks.h"
#include "tests/support/RarWriter.h"
#include "tests/support/RawRarBlocks.h"
#include "unrar/crypto/Rar5Key.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace reencrypt {
namespace {

using rawrar::vint;

constexpr uint64_t typeMain = 1, typeFile = 2, typeService = 3, typeEnd = 5;
// Equal bits recur because they belong to different fields: 0x01 means a volume in the main
// header's flags and a folder in a file header's flags.
constexpr uint64_t solidArchive = 0x04, volumeArchive = 0x01, volumeNumberPresent = 0x02;
constexpr uint64_t fileIsFolder = 0x01, fileHasTime = 0x02, fileHasCrc = 0x04;
constexpr uint64_t encryptionRecord = 1, hashRecord = 2;
constexpr uint64_t hasExtra = rawrar::HasExtra, hasData = rawrar::HasData;
constexpr uint64_t splitBefore = rawrar::SplitBefore, splitAfter = rawrar::SplitAfter;

// Keeps a reference to the text, so the string has to outlive the cursor.
class Cursor {
public:
    Cursor(const std::string& text, size_t start, size_t end) : bytes_(text), at_(start), stop_(end) { }

    // Seven bits per byte, lowest group first, with the top bit set while more bytes follow: 0x85
    // 0x01 gives 5 + (1 << 7) = 133.
    uint64_t number()
    {
        uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            uint8_t byte = static_cast<uint8_t>(take(1)[0]);
            value |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
    }

    std::string take(size_t count)
    {
        // Compared with what remains rather than by adding to the position, so a huge count read
        // from a header cannot wrap round and pass.
        if (count > stop_ - at_)
            throw std::runtime_error("reencrypt: a block runs past its end");
        at_ += count;
        return bytes_.substr(at_ - count, count);
    }

    size_t position() const { return at_; }

private:
    const std::string& bytes_;
    size_t at_;
    size_t stop_;
};

// A file of the plain archive: its header's fields around the CRC-32, which is the one field
// rewritten, its extra area and its data.
struct PlainFile {
    std::string beforeCrc;
    bool hasCrc = false;
    uint32_t crc = 0;
    std::string afterCrc;
    std::string extra;
    std::string data;
    // Set from the block's flag, not from the data's length: a header that states a data size of
    // zero is written back with that field, one without it is not.
    bool hasData = true;
};

struct PlainArchive {
    bool solid = false;
    std::vector<PlainFile> files;
};

// Walks the extra area record by record and throws on those that would no longer be true after
// rewriting; the others are later copied as they stand.
void checkRecords(const std::string& extra, bool keyedChecksums)
{
    Cursor records(extra, 0, extra.size());
    while (records.position() < extra.size()) {
        uint64_t size = records.number();
        size_t start = records.position();
        uint64_t type = records.number();
        if (type == encryptionRecord)
            throw std::runtime_error("reencrypt: a file is encrypted already");
        if (type == hashRecord && keyedChecksums)
            throw std::runtime_error("reencrypt: keying a BLAKE2sp checksum is not done here");
        // A record's size counts from its type field, so the type bytes already read are taken
        // off: size 34 with a one-byte type leaves 33 to skip.
        records.take(size - (records.position() - start));
    }
}

// Expects the cursor just past the block's common fields. Those are built anew for each part, so
// the bytes kept start at the file flags.
PlainFile fileOf(const std::string& archive, Cursor& header, size_t bodyEnd, uint64_t blockFlags)
{
    PlainFile file;
    size_t start = header.position();
    uint64_t fileFlags = header.number();
    if ((fileFlags & fileIsFolder) != 0 || (blockFlags & (splitBefore | splitAfter)) != 0)
        throw std::runtime_error("reencrypt: only whole files are rewritten");
    header.number(); // unpacked size
    header.number(); // attributes
    if ((fileFlags & fileHasTime) != 0)
        header.take(4);
    file.beforeCrc = archive.substr(start, header.position() - start);
    file.hasCrc = (fileFlags & fileHasCrc) != 0;
    if (file.hasCrc) {
        std::string crc = header.take(4);
        // The CRC-32 is stored lowest byte first, so it is put together from the last byte down:
        // 78 56 34 12 becomes 0x12345678.
        for (int i = 3; i >= 0; --i)
            file.crc = (file.crc << 8) | static_cast<uint8_t>(crc[static_cast<size_t>(i)]);
    }
    file.afterCrc = archive.substr(header.position(), bodyEnd - header.position());
    return file;
}

PlainArchive parse(const std::string& archive)
{
    if (archive.compare(0, 8, rawrar::rar5Signature, 8) != 0)
        throw std::runtime_error("reencrypt: not a RAR 5 archive");
    PlainArchive parsed;
    for (size_t at = 8; at < archive.size();) {
        // Skips the four bytes of the header's own CRC-32, which is not checked here. The size
        // that follows counts from the end of the size field itself.
        Cursor sizeField(archive, at + 4, archive.size());
        uint64_t headerSize = sizeField.number();
        size_t headerEnd = sizeField.position() + static_cast<size_t>(headerSize);
        Cursor header(archive, sizeField.position(), headerEnd);
        uint64_t type = header.number();
        uint64_t flags = header.number();
        // The extra size comes before the data size, and each is there only if its flag is set, so
        // these reads must keep their order.
        uint64_t extraSize = (flags & hasExtra) != 0 ? header.number() : 0;
        uint64_t dataSize = (flags & hasData) != 0 ? header.number() : 0;
        if (type == typeMain) {
            parsed.solid = (header.number() & solidArchive) != 0;
        } else if (type == typeFile) {
            // The extra area is the tail of the header, so the type's own fields end where it
            // begins.
            size_t bodyEnd = headerEnd - static_cast<size_t>(extraSize);
            PlainFile file = fileOf(archive, header, bodyEnd, flags);
            file.extra = archive.substr(bodyEnd, static_cast<size_t>(extraSize));
            file.data = archive.substr(headerEnd, static_cast<size_t>(dataSize));
            file.hasData = (flags & hasData) != 0;
            parsed.files.push_back(std::move(file));
        } else if (type == typeEnd) {
            return parsed;
        } else if (type != typeService) { // quick open, recovery: left out
            throw std::runtime_error("reencrypt: a block of a type not rewritten");
        }
        at = headerEnd + static_cast<size_t>(dataSize);
    }
    throw std::runtime_error("reencrypt: no end block");
}

// The file's encryption record: version 0, flags, count, salt, IV and the check value if kept.
std::string fileRecord(
    const encrar::Rar5Encryption& keys, uint8_t saltSeed, const encrar::Iv& iv, const Options& options)
{
    std::string record = vint(0) + vint((options.checkValue ? 1 : 0) | (options.keyedChecksums ? 2 : 0))
        + std::string(1, static_cast<char>(options.log2Count)) + encrar::text(encrar::filled<16>(saltSeed))
        + encrar::text(iv) + (options.checkValue ? keys.checkValue() : "");
    // The size covers the type as well, which takes one byte, hence the + 1.
    return vint(record.size() + 1) + vint(encryptionRecord) + record;
}

// A file as it is written: its header's pieces and its data encrypted.
struct EncryptedFile {
    // Not owned: points into the parsed archive's list of files.
    const PlainFile* plain = nullptr;
    std::string extra;
    uint32_t crc = 0;
    std::string cipher;
    uint64_t start = 0; // of its data within all files' data, in order
};

// Writes volume after volume, each file part behind its header.
class VolumeWriter {
public:
    VolumeWriter(const Options& chosen, bool solid)
        : options_(chosen), solidFlag_(solid), headerKeys_(chosen.password, chosen.log2Count, 0x60)
    {
    }

    void startVolume(size_t number)
    {
        volumes.emplace_back(rawrar::rar5Signature, 8);
        // Appended directly and not through addBlock: a reader needs this header in the clear to
        // derive the key for the blocks after it.
        if (options_.encryptedHeaders)
            volumes.back() += headerKeys_.encryptionHeader();
        // The first volume carries no number field; later ones count from zero, so the third one
        // states 2.
        uint64_t flags = (solidFlag_ ? solidArchive : 0) | (options_.volumes > 1 ? volumeArchive : 0)
            | (number > 0 ? volumeNumberPresent : 0);
        addBlock(rawrar::rar5Block(typeMain, 0, vint(flags) + (number > 0 ? vint(number) : "")));
    }

    // The part of `file` from `offset`, `size` bytes of its encrypted data.
    void addPart(const EncryptedFile& file, uint64_t offset, uint64_t size)
    {
        // Also true for a file without data, as 0 + 0 == 0, so its single header gets no split
        // flags and keeps the file's CRC-32.
        bool last = offset + size == file.cipher.size();
        uint64_t flags = (file.plain->hasData ? hasData : 0) | (offset > 0 ? splitBefore : 0) | (last ? 0 : splitAfter);
        std::string part = file.cipher.substr(static_cast<size_t>(offset), static_cast<size_t>(size));
        // A part before the last keeps the CRC-32 of its own packed bytes; the last one the file's.
        uint32_t crc = last ? file.crc : rarwriter::crc32(0, part.data(), part.size());
        std::string body
            = file.plain->beforeCrc + (file.plain->hasCrc ? rawrar::littleEndian(crc, 4) : "") + file.plain->afterCrc;
        addBlock(rawrar::rar5Block(typeFile, flags, body, part.size(), file.extra));
        // The data goes in after the header block and outside addBlock, so header encryption never
        // covers it.
        volumes.back() += part;
    }

    void endVolume(bool more) { addBlock(rawrar::rar5End(more)); }

    std::vector<std::string> volumes;

private:
    void addBlock(const std::string& block)
    {
        // The header key is the same for all volumes, so the seed runs on from one to the next
        // instead of starting again at 0x10.
        volumes.back() += options_.encryptedHeaders ? headerKeys_.encrypted(block, nextIvSeed_++) : block;
    }

    const Options& options_;
    bool solidFlag_;
    encrar::Rar5Encryption headerKeys_;
    uint8_t nextIvSeed_ = 0x10;
};

std::vector<EncryptedFile> encryptedFiles(const PlainArchive& archive, const Options& options)
{
    std::vector<std::unique_ptr<encrar::Rar5Encryption>> salts;
    std::vector<EncryptedFile> files;
    uint64_t start = 0;
    for (size_t index = 0; index < archive.files.size(); ++index) {
        const PlainFile& plain = archive.files[index];
        checkRecords(plain.extra, options.keyedChecksums);
        // With a salt per file the third file (index 2) gets 0x30 + 0x22 = 0x52; otherwise one key
        // object, made for the first file, serves them all.
        auto saltSeed = static_cast<uint8_t>(options.saltPerFile ? 0x30 + 0x11 * index : 0x30);
        if (salts.empty() || options.saltPerFile)
            salts.push_back(std::make_unique<encrar::Rar5Encryption>(options.password, options.log2Count, saltSeed));
        const encrar::Rar5Encryption& keys = *salts.back();
        // Differs from file to file even under a shared key: index 2 gives 0xA6. As 3 is odd, the
        // byte repeats only after 256 files.
        const encrar::Iv iv = encrar::filled<16>(static_cast<uint8_t>(0xA0 + 3 * index));
        EncryptedFile file;
        file.plain = &plain;
        file.extra = options.encryptData ? plain.extra + fileRecord(keys, saltSeed, iv, options) : plain.extra;
        file.crc = options.encryptData && options.keyedChecksums ? unrar::crypto::keyedCrc32(keys.keys(), plain.crc)
                                                                 : plain.crc;
        file.cipher = options.encryptData ? encrar::aes256Cbc(keys.keys().aesKey, iv, plain.data) : plain.data;
        file.start = start;
        // Counts encrypted bytes, padding included, because the volumes are cut in those and not
        // in the plain data.
        start += file.cipher.size();
        files.push_back(std::move(file));
    }
    return files;
}

} // namespace

std::vector<std::string> reencrypted(const std::string& plainArchive, const Options& options)
{
    const PlainArchive archive = parse(plainArchive);
    const std::vector<EncryptedFile> files = encryptedFiles(archive, options);
    uint64_t total = files.empty() ? 0 : files.back().start + files.back().cipher.size();
    VolumeWriter writer(options, archive.solid);
    for (size_t volume = 0; volume < options.volumes; ++volume) {
        // The volume holds this share of all files' data; a file without data goes where it starts.
        uint64_t from = total * volume / options.volumes;
        // Multiplying before dividing leaves no gaps: 100 bytes over 3 volumes give 0 to 33, 33 to
        // 66 and 66 to 100. A file at 20 to 60 then puts 13 bytes in the first and 27 in the
        // second.
        uint64_t to = total * (volume + 1) / options.volumes;
        bool lastVolume = volume + 1 == options.volumes;
        writer.startVolume(volume);
        for (const EncryptedFile& file : files) {
            uint64_t begin = std::max(from, file.start);
            uint64_t end = std::min(to, file.start + file.cipher.size());
            // Places a file without data exactly once: one starting on a cut goes to the later
            // volume, and one starting at the very end, which is below no volume's limit, goes to
            // the last.
            bool empty = file.cipher.empty() && file.start >= from && (file.start < to || lastVolume);
            if (begin < end || empty)
                writer.addPart(file, begin - file.start, end > begin ? end - begin : 0);
        }
        writer.endVolume(!lastVolume);
    }
    return writer.volumes;
}

} // namespace reencrypt
