#pragma once
// Symbolic links as the tests see them on Windows, where the C++ library's std::filesystem neither
// makes nor reads them, and where the system makes them only with the privilege or in developer
// mode (Wine reports them made and makes none).
#ifdef _WIN32

#include "tests/support/TempFolder.h"

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

namespace windows_links {

// Whether a symbolic link stands at `path` (not what it leads to).
inline bool isSymlink(const std::filesystem::path& path)
{
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

// Makes `link` a symbolic link to `target` as the system can; whether one now stands there.
inline bool makeSymlink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder = false)
{
    const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    return CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && isSymlink(link);
}

// Whether this system makes symbolic links for the tests' user: tried once, in a folder of its own.
inline bool systemMakesSymlinks()
{
    static const bool makes = [] {
        const TempFolder folder;
        const HANDLE file = CreateFileW(
            (folder.path() / "file").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        const bool made = makeSymlink("file", folder.path() / "link");
        DeleteFileW((folder.path() / "link").c_str());
        return made;
    }();
    return makes;
}

// The target a symbolic link stores, in UTF-8 with '/' between its parts; empty when `path` is no link.
inline std::string symlinkTarget(const std::filesystem::path& path)
{
    const HANDLE link = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (link == INVALID_HANDLE_VALUE)
        return {};
    std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD size = 0;
    const bool read = DeviceIoControl(
        link, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), static_cast<DWORD>(buffer.size()), &size, nullptr);
    CloseHandle(link);
    // The symbolic link's reparse data: tag, lengths, then the substitute and print names.
    struct Header {
        ULONG tag;
        USHORT dataLength;
        USHORT reserved;
        USHORT substituteOffset;
        USHORT substituteLength;
        USHORT printOffset;
        USHORT printLength;
        ULONG flags;
    };
    if (!read || size < sizeof(Header))
        return {};
    const auto* header = reinterpret_cast<const Header*>(buffer.data());
    if (header->tag != IO_REPARSE_TAG_SYMLINK || sizeof(Header) + header->printOffset + header->printLength > size)
        return {};
    const std::wstring print(reinterpret_cast<const wchar_t*>(buffer.data() + sizeof(Header) + header->printOffset),
        header->printLength / sizeof(wchar_t));
    std::u8string text = std::filesystem::path(print).generic_u8string();
    return std::string(text.begin(), text.end());
}

} // namespace windows_links

#endif
