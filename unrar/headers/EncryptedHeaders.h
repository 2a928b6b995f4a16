// The headers of archives made with encrypted headers. RAR 5 puts an archive encryption header
// right after the signature and stores every header after it as a 16-byte IV followed by the
// header in AES-256-CBC; RAR 3.x/4.x mark their main header and store every header after it as an
// 8-byte salt followed by the header in AES-128-CBC. Either way the header is padded to whole
// 16-byte blocks, its CRC is that of the plain header, and its data area follows the padding,
// outside the encryption of the header (a file's data is encrypted as the file's own).
#pragma once

#include "unrar/crypto/Rar3Key.h"
#include "unrar/crypto/Rar5Key.h"
#include "unrar/headers/ArchiveEntry.h"
#include "unrar/headers/Blocks.h"
#include "unrar/input/InputFile.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace unrar {

class EncryptedHeaders {
public:
    EncryptedHeaders(ArchiveFormat format, const std::string& password);
    ~EncryptedHeaders();
    EncryptedHeaders(const EncryptedHeaders&) = delete;
    EncryptedHeaders& operator=(const EncryptedHeaders&) = delete;

    // RAR 5: the headers after `record` are under its key. Throws ERAR_BAD_PASSWORD when the
    // record's check value says the password is wrong, ERAR_BAD_DATA when the record is damaged or
    // asks for more iterations than the archiver allows, ERAR_UNKNOWN_FORMAT for a cipher other
    // than AES-256.
    void useRecord(const HeaderEncryptionRecord& record, const std::string& where);

    // Reads and decrypts the block at `offset`; false at the end of the volume. block.headerSize
    // is what the block takes in the volume: salt or IV, header and padding. A header that is cut
    // short or damaged throws ERAR_BAD_DATA; but as long as no header has decrypted to a right CRC
    // and no check value has vouched for the password, ERAR_BAD_PASSWORD instead, since a wrong
    // password shows only as a damaged header.
    bool readBlock(const InputFile& volume, uint64_t offset, Block& block);

    // The archive comment, whose data is encrypted like a file's: decrypted into `comment.packed`.
    // A stored comment is checked against its CRC here and handed on as its text, up to the first
    // NUL, with the CRC of that text. Throws ERAR_BAD_DATA when the data is cut or damaged,
    // ERAR_BAD_PASSWORD when its own check value says the password is wrong.
    void decryptComment(const InputFile& volume, const ArchiveEntry& service, PackedComment& comment);

private:
    struct Rar3Derived {
        std::array<uint8_t, crypto::rar3SaltSize> salt{};
        crypto::Rar3Key key;
    };
    struct Rar5Derived {
        std::array<uint8_t, crypto::rar5SaltSize> salt{};
        unsigned log2Count = 0;
        crypto::Rar5Keys keys;
    };

    const crypto::Rar3Key& rar3KeyFor(std::span<const uint8_t, crypto::rar3SaltSize> salt);
    const crypto::Rar5Keys& rar5KeysFor(
        std::span<const uint8_t, crypto::rar5SaltSize> salt, unsigned log2Count, const std::string& where);
    void checkPassword(const crypto::Rar5Keys& keys, std::span<const uint8_t> check, const std::string& where);
    std::vector<unsigned char> decryptHeader(std::span<const uint8_t> lead, std::span<const uint8_t> cipher);
    std::vector<unsigned char> decryptData(
        const ArchiveEntry& service, std::span<const uint8_t> cipher, const std::string& where);
    [[noreturn]] void failHeader(const InputFile& volume, const std::string& step) const;

    ArchiveFormat format_;
    std::string password_;
    // Nothing has shown yet whether the password is right: a bad header may be its fault.
    bool passwordConfirmed_ = false;
    // The keys of the headers that follow the current volume's encryption header (RAR 5).
    std::optional<crypto::Rar5Keys> headerKeys_;
    // Derived keys, newest last, a few kept: each derivation takes tens of milliseconds.
    std::deque<Rar3Derived> rar3Keys_;
    std::deque<Rar5Derived> rar5Keys_;
};

} // namespace unrar
