// How the layer splits the work: its own header walk (HeaderWalker) decides what every entry is,
// and an engine only produces the unpacked bytes. Stored data is copied from the volumes directly,
// and decrypted on the way when a RAR 1.5 to 4.x file is encrypted. Compressed data of every
// version goes to our own decoders, whatever the volumes, stub or encryption: each file's packed
// data read as one stream, joined from the volumes and decrypted on the way, its bytes written in
// pieces.
#include "unrar/ArchiveSession.h"

#include "unrar/Crc32.h"
#include "unrar/LayerFailure.h"
#include "unrar/crypto/DerivationWait.h"
#include "unrar/crypto/Wipe.h"
#include "unrar/engines/Decryption.h"
#include "unrar/engines/Rar15Engine.h"
#include "unrar/engines/Rar4Engine.h"
#include "unrar/engines/Rar5Comment.h"
#include "unrar/engines/Rar5Engine.h"
#include "unrar/engines/StoredEngine.h"
#include "unrar/output/SafeNames.h"
#include "unrar/rar15/Rar15Decoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

namespace unrar {
namespace {

constexpr uint64_t longestComment = 256 * 1024;
constexpr size_t copyChunk = 1024 * 1024;
// Room for a password given through the callback; the formats use at most 127 bytes of it.
constexpr size_t passwordBufferSize = 512;

// Hands each block to the caller's data callback before it reaches the file, and keeps the
// size and checksums that the header promises. An encrypted file's BLAKE2sp is checked too: it
// may be all that tells a wrong password from the right one.
class CallbackSink final : public UnpackedData {
public:
    CallbackSink(const ArchiveSession::DataCallback& callback, PendingFile* output, const ArchiveEntry& entry)
        : dataCallback_(callback), file_(output), name_(entry.name)
    {
        if (entry.encryption && entry.blake2)
            blake2_.emplace();
    }

    void accept(const unsigned char* data, size_t size) override
    {
        crc_ = crc32Of(crc_, data, size);
        if (blake2_)
            blake2_->update(std::span<const uint8_t>(data, size));
        total_ += size;
        for (size_t done = 0; dataCallback_ && done < size;) {
            size_t part = std::min<size_t>(size - done, INT_MAX);
            if (dataCallback_(const_cast<unsigned char*>(data + done), static_cast<int>(part)) == -1)
                fail(ERAR_UNKNOWN, name_, "unpacking: the data callback cancelled the file");
            done += part;
        }
        if (file_ != nullptr)
            file_->write(data, size);
    }

