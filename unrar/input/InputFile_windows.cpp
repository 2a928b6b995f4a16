// Windows: archive names are the caller's, in the system's 8-bit text (the ANSI code page, as the
// engines' own opens read them); they reach the system as UTF-16. A name Windows takes for one of
// its devices ("nul.rar", "COM1") is never opened.
#include "unrar/input/InputFile.h"

#include "platform/WindowsNames.h"
#include "unrar/LayerFailure.h"
#include "unrar/unrar.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace unrar {
namespace {

HANDLE native(OsHandle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

using windows_names::fromAnsi;
using windows_names::namesDevice;

} // namespace

InputFile::InputFile(const std::string& path) : filePath_(path)
{
    const std::wstring wide = fromAnsi(path);
    if (wide.empty())
        fail(ERAR_EOPEN, path, "opening the archive: no name");
    if (namesDevice(wide))
        fail(ERAR_EOPEN, path, "opening the archive: Windows reads the name as a device");
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail(ERAR_EOPEN, path, "opening the archive: error " + std::to_string(GetLastError()));
    // A pipe or a device under the archive's name would block the reads.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        fail(ERAR_EOPEN, path, "opening the archive: not a regular file");
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        fail(ERAR_EOPEN, path, "opening the archive: its size cannot be read");
    }
    handle_ = reinterpret_cast<OsHandle>(file);
    fileSize_ = static_cast<uint64_t>(size.QuadPart);
}

void InputFile::close()
{
    if (handle_ != InvalidOsHandle)
        CloseHandle(native(handle_));
    handle_ = InvalidOsHandle;
}

size_t InputFile::readAt(uint64_t offset, void* buffer, size_t count) const
{
    size_t done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < count) {
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>((offset + done) & 0xFFFFFFFFu);
        position.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD part = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(native(handle_), bytes + done, part, &got, &position)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            fail(ERAR_EREAD, filePath_, "reading the archive: error " + std::to_string(GetLastError()));
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool InputFile::exists(const std::string& path)
{
    const std::wstring wide = fromAnsi(path);
    if (wide.empty() || namesDevice(wide))
        return false;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

} // namespace unrar
