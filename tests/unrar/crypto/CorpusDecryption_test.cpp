// The derivations and ciphers against the corpus's real encrypted archives, which the archiver
// itself made: RAR 5 with encrypted headers and with encrypted files (CRC-32 and BLAKE2sp, plain
// and keyed), RAR 3 with encrypted headers and with AES-encrypted files, and RAR 2.x's cipher.
// Every password is "password" but rar3-aes.rar's, "12345678". Skipped without the corpus.
#include "tests/support/Corpus.h"
#include "tests/support/ReadWholeFile.h"
#include "tests/unrar/crypto/CorpusArchives.h"
#include "unrar/crypto/AesCbc.h"
#include "unrar/crypto/Blake2sp.h"
#include "unrar/crypto/Rar20Cipher.h"
#include "unrar/crypto/Rar3Key.h"
#include "unrar/crypto/Rar5Key.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace unrar::crypto;
using namespace cryptotest;

// Differs from "password" in its last letter alone, so even the smallest change has to be noticed.
const std::string wrongPassword = "passwore";

std::string passwordOf(const std::string& archive)
{
    return archive == "rar3-aes.rar" ? "12345678" : "password";
}

// Derives the keys from the salt and iteration count in the record. A refused count throws, which
// fails the test, instead of handing back empty keys.
Rar5Keys rar5KeysFor(const std::string& password, const Rar5Encryption& record)
{
    std::optional<Rar5Keys> keys = deriveRar5Keys(password, record.salt, record.log2Count);
    if (!keys)
        throw std::runtime_error("iteration count refused");
    return *keys;
}

TEST(CorpusRar5Test, encrypted_headers_open_with_the_password_and_not_with_another)
{
    SKIP_WITHOUT_CORPUS();
    // Archives without encrypted headers are passed over, so the count is what fails the test if
    // none of them had any.
    int archives = 0;
    for (const std::string& name : corpusArchives(Format::Rar5)) {
        Bytes archive = readWholeFile<Bytes>(corpusFolder() / name);
        Rar5Walk walk = walkRar5(archive, passwordOf(name));
        if (!walk.headerEncryption)
            continue;
        SCOPED_TRACE(name);
        ++archives;
        const Rar5Encryption& record = *walk.headerEncryption;
        EXPECT_EQ(record.version, 0u); // AES-256
        ASSERT_EQ(record.check.size(), 12u) << "the corpus's archives keep a check value";
        // Ends the test here if there are no keys, as the next line dereferences them.
        ASSERT_TRUE(walk.headerKeys.has_value());
        EXPECT_EQ(checkRar5Password(*walk.headerKeys, record.check), PasswordCheck::Matches);

        // The first header after the encryption header decrypts to one whose CRC-32 is right, and
        // so do all the others, up to the end of the archive.
        ASSERT_GE(walk.headers.size(), 2u);
        EXPECT_EQ(walk.headers[0].type, rar5TypeEncryption);
        EXPECT_EQ(walk.headers[1].storedCrc, walk.headers[1].computedCrc);
        // Reaching the end header shows that every size and data offset on the way was read right,
        // since one wrong jump would land on bytes whose CRC fails.
        EXPECT_TRUE(walk.reachedEnd);
        for (const Rar5Header& header : walk.headers)
            EXPECT_EQ(header.storedCrc, header.computedCrc);

        EXPECT_EQ(checkRar5Password(rar5KeysFor(wrongPassword, record), record.check), PasswordCheck::WrongPassword);
        // The encryption header itself is not encrypted, so it reads well with any password and is
        // header 0 again. The wrong key first shows at header 1, where the walk stops short of the
        // end.
        Rar5Walk wrong = walkRar5(archive, wrongPassword);
        ASSERT_GE(wrong.headers.size(), 2u);
        EXPECT_NE(wrong.headers[1].storedCrc, wrong.headers[1].computedCrc);
        EXPECT_FALSE(wrong.reachedEnd);
    }
    EXPECT_GE(archives, 1) << "the corpus has no RAR 5 archive with encrypted headers";
}

