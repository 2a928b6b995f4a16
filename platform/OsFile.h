#pragma once
// The operating system's file calls, reduced to what BinaryFile needs. Every
// call reports failure as an I/O error code already mapped onto the codes of
// InOutError.h (2, 3, 4, 5, 101, or the system's own number); 0 is success.
// One implementation per system: OsFile_posix.cpp and OsFile_windows.cpp.

#include "platform/OsHandle.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace os_file {

using Handle = OsHandle;
inline constexpr Handle InvalidHandle = InvalidOsHandle;

// Identifies a file whatever name reaches it (hard links, "./x", symbolic links).
struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const Identity&) const = default;
};

struct Result {
    int code = 0;      // 0 on success
    int64_t value = 0; // bytes moved, position or size
};

// Opens an existing regular file for reading; other programs may read and write it meanwhile.
// Anything else at path (a folder, a FIFO, a device) is refused with code 5,
// without waiting for another program to open its other end.
Result openForReading(const std::string& path, Handle& handle);
// Creates a new file that must not exist yet, readable and writable by us.
// When a file of that name exists, the code is alreadyExists().
Result createExclusive(const std::string& path, Handle& handle);
int alreadyExists();
Result read(Handle, void* buffer, size_t count);
// Has the system copy up to `count` bytes from `from`'s position to `to`'s, moving both, without
// the bytes passing through the program; value is the bytes copied, fewer only at the end of
// `from`. Where the system or the file systems offer no such copy, the code is copyRefused() and
// nothing was copied.
Result copy(Handle from, Handle to, size_t count);
int copyRefused();
Result write(Handle, const void* buffer, size_t count);
Result seek(Handle, int64_t offset);
Result size(Handle);
Result truncate(Handle, int64_t length);
Result flushToDisk(Handle);
Result close(Handle);
Result identity(Handle, Identity& out);

// By name.
Result identityOf(const std::string& path, Identity& out); // code 2 when there is no such file
// Whether a file exists at path and refuses writing (a read-only file, or a folder).
Result checkReplaceable(const std::string& path);
// Gives the file at `to` the permission bits of the file at `from`.
Result copyPermissions(const std::string& from, const std::string& to);
Result rename(const std::string& from, const std::string& to);
Result remove(const std::string& path);

}