    // `keys` are those of an encrypted file, whose checksums may be keyed.
    void check(const ArchiveEntry& entry, const crypto::Rar5Keys* keys = nullptr)
    {
        const char* cause = keys != nullptr ? " (wrong password or damaged data)" : "";
        if (entry.unpackedSizeKnown && total_ != entry.unpackedSize)
            fail(ERAR_BAD_DATA, name_, "unpacking: the data has another size than the header says");
        if (entry.hasDataCrc && storedFormOfCrc(entry, keys, crc_) != entry.dataCrc)
            fail(ERAR_BAD_DATA, name_, std::string("unpacking: CRC mismatch") + cause);
        if (blake2_ && storedFormOfBlake2(entry, keys, blake2_->finish()) != *entry.blake2)
            fail(ERAR_BAD_DATA, name_, std::string("unpacking: BLAKE2sp mismatch") + cause);
    }

private:
    const ArchiveSession::DataCallback& dataCallback_;
    PendingFile* file_;
    const std::string& name_;
    uint32_t crc_ = 0;
    std::optional<crypto::Blake2sp> blake2_;
    uint64_t total_ = 0;
};

void copyTruncated(char* field, size_t fieldSize, const std::string& text)
{
    size_t length = std::min(text.size(), fieldSize - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

unsigned headerFlags(const ArchiveEntry& entry)
{
    unsigned flags = 0;
    if (entry.splitBefore)
        flags |= RHDF_SPLITBEFORE;
    if (entry.splitAfter)
        flags |= RHDF_SPLITAFTER;
    if (entry.encrypted)
        flags |= RHDF_ENCRYPTED;
    if (entry.hasComment)
        flags |= RHDF_COMMENT;
    if (entry.solid)
        flags |= RHDF_SOLID;
    if (entry.kind == EntryKind::Directory)
        flags |= RHDF_DIRECTORY;
    return flags;
}

} // namespace

ArchiveSession::ArchiveSession(const std::string& name, PasswordRequest request)
    : archiveName_(name), askPassword_(std::move(request)), volumes_(name),
      walker_(volumes_, [this] { return passwordForUse(); })
{
}

ArchiveSession::~ArchiveSession()
{
    crypto::wipe(password_);
}

void ArchiveSession::setPassword(const char* text)
{
    crypto::wipe(password_);
    password_ = text != nullptr ? text : "";
}

ArchiveSession::PasswordRequest ArchiveSession::passwordRequestOf(UNRARCALLBACK callback, LPARAM userData)
{
    if (callback == nullptr)
        return {};
    return [callback, userData] {
        std::string buffer(passwordBufferSize, '\0');
        std::string given;
        if (callback(UCM_NEEDPASSWORD, userData, reinterpret_cast<LPARAM>(buffer.data()), passwordBufferSize) == 1)
            given.assign(buffer.c_str());
        crypto::wipe(buffer);
        return given;
    };
}

void ArchiveSession::setCallback(UNRARCALLBACK callback, LPARAM userData)
{
    askPassword_ = passwordRequestOf(callback, userData);
    if (callback == nullptr) {
        volumes_.setCallback({});
        dataCallback_ = {};
        return;
    }
    volumes_.setCallback([callback, userData](char* name, int mode) {
        return callback(UCM_CHANGEVOLUME, userData, reinterpret_cast<LPARAM>(name), mode);
    });
    dataCallback_ = [callback, userData](unsigned char* data, int size) {
        return callback(UCM_PROCESSDATA, userData, reinterpret_cast<LPARAM>(data), size);
    };
}

unsigned ArchiveSession::archiveFlags() const
{
    unsigned flags = 0;
    if (walker_.isVolumeSet())
        flags |= ROADF_VOLUME;
    if (walker_.comment().present)
        flags |= ROADF_COMMENT;
    if (walker_.isSolid())
        flags |= ROADF_SOLID;
    if (walker_.hasEncryptedHeaders())
        flags |= ROADF_ENCHEADERS;
    return flags;
}

const std::string& ArchiveSession::passwordForUse()
{
    if (password_.empty() && askPassword_)
        password_ = askPassword_();
    return password_;
}

// RAR 1.5 comments are packed with the RAR 1.5 method and keep the low 16 bits of their CRC-32.
std::string ArchiveSession::unpackRar15Comment(const PackedComment& comment) const
{
    std::string text;
    try {
        text = rar15::decodeRar15(
            std::span(reinterpret_cast<const uint8_t*>(comment.packed.data()), comment.packed.size()),
            comment.unpackedSize);
    } catch (const rar15::DamagedData& damaged) {
        fail(ERAR_BAD_DATA, archiveName_, std::string("reading the archive comment: ") + damaged.what());
    }
    if ((crc32Of(0, text.data(), text.size()) & 0xFFFF) != (comment.crc & 0xFFFF))
        fail(ERAR_BAD_DATA, archiveName_, "reading the archive comment: CRC mismatch");
    return text;
}

std::string ArchiveSession::readCommentText()
{
    PackedComment comment = walker_.comment();
    // Both sizes size buffers, and a header may claim gigabytes.
    if (comment.packedSize > longestComment || comment.unpackedSize > longestComment)
        fail(ERAR_BAD_DATA, archiveName_, "reading the archive comment: implausibly long");
    if (comment.packed.empty() && comment.packedSize > 0) {
        comment.packed.resize(static_cast<size_t>(comment.packedSize));
        if (walker_.firstVolume().readAt(comment.dataOffset, comment.packed.data(), comment.packed.size())
            != comment.packed.size())
            fail(ERAR_BAD_DATA, archiveName_, "reading the archive comment: the archive ends inside it");
    }
    std::string text;
    if (comment.method == 0x30) {
        text = comment.packed;
        uint32_t crc = crc32Of(0, text.data(), text.size());
        if ((comment.crcIsShort ? (crc & 0xFFFF) : crc) != comment.crc)
            fail(ERAR_BAD_DATA, archiveName_, "reading the archive comment: CRC mismatch");
    } else if (walker_.format() == ArchiveFormat::Rar5) {
        text = unpackCompressedRar5Comment(comment);
    } else if (comment.unpackVersion == rar15Version) {
        text = unpackRar15Comment(comment);
    } else {
        text = unpackRar4Comment(comment);
    }
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

unsigned ArchiveSession::copyComment(char* buffer, unsigned bufferSize, unsigned& commentSize)
{
    commentSize = 0;
    if (!walker_.comment().present || buffer == nullptr || bufferSize == 0)
        return 0;
    std::string text;
    try {
        text = readCommentText();
    } catch (const LayerFailure& failure) {
        return static_cast<unsigned>(failure.code());
    }
    // As the library counts it, the size includes the terminating NUL.
    bool fits = text.size() < bufferSize;
    copyTruncated(buffer, bufferSize, text);
    commentSize = static_cast<unsigned>(std::min<size_t>(text.size(), bufferSize - 1) + 1);
    return fits ? 1 : ERAR_SMALL_BUF;
}

int ArchiveSession::readHeader(RARHeaderData& header)
{
    if (hasCurrent_) {
        hasCurrent_ = false;
        walker_.finish(current_);
        passOver(current_);
    }
    int code = walker_.next(current_);
    if (code != ERAR_SUCCESS)
        return code;
    hasCurrent_ = true;
    copyTruncated(header.ArcName, sizeof header.ArcName, archiveName_);
    copyTruncated(header.FileName, sizeof header.FileName, current_.name);
    header.Flags = headerFlags(current_);
    header.PackSize = static_cast<unsigned>(current_.packedSize);
    header.UnpSize = static_cast<unsigned>(current_.unpackedSize);
    header.HostOS = current_.hostSystem;
    header.FileCRC = current_.headerCrc;
    header.FileTime = current_.dosTime;
    header.UnpVer = current_.unpackVersion;
    header.Method = current_.method;
    header.FileAttr = current_.attributes;
    header.CmtSize = 0;
    header.CmtState = 0;
    return ERAR_SUCCESS;
}

int ArchiveSession::processFile(int operation, const char* destinationPath, const char* destinationName)
{
    if (!hasCurrent_)
        fail(ERAR_UNKNOWN, archiveName_, "processing a file: no header was read");
    hasCurrent_ = false;
    walker_.finish(current_);
    if (operation == RAR_SKIP) {
        passOver(current_);
        return ERAR_SUCCESS;
    }
    if (operation != RAR_TEST && operation != RAR_EXTRACT)
        fail(ERAR_UNKNOWN, current_.name, "processing a file: unknown operation");
    // Its first part lies in a volume before the one the archive was opened at. Like damaged data,
    // this costs only this file: the files behind it in the volume are whole.
    if (current_.splitBefore)
        fail(ERAR_BAD_DATA, current_.name, "unpacking: the file begins in an earlier volume, which was not opened");
    crypto::DerivationWait waiting(waitHook());
    try {
        unpackEntry(current_, operation, destinationPath, destinationName);
    } catch (const LayerFailure&) {
        // A file that failed before its data was decoded (it could not be created, say) still
        // shapes the state the next files of a solid run start from.
        passOver(current_);
        throw;
    }
    return ERAR_SUCCESS;
}

// The callback's answer is not taken: a derivation under way is not cut short, and the caller's
// way to stop (a request to end at the next file) works once the file is settled.
std::function<void()> ArchiveSession::waitHook()
{
    if (!dataCallback_)
        return {};
    return [this] {
        unsigned char none = 0;
        dataCallback_(&none, 0);
    };
}

// Whether a wrong password can be told from the right one for this RAR 5 file: by the record's
// check value, by the file's checksum, or by the headers, which were read with the same password
// and whose CRCs hold only under the right one. Archivers always write a check value.
bool ArchiveSession::passwordCheckable(const ArchiveEntry& entry) const
{
    return !entry.encryption->check.empty() || entry.hasDataCrc || entry.blake2 || walker_.hasEncryptedHeaders();
}

void ArchiveSession::checkDecodable(const ArchiveEntry& entry)
{
    bool stored = entry.method == 0x30;
    if (entry.encryption && !passwordCheckable(entry))
        fail(ERAR_BAD_DATA, entry.name, "checking the password: the archive gives nothing to check it against",
            RAR_CAUSE_UNVERIFIABLE_PASSWORD);
    if (entry.encrypted && passwordForUse().empty())
        fail(ERAR_MISSING_PASSWORD, entry.name, "unpacking: the file is encrypted and no password is set");
    if (walker_.format() == ArchiveFormat::Rar5) {
        // RAR 5 data is decrypted here whenever its encryption record was read: stored or
        // compressed, solid or not, whole or split over volumes.
        if (entry.encrypted && !entry.encryption)
            fail(ERAR_UNKNOWN_FORMAT, entry.name, "unpacking: encrypted data that is not decrypted here");
    } else {
        // Stored data needs no decoder, but a version newer than any the engines know may mean
        // another layout.
        bool tooOld = !stored && entry.unpackVersion < rar15Version;
        if (tooOld || entry.unpackVersion > newestDecodedRar4Version)
            fail(ERAR_UNKNOWN_FORMAT, entry.name, "unpacking: a compression version neither engine decodes");
    }
    if (entry.method < 0x30 || entry.method > 0x35)
        fail(ERAR_UNKNOWN_FORMAT, entry.name, "unpacking: an unknown compression method");
}

DecodingEngine& ArchiveSession::engineFor(const ArchiveEntry& entry)
{
    bool rar4 = walker_.format() == ArchiveFormat::Rar4;
    auto rar4Decryptors = [this](const ArchiveEntry& file) { return rar4Keys_.decryptorFor(file, passwordForUse()); };
    if (entry.method == 0x30 && (!entry.encrypted || entry.encryption || rar4)) {
        if (!storedEngine_)
            storedEngine_ = makeStoredEngine(volumes_, rar4Decryptors);
        return *storedEngine_;
    }
    if (rar4) {
        // RAR 1.5's compression (unpack version 15) has a decoder of its own.
        if (entry.unpackVersion < oldestDecodedRar4Version) {
            if (!rar15Engine_)
                rar15Engine_ = makeRar15Engine(volumes_, walker_.isSolid(), rar4Decryptors);
            return *rar15Engine_;
        }
        if (!rar4Engine_)
            rar4Engine_
                = makeRar4Engine(volumes_, walker_.isSolid(), rar4Decryptors, [this] { return !password_.empty(); });
        return *rar4Engine_;
    }
    if (!rar5Engine_)
        rar5Engine_ = makeRar5Engine(
            volumes_, [this] { return passwordForUse(); },
            [this](const ArchiveEntry& file) -> const crypto::Rar5Keys& {
                return fileKeys_.keysFor(file, passwordForUse());
            });
    return *rar5Engine_;
}

// Only the engines of RAR 2.x to 4.x data are told: a file of a solid run that the caller passes
// over is still decoded, so that the next one starts from the state it leaves.
void ArchiveSession::passOver(const ArchiveEntry& entry)
{
    if (walker_.format() != ArchiveFormat::Rar4 || !walker_.isSolid() || !rar4EngineDecodes(entry))
        return;
    try {
        engineFor(entry).passOver(entry);
    } catch (const LayerFailure&) {
        // The files that depend on it fail in their turn.
    }
}

void ArchiveSession::unpackEntry(
    const ArchiveEntry& entry, int operation, const char* destinationPath, const char* destinationName)
{
    bool extracting = operation == RAR_EXTRACT;
    std::string folder = destinationPath != nullptr ? destinationPath : "";
    std::vector<std::string> parts;
    if (extracting && destinationName != nullptr && *destinationName != '\0') {
        std::string full = destinationName;
        size_t slash = full.find_last_of('/');
        folder = slash == std::string::npos ? "" : full.substr(0, slash == 0 ? 1 : slash);
        parts = {full.substr(slash == std::string::npos ? 0 : slash + 1)};
    } else if (extracting) {
        parts = checkedNameParts(entry.name);
    }
    const std::string* destination = extracting ? &folder : nullptr;

    switch (entry.kind) {
    case EntryKind::Directory:
        if (DestinationFolder* opened = destinationAt(destination)) {
            opened->makeDirectory(parts);
            wroteAnything_ = true;
            pendingFolders_.push_back({opened, parts, attributesOf(entry)});
        }
        return;
    case EntryKind::File:
        checkDecodable(entry);
        unpackFile(entry, destination, parts);
        return;
    case EntryKind::Symlink:
        if (walker_.format() == ArchiveFormat::Rar4)
            checkDecodable(entry);
        if (destination != nullptr)
            makeLink(entry, *destination, parts);
        else
            passOver(entry); // a RAR 4 link's target is data of its solid run all the same
        return;
    case EntryKind::HardLink:
    case EntryKind::FileCopy: copyUnpacked(entry, destination, parts); return;
    }
}

// Each destination path is opened once for the whole archive, so that every entry lands in the
// same folder even if the path is made to lead elsewhere meanwhile. It is opened, and made when
// missing, only once an entry is about to be written: an unpack that writes nothing (no password
// given, every file refused) leaves no new folder behind.
DestinationFolder* ArchiveSession::destinationAt(const std::string* folder)
{
    if (folder == nullptr)
        return nullptr;
    std::unique_ptr<DestinationFolder>& opened = destinations_[*folder];
    if (!opened) {
        try {
            opened = openDestination(*folder, &madeFolders_);
        } catch (const LayerFailure& failure) {
            throw LayerFailure(failure.code(), failure.what(), failure.cause() | RAR_CAUSE_DESTINATION);
        }
    }
    return opened.get();
}

// A file that cannot be made right in the destination folder, or anywhere on a read-only file
// system, says something about the destination as a whole: every other file meets it too.
std::unique_ptr<PendingFile> ArchiveSession::createIn(DestinationFolder& destination,
    const std::vector<std::string>& parts, const FileAttributes& attributes, uint64_t expectedSize)
{
    try {
        return destination.createFile(parts, attributes, expectedSize);
    } catch (const LayerFailure& failure) {
        const bool inRoot = parts.size() == 1 && failure.cause() == RAR_CAUSE_NO_PERMISSION;
        if (!inRoot && failure.cause() != RAR_CAUSE_READ_ONLY)
            throw;
        throw LayerFailure(failure.code(), failure.what(), failure.cause() | RAR_CAUSE_DESTINATION);
    }
}

void ArchiveSession::unpackFile(
    const ArchiveEntry& entry, const std::string* folder, const std::vector<std::string>& parts)
{
    // The password is checked, the key derived and the engine found before anything is created.
    const crypto::Rar5Keys* keys = entry.encryption ? &fileKeys_.keysFor(entry, password_) : nullptr;
    if (walker_.format() == ArchiveFormat::Rar4 && entry.encrypted)
        rar4Keys_.prepare(entry, password_);
    DecodingEngine& decoder = engineFor(entry);
    DestinationFolder* destination = destinationAt(folder);
    std::unique_ptr<PendingFile> output
        = destination != nullptr ? createIn(*destination, parts, attributesOf(entry), entry.unpackedSize) : nullptr;
    CallbackSink sink(dataCallback_, output.get(), entry);
    // The RAR 5 engine decrypts compressed data itself, as it reads it; stored data is decrypted
    // on its way out of the stored engine.
    if (keys != nullptr && entry.method == 0x30) {
        DecryptingData decrypting(*keys, *entry.encryption, entry.unpackedSize, sink, entry.name);
        decoder.unpack(entry, decrypting);
        decrypting.finish();
    } else {
        decoder.unpack(entry, sink);
    }
    sink.check(entry, keys);
    if (output) {
        output->commit();
        noteUnpacked(destination, parts);
    }
}

// Hard links and file copies carry no data: their content is that of a file unpacked before them.
// A hard link becomes one where the file system allows; a file copy is always a copy of its own.
// Only a file this unpack put in place may be reached: whatever else stands under the target's
// name (a file that was in the destination before, say a private one) is not the archive's to
// link to or copy, and a name on disk does not tell which is which.
void ArchiveSession::copyUnpacked(
    const ArchiveEntry& entry, const std::string* folder, const std::vector<std::string>& parts)
{
    if (folder == nullptr)
        return;
    const std::vector<std::string> target = checkedNameParts(entry.linkTarget);
    if (target == parts)
        fail(ERAR_EREFERENCE, entry.name, "linking the file: it names itself");
    // A destination not opened yet holds nothing of this unpack.
    auto opened = destinations_.find(*folder);
    DestinationFolder* destination = opened != destinations_.end() ? opened->second.get() : nullptr;
    if (destination == nullptr || unpackedFiles_.count({destination, target}) == 0)
        fail(ERAR_EREFERENCE, entry.name, "copying the linked file: " + entry.linkTarget + " was not unpacked");
    if (entry.kind == EntryKind::HardLink && destination->linkUnpacked(target, parts)) {
        noteUnpacked(destination, parts);
        return;
    }
    std::unique_ptr<UnpackedFile> source = destination->openUnpacked(target);
    if (!source)
        fail(ERAR_EREFERENCE, entry.name, "copying the linked file: " + entry.linkTarget + " was not unpacked");
    std::unique_ptr<PendingFile> output = createIn(*destination, parts, attributesOf(entry), entry.unpackedSize);
    CallbackSink sink(dataCallback_, output.get(), entry);
    std::vector<unsigned char> buffer(
        static_cast<size_t>(std::clamp<uint64_t>(entry.unpackedSize + 1, 4096, copyChunk)));
    for (size_t got; (got = source->read(buffer.data(), buffer.size())) > 0;)
        sink.accept(buffer.data(), got);
    output->commit();
    noteUnpacked(destination, parts);
}

void ArchiveSession::noteUnpacked(const DestinationFolder* destination, const std::vector<std::string>& parts)
{
    wroteAnything_ = true;
    unpackedFiles_.insert({destination, parts});
}

void ArchiveSession::makeLink(
    const ArchiveEntry& entry, const std::string& folder, const std::vector<std::string>& parts)
{
    std::string target = entry.linkTarget;
    if (walker_.format() == ArchiveFormat::Rar4) {
        target = engineFor(entry).linkTarget(entry);
        checkLinkText(entry, target);
    }
    if (entry.windowsLink)
        std::replace(target.begin(), target.end(), '\\', '/');
    if (!linkTargetStaysInside(parts, target, entry.windowsLink))
        fail(ERAR_ECREATE, entry.name, "creating the link: its target " + target + " leaves the destination");
    DestinationFolder* destination = destinationAt(&folder);
    destination->createSymlink(parts, target);
    wroteAnything_ = true;
    unpackedFiles_.erase({destination, parts});
}

// A RAR 4 link keeps its target as the file's data, under the data's CRC: a target that does not
// match it is damaged (or was changed) and must not become a link.
void ArchiveSession::checkLinkText(const ArchiveEntry& entry, const std::string& target) const
{
    if (entry.unpackedSizeKnown && target.size() != entry.unpackedSize)
        fail(ERAR_BAD_DATA, entry.name, "reading the link target: it has another size than the header says");
    if (entry.hasDataCrc && crc32Of(0, target.data(), target.size()) != entry.dataCrc)
        fail(ERAR_BAD_DATA, entry.name, "reading the link target: CRC mismatch");
}

FileAttributes ArchiveSession::attributesOf(const ArchiveEntry& entry) const
{
    FileAttributes attributes;
    attributes.modified = entry.modified;
    attributes.modifiedNanoseconds = entry.modifiedNanoseconds;
    attributes.hasModified = entry.hasModified;
    bool directory = entry.kind == EntryKind::Directory;
    if (entry.hostSystem == HostUnix)
        attributes.permissions = entry.attributes & 0777;
    else
        attributes.permissions = defaultPermissions(directory, (entry.attributes & 0x01) != 0);
    return attributes;
}

void ArchiveSession::close()
{
    // Folders get their attributes last, deepest first, so that read-only folders and their
    // times survive the files written into them.
    for (auto folder = pendingFolders_.rbegin(); folder != pendingFolders_.rend(); ++folder) {
        try {
            folder->destination->setDirectoryAttributes(folder->parts, folder->attributes);
        } catch (const LayerFailure&) {
            // A folder that cannot be reached keeps the attributes it was made with.
        }
    }
    pendingFolders_.clear();
    destinations_.clear();
    removeFoldersLeftEmpty();
}

// A folder made for this unpack is taken away again when nothing came to be written into it (every
// file failed once it was opened, as a wrong password's damaged data does). Only empty folders go:
// removing a folder fails when anything is in it.
void ArchiveSession::removeFoldersLeftEmpty()
{
    if (!wroteAnything_) {
        for (auto made = madeFolders_.rbegin(); made != madeFolders_.rend(); ++made)
            if (!removeFolderIfEmpty(*made))
                break;
    }
    madeFolders_.clear();
}

} // namespace unrar
