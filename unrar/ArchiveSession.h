// One open archive behind a RARHANDLE: the header walk, the engine chosen for the archive, the
// callbacks and password, and the folders whose attributes wait until their files are in.
#pragma once

#include "unrar/engines/Decryption.h"
#include "unrar/engines/Engines.h"
#include "unrar/engines/Rar4Decryption.h"
#include "unrar/headers/ArchiveEntry.h"
#include "unrar/headers/HeaderWalker.h"
#include "unrar/input/VolumeSet.h"
#include "unrar/output/SafeOutput.h"
#include "unrar/unrar.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace unrar {

class ArchiveSession {
public:
    // Asks the caller for a password, when one is needed and none is set; empty when refused.
    using PasswordRequest = std::function<std::string()>;

    // Throws LayerFailure. `askPassword` is asked at most once per need: for encrypted headers
    // here, for an encrypted file when it is unpacked.
    explicit ArchiveSession(const std::string& archiveName, PasswordRequest askPassword = {});
    ~ArchiveSession();

    // The archive comment into the caller's buffer; the result is the record's CmtState.
    unsigned copyComment(char* buffer, unsigned bufferSize, unsigned& commentSize);
    int readHeader(RARHeaderData& header);
    int processFile(int operation, const char* destinationPath, const char* destinationName);
    void close();

    // Called as the library's PROCESSDATAPROC is; -1 cancels the file.
    using DataCallback = std::function<int(unsigned char* data, int size)>;

    void setVolumeCallback(VolumeSet::Callback callback) { volumes_.setCallback(std::move(callback)); }
    void setDataCallback(DataCallback callback) { dataCallback_ = std::move(callback); }
    void setPassword(const char* text);
    // The library's one callback for all three messages (RARSetCallback).
    void setCallback(UNRARCALLBACK callback, LPARAM userData);
    // The password request of the library's one callback, for RAROpenArchiveEx.
    static PasswordRequest passwordRequestOf(UNRARCALLBACK callback, LPARAM userData);

    // The archive's ROADF_* flags.
    unsigned archiveFlags() const;

    // The RAR_CAUSE_* of the last failed call, kept by the C entry points.
    int failureCause() const { return failureCause_; }
    void setFailureCause(int cause) { failureCause_ = cause; }

private:
    struct PendingFolder {
        DestinationFolder* destination; // one of `destinations_`
        std::vector<std::string> parts;
        FileAttributes attributes;
    };

    // The password set, or else the one the caller gives when asked; empty when there is none.
    const std::string& passwordForUse();
    std::string readCommentText();
    std::string unpackRar15Comment(const PackedComment& comment) const;
    bool passwordCheckable(const ArchiveEntry& entry) const;
    void checkDecodable(const ArchiveEntry& entry);
    DecodingEngine& engineFor(const ArchiveEntry& entry);
    void passOver(const ArchiveEntry& entry);
    void unpackEntry(
        const ArchiveEntry& entry, int operation, const char* destinationPath, const char* destinationName);
    // Null for a file that is only tested.
    DestinationFolder* destinationAt(const std::string* folder);
    void unpackFile(const ArchiveEntry& entry, const std::string* folder, const std::vector<std::string>& parts);
    void copyUnpacked(const ArchiveEntry& entry, const std::string* folder, const std::vector<std::string>& parts);
    void makeLink(const ArchiveEntry& entry, const std::string& folder, const std::vector<std::string>& parts);
    void checkLinkText(const ArchiveEntry& entry, const std::string& target) const;
    FileAttributes attributesOf(const ArchiveEntry& entry) const;
    std::unique_ptr<PendingFile> createIn(DestinationFolder& destination, const std::vector<std::string>& parts,
        const FileAttributes& attributes, uint64_t expectedSize);
    void noteUnpacked(const DestinationFolder* destination, const std::vector<std::string>& parts);
    void removeFoldersLeftEmpty();
    // Called while a key derivation runs on a thread of its own: hands the caller's data callback
    // an empty block, so that the caller may go on with its own work (a window keeps answering).
    std::function<void()> waitHook();

    std::string archiveName_;
    int failureCause_ = 0;
    PasswordRequest askPassword_;
    std::string password_;
    VolumeSet volumes_;
    HeaderWalker walker_;
    std::unique_ptr<DecodingEngine> rar5Engine_; // RAR 5 compressed data, by our decoder
    std::unique_ptr<DecodingEngine> storedEngine_;
    std::unique_ptr<DecodingEngine> rar15Engine_;
    std::unique_ptr<DecodingEngine> rar4Engine_; // RAR 2.x to 4.x compressed data, by our decoders
    ArchiveEntry current_;
    bool hasCurrent_ = false;
    DataCallback dataCallback_;
    FileKeys fileKeys_;
    std::map<std::string, std::unique_ptr<DestinationFolder>> destinations_;
    // The folders that opening a destination made, outermost first, and whether anything was put in them.
    std::vector<std::string> madeFolders_;
    bool wroteAnything_ = false;
    // The regular files this unpack put in place, by destination and name: the only files a hard
    // link or file copy of the archive may reach.
    std::set<std::pair<const DestinationFolder*, std::vector<std::string>>> unpackedFiles_;
    std::vector<PendingFolder> pendingFolders_;
    Rar4FileKeys rar4Keys_; // the AES keys of encrypted RAR 3.x/4.x files, per salt
};

} // namespace unrar
