// Windows: without descriptor-relative calls, each folder on the way is checked by name before it
// is used: it must be a real folder, not a reparse point (symbolic link or junction). Names are
// 8-bit text in the ANSI code page and go to the ANSI calls as they are.
#include "unrar/output/SafeOutput.h"
#include "unrar/output/ChunkedPendingFile.h"
#include "unrar/output/SafeNames.h"

#include "unrar/LayerFailure.h"
#include "unrar/unrar.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

namespace unrar {
namespace {

[[noreturn]] void failSystem(int code, const std::string& path, const std::string& step)
{
    fail(code, path, step + ": error " + std::to_string(GetLastError()));
}

// Names Windows would read as something else: devices, alternate streams, trailing dots.
void checkWindowsName(const std::string& part, const std::string& name)
{
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
        "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    for (unsigned char c : part)
        if (c < 32 || std::string("<>:\"|?*\\").find(static_cast<char>(c)) != std::string::npos)
            fail(ERAR_ECREATE, name, "checking the name: a character Windows does not allow in names");
    if (part.back() == '.' || part.back() == ' ')
        fail(ERAR_ECREATE, name, "checking the name: Windows drops a trailing dot or space");
    std::string stem = part.substr(0, part.find('.'));
    std::transform(
        stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const char* device : devices)
        if (stem == device)
            fail(ERAR_ECREATE, name, "checking the name: a device name");
}

std::string temporaryName()
{
    static std::atomic<unsigned> counter{0};
    return ".molbrin-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) + ".part";
}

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

class WindowsPendingFile final : public ChunkedPendingFile {
public:
    WindowsPendingFile(std::string folderPath, std::string leaf, std::string shownName, uint64_t expectedSize)
        : ChunkedPendingFile(expectedSize), folder(std::move(folderPath)), finalPath(folder + "\\" + leaf),
          name(std::move(shownName))
    {
        for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
            temporary = folder + "\\" + temporaryName();
            file
                = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
                failSystem(ERAR_ECREATE, name, "creating the file");
        }
        if (file == INVALID_HANDLE_VALUE)
            failSystem(ERAR_ECREATE, name, "creating the file");
    }

    ~WindowsPendingFile() override
    {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        if (!committed)
            DeleteFileA(temporary.c_str());
    }

    void commit(const FileAttributes& attributes) override
    {
        flush();
        applyTimes(file, attributes);
        if (!CloseHandle(file))
            failSystem(ERAR_EWRITE, name, "closing the file");
        file = INVALID_HANDLE_VALUE;
        if (!MoveFileExA(temporary.c_str(), finalPath.c_str(), MOVEFILE_REPLACE_EXISTING))
            failSystem(ERAR_ECREATE, name, "putting the file in place");
        committed = true;
        if ((attributes.permissions & 0200) == 0)
            SetFileAttributesA(finalPath.c_str(), FILE_ATTRIBUTE_READONLY);
    }

private:
    void writeAll(const unsigned char* data, size_t size) override
    {
        while (size > 0) {
            DWORD part = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
            DWORD done = 0;
            if (!WriteFile(file, data, part, &done, nullptr) || done == 0)
                failSystem(ERAR_EWRITE, name, "writing the file");
            data += done;
            size -= done;
        }
    }

