// An encrypted, compressed RAR 5 file goes to libarchive, which cannot decrypt, as the one file of
// an archive of its own: a plain header written here, then the file's data decrypted as libarchive
// reads it, then an end block. Nothing is written to disk, and the stream keeps no more than one
// piece of the data at a time. The checksums are left out of the header written here: those of an
// encrypted file may be keyed, and the caller checks them.
#include "unrar/engines/EncryptedRar5.h"
#include "unrar/engines/Decryption.h"

#include "unrar/Crc32.h"
#include "unrar/input/InputFile.h"
#include "unrar/LayerFailure.h"
#include "unrar/unrar.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <vector>

namespace unrar {
namespace {

constexpr size_t pieceSize = 1024 * 1024; // a whole number of AES blocks

std::string vint(uint64_t value)
{
    std::string out;
    do {
        auto byte = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
        out += static_cast<char>(byte | (value != 0 ? 0x80 : 0));
    } while (value != 0);
    return out;
}

std::string block(const std::string& fields)
{
    std::string sized = vint(fields.size()) + fields;
    uint32_t crc = crc32Of(0, sized.data(), sized.size());
    std::string out;
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((crc >> shift) & 0xFF);
    return out + sized;
}

// Signature, main header and the file's header, as they stand before its data.
std::string plainHead(const ArchiveEntry& entry, uint64_t dataSize)
{
    constexpr uint64_t typeMain = 1, typeFile = 2, hasData = 0x02, unixTime = 0x02, sizeUnknown = 0x08;
    uint64_t fileFlags = (entry.hasModified ? unixTime : 0) | (entry.unpackedSizeKnown ? 0 : sizeUnknown);
    std::string fields = vint(fileFlags) + vint(entry.unpackedSize) + vint(entry.attributes);
    if (entry.hasModified) {
        auto seconds = static_cast<uint32_t>(entry.modified);
        for (int shift = 0; shift < 32; shift += 8)
            fields += static_cast<char>((seconds >> shift) & 0xFF);
    }
    fields += vint(entry.rar5Compression) + vint(entry.hostSystem == HostUnix ? 1 : 0) + vint(1) + "f";
    return std::string("Rar!\x1A\x07\x01\x00", 8) + block(vint(typeMain) + vint(0) + vint(0))
        + block(vint(typeFile) + vint(hasData) + vint(dataSize) + fields);
}

struct PlainStream {
    PlainStream(const InputFile& volume, const ArchiveEntry& entry, const crypto::Rar5Keys& keys)
        : head(plainHead(entry, entry.parts.front().size)), tail(block(vint(5) + vint(0) + vint(0))), file(volume),
          part(entry.parts.front()), decryptor(keys.aesKey, entry.encryption->iv)
    {
    }

    std::string head;
    std::string tail; // the end block
    const InputFile& file;
    DataPart part;
    crypto::Aes256CbcDecryptor decryptor;
    uint64_t done = 0;
    size_t headDone = 0;
    bool tailDone = false;
    std::vector<uint8_t> piece;
};

la_ssize_t readPlain(archive* reader, void* data, const void** out)
{
    auto& stream = *static_cast<PlainStream*>(data);
    if (stream.headDone == 0) {
        stream.headDone = stream.head.size();
        *out = stream.head.data();
        return static_cast<la_ssize_t>(stream.head.size());
    }
    if (stream.done < stream.part.size) {
        size_t wanted = static_cast<size_t>(std::min<uint64_t>(stream.part.size - stream.done, pieceSize));
        stream.piece.resize(wanted);
        try {
            if (stream.file.readAt(stream.part.offset + stream.done, stream.piece.data(), wanted) != wanted) {
                archive_set_error(reader, EIO, "the archive ends inside the file's data");
                return -1;
            }
        } catch (const LayerFailure& failure) {
            archive_set_error(reader, EIO, "%s", failure.what());
            return -1;
        }
        stream.decryptor.decrypt(std::span<uint8_t>(stream.piece.data(), stream.piece.size()));
        stream.done += wanted;
        *out = stream.piece.data();
        return static_cast<la_ssize_t>(wanted);
    }
    if (!stream.tailDone) {
        stream.tailDone = true;
        *out = stream.tail.data();
        return static_cast<la_ssize_t>(stream.tail.size());
    }
    return 0;
}

} // namespace

void unpackEncryptedRar5(
    const InputFile& volume, const ArchiveEntry& entry, const crypto::Rar5Keys& keys, UnpackedData& sink)
{
    const DataPart& part = entry.parts.front();
    if (part.size % crypto::aesBlockSize != 0)
        fail(ERAR_BAD_DATA, entry.name, "decrypting: the data is not a whole number of blocks");
    PlainStream stream(volume, entry, keys);
    archive* reader = archive_read_new();
    archive_read_support_format_rar5(reader);
    archive_read_set_read_callback(reader, readPlain);
    archive_read_set_callback_data(reader, &stream);
    struct Closer {
        archive* reader;
        ~Closer() { archive_read_free(reader); }
    } closer{reader};
    archive_entry* header = nullptr;
    auto failHere = [&](const char* step) {
        const char* message = archive_error_string(reader);
        fail(ERAR_BAD_DATA, entry.name,
            std::string(step)
                + " (wrong password or damaged data): " + (message != nullptr ? message : "libarchive failed"));
    };
    if (archive_read_open1(reader) != ARCHIVE_OK || archive_read_next_header(reader, &header) != ARCHIVE_OK)
        failHere("decoding the decrypted data");
    static const unsigned char zeros[64 * 1024] = {};
    la_int64_t written = 0;
    // The encrypted data is padded to a whole block; libarchive would read the padding as one
    // more compressed block, so the reading stops once the file is whole.
    auto whole = [&] { return entry.unpackedSizeKnown && static_cast<uint64_t>(written) >= entry.unpackedSize; };
    while (!whole()) {
        const void* data = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int result = archive_read_data_block(reader, &data, &size, &offset);
        if (result == ARCHIVE_EOF)
            return;
        if (result < ARCHIVE_WARN)
            failHere("decoding the decrypted data");
        while (written < offset) {
            size_t gap = static_cast<size_t>(std::min<la_int64_t>(offset - written, sizeof zeros));
            sink.accept(zeros, gap);
            written += static_cast<la_int64_t>(gap);
        }
        sink.accept(static_cast<const unsigned char*>(data), size);
        written += static_cast<la_int64_t>(size);
    }
}

} // namespace unrar
