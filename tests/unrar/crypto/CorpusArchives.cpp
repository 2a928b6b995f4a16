/*
 * Walks the headers of a RAR archive held in memory and collects their fields for the tests. A
 * bounds-checked reader takes the fields apart; each walk reads a header, decrypts it first where
 * headers are encrypted, parses it, and jumps over its data to the next. A walk ends at the end
 * header, at the end of the archive or at the first header whose CRC is wrong, which is kept as
 * the last one. For compressed RAR 4 files, a small archive is built around the decrypted data and
 * given to libunarr to unpack.
 */
#include "tests/unrar/crypto/CorpusArchives.h"

#include "tests/support/Corpus.h"
#include "unrar/crypto/AesCbc.h"
#include "unrar/crypto/Rar3Key.h"

#include <unarr.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace cryptotest {
namespace {

using namespace unrar::crypto;

// Reads little-endian fields and RAR 5 variable-length integers; reading past the end throws, which
// fails the test that walked there.
class Reader {
public:
    // Only a view is kept, so the data must outlive the reader. Offsets count from the start of
    // `data`, also when reading starts further in.
    Reader(std::span<const uint8_t> data, size_t offset = 0) : bytes_(data), position_(offset) { }

    size_t offset() const { return position_; }
    // Not checked here: a position past the end makes the next read throw.
    void seek(size_t to) { position_ = to; }
    uint64_t little(size_t width)
    {
        // Checked before anything is read, so a failed read leaves the position where it was.
        need(width);
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i)
            value |= uint64_t(bytes_[position_ + i]) << (8 * i);
        position_ += width;
        return value;
    }
    // Seven bits per byte, lowest group first, with the top bit set on every byte but the last.
    // The bytes AC 02 give 0x2C + (2 << 7) = 300. Shifts run from 0 to 63, so ten bytes without an
    // end throw.
    uint64_t vint()
    {
        uint64_t value = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            uint8_t part = static_cast<uint8_t>(little(1));
            value |= uint64_t(part & 0x7F) << shift;
            if ((part & 0x80) == 0)
                return value;
        }
        throw std::runtime_error("variable-length integer too long");
    }
    template <size_t N> std::array<uint8_t, N> array()
    {
        need(N);
        std::array<uint8_t, N> out;
        std::copy_n(bytes_.begin() + position_, N, out.begin());
        position_ += N;
        return out;
    }
    Bytes take(size_t size)
    {
        need(size);
        Bytes out(bytes_.begin() + position_, bytes_.begin() + position_ + size);
        position_ += size;
        return out;
    }

private:
    void need(size_t size) const
    {
        // Written as a subtraction because `position_ + size` could wrap round for a huge size
        // read from a header. The first test keeps the subtraction itself from going below zero.
        if (size > bytes_.size() || position_ > bytes_.size() - size)
            throw std::runtime_error("header field past the end of the data");
    }

    std::span<const uint8_t> bytes_;
    size_t position_;
};

size_t roundUpToBlock(size_t size)
{
    // 0 stays 0, 16 stays 16 and 17 becomes 32.
    return (size + 15) / 16 * 16;
}

// The header whose first block is `first` and whose size that block gives, decrypted on from
// `offset`. A wrong key gives a size at random: the header is then cut where the archive ends, and
// its CRC will not match.
template <typename Decryptor>
Bytes decryptRest(Decryptor& decryptor, const Bytes& archive, size_t offset, Bytes first, size_t size)
{
    // `offset` may lie past the end when the archive stops right after the first block; the plain
    // subtraction would then wrap round.
    size_t available = offset < archive.size() ? archive.size() - offset : 0;
    // The first block is already decrypted, hence the 16 taken off. A size of 40 takes 48 bytes in
    // blocks, so 32 are left to read. Raising size 0 to 1 keeps the result from going below zero.
    size_t restSize = std::min(roundUpToBlock(std::max<size_t>(size, 1)) - 16, available);
    Bytes rest(archive.begin() + offset, archive.begin() + offset + restSize);
    // This must be the decryptor that did the first block, as its chain holds that block's
    // ciphertext.
    decryptor.decrypt(rest);
    Bytes header = std::move(first);
    header.insert(header.end(), rest.begin(), rest.end());
    // Cuts off the padding after the header. Where the archive ended early the header stays
    // shorter than `size`; it is never filled up.
    header.resize(std::min(header.size(), size));
    return header;
}