// Decrypts a stored file's data in pieces of an odd size, as a reader of the volumes would hand
// them over, and cuts off the padding.
Bytes decryptStoredFile(const Bytes& archive, const Rar5Header& file, const Rar5Keys& keys)
{
    // Each file has its own IV in its encryption record, and its key comes from the salt there.
    Aes256CbcDecryptor decryptor(keys.aesKey, file.encryption->iv);
    Bytes data(archive.begin() + file.dataOffset, archive.begin() + file.dataOffset + file.dataSize);
    Bytes plain;
    Bytes pending;
    // 1000 is 62 blocks and 8 bytes, so the first call leaves 8 bytes over, the second completes
    // their block, and so on in turn.
    for (size_t offset = 0; offset < data.size(); offset += 1000) {
        size_t size = std::min<size_t>(1000, data.size() - offset);
        pending.insert(pending.end(), data.begin() + offset, data.begin() + offset + size);
        size_t done = decryptor.decrypt(pending);
        plain.insert(plain.end(), pending.begin(), pending.begin() + done);
        pending.erase(pending.begin(), pending.begin() + done);
    }
    // Nothing is left over because the data is a multiple of 16 bytes long, which the caller
    // checks first.
    EXPECT_TRUE(pending.empty());
    // The padding goes: a 20-byte file is stored as 32 bytes, of which the last 12 are dropped.
    // This must come before any checksum, which covers the file's own bytes only.
    plain.resize(file.unpackedSize);
    return plain;
}

TEST(CorpusRar5Test, encrypted_files_check_their_password_and_decrypt_to_their_checksums)
{
    SKIP_WITHOUT_CORPUS();
    std::map<std::string, int> verified; // by the kind of checksum the file carries
    int checked = 0;
    for (const std::string& name : corpusArchives(Format::Rar5)) {
        Bytes archive = readWholeFile<Bytes>(corpusFolder() / name);
        Rar5Walk walk = walkRar5(archive, passwordOf(name));
        for (const Rar5Header& file : walk.headers) {
            if (file.type != rar5TypeFile || !file.encryption)
                continue;
            SCOPED_TRACE(name + ": " + file.name);
            ++checked;
            ASSERT_EQ(file.encryption->check.size(), 12u);
            // Derived for each file, since the salt and iteration count are taken from its own
            // record.
            Rar5Keys keys = rar5KeysFor(passwordOf(name), *file.encryption);
            EXPECT_EQ(checkRar5Password(keys, file.encryption->check), PasswordCheck::Matches);
            EXPECT_EQ(checkRar5Password(rar5KeysFor(wrongPassword, *file.encryption), file.encryption->check),
                PasswordCheck::WrongPassword);
            // Compressed files end here, with only their password checked, as nothing in this test
            // unpacks RAR 5 data.
            if (!file.stored())
                continue;

            ASSERT_EQ(file.dataSize % 16, 0u);
            Bytes plain = decryptStoredFile(archive, file, keys);
            uint32_t crc = crc32Of(plain);
            // The manifest gives the CRC of the plain data, which the header does not show
            // directly when its checksum is keyed.
            std::optional<uint32_t> listed = manifestCrc(name, file.name);
            ASSERT_TRUE(listed.has_value());
            EXPECT_EQ(crc, *listed);
            if (file.hasCrc) {
                // With the keyed flag the header holds the CRC put through the file's keys, so the
                // computed one goes through the same step before they are compared.
                EXPECT_EQ(file.keyedChecksums() ? keyedCrc32(keys, crc) : crc, file.dataCrc);
                ++verified[file.keyedChecksums() ? "keyed CRC-32" : "CRC-32"];
            }
            if (file.blake2sp) {
                Blake2spDigest digest = blake2spOf(plain);
                EXPECT_EQ(file.keyedChecksums() ? keyedBlake2sp(keys, digest) : digest, *file.blake2sp);
                ++verified[file.keyedChecksums() ? "keyed BLAKE2sp" : "BLAKE2sp"];
            }
        }
    }
    EXPECT_GE(checked, 1) << "the corpus has no RAR 5 archive with encrypted files";
    // A kind that was never met is created here with a count of 0, so the expectation fails
    // instead of the lookup.
    EXPECT_GE(verified["CRC-32"], 1);
    EXPECT_GE(verified["keyed CRC-32"], 1);
    EXPECT_GE(verified["keyed BLAKE2sp"], 1);
}

