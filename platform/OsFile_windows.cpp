// Windows implementation of the file calls. The system's own error numbers
// are the codes users see (2 "File not found", 3 "Invalid filename", 4, 5),
// except that a full disk is reported as 101 "Disk full". Names are 8-bit
// text in the system's ANSI code page (as the window and the containers give
// them); they reach the system as UTF-16. A name Windows takes for one of its
// devices ("nul.rar", "CON", "com1.txt") is refused as 3 "Invalid filename"
// before the system sees it, so that nothing is read from or written to a device.
#include "platform/OsFile.h"

#include "platform/InOutError.h"
#include "platform/WindowsNames.h"

#include <windows.h>

#include <algorithm>

namespace os_file {
namespace {

using windows_names::fromAnsi;
using windows_names::namesDevice;

// The name for the system's calls; empty, with the code to report, when the name is no file's.
std::wstring systemName(const std::string& path, int& code)
{
    std::wstring wide = fromAnsi(path);
    code = wide.empty() || namesDevice(wide) ? io_code::InvalidFilename : 0;
    return code == 0 ? wide : std::wstring();
}

int mapError(DWORD error)
{
    switch (error) {
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return io_code::DiskFull;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return io_code::InvalidFilename;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return io_code::AccessDenied;
    default: return static_cast<int>(error);
    }
}

Result failure()
{
    return {mapError(GetLastError()), 0};
}

HANDLE native(Handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

Result openWith(const std::string& path, DWORD access, DWORD disposition, Handle& handle)
{
    int code = 0;
    const std::wstring name = systemName(path, code);
    if (code != 0)
        return {code, 0};
    const HANDLE file = CreateFileW(
        name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failure();
    handle = reinterpret_cast<Handle>(file);
    return {};
}

}

Result openForReading(const std::string& path, Handle& handle)
{
    // A folder's name fails here with code 5, as a folder cannot be opened as a file.
    Handle opened = InvalidHandle;
    const Result result = openWith(path, GENERIC_READ, OPEN_EXISTING, opened);
    if (result.code != 0)
        return result;
    // Only a file on disk is read: a pipe or a device such as CON could make
    // every read wait, and is refused with the folder's code.
    if (GetFileType(native(opened)) != FILE_TYPE_DISK) {
        CloseHandle(native(opened));
        return {io_code::AccessDenied, 0};
    }
    handle = opened;
    return {};
}

Result createExclusive(const std::string& path, Handle& handle)
{
    return openWith(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, handle);
}

int alreadyExists()
{
    return ERROR_FILE_EXISTS;
}

// Windows copies whole files (CopyFileEx), not ranges of open ones: the program's loop does it.
Result copy(Handle, Handle, size_t)
{
    return {copyRefused(), 0};
}

int copyRefused()
{
    return -1;
}

Result read(Handle handle, void* buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(native(handle), static_cast<char*>(buffer) + done, chunk, &got, nullptr))
            return failure();
        if (got == 0)
            break;
        done += got;
    }
    return {0, static_cast<int64_t>(done)};
}

Result write(Handle handle, const void* buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
        DWORD put = 0;
        if (!WriteFile(native(handle), static_cast<const char*>(buffer) + done, chunk, &put, nullptr))
            return failure();
        if (put == 0)
            break;
        done += put;
    }
    return {0, static_cast<int64_t>(done)};
}

Result seek(Handle handle, int64_t offset)
{
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(native(handle), to, nullptr, FILE_BEGIN) ? Result{0, offset} : failure();
}

Result size(Handle handle)
{
    LARGE_INTEGER size;
    return GetFileSizeEx(native(handle), &size) ? Result{0, size.QuadPart} : failure();
}

Result truncate(Handle handle, int64_t length)
{
    if (seek(handle, length).code != 0 || !SetEndOfFile(native(handle)))
        return failure();
    return {};
}

Result flushToDisk(Handle handle)
{
    return FlushFileBuffers(native(handle)) ? Result{} : failure();
}

Result close(Handle handle)
{
    return CloseHandle(native(handle)) ? Result{} : failure();
}

Result identity(Handle handle, Identity& out)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(native(handle), &info))
        return failure();
    out = {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return {};
}

Result identityOf(const std::string& path, Identity& out)
{
    int code = 0;
    const std::wstring name = systemName(path, code);
    if (code != 0)
        return {code, 0};
    Handle handle = InvalidHandle;
    const HANDLE file = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failure();
    handle = reinterpret_cast<Handle>(file);
    const Result result = identity(handle, out);
    CloseHandle(file);
    return result;
}

Result checkReplaceable(const std::string& path)
{
    int code = 0;
    const std::wstring name = systemName(path, code);
    if (code != 0)
        return {code, 0};
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? Result{} : Result{mapError(error), 0};
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
        return {io_code::AccessDenied, 0};
    return {};
}

Result copyPermissions(const std::string& from, const std::string& to)
{
    int code = 0;
    const std::wstring source = systemName(from, code);
    const std::wstring target = code == 0 ? systemName(to, code) : std::wstring();
    if (code != 0)
        return {code, 0};
    const DWORD attributes = GetFileAttributesW(source.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !SetFileAttributesW(target.c_str(), attributes))
        return failure();
    return {};
}

Result rename(const std::string& from, const std::string& to)
{
    int code = 0;
    const std::wstring source = systemName(from, code);
    const std::wstring target = code == 0 ? systemName(to, code) : std::wstring();
    if (code != 0)
        return {code, 0};
    return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? Result{}
                                                                                                           : failure();
}

Result remove(const std::string& path)
{
    int code = 0;
    const std::wstring name = systemName(path, code);
    if (code != 0)
        return {code, 0};
    return DeleteFileW(name.c_str()) ? Result{} : failure();
}

}