// --- RAR 5 ---

Rar5Encryption parseRar5Encryption(Reader& in, bool fileRecord)
{
    Rar5Encryption record;
    record.version = in.vint();
    record.flags = in.vint();
    record.log2Count = static_cast<unsigned>(in.little(1));
    record.salt = in.array<16>();
    // Only a file's record has an IV here. The archive's encryption header has none, since each
    // encrypted header brings its own in front of it.
    if (fileRecord)
        record.iv = in.array<16>();
    if ((record.flags & 0x01) != 0)
        record.check = in.take(12);
    return record;
}

// `header` runs from the CRC to the end of the header (without an encrypted header's padding).
Rar5Header parseRar5Header(std::span<const uint8_t> header)
{
    Rar5Header parsed;
    Reader in(header);
    parsed.storedCrc = static_cast<uint32_t>(in.little(4));
    // The CRC covers everything after its own four bytes, the size field included.
    parsed.computedCrc = crc32Of(header.subspan(4));
    // On a mismatch the other fields keep their defaults. Type 0 is none of the types the walk or
    // the tests look for, so such a header is not taken for a file.
    if (parsed.storedCrc != parsed.computedCrc)
        return parsed;
    in.vint(); // header size
    parsed.type = in.vint();
    uint64_t flags = in.vint();
    uint64_t extraSize = (flags & 0x01) != 0 ? in.vint() : 0;
    parsed.dataSize = (flags & 0x02) != 0 ? in.vint() : 0;
    // The extra area is the last part of the header, so its start is counted back from the end.
    // Without one this is the header's end, and the loop over the records does not run.
    size_t extraStart = header.size() - extraSize;
    if (parsed.type == rar5TypeEncryption) {
        parsed.encryption = parseRar5Encryption(in, false);
    } else if (parsed.type == rar5TypeFile) {
        uint64_t fileFlags = in.vint();
        parsed.unpackedSize = in.vint();
        in.vint(); // attributes
        if ((fileFlags & 0x02) != 0)
            in.little(4); // modification time
        parsed.hasCrc = (fileFlags & 0x04) != 0;
        if (parsed.hasCrc)
            parsed.dataCrc = static_cast<uint32_t>(in.little(4));
        parsed.compression = in.vint();
        in.vint(); // host system
        Bytes name = in.take(in.vint());
        parsed.name.assign(name.begin(), name.end());
        // Jumps over anything between the name and the extra area.
        in.seek(extraStart);
        while (in.offset() < header.size()) {
            uint64_t size = in.vint();
            // A record's size counts from just after the size field, so the end has to be worked
            // out before the type is read.
            size_t end = in.offset() + size;
            uint64_t type = in.vint();
            if (type == 1) {
                parsed.encryption = parseRar5Encryption(in, true);
            } else if (type == 2 && in.vint() == 0) {
                parsed.blake2sp = in.array<32>();
            }
            // Goes to the record's end whatever was read of it, which passes over records of other
            // types and fields not taken here.
            in.seek(end);
        }
    }
    return parsed;
}

} // namespace

std::optional<uint32_t> manifestCrc(const std::string& archive, const std::string& entry)
{
    // A row without a CRC is passed over, so an entry listed only that way gives nothing, just
    // like one that is not listed.
    for (const ManifestRow& row : manifestRowsOf(archive))
        if (row.name == entry && row.crc)
            return row.crc;
    return std::nullopt;
}

