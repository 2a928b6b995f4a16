/*
 * Decrypts the headers and the archive comment of archives whose headers are encrypted, then hands
 * the plain bytes to the RAR 4 or RAR 5 block parser. A header is decrypted in two passes: its
 * first AES block gives the size, then the whole of it is read, decrypted again from the start and
 * checked against its CRC. For RAR 5, useRecord must have run before readBlock, since it supplies
 * the header keys; RAR 3 keys come from the salt before each header. Both paths and the comment
 * share small caches of derived keys and one flag that decides whether a bad header is blamed on
 * the password or the data.
 */
#include "unrar/headers/EncryptedHeaders.h"

#include "unrar/Crc32.h"
#include "unrar/LayerFailure.h"
#include "unrar/crypto/AesCbc.h"
#include "unrar/crypto/Wipe.h"
#include "unrar/headers/Rar4Blocks.h"
#include "unrar/headers/Rar5Blocks.h"
#include "unrar/unrar.h"

#include <algorithm>

namespace unrar {
namespace {

// RAR 3.x/4.x salt every header anew, mostly with one salt, and the comment may bring another.
constexpr size_t keysKept = 4;
// As long as the session lets a comment be.
constexpr uint64_t longestComment = 256 * 1024;

size_t leadSize(ArchiveFormat format)
{
    return format == ArchiveFormat::Rar5 ? crypto::rar5IvSize : crypto::rar3SaltSize;
}

// Rounds up to whole AES blocks: 45 gives (45 + 15) / 16 * 16 = 48, while 32 stays 32.
uint64_t paddedSize(uint64_t size)
{
    return (size + crypto::aesBlockSize - 1) / crypto::aesBlockSize * crypto::aesBlockSize;
}

// Gets only the first decrypted block; readBlock takes a result of 0 as an impossible size.
size_t headerSizeFrom(ArchiveFormat format, std::span<const unsigned char> start)
{
    return format == ArchiveFormat::Rar5 ? rar5::headerSizeFrom(start) : rar4::headerSizeFrom(start);
}

bool crcMatches(ArchiveFormat format, std::span<const unsigned char> header)
{
    return format == ArchiveFormat::Rar5 ? rar5::crcMatches(header) : rar4::crcMatches(header);
}

void parseBlock(ArchiveFormat format, std::span<const unsigned char> header, const std::string& where, Block& block)
{
    if (format == ArchiveFormat::Rar5)
        rar5::parseBlock(header, where, block);
    else
        rar4::parseBlock(header, where, block);
}

// The key size is a template parameter because RAR 5 uses 32-byte keys and RAR 3 16-byte ones. The
// cipher text must be whole blocks, and the result is just as long, padding included, so callers
// trim it themselves.
template <size_t KeySize>
std::vector<unsigned char> decryptWith(std::span<const uint8_t, KeySize> key,
    std::span<const uint8_t, crypto::aesBlockSize> iv, std::span<const uint8_t> cipher)
{
    std::vector<unsigned char> plain(cipher.size());
    crypto::AesCbcDecryptor<KeySize> decryptor(key, iv);
    decryptor.decrypt(cipher, plain);
    return plain;
}

// Fewer bytes than asked for only where the volume ends.
std::vector<uint8_t> readAt(const InputFile& volume, uint64_t offset, size_t size)
{
    std::vector<uint8_t> bytes(size);
    // Shrinks the buffer to what was really read, so callers detect a cut volume by comparing
    // sizes.
    bytes.resize(volume.readAt(offset, bytes.data(), size));
    return bytes;
}

// Makes room before an insertion: with four entries kept, a fifth drops the one added first,
// however recently it was used.
template <typename Derived> void forgetOldest(std::deque<Derived>& kept)
{
    if (kept.size() < keysKept)
        return;
    // Must come before the pop, which releases the memory without clearing the key in it.
    crypto::wipe(&kept.front(), sizeof kept.front());
    kept.pop_front();
}

} // namespace

EncryptedHeaders::EncryptedHeaders(ArchiveFormat archiveFormat, const std::string& text)
    : format_(archiveFormat), password_(text)
{
}

EncryptedHeaders::~EncryptedHeaders()
{
    crypto::wipe(password_);
    for (Rar3Derived& derived : rar3Keys_)
        crypto::wipe(&derived, sizeof derived);
    for (Rar5Derived& derived : rar5Keys_)
        crypto::wipe(&derived, sizeof derived);
    if (headerKeys_)
        crypto::wipe(&*headerKeys_, sizeof *headerKeys_);
}

// The reference points into the deque. Adding at the back and dropping at the front leave other
// elements in place, so it holds until this very entry is dropped.
const crypto::Rar3Key& EncryptedHeaders::rar3KeyFor(std::span<const uint8_t, crypto::rar3SaltSize> salt)
{
    for (const Rar3Derived& derived : rar3Keys_)
        if (std::equal(salt.begin(), salt.end(), derived.salt.begin()))
            return derived.key;
    forgetOldest(rar3Keys_);
    Rar3Derived& added = rar3Keys_.emplace_back();
    std::copy(salt.begin(), salt.end(), added.salt.begin());
    added.key = crypto::deriveRar3Key(password_, salt);
    return added.key;
}

const crypto::Rar5Keys& EncryptedHeaders::rar5KeysFor(
    std::span<const uint8_t, crypto::rar5SaltSize> salt, unsigned log2Count, const std::string& where)
{
    // The count must match as well as the salt, since the same salt with another count gives other
    // keys.
    for (const Rar5Derived& derived : rar5Keys_)
        if (derived.log2Count == log2Count && std::equal(salt.begin(), salt.end(), derived.salt.begin()))
            return derived.keys;
    // Derived before anything is evicted, so a refused count leaves the cache as it was.
    std::optional<crypto::Rar5Keys> keys = crypto::deriveRar5Keys(password_, salt, log2Count);
    if (!keys)
        fail(ERAR_BAD_DATA, where, "deriving the key of the headers: the archive asks for too many iterations");
    forgetOldest(rar5Keys_);
    Rar5Derived& added = rar5Keys_.emplace_back();
    std::copy(salt.begin(), salt.end(), added.salt.begin());
    added.log2Count = log2Count;
    added.keys = *keys;
    // The cache now holds its own copy; the local one would otherwise stay behind in memory.
    crypto::wipe(&*keys, sizeof *keys);
    return added.keys;
}

void EncryptedHeaders::checkPassword(
    const crypto::Rar5Keys& keys, std::span<const uint8_t> check, const std::string& where)
{
    switch (crypto::checkRar5Password(keys, check)) {
    case crypto::PasswordCheck::Matches: passwordConfirmed_ = true; return;
    case crypto::PasswordCheck::WrongPassword: fail(ERAR_BAD_PASSWORD, where, "checking the password: it is wrong");
    case crypto::PasswordCheck::Unusable:
        fail(ERAR_BAD_DATA, where, "checking the password: the check value is damaged");
    }
}

void EncryptedHeaders::useRecord(const HeaderEncryptionRecord& record, const std::string& where)
{
    if (record.version != 0)
        fail(ERAR_UNKNOWN_FORMAT, where, "reading the archive encryption header: a cipher other than AES-256");
    const crypto::Rar5Keys& keys = rar5KeysFor(record.salt, record.log2Count, where);
    // Without a check value the password stays unconfirmed, and the CRC of the first header has to
    // decide.
    if (!record.check.empty())
        checkPassword(keys, record.check, where);
    // A copy, not a reference: comment keys may later push this entry out of the cache while
    // headers still need it.
    headerKeys_ = keys;
}

void EncryptedHeaders::failHeader(const InputFile& volume, const std::string& step) const
{
    if (passwordConfirmed_)
        fail(ERAR_BAD_DATA, volume.path(), "reading an encrypted header: " + step);
    fail(ERAR_BAD_PASSWORD, volume.path(),
        "reading an encrypted header: " + step + " (wrong password or damaged archive)");
}

// `lead` is what stands before the encrypted header: RAR 5's IV, RAR 3's salt.
std::vector<unsigned char> EncryptedHeaders::decryptHeader(
    std::span<const uint8_t> lead, std::span<const uint8_t> cipher)
{
    if (format_ == ArchiveFormat::Rar5)
        return decryptWith<32>(headerKeys_->aesKey, lead.first<crypto::rar5IvSize>(), cipher);
    const crypto::Rar3Key& key = rar3KeyFor(lead.first<crypto::rar3SaltSize>());
    return decryptWith<16>(key.key, key.iv, cipher);
}

bool EncryptedHeaders::readBlock(const InputFile& volume, uint64_t offset, Block& block)
{
    block = Block{};
    if (offset >= volume.size())
        return false;
    // decryptHeader dereferences the keys unchecked, so this test has to come first.
    if (format_ == ArchiveFormat::Rar5 && !headerKeys_)
        fail(ERAR_BAD_DATA, volume.path(), "reading an encrypted header: no encryption header came before it");
    const size_t lead = leadSize(format_);
    const uint64_t room = volume.size() - offset;
    // The first block of the header holds its size; without it nothing can be decrypted.
    std::vector<uint8_t> start = readAt(volume, offset, lead + crypto::aesBlockSize);
    if (start.size() < lead + crypto::aesBlockSize)
        fail(ERAR_BAD_DATA, volume.path(), "reading an encrypted header: the archive ends inside its first block");
    std::span<const uint8_t> leadBytes(start.data(), lead);
    // CBC needs only the IV to decrypt the first block, so it can be read without the rest.
    size_t size = headerSizeFrom(format_, decryptHeader(leadBytes, std::span<const uint8_t>(start).subspan(lead)));
    if (size == 0)
        failHeader(volume, "impossible header size");
    const uint64_t padded = paddedSize(size);
    // The subtraction cannot wrap: the read above proved that the lead and one more block fit.
    if (padded > room - lead)
        failHeader(volume, "its size reaches past the end of the volume");

    std::vector<uint8_t> stored = readAt(volume, offset, lead + static_cast<size_t>(padded));
    if (stored.size() != lead + padded)
        failHeader(volume, "the archive ends inside it");
    std::vector<unsigned char> plain = decryptHeader(leadBytes, std::span<const uint8_t>(stored).subspan(lead));
    // Drops the padding, which neither the CRC nor the parser may see.
    plain.resize(size);
    // Every kind of block must match its CRC here, even the old RAR 4 kinds that plain archives
    // leave unchecked: a wrong key has no other tell.
    if (!crcMatches(format_, plain))
        failHeader(volume, "header CRC mismatch");
    // From here on the flag stays set, and later damage is reported as ERAR_BAD_DATA.
    passwordConfirmed_ = true;
    parseBlock(format_, plain, volume.path(), block);
    // Set after parsing so that it counts the volume's bytes, not the plain header's: 45 bytes
    // take 16 + 48 = 64 in RAR 5, 8 + 48 = 56 in RAR 3.
    block.headerSize = lead + padded;
    return true;
}

std::vector<unsigned char> EncryptedHeaders::decryptData(
    const ArchiveEntry& service, std::span<const uint8_t> cipher, const std::string& where)
{
    // A RAR 5 comment has its own salt, count and IV, so the header keys are not used here.
    if (format_ == ArchiveFormat::Rar5) {
        if (!service.encryption)
            fail(ERAR_BAD_DATA, where, "decrypting the archive comment: its encryption record is missing or unknown");
        const FileEncryption& record = *service.encryption;
        const crypto::Rar5Keys& keys = rar5KeysFor(record.salt, record.log2Count, where);
        if (!record.check.empty())
            checkPassword(keys, record.check, where);
        return decryptWith<32>(keys.aesKey, record.iv, cipher);
    }
    if (!service.rar3Salt)
        fail(ERAR_BAD_DATA, where, "decrypting the archive comment: it is encrypted without a salt");
    const crypto::Rar3Key& key = rar3KeyFor(*service.rar3Salt);
    return decryptWith<16>(key.key, key.iv, cipher);
}

void EncryptedHeaders::decryptComment(const InputFile& volume, const ArchiveEntry& service, PackedComment& comment)
{
    if (!service.encrypted || service.parts.empty())
        return;
    const std::string& where = volume.path();
    const DataPart& part = service.parts.front();
    // Tested before the read, which allocates a buffer of this size.
    if (part.size > longestComment)
        fail(ERAR_BAD_DATA, where, "reading the archive comment: implausibly long");
    if (part.size % crypto::aesBlockSize != 0)
        fail(ERAR_BAD_DATA, where, "decrypting the archive comment: its data is not made of whole blocks");
    std::vector<uint8_t> cipher = readAt(volume, part.offset, static_cast<size_t>(part.size));
    if (cipher.size() != part.size)
        fail(ERAR_BAD_DATA, where, "reading the archive comment: the archive ends inside it");
    std::vector<unsigned char> plain = decryptData(service, cipher, where);
    comment.packed.assign(plain.begin(), plain.end());
    comment.packedSize = plain.size();
    if (comment.method != 0x30)
        return; // the session unpacks it and checks its CRC
    // Longer is normal because of padding, but shorter would make the CRC and the text below run
    // past the buffer.
    if (comment.unpackedSize > plain.size())
        fail(ERAR_BAD_DATA, where, "decrypting the archive comment: it is shorter than its header says");
    uint32_t crc = crc32Of(0, plain.data(), comment.unpackedSize);
    // The stored value is keyed in this case, so the computed one is converted before comparing.
    // The keys normally come from the cache, as decryptData has just used them.
    if (service.encryption && service.encryption->keyedChecksums)
        crc = crypto::keyedCrc32(rar5KeysFor(service.encryption->salt, service.encryption->log2Count, where), crc);
    if (service.hasDataCrc && crc != service.dataCrc)
        fail(ERAR_BAD_DATA, where, "decrypting the archive comment: CRC mismatch (wrong password or damaged data)");
    // The archiver counts the padding into the size of an encrypted comment and ends the text
    // with a NUL: the text is what comes before it.
    std::string text(plain.begin(), plain.begin() + comment.unpackedSize);
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    comment.packed = text;
    comment.packedSize = text.size();
    comment.unpackedSize = static_cast<uint32_t>(text.size());
    // The stored CRC covered the bytes from the NUL on too, and may be keyed, so it no longer fits
    // the shortened text.
    comment.crc = crc32Of(0, text.data(), text.size());
    comment.crcIsShort = false;
}

} // namespace unrar
