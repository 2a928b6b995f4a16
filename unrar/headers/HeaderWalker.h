// Walks the block headers of an archive, volume after volume, and hands out one entry per file,
// folder or link: the layer's own view of the archive, which decides what the engines are asked.
#pragma once

#include "unrar/headers/ArchiveEntry.h"
#include "unrar/headers/Blocks.h"
#include "unrar/headers/EncryptedHeaders.h"
#include "unrar/input/InputFile.h"
#include "unrar/input/VolumeSet.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace unrar {

class HeaderWalker {
public:
    // Gives the password for an archive whose headers are encrypted; empty when there is none.
    using PasswordSource = std::function<std::string()>;

    // Opens the first volume and reads up to the first entry. Throws ERAR_EOPEN, ERAR_BAD_ARCHIVE
    // (no RAR signature), ERAR_BAD_DATA (broken main header), ERAR_MISSING_PASSWORD (encrypted
    // headers and no password) or ERAR_BAD_PASSWORD (encrypted headers and a wrong password).
    // `headersPassword` is asked only when the headers are encrypted, and only once.
    HeaderWalker(VolumeSet& volumes, PasswordSource headersPassword = {});

    ArchiveFormat format() const { return archiveFormat_; }
    bool isVolumeSet() const { return volumeSet_; }
    bool isSolid() const { return solidArchive_; }
    bool hasEncryptedHeaders() const { return decryption_ != nullptr; }
    const PackedComment& comment() const { return archiveComment_; }
    const InputFile& firstVolume() const { return commentVolume_; }

    // The next entry: ERAR_SUCCESS or ERAR_END_ARCHIVE; a broken header throws ERAR_BAD_DATA. A
    // volume that is the first to have encrypted headers may throw as the open does. An entry with
    // splitBefore set begins in a volume before the one the walk started from.
    int next(ArchiveEntry& entry);
    // Follows the entry through the volumes that hold its further parts, so that its sizes and
    // its CRC cover the whole file; the next entry is read from behind its last part.
    void finish(ArchiveEntry& entry);

private:
    void openVolume(size_t index);
    void findSignature();
    void readMainHeader();
    void collectComment();
    bool readBlockHere(Block& block);
    EncryptedHeaders& headerDecryption();
    bool moveToNextVolume(const Block* endBlock);

    VolumeSet& volumes_;
    PasswordSource headersPassword_;
    ArchiveFormat archiveFormat_ = ArchiveFormat::Rar4;
    bool volumeSet_ = false;
    bool solidArchive_ = false;
    PackedComment archiveComment_;
    InputFile commentVolume_; // the first volume, kept for reading the comment's data
    InputFile current_;
    size_t volumeIndex_ = 0;
    uint64_t position_ = 0;
    bool dataPastEnd_ = false; // the last block read promised more data than its volume holds
    size_t ordinal_ = 0;
    std::optional<Block> pending_;                 // the first entry, read while looking for the comment
    std::unique_ptr<EncryptedHeaders> decryption_; // once the headers are known to be encrypted
    bool decryptingVolume_ = false;                // the current volume's headers are encrypted
};

} // namespace unrar