std::vector<std::string> corpusArchives(Format format)
{
    // The length is given because the signature contains a zero byte, at which a string made from
    // the bare literal would end. The same goes for the RAR 5 one.
    static const std::string rar4 = std::string("Rar!\x1A\x07\x00", 7);
    static const std::string rar5 = std::string("Rar!\x1A\x07\x01\x00", 8);
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(corpusFolder())) {
        if (item.path().extension() != ".rar")
            continue;
        std::ifstream file(item.path(), std::ios::binary);
        std::string start(8, '\0');
        file.read(start.data(), 8);
        // The signatures part at the seventh byte, 0x00 against 0x01, so no file can match both.
        Format found = start.starts_with(rar5) ? Format::Rar5 : start.starts_with(rar4) ? Format::Rar4 : Format::Other;
        if (found == format)
            names.push_back(item.path().filename().string());
    }
    // The directory is listed in no particular order; sorting makes the runs repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

Rar5Walk walkRar5(const Bytes& archive, std::string_view password)
{
    Rar5Walk walk;
    // The RAR 5 signature is 8 bytes long, and the first header follows it.
    size_t offset = 8;
    while (offset < archive.size() && !walk.reachedEnd) {
        Bytes header;
        size_t next;
        if (!walk.headerKeys) {
            Reader in(archive, offset + 4);
            uint64_t size = in.vint();
            // The size field counts from just after itself, so the CRC and the field are added.
            // For a header at 8 with a one-byte size of 10, the reader stands at 13, and the
            // header is 13 - 8 + 10 = 15 bytes.
            header = Reader(archive, offset).take(in.offset() - offset + size);
            next = offset + header.size();
        } else {
            // A 16-byte IV, then the header in whole AES blocks; its first block tells its size.
            Reader in(archive, offset);
            auto iv = in.array<16>();
            // A new decryptor for each header, because each has its own IV; the key stays the same
            // for the whole archive.
            Aes256CbcDecryptor decryptor(walk.headerKeys->aesKey, iv);
            Bytes first = in.take(16);
            decryptor.decrypt(first);
            // Decrypted with a wrong key, the size field is noise: a size that cannot be read or lies
            // past the archive's end is cut there, and the CRC then fails.
            size_t size = archive.size();
            try {
                Reader sizeField(first, 4);
                uint64_t bodySize = sizeField.vint();
                // The reader began at byte 4 of the block, so its offset already counts the CRC
                // and the size field. The minimum keeps a noise size from reaching past the
                // archive.
                size = static_cast<size_t>(std::min<uint64_t>(sizeField.offset() + bodySize, archive.size()));
            } catch (const std::runtime_error&) {
            }
            // The rest begins 32 bytes in, after the IV and the first block.
            header = decryptRest(decryptor, archive, offset + 32, std::move(first), size);
            // The stored header takes up its IV and whole blocks, padding included, though
            // `header` itself has been cut to its size.
            next = offset + 16 + roundUpToBlock(size);
        }
        Rar5Header parsed = parseRar5Header(header);
        parsed.dataOffset = next;
        // Added before the CRC is looked at, so that a caller sees the header on which the walk
        // stopped.
        walk.headers.push_back(parsed);
        if (parsed.storedCrc != parsed.computedCrc)
            break;
        if (parsed.type == rar5TypeEncryption) {
            walk.headerEncryption = parsed.encryption;
            // From the next header on, these keys send the loop into the encrypted branch. If the
            // derivation refuses the iteration count there are no keys and the walk ends here.
            walk.headerKeys = deriveRar5Keys(password, parsed.encryption->salt, parsed.encryption->log2Count);
            if (!walk.headerKeys)
                break;
        }
        walk.reachedEnd = parsed.type == rar5TypeEnd;
        offset = next + parsed.dataSize;
    }
    return walk;
}

// --- RAR 3.x/4.x ---