TEST(CorpusRar5Test, blake2sp_of_plain_stored_files_is_the_one_their_header_keeps)
{
    SKIP_WITHOUT_CORPUS();
    int checked = 0;
    for (const std::string& name : corpusArchives(Format::Rar5)) {
        Bytes archive = readWholeFile<Bytes>(corpusFolder() / name);
        // An archive with encrypted headers does no harm here: with the empty password its walk
        // stops at a header of type 0, which the next test passes over. The loop keeps the
        // temporary walk alive, since `headers` is a member of it.
        for (const Rar5Header& file : walkRar5(archive, "").headers) {
            if (file.type != rar5TypeFile || file.encryption || !file.blake2sp || !file.stored())
                continue;
            SCOPED_TRACE(name + ": " + file.name);
            ++checked;
            std::span<const uint8_t> data(archive.data() + file.dataOffset, file.dataSize);
            EXPECT_EQ(blake2spOf(data), *file.blake2sp);
            // The same data in pieces.
            Blake2sp hash;
            // 777 is no multiple of 64, so the pieces end inside the hash's blocks.
            for (size_t offset = 0; offset < data.size(); offset += 777)
                hash.update(data.subspan(offset, std::min<size_t>(777, data.size() - offset)));
            EXPECT_EQ(hash.finish(), *file.blake2sp);
        }
    }
    EXPECT_GE(checked, 1) << "the corpus has no stored RAR 5 file with a BLAKE2sp";
}

TEST(CorpusRar3Test, encrypted_headers_decrypt_to_right_crcs_with_the_password_only)
{
    SKIP_WITHOUT_CORPUS();
    int archives = 0;
    for (const std::string& name : corpusArchives(Format::Rar4)) {
        Bytes archive = readWholeFile<Bytes>(corpusFolder() / name);
        Rar4Walk walk = walkRar4(archive, passwordOf(name));
        if ((walk.mainFlags & rar4MainEncryptedHeaders) == 0)
            continue;
        SCOPED_TRACE(name);
        ++archives;
        ASSERT_FALSE(walk.headers.empty());
        EXPECT_EQ(walk.headers[0].storedCrc, walk.headers[0].computedCrc);
        // Header 0 is the one after the main header, and so the first encrypted one. Checking them
        // all also covers the change of key wherever a header has a new salt.
        for (const Rar4Header& header : walk.headers)
            EXPECT_EQ(header.storedCrc, header.computedCrc);
        EXPECT_TRUE(walk.reachedEnd);

        Rar4Walk wrong = walkRar4(archive, wrongPassword);
        ASSERT_FALSE(wrong.headers.empty());
        // The main header is not encrypted and not in the list, so the wrong password already
        // shows at header 0, unlike in RAR 5.
        EXPECT_NE(wrong.headers[0].storedCrc, wrong.headers[0].computedCrc);
    }
    EXPECT_GE(archives, 1) << "the corpus has no RAR 3 archive with encrypted headers";
}