    std::string folder;
    std::string finalPath;
    std::string name;
    std::string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    bool committed = false;
};

class WindowsUnpackedFile final : public UnpackedFile {
public:
    WindowsUnpackedFile(HANDLE handle, std::string shownName) : file(handle), name(std::move(shownName)) { }
    ~WindowsUnpackedFile() override { CloseHandle(file); }
    size_t read(unsigned char* buffer, size_t size) override
    {
        DWORD got = 0;
        if (!ReadFile(file, buffer, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &got, nullptr))
            failSystem(ERAR_EREAD, name, "reading the unpacked file");
        return got;
    }

private:
    HANDLE file;
    std::string name;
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
    explicit WindowsDestination(const std::string& path) : root(path.empty() ? "." : path)
    {
        DWORD attributes = GetFileAttributesA(root.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            createPath(root);
        attributes = GetFileAttributesA(root.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            failSystem(ERAR_ECREATE, root, "opening the destination folder");
    }

    std::unique_ptr<PendingFile> createFile(const std::vector<std::string>& parts, uint64_t expectedSize) override
    {
        std::string folder = folderOf(parts, parts.size() - 1, true);
        checkLeaf(parts);
        return std::make_unique<WindowsPendingFile>(folder, parts.back(), joined(parts), expectedSize);
    }

    void makeDirectory(const std::vector<std::string>& parts) override { folderOf(parts, parts.size(), true); }

    void createSymlink(const std::vector<std::string>& parts, const std::string& target) override
    {
        std::string folder = folderOf(parts, parts.size() - 1, true);
        checkLeaf(parts);
        std::string nativeTarget = target;
        std::replace(nativeTarget.begin(), nativeTarget.end(), '/', '\\');
        std::string finalPath = folder + "\\" + parts.back();
        DeleteFileA(finalPath.c_str());
        if (!CreateSymbolicLinkA(finalPath.c_str(), nativeTarget.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
            failSystem(ERAR_ECREATE, joined(parts), "creating the link");
    }

    std::unique_ptr<UnpackedFile> openUnpacked(const std::vector<std::string>& parts) override
    {
        std::string folder = folderOf(parts, parts.size() - 1, false);
        if (folder.empty())
            return nullptr;
        std::string path = folder + "\\" + parts.back();
        DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES
            || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
            return nullptr;
        HANDLE file = CreateFileA(
            path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return nullptr;
        return std::make_unique<WindowsUnpackedFile>(file, joined(parts));
    }

    // Hard links are copied here: NTFS takes them, but not every file system a user unpacks to.
    bool linkUnpacked(const std::vector<std::string>&, const std::vector<std::string>&) override { return false; }

    void setDirectoryAttributes(const std::vector<std::string>& parts, const FileAttributes& attributes) override
    {
        std::string folder = folderOf(parts, parts.size(), false);
        if (folder.empty())
            return;
        HANDLE handle = CreateFileA(folder.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return;
        applyTimes(handle, attributes);
        CloseHandle(handle);
    }

private:
    static void createPath(const std::string& path)
    {
        for (size_t slash = path.find_first_of("/\\", 1);; slash = path.find_first_of("/\\", slash + 1)) {
            std::string prefix = path.substr(0, slash);
            if (!CreateDirectoryA(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                failSystem(ERAR_ECREATE, prefix, "creating the destination folder");
            if (slash == std::string::npos)
                return;
        }
    }

    void checkLeaf(const std::vector<std::string>& parts) const { checkWindowsName(parts.back(), joined(parts)); }

    // The path of the first `count` parts, each checked to be a real folder; missing ones are
    // created when asked, else the result is empty.
    std::string folderOf(const std::vector<std::string>& parts, size_t count, bool create) const
    {
        std::string path = root;
        for (size_t i = 0; i < count; ++i) {
            checkWindowsName(parts[i], joined(parts));
            path += "\\" + parts[i];
            DWORD attributes = GetFileAttributesA(path.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                if (!create)
                    return {};
                if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
                    failSystem(ERAR_ECREATE, joined(parts), "creating the folder");
                attributes = GetFileAttributesA(path.c_str());
            }
            bool realFolder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
            if (!realFolder) {
                if (!create)
                    return {};
                fail(ERAR_ECREATE, joined(parts),
                    "opening the folder: not a folder, or a link (links are not followed)");
            }
        }
        return path;
    }

    std::string root;
};

} // namespace

std::unique_ptr<DestinationFolder> openDestination(const std::string& path)
{
    return std::make_unique<WindowsDestination>(path);
}

} // namespace unrar