namespace {

// The CRC covers the whole header, but for the file comment that RAR 2.x could keep inside a file
// header: that one is left out.
Rar4Header parseRar4Header(Bytes header)
{
    Rar4Header parsed;
    Reader in(header);
    parsed.storedCrc = static_cast<uint16_t>(in.little(2));
    // The whole header is checked unless the file-comment flag below moves this end forward.
    size_t checkedEnd = header.size();
    try {
        parsed.type = static_cast<uint8_t>(in.little(1));
        parsed.flags = static_cast<uint16_t>(in.little(2));
        in.little(2); // header size
        if (parsed.type == rar4TypeFile || parsed.type == 0x7A) {
            parsed.dataSize = in.little(4);
            parsed.unpackedSize = static_cast<uint32_t>(in.little(4));
            in.little(1); // host system
            parsed.dataCrc = static_cast<uint32_t>(in.little(4));
            in.little(4); // time
            parsed.version = static_cast<uint8_t>(in.little(1));
            parsed.method = static_cast<uint8_t>(in.little(1));
            size_t nameSize = in.little(2);
            in.little(4); // attributes
            if ((parsed.flags & 0x0100) != 0) {
                // Large files keep the upper 32 bits of both sizes here. The packed size is put
                // together; the upper half of the unpacked size is read only to get past it.
                parsed.dataSize |= in.little(4) << 32;
                in.little(4);
            }
            Bytes name = in.take(nameSize);
            parsed.name.assign(name.begin(), name.end());
            // The name is the last thing the CRC covers in such a header, so the end is noted
            // before the salt is read.
            if (parsed.type == rar4TypeFile && (parsed.flags & 0x0008) != 0)
                checkedEnd = in.offset();
            if ((parsed.flags & rar4FileSalt) != 0)
                parsed.salt = in.array<8>();
        } else if ((parsed.flags & 0x8000) != 0) {
            // Other blocks give the size of the data behind them only when this flag is set;
            // without it the next header follows directly.
            parsed.dataSize = in.little(4);
        }
    } catch (const std::runtime_error&) {
        // A header decrypted with a wrong key: its CRC tells.
    }
    // RAR 4 keeps just the low 16 bits of the CRC-32, taken from after the two CRC bytes.
    parsed.computedCrc
        = static_cast<uint16_t>(crc32Of(std::span<const uint8_t>(header).subspan(2, checkedEnd - 2)) & 0xFFFF);
    // Moved last, because the reader and the CRC above look into `header` itself.
    parsed.bytes = std::move(header);
    return parsed;
}

} // namespace

Rar4Walk walkRar4(const Bytes& archive, std::string_view password)
{
    Rar4Walk walk;
    // The 7-byte signature is followed by the main header. Just its flags and size are read, as
    // the flags decide how all later headers are read; it does not go into `headers`, and its CRC
    // is not compared.
    size_t offset = 7;
    {
        Reader in(archive, offset + 2);
        in.little(1);
        walk.mainFlags = static_cast<uint16_t>(in.little(2));
        offset += in.little(2);
    }
    std::optional<std::array<uint8_t, 8>> lastSalt;
    std::optional<Rar3Key> key;
    while (offset < archive.size() && !walk.reachedEnd) {
        Bytes header;
        size_t next;
        if ((walk.mainFlags & rar4MainEncryptedHeaders) == 0) {
            // The size stands after the CRC, type and flags, at bytes 5 and 6, and counts the
            // whole header from its first byte.
            size_t size = Reader(archive, offset + 5).little(2);
            header = Reader(archive, offset).take(size);
            next = offset + size;
        } else {
            // An 8-byte salt, then the header in whole AES blocks; its first block tells its size.
            Reader in(archive, offset);
            auto salt = in.array<8>();
            // The key and IV depend only on the password and salt, so the slow derivation is
            // repeated only when the salt changes. `lastSalt` starts empty, so the first header
            // always derives a key before it is used below.
            if (salt != lastSalt) {
                key = deriveRar3Key(password, salt);
                lastSalt = salt;
            }
            Aes128CbcDecryptor decryptor(key->key, key->iv);
            Bytes first = in.take(16);
            decryptor.decrypt(first);
            // 7 bytes are the CRC, type, flags and size that every header has. With a wrong key
            // the size may be smaller, and the parser needs at least the CRC field.
            size_t size = std::max<size_t>(Reader(first, 5).little(2), 7);
            header = decryptRest(decryptor, archive, offset + 8 + 16, std::move(first), size);
            // The 8-byte salt comes on top of the header's whole blocks.
            next = offset + 8 + roundUpToBlock(size);
        }
        Rar4Header parsed = parseRar4Header(std::move(header));
        parsed.dataOffset = next;
        walk.headers.push_back(parsed);
        if (parsed.storedCrc != parsed.computedCrc)
            break;
        walk.reachedEnd = parsed.type == rar4TypeEnd;
        offset = next + parsed.dataSize;
    }
    return walk;
}