// Decrypts one RAR 3/4 or RAR 2 file's data with `password` and unpacks it: libunarr for
// compressed data, as it is for stored data.
std::optional<Bytes> decryptAndUnpack(const Bytes& archive, const Rar4Header& file, const std::string& password)
{
    Bytes data(archive.begin() + file.dataOffset, archive.begin() + file.dataOffset + file.dataSize);
    // Files that need version 2.9 or later use AES with a salt of their own; older ones use the
    // RAR 2.x cipher, which is set up from the password alone.
    if (file.version >= 29) {
        if (!file.salt)
            throw std::runtime_error("an AES-encrypted file without a salt");
        Rar3Key key = deriveRar3Key(password, *file.salt);
        Aes128CbcDecryptor decryptor(key.key, key.iv);
        // Everything is decrypted in one call. The caller has made sure that the size is a
        // multiple of 16, so no tail can be left.
        EXPECT_EQ(decryptor.decrypt(data), data.size());
    } else {
        Rar20Decryptor decryptor(password);
        EXPECT_EQ(decryptor.decrypt(data), data.size());
    }
    // Method 0x30 is stored data, which needs only its padding cut off. The minimum keeps short
    // data short instead of filling it with zeros, so that the caller's size check notices.
    if (file.method == 0x30) {
        data.resize(std::min<size_t>(data.size(), file.unpackedSize));
        return data;
    }
    // The padding stays on compressed data. An empty result means that libunarr refused it, as a
    // wrong password can bring about.
    return unpackRar4File(file, data);
}

// The count goes out through a reference because GoogleTest's ASSERT macros need a function that
// returns nothing. A failed ASSERT leaves this function only, and the calling test then still
// looks at the count.
void checkEncryptedRar4Files(bool aes, int& checked)
{
    for (const std::string& name : corpusArchives(Format::Rar4)) {
        Bytes archive = readWholeFile<Bytes>(corpusFolder() / name);
        Rar4Walk walk = walkRar4(archive, passwordOf(name));
        for (const Rar4Header& file : walk.headers) {
            // `aes` picks one of the two ciphers by the same version limit as decryptAndUnpack, so
            // each encrypted file is covered by just one of the two tests below.
            if (file.type != rar4TypeFile || (file.flags & rar4FileEncrypted) == 0 || (file.version >= 29) != aes)
                continue;
            // An empty file leaves nothing to check its decryption by.
            if (file.unpackedSize == 0)
                continue;
            SCOPED_TRACE(name + ": " + file.name);
            ++checked;
            ASSERT_EQ(file.dataSize % 16, 0u);
            std::optional<uint32_t> listed = manifestCrc(name, file.name);
            ASSERT_TRUE(listed.has_value());
            // The header's CRC is not keyed in this format, so it must equal the manifest's as it
            // stands, before anything is decrypted.
            EXPECT_EQ(file.dataCrc, *listed);

            std::optional<Bytes> plain = decryptAndUnpack(archive, file, passwordOf(name));
            ASSERT_TRUE(plain.has_value()) << "the decrypted data did not unpack";
            EXPECT_EQ(plain->size(), file.unpackedSize);
            EXPECT_EQ(crc32Of(*plain), *listed);

            // These files have no check value to test a password by. A wrong one shows in that the
            // data does not unpack, or that it unpacks to another CRC; either will do.
            std::optional<Bytes> wrong = decryptAndUnpack(archive, file, wrongPassword);
            EXPECT_TRUE(!wrong || crc32Of(*wrong) != *listed);
        }
    }
}

TEST(CorpusRar3Test, aes_encrypted_files_decrypt_to_their_crc)
{
    SKIP_WITHOUT_CORPUS();
    int checked = 0;
    checkEncryptedRar4Files(true, checked);
    // Without this the test would pass on a corpus in which no file reached the checks.
    EXPECT_GE(checked, 1) << "the corpus has no non-empty AES-encrypted RAR 3 file";
}

TEST(CorpusRar20Test, encrypted_files_decrypt_to_their_crc)
{
    SKIP_WITHOUT_CORPUS();
    int checked = 0;
    // Takes the files below version 29, which go through Rar20Decryptor.
    checkEncryptedRar4Files(false, checked);
    EXPECT_GE(checked, 1) << "the corpus has no RAR 2.x encrypted file";
}

} // namespace
