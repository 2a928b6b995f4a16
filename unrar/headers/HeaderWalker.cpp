#include "unrar/headers/HeaderWalker.h"

#include "unrar/LayerFailure.h"
#include "unrar/crypto/Wipe.h"
#include "unrar/headers/Rar4Blocks.h"
#include "unrar/headers/Rar4Format.h"
#include "unrar/headers/Rar5Blocks.h"
#include "unrar/headers/Rar5Format.h"
#include "unrar/unrar.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace unrar {
namespace {

// Self-extracting archives put their stub first; RAR's own stubs stay well below this.
constexpr uint64_t longestStub = 4 * 1024 * 1024;
// Both signatures start with these bytes; then RAR 4's has a 0, RAR 5's a 1 and a 0.
constexpr size_t sharedSignatureSize = rar4::signatureSize - 1;

bool readBlockOf(ArchiveFormat format, const InputFile& volume, uint64_t offset, Block& block)
{
    return format == ArchiveFormat::Rar5 ? rar5::readBlock(volume, offset, block)
                                         : rar4::readBlock(volume, offset, block);
}

} // namespace

HeaderWalker::HeaderWalker(VolumeSet& volumeSet, PasswordSource passwordSource)
    : volumes_(volumeSet), headersPassword_(std::move(passwordSource))
{
    openVolume(0);
    commentVolume_ = InputFile(volumes_.location(0).path);
    collectComment();
}

void HeaderWalker::openVolume(size_t index)
{
    current_ = InputFile(volumes_.location(index).path);
    volumeIndex_ = index;
    findSignature();
    readMainHeader();
}

void HeaderWalker::findSignature()
{
    std::vector<char> window(64 * 1024 + rar5::signatureSize);
    for (uint64_t offset = 0; offset < std::min(current_.size(), longestStub); offset += 64 * 1024) {
        size_t got = current_.readAt(offset, window.data(), window.size());
        for (size_t i = 0; i + rar4::signatureSize <= got; ++i) {
            if (std::memcmp(window.data() + i, rar4::signature, sharedSignatureSize) != 0)
                continue;
            bool isRar5 = i + rar5::signatureSize <= got
                && std::memcmp(window.data() + i, rar5::signature, rar5::signatureSize) == 0;
            bool isRar4 = window[i + sharedSignatureSize] == '\0';
            if (!isRar4 && !isRar5)
                continue;
            if (volumeIndex_ == 0)
                archiveFormat_ = isRar5 ? ArchiveFormat::Rar5 : ArchiveFormat::Rar4;
            position_ = offset + i + (isRar5 ? rar5::signatureSize : rar4::signatureSize);
            volumes_.setStart(volumeIndex_, offset + i);
            return;
        }
    }
    fail(ERAR_BAD_ARCHIVE, current_.path(), "looking for the RAR signature: not a RAR archive");
}

// RAR 5 puts the archive encryption header before the main header, whose flag tells the same in
// RAR 3.x/4.x; each volume of a set says it anew.
void HeaderWalker::readMainHeader()
{
    decryptingVolume_ = false;
    Block block;
    if (!readBlockHere(block))
        fail(ERAR_BAD_DATA, current_.path(), "reading the main header: the archive ends before it");
    if (block.kind == BlockKind::HeaderEncryption) {
        headerDecryption().useRecord(block.headerEncryption, current_.path());
        decryptingVolume_ = true;
        if (!readBlockHere(block))
            fail(ERAR_BAD_DATA, current_.path(), "reading the main header: the archive ends before it");
    }
    if (block.kind != BlockKind::Main)
        fail(ERAR_BAD_DATA, current_.path(), "reading the main header: another block stands in its place");
    if (block.encryptedHeaders) {
        headerDecryption();
        decryptingVolume_ = true;
    }
    if (volumeIndex_ == 0) {
        volumeSet_ = block.volume;
        solidArchive_ = block.solid;
        archiveComment_ = block.comment;
        volumes_.setNaming(block.newVolumeNaming);
    }
}

EncryptedHeaders& HeaderWalker::headerDecryption()
{
    if (!decryption_) {
        std::string password = headersPassword_ ? headersPassword_() : std::string();
        if (password.empty())
            fail(ERAR_MISSING_PASSWORD, current_.path(),
                "reading the headers: they are encrypted and no password is set");
        decryption_ = std::make_unique<EncryptedHeaders>(archiveFormat_, password);
        crypto::wipe(password);
    }
    return *decryption_;
}

