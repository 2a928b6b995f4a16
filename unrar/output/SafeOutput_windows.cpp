// Windows: the Win32 calls take only whole names, so below the destination everything is opened
// with the system's native NtCreateFile relative to the handle of the folder above, as the POSIX
// side does with openat: the destination folder is opened once, and each folder under it is
// reached from its parent's handle, never through a reparse point (symbolic link or junction).
// Files are put in place and removed through their own handles. A folder's handle is held without
// delete sharing while it is used, so the folder cannot be renamed or removed meanwhile.
//
// Names: the destination path is the caller's, in the system's 8-bit text (the ANSI code page);
// names from the archive are UTF-8. Both reach the system as UTF-16; a name that is not
// well-formed UTF-8 is read in the ANSI code page, as the caller's names are.
#include "unrar/output/ChunkedPendingFile.h"
#include "unrar/output/SafeNames.h"
#include "unrar/output/SafeOutput.h"

#include "platform/WindowsNames.h"
#include "unrar/LayerFailure.h"
#include "unrar/unrar.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

namespace unrar {
namespace {

constexpr NTSTATUS statusNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS statusNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS statusPathNotFound = static_cast<NTSTATUS>(0xC000003AL);

// The folder rights the layer uses: list, pass through, read and set times.
constexpr ACCESS_MASK folderAccess
    = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
constexpr ULONG folderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE; // no FILE_SHARE_DELETE

int causeOf(DWORD error)
{
    switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return RAR_CAUSE_DISK_FULL;
    case ERROR_ACCESS_DENIED: return RAR_CAUSE_NO_PERMISSION;
    case ERROR_WRITE_PROTECT: return RAR_CAUSE_READ_ONLY;
    case ERROR_DIRECTORY: return RAR_CAUSE_NOT_A_FOLDER;
    default: return RAR_CAUSE_NONE;
    }
}

// The folders openDestination made are handed back as they were made, UTF-16 carried in bytes, so
// that no name is converted to the code page and back.
std::string wideAsBytes(const std::wstring& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

std::wstring bytesAsWide(const std::string& bytes)
{
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    return text;
}

[[noreturn]] void failSystem(int code, const std::string& path, const std::string& step)
{
    const DWORD error = GetLastError();
    fail(code, path, step + ": error " + std::to_string(error), causeOf(error));
}

// ntdll's calls, which every Windows process has loaded.
struct NativeCalls {
    NTSTATUS(NTAPI* createFile)
    (PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID,
        ULONG)
        = nullptr;
    NTSTATUS(NTAPI* setInformation)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS) = nullptr;
    ULONG(NTAPI* dosError)(NTSTATUS) = nullptr;
};

template <class Call> void lookUp(HMODULE module, const char* name, Call& call)
{
    // Through void (*)(), the one function type GCC lets stand for any other.
    call = reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const NativeCalls& native()
{
    static const NativeCalls calls = [] {
        NativeCalls found;
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (ntdll != nullptr) {
            lookUp(ntdll, "NtCreateFile", found.createFile);
            lookUp(ntdll, "NtSetInformationFile", found.setInformation);
            lookUp(ntdll, "RtlNtStatusToDosError", found.dosError);
        }
        return found;
    }();
    if (calls.createFile == nullptr || calls.setInformation == nullptr || calls.dosError == nullptr)
        fail(ERAR_ECREATE, "ntdll.dll", "finding the system's file calls");
    return calls;
}

// Sets the thread's last error from a native status, so that failSystem reports it.
bool succeeded(NTSTATUS status)
{
    if (status >= 0)
        return true;
    SetLastError(native().dosError(status));
    return false;
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE value) : handle_(value == nullptr ? INVALID_HANDLE_VALUE : value) { }
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) { }
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
    void reset()
    {
        if (valid())
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

bool convert(const std::string& text, UINT codePage, DWORD flags, std::wstring& wide)
{
    wide.clear();
    if (text.empty())
        return true;
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
    if (length <= 0)
        return false;
    wide.resize(static_cast<size_t>(length));
    return MultiByteToWideChar(codePage, flags, text.data(), size, wide.data(), length) == length;
}

using windows_names::fromAnsi;

// A name from the archive: UTF-8, or the ANSI code page when it is not well-formed UTF-8.
std::wstring fromName(const std::string& name)
{
    std::wstring wide;
    if (!convert(name, CP_UTF8, MB_ERR_INVALID_CHARS, wide))
        convert(name, CP_ACP, 0, wide);
    return wide;
}

using windows_names::namesDevice;

// What keeps Windows from taking `part` as the name it is: a device, an alternate stream, a
// trailing dot. Null when there is nothing, and `wide` is the name for the system.
const char* windowsNameProblem(const std::string& part, std::wstring& wide)
{
    if (part.empty())
        return "checking the name: it is empty";
    for (unsigned char c : part)
        if (c < 32 || std::strchr("<>:\"|?*\\", c) != nullptr)
            return "checking the name: a character Windows does not allow in names";
    if (part.back() == '.' || part.back() == ' ')
        return "checking the name: Windows drops a trailing dot or space";
    wide = fromName(part);
    if (wide.empty())
        return "checking the name: it cannot be read as text";
    if (namesDevice(wide))
        return "checking the name: a device name";
    return nullptr;
}

std::wstring checkedWindowsName(const std::string& part, const std::string& name)
{
    std::wstring wide;
    if (const char* problem = windowsNameProblem(part, wide))
        fail(ERAR_ECREATE, name, problem);
    return wide;
}

// Opens `name` in the folder `folder` (one part, or parts joined by '\'); the last error is set
// when the handle is invalid, and `status` tells why.
Handle openIn(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG sharing, ULONG disposition,
    ULONG options, NTSTATUS& status)
{
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE opened = INVALID_HANDLE_VALUE;
    status = native().createFile(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
        sharing, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    return succeeded(status) ? Handle(opened) : Handle();
}

DWORD attributesOf(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileInformationByHandle(handle, &information) ? information.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

bool isRealFolder(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
        && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Gives the open file `file` the name `leaf` in the folder `folder`, replacing what is there.
bool renameInto(HANDLE file, HANDLE folder, const std::wstring& leaf)
{
    const size_t nameBytes = leaf.size() * sizeof(wchar_t);
    std::vector<unsigned char> record(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(record.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = folder;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(rename->FileName, leaf.data(), nameBytes);
    IO_STATUS_BLOCK io{};
    return succeeded(
        native().setInformation(file, &io, record.data(), static_cast<ULONG>(record.size()), FileRenameInformation));
}

// Marks the open file `file` to be removed when its last handle closes, or takes the mark off. The
// system closes a process's handles when it dies, however it dies.
bool markForRemoval(HANDLE file, bool remove)
{
    FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(remove ? TRUE : FALSE)};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

void removeOpened(HANDLE file)
{
    markForRemoval(file, true);
}

std::wstring temporaryName()
{
    static std::atomic<unsigned> counter{0};
    return L".molbrin-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++) + L".part";
}

std::atomic<bool> removalOnCloseAllowed{true};

FILETIME fileTimeOf(int64_t seconds, uint32_t nanoseconds)
{
    uint64_t steps = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL + nanoseconds / 100;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(steps & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(steps >> 32);
    return time;
}

void applyTimes(HANDLE handle, const FileAttributes& attributes)
{
    if (!attributes.hasModified)
        return;
    FILETIME modified = fileTimeOf(attributes.modified, attributes.modifiedNanoseconds);
    SetFileTime(handle, nullptr, nullptr, &modified);
}

// A file on its way in, under a hidden temporary name until it is whole. It is marked for removal
// from its creation to its commit, so that even a process that dies meanwhile leaves nothing of it
// (where the file system takes no such mark, that death leaves the temporary file behind).
class WindowsPendingFile final : public ChunkedPendingFile {
public:
    WindowsPendingFile(std::shared_ptr<const Handle> parent, std::wstring leaf, std::string shownName,
        const FileAttributes& attributes, uint64_t expectedSize)
        : ChunkedPendingFile(expectedSize), folder_(std::move(parent)), finalName_(std::move(leaf)),
          name_(std::move(shownName)), attributes_(attributes)
    {
        for (int attempt = 0; attempt < 100 && !file_.valid(); ++attempt) {
            NTSTATUS status = 0;
            file_ = openIn(folder_->get(), temporaryName(), GENERIC_WRITE | DELETE, 0, FILE_CREATE,
                FILE_NON_DIRECTORY_FILE, status);
            if (!file_.valid() && status != statusNameCollision)
                failSystem(ERAR_ECREATE, name_, "creating the file");
        }
        if (!file_.valid())
            failSystem(ERAR_ECREATE, name_, "creating the file");
        markedForRemoval_ = removalOnCloseAllowed && markForRemoval(file_.get(), true);
    }

    ~WindowsPendingFile() override
    {
        if (file_.valid() && !committed_)
            removeOpened(file_.get());
    }

    void commit() override
    {
        flush();
        applyTimes(file_.get(), attributes_);
        if (markedForRemoval_ && !markForRemoval(file_.get(), false))
            failSystem(ERAR_ECREATE, name_, "keeping the file");
        if (!renameInto(file_.get(), folder_->get(), finalName_))
            failSystem(ERAR_ECREATE, name_, "putting the file in place");
        committed_ = true;
        if ((attributes_.permissions & 0200) == 0) {
            FILE_BASIC_INFO basic{}; // times left at zero stay as they are
            basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
            SetFileInformationByHandle(file_.get(), FileBasicInfo, &basic, sizeof basic);
        }
        if (!CloseHandle(file_.release()))
            failSystem(ERAR_EWRITE, name_, "closing the file");
    }

private:
    void writeAll(const unsigned char* data, size_t size) override
    {
        while (size > 0) {
            DWORD part = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
            DWORD done = 0;
            if (!WriteFile(file_.get(), data, part, &done, nullptr) || done == 0)
                failSystem(ERAR_EWRITE, name_, "writing the file");
            data += done;
            size -= done;
        }
    }

    std::shared_ptr<const Handle> folder_;
    std::wstring finalName_;
    std::string name_;
    FileAttributes attributes_;
    Handle file_;
    bool markedForRemoval_ = false;
    bool committed_ = false;
};

class WindowsUnpackedFile final : public UnpackedFile {
public:
    WindowsUnpackedFile(Handle handle, std::string shownName)
        : file_(std::move(handle)), name_(std::move(shownName)) { }
    size_t read(unsigned char* buffer, size_t size) override
    {
        DWORD got = 0;
        if (!ReadFile(file_.get(), buffer, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &got, nullptr))
            failSystem(ERAR_EREAD, name_, "reading the unpacked file");
        return got;
    }

private:
    Handle file_;
    std::string name_;
};

std::string joined(const std::vector<std::string>& parts)
{
    std::string path;
    for (const std::string& part : parts)
        path += (path.empty() ? "" : "/") + part;
    return path;
}

class WindowsDestination final : public DestinationFolder {
public:
    // Links in the path as given are the user's own and are followed; the folder reached is held
    // from here on, whatever later happens to the path.
    WindowsDestination(const std::string& path, std::vector<std::string>* made) : rootName_(path.empty() ? "." : path)
    {
        const std::wstring wide = fromAnsi(rootName_);
        if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES)
            createPath(wide, made);
        root_ = Handle(CreateFileW(
            wide.c_str(), folderAccess, folderSharing, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!root_.valid())
            failSystem(ERAR_ECREATE, rootName_, "opening the destination folder");
        const DWORD attributes = attributesOf(root_.get());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            fail(ERAR_ECREATE, rootName_, "opening the destination folder: not a folder", RAR_CAUSE_NOT_A_FOLDER);
    }

    std::unique_ptr<PendingFile> createFile(
        const std::vector<std::string>& parts, const FileAttributes& attributes, uint64_t expectedSize) override
    {
        std::shared_ptr<const Handle> folder = heldFolder(parts);
        std::wstring leaf = checkedWindowsName(parts.back(), joined(parts));
        return std::make_unique<WindowsPendingFile>(
            std::move(folder), std::move(leaf), joined(parts), attributes, expectedSize);
    }

    void makeDirectory(const std::vector<std::string>& parts) override { folderOf(parts, parts.size(), true); }

    void createSymlink(const std::vector<std::string>& parts, const std::string& target) override
    {
        const std::string name = joined(parts);
        Handle folder = folderOf(parts, parts.size() - 1, true);
        const std::wstring leaf = checkedWindowsName(parts.back(), name);
        std::wstring nativeTarget = fromName(target);
        std::replace(nativeTarget.begin(), nativeTarget.end(), L'/', L'\\');

        // The link is made by name, in the folder held here, then found through that folder's
        // handle: some systems (Wine) report a link made and make none.
        const std::wstring temporary = temporaryName();
        const std::wstring linkPath = pathOf(folder.get(), name) + L"\\" + temporary;
        DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
        if (targetIsFolder(parts, target))
            flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
        bool made = CreateSymbolicLinkW(linkPath.c_str(), nativeTarget.c_str(), flags);
        // Windows before 10 (1703) knows no unprivileged links and refuses the flag.
        if (!made && GetLastError() == ERROR_INVALID_PARAMETER)
            made = CreateSymbolicLinkW(
                linkPath.c_str(), nativeTarget.c_str(), flags & ~SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
        if (!made)
            failSystem(ERAR_ECREATE, name, "creating the link");
        NTSTATUS status = 0;
        Handle link = openIn(folder.get(), temporary, DELETE | FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, FILE_OPEN_REPARSE_POINT, status);
        if (!link.valid())
            fail(ERAR_ECREATE, name, "creating the link: the system reported it made, but there is none");
        const DWORD attributes = attributesOf(link.get());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            removeOpened(link.get());
            fail(ERAR_ECREATE, name, "creating the link: the system made something else");
        }
        if (!renameInto(link.get(), folder.get(), leaf)) {
            const DWORD error = GetLastError();
            removeOpened(link.get());
            SetLastError(error);
            failSystem(ERAR_ECREATE, name, "putting the link in place");
        }
    }

    std::unique_ptr<UnpackedFile> openUnpacked(const std::vector<std::string>& parts) override
    {
        Handle folder = folderOf(parts, parts.size() - 1, false);
        if (!folder.valid())
            return nullptr;
        // No file of a name Windows would take for something else was unpacked here.
        std::wstring leaf;
        if (windowsNameProblem(parts.back(), leaf) != nullptr)
            return nullptr;
        NTSTATUS status = 0;
        Handle file = openIn(folder.get(), leaf, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN,
            FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, status);
        if (!file.valid())
            return nullptr;
        const DWORD attributes = attributesOf(file.get());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
            || GetFileType(file.get()) != FILE_TYPE_DISK)
            return nullptr;
        return std::make_unique<WindowsUnpackedFile>(std::move(file), joined(parts));
    }

    // Hard links are copied here: NTFS takes them, but not every file system a user unpacks to.
    bool linkUnpacked(const std::vector<std::string>&, const std::vector<std::string>&) override { return false; }

    void setDirectoryAttributes(const std::vector<std::string>& parts, const FileAttributes& attributes) override
    {
        Handle folder = folderOf(parts, parts.size(), false);
        if (folder.valid())
            applyTimes(folder.get(), attributes);
    }

private:
    // The folder of the file before is held on: archives store their files folder by folder, so
    // most files open no folder at all. It was opened as every folder is, never through a link.
    std::shared_ptr<const Handle> heldFolder(const std::vector<std::string>& parts)
    {
        const size_t count = parts.size() - 1;
        if (!held_ || heldParts_.size() != count || !std::equal(heldParts_.begin(), heldParts_.end(), parts.begin())) {
            held_.reset();
            held_ = std::make_shared<const Handle>(folderOf(parts, count, true));
            heldParts_.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
        }
        return held_;
    }

    // Every folder of the path is created where missing; the open that follows reports a failure.
    static void createPath(const std::wstring& path, std::vector<std::string>* made)
    {
        for (size_t slash = path.find_first_of(L"/\\", 1);; slash = path.find_first_of(L"/\\", slash + 1)) {
            const std::wstring prefix = path.substr(0, slash);
            if (CreateDirectoryW(prefix.c_str(), nullptr) && made != nullptr)
                made->push_back(wideAsBytes(prefix));
            if (slash == std::wstring::npos)
                return;
        }
    }

    // The folder's whole name now, for the one call that takes no handle.
    static std::wstring pathOf(HANDLE folder, const std::string& name)
    {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length = GetFinalPathNameByHandleW(
                folder, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (length == 0)
                failSystem(ERAR_ECREATE, name, "finding the link's folder");
            if (length < path.size()) {
                path.resize(length);
                return path;
            }
            path.resize(length + 1);
        }
    }

    // Whether the link's target, read from the link's folder, is a folder: Windows tells links to
    // folders from links to files. Only targets that stay inside the destination reach here.
    bool targetIsFolder(const std::vector<std::string>& parts, const std::string& target) const
    {
        std::vector<std::string> resolved(parts.begin(), parts.end() - 1);
        size_t start = 0;
        for (size_t end = 0; end != std::string::npos; start = end + 1) {
            end = target.find_first_of("/\\", start);
            const std::string piece = target.substr(start, end == std::string::npos ? end : end - start);
            if (piece == "..") {
                if (resolved.empty())
                    return false;
                resolved.pop_back();
            } else if (!piece.empty() && piece != ".") {
                resolved.push_back(piece);
            }
        }
        if (resolved.empty())
            return true; // the destination itself
        std::wstring relative;
        for (const std::string& piece : resolved)
            relative += (relative.empty() ? L"" : L"\\") + fromName(piece);
        NTSTATUS status = 0;
        Handle found = openIn(root_.get(), relative, FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, 0, status);
        const DWORD attributes = found.valid() ? attributesOf(found.get()) : INVALID_FILE_ATTRIBUTES;
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }

    // Opens the first `count` parts as folders, each from its parent's handle and never through a
    // reparse point; creates the missing ones when asked. Without creating, a missing folder gives
    // an invalid handle.
    Handle folderOf(const std::vector<std::string>& parts, size_t count, bool create) const
    {
        HANDLE copy = INVALID_HANDLE_VALUE;
        if (!DuplicateHandle(
                GetCurrentProcess(), root_.get(), GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
            failSystem(ERAR_ECREATE, rootName_, "holding the destination folder");
        Handle folder(copy);
        for (size_t i = 0; i < count; ++i) {
            const std::wstring part = checkedWindowsName(parts[i], joined(parts));
            NTSTATUS status = 0;
            Handle next = openIn(folder.get(), part, folderAccess, folderSharing, create ? FILE_OPEN_IF : FILE_OPEN,
                FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, status);
            if (!next.valid()) {
                if (!create)
                    return Handle();
                if (status == statusNameNotFound || status == statusPathNotFound)
                    failSystem(ERAR_ECREATE, joined(parts), "creating the folder");
                failSystem(
                    ERAR_ECREATE, joined(parts), "opening the folder: not a folder, or a link it does not follow");
            }
            if (!isRealFolder(attributesOf(next.get()))) {
                if (!create)
                    return Handle();
                fail(ERAR_ECREATE, joined(parts), "opening the folder: a link (links are not followed)");
            }
            folder = std::move(next);
        }
        return folder;
    }

    std::string rootName_;
    Handle root_;
    std::shared_ptr<const Handle> held_;
    std::vector<std::string> heldParts_;
};

} // namespace

std::unique_ptr<DestinationFolder> openDestination(const std::string& path, std::vector<std::string>* made)
{
    return std::make_unique<WindowsDestination>(path, made);
}

bool removeFolderIfEmpty(const std::string& made)
{
    return RemoveDirectoryW(bytesAsWide(made).c_str()) != 0;
}

void writeNamedTemporariesOnly(bool named)
{
    removalOnCloseAllowed = !named;
}

} // namespace unrar