namespace {

// Lowest byte first: the value 7 in a width of 2 gives 07 00.
void appendLittle(Bytes& out, uint64_t value, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void appendBlock(Bytes& out, Bytes block)
{
    // The first two bytes of `block` are a place for the CRC and are left out of it; they then
    // take its low 16 bits, as parseRar4Header expects. `block` must be at least two bytes long.
    uint32_t crc = crc32Of(std::span<const uint8_t>(block).subspan(2));
    block[0] = static_cast<uint8_t>(crc);
    block[1] = static_cast<uint8_t>(crc >> 8);
    out.insert(out.end(), block.begin(), block.end());
}

} // namespace

std::optional<Bytes> unpackRar4File(const Rar4Header& file, std::span<const uint8_t> plainData)
{
    Bytes archive = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    // A main header without flags: two bytes for the CRC, the type, the flags, the size 13, and
    // six zero bytes that bring it to that size.
    appendBlock(archive, {0, 0, rar4TypeMain, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0});
    // The fixed fields and the name of the original header; of its flags only the long-block bit
    // and the dictionary size are kept.
    Bytes header(file.bytes.begin(), file.bytes.begin() + 32 + file.name.size());
    // Of the low bits only 0x00E0 stays, so the encrypted (0x0004), comment (0x0008) and salt
    // (0x0400) flags go along with the bytes that are not copied.
    uint16_t flags = (file.flags & 0x80E0) | 0x8000;
    header[3] = static_cast<uint8_t>(flags);
    header[4] = static_cast<uint8_t>(flags >> 8);
    header[5] = static_cast<uint8_t>(header.size());
    header[6] = static_cast<uint8_t>(header.size() >> 8);
    // The packed size becomes that of the decrypted data, which may still have its padding. The
    // unpacked size, the data's CRC, the version and the method stay as copied, and libunarr works
    // from them.
    header[7] = static_cast<uint8_t>(plainData.size());
    header[8] = static_cast<uint8_t>(plainData.size() >> 8);
    header[9] = static_cast<uint8_t>(plainData.size() >> 16);
    header[10] = static_cast<uint8_t>(plainData.size() >> 24);
    appendBlock(archive, header);
    archive.insert(archive.end(), plainData.begin(), plainData.end());
    // The flags are stored low byte first, so 00 40 is 0x4000. The size 7, appended next, is the
    // whole block.
    Bytes end = {0, 0, rar4TypeEnd, 0x00, 0x40};
    appendLittle(end, 7, 2);
    appendBlock(archive, end);

    ar_stream* stream = ar_open_memory(archive.data(), archive.size());
    ar_archive* reader = stream != nullptr ? ar_open_rar_archive(stream) : nullptr;
    std::optional<Bytes> unpacked;
    if (reader != nullptr && ar_parse_entry(reader)) {
        Bytes data(ar_entry_get_size(reader));
        // An empty entry counts as unpacked without calling libunarr; the CRC is not compared for
        // it.
        if (data.empty() || ar_entry_uncompress(reader, data.data(), data.size()))
            unpacked = std::move(data);
    }
    // The archive reader works on the stream, so it is closed first.
    if (reader != nullptr)
        ar_close_archive(reader);
    if (stream != nullptr)
        ar_close(stream);
    return unpacked;
}

} // namespace cryptotest