bool HeaderWalker::readBlockHere(Block& block)
{
    if (dataPastEnd_)
        fail(ERAR_BAD_DATA, current_.path(), "reading a block: the data of the one before reaches past the end");
    bool found = decryptingVolume_ ? decryption_->readBlock(current_, position_, block)
                                   : readBlockOf(archiveFormat_, current_, position_, block);
    if (!found)
        return false;
    // The header was read whole, so it ends inside the volume. Data that reaches past the end is a
    // cut or a lie. Checked as a difference, a huge size cannot wrap the position back onto this
    // block or an earlier one, so the walk always moves forwards.
    uint64_t headerEnd = position_ + block.headerSize;
    bool dataFits = block.dataSize <= current_.size() - headerEnd;
    if (!dataFits && block.kind != BlockKind::File)
        fail(ERAR_BAD_DATA, current_.path(), "reading a block: its data reaches past the end of the volume");
    if (block.kind == BlockKind::File || block.kind == BlockKind::Service) {
        block.entry.volumeIndex = volumeIndex_;
        block.entry.headerOffset = position_;
        block.entry.parts = {{volumeIndex_, headerEnd, block.dataSize}};
    }
    // A file cut inside its data is still handed out, so that it fails by name when its data is
    // read; the walk ends at the block after it.
    dataPastEnd_ = !dataFits;
    position_ = dataFits ? headerEnd + block.dataSize : current_.size();
    return true;
}

// The archive comment stands between the main header and the first entry: RAR 3.x and 5 keep it
// in a service block named CMT.
void HeaderWalker::collectComment()
{
    Block block;
    while (readBlockHere(block)) {
        if (block.kind == BlockKind::File) {
            pending_ = block;
            return;
        }
        if (block.kind == BlockKind::EndOfArchive)
            return;
        if (block.kind == BlockKind::Service && block.entry.name == "CMT" && !archiveComment_.present) {
            archiveComment_.present = true;
            archiveComment_.dataOffset = position_ - block.dataSize;
            archiveComment_.packedSize = block.dataSize;
            archiveComment_.unpackedSize = static_cast<uint32_t>(block.entry.unpackedSize);
            archiveComment_.unpackVersion = block.entry.unpackVersion;
            archiveComment_.method = block.entry.method;
            archiveComment_.crc = block.entry.dataCrc;
            archiveComment_.crcIsShort = false;
            archiveComment_.rar5Compression = block.entry.rar5Compression;
            if (decryptingVolume_)
                decryption_->decryptComment(current_, block.entry, archiveComment_);
        }
    }
}

bool HeaderWalker::moveToNextVolume(const Block* endBlock)
{
    bool expected = endBlock != nullptr ? endBlock->moreVolumes : volumeSet_;
    if (!expected || !volumeSet_)
        return false;
    if (endBlock == nullptr && !InputFile::exists(VolumeSet::nextVolumeName(volumes_.location(volumeIndex_).path, true))
        && !InputFile::exists(VolumeSet::nextVolumeName(volumes_.location(volumeIndex_).path, false)))
        return false;
    if (volumeIndex_ + 1 >= volumes_.openedCount()) {
        try {
            volumes_.openNext();
        } catch (const LayerFailure&) {
            // Read the end block again next time, so that a later call asks for the volume again.
            if (endBlock != nullptr)
                position_ -= endBlock->headerSize + endBlock->dataSize;
            throw;
        }
    }
    openVolume(volumeIndex_ + 1);
    return true;
}

int HeaderWalker::next(ArchiveEntry& entry)
{
    Block block;
    for (;;) {
        if (pending_) {
            block = *pending_;
            pending_.reset();
        } else if (!readBlockHere(block)) {
            if (moveToNextVolume(nullptr))
                continue;
            return ERAR_END_ARCHIVE;
        }
        if (block.kind == BlockKind::EndOfArchive) {
            if (moveToNextVolume(&block))
                continue;
            return ERAR_END_ARCHIVE;
        }
        if (block.kind != BlockKind::File)
            continue;
        // finish() takes the later parts of every entry handed out, so a part continued from an
        // earlier volume is met here only when the walk began after that volume. It is handed out
        // all the same, so that the caller hears of the file instead of missing it; the engines
        // never see it as an entry of its own, so it takes no place in their count.
        entry = block.entry;
        entry.ordinal = ordinal_;
        if (!entry.splitBefore)
            ++ordinal_;
        return ERAR_SUCCESS;
    }
}

void HeaderWalker::finish(ArchiveEntry& entry)
{
    bool more = entry.splitAfter;
    while (more) {
        Block block;
        if (!readBlockHere(block)) {
            if (!moveToNextVolume(nullptr))
                fail(ERAR_BAD_DATA, entry.name, "following the file into the next volume: the set ends early");
            continue;
        }
        if (block.kind == BlockKind::EndOfArchive) {
            if (!moveToNextVolume(&block))
                fail(ERAR_BAD_DATA, entry.name, "following the file into the next volume: the set ends early");
            continue;
        }
        if (block.kind != BlockKind::File)
            continue;
        if (!block.entry.splitBefore) {
            pending_ = block;
            fail(ERAR_BAD_DATA, entry.name, "following the file into the next volume: its next part is missing");
        }
        entry.packedSize += block.entry.packedSize;
        entry.parts.push_back(block.entry.parts.front());
        entry.dataCrc = block.entry.dataCrc;
        entry.hasDataCrc = block.entry.hasDataCrc;
        more = block.entry.splitAfter;
    }
}

} // namespace unrar
