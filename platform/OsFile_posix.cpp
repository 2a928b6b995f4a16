// POSIX implementation of the file calls. Error numbers are mapped onto the
// I/O error codes the program shows on every system (io_code::), so that
// users see the same messages ("File not found", "Invalid filename", ...)
// whatever the system.
#include "platform/OsFile.h"

#include "platform/InOutError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os_file {
namespace {

std::string parentOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool isFolder(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A missing file is "File not found" only when its folder exists; a missing
// folder on the way is "Invalid filename", as on Windows.
int mapError(int error, const std::string& path)
{
    switch (error) {
    case ENOENT: return isFolder(parentOf(path)) ? io_code::FileNotFound : io_code::InvalidFilename;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return io_code::InvalidFilename;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY: return io_code::AccessDenied;
    case EMFILE:
    case ENFILE: return io_code::TooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return io_code::DiskFull;
    default: return error;
    }
}

Result failure(const std::string& path = {})
{
    return {mapError(errno, path), 0};
}

int descriptor(Handle handle)
{
    return static_cast<int>(handle);
}

}

Result openForReading(const std::string& path, Handle& handle)
{
    if (path.empty())
        return {io_code::InvalidFilename, 0};
    // O_NONBLOCK keeps the open of a FIFO or a device from waiting for the
    // other side. Only a regular file is read: anything else (a folder, a FIFO,
    // a device) is refused as access denied, since its reads could wait for
    // ever or its size and offsets mean nothing. A socket fails the open itself
    // with ENXIO, and is refused the same way.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENXIO ? Result{io_code::AccessDenied, 0} : failure(path);
    struct stat info { };
    if (::fstat(fd, &info) != 0) {
        const Result failed = failure(path);
        ::close(fd);
        return failed;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return {io_code::AccessDenied, 0};
    }
    // Reads of a regular file never wait anyway; the flag is cleared so that
    // the descriptor behaves as one opened without it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const Result failed = failure(path);
        ::close(fd);
        return failed;
    }
    handle = fd;
    return {};
}

Result createExclusive(const std::string& path, Handle& handle)
{
    if (path.empty())
        return {io_code::InvalidFilename, 0};
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return failure(path);
    handle = fd;
    return {};
}

int alreadyExists()
{
    return EEXIST;
}

Result read(Handle handle, void* buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(descriptor(handle), static_cast<char*>(buffer) + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failure();
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return {0, static_cast<int64_t>(done)};
}

// copy_file_range turns a copy into a shared extent where the file system can, and into an
// in-kernel copy elsewhere. Older kernels and some file systems refuse it before copying anything.
Result copy(Handle from, Handle to, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t moved = ::copy_file_range(descriptor(from), nullptr, descriptor(to), nullptr, count - done, 0);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0) {
            const bool refused
                = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF;
            return refused && done == 0 ? Result{copyRefused(), 0} : failure();
        }
        if (moved == 0)
            break;
        done += static_cast<size_t>(moved);
    }
    return {0, static_cast<int64_t>(done)};
}

int copyRefused()
{
    return -1;
}

Result write(Handle handle, const void* buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(descriptor(handle), static_cast<const char*>(buffer) + done, count - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return failure();
        if (put == 0)
            break;
        done += static_cast<size_t>(put);
    }
    return {0, static_cast<int64_t>(done)};
}

Result seek(Handle handle, int64_t offset)
{
    const off_t at = ::lseek(descriptor(handle), static_cast<off_t>(offset), SEEK_SET);
    return at < 0 ? failure() : Result{0, at};
}

Result size(Handle handle)
{
    struct stat info { };
    return ::fstat(descriptor(handle), &info) != 0 ? failure() : Result{0, info.st_size};
}

Result truncate(Handle handle, int64_t length)
{
    return ::ftruncate(descriptor(handle), static_cast<off_t>(length)) != 0 ? failure() : Result{};
}

Result flushToDisk(Handle handle)
{
    return ::fsync(descriptor(handle)) != 0 ? failure() : Result{};
}

Result close(Handle handle)
{
    return ::close(descriptor(handle)) != 0 ? failure() : Result{};
}

Result identity(Handle handle, Identity& out)
{
    struct stat info { };
    if (::fstat(descriptor(handle), &info) != 0)
        return failure();
    out = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return {};
}

Result identityOf(const std::string& path, Identity& out)
{
    struct stat info { };
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return path.empty() ? Result{io_code::InvalidFilename, 0} : failure(path);
    out = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return {};
}

Result checkReplaceable(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? Result{} : failure(path);
    if (S_ISDIR(info.st_mode))
        return {io_code::AccessDenied, 0};
    // The write bits are tested as well as access(): a read-only file stays
    // protected even for a user, such as root, whom the system lets write anything.
    const bool readOnly = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    if (readOnly || ::access(path.c_str(), W_OK) != 0)
        return {io_code::AccessDenied, 0};
    return {};
}

Result copyPermissions(const std::string& from, const std::string& to)
{
    struct stat info { };
    if (::stat(from.c_str(), &info) != 0)
        return failure(from);
    return ::chmod(to.c_str(), info.st_mode & 0777) != 0 ? failure(to) : Result{};
}

Result rename(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) != 0 ? failure(to) : Result{};
}

Result remove(const std::string& path)
{
    return ::unlink(path.c_str()) != 0 ? failure(path) : Result{};
}

}
