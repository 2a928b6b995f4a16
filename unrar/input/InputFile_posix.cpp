/*
 * Opens a volume as a read-only descriptor, accepts it only if it is a regular file, and reads by
 * explicit offset. Since pread leaves the file position alone, reads do not depend on the order of
 * earlier ones.
 */
#include "unrar/input/InputFile.h"

#include "unrar/LayerFailure.h"
#include "unrar/unrar.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace unrar {
namespace {

int descriptor(OsHandle handle)
{
    return static_cast<int>(handle);
}

} // namespace

InputFile::InputFile(const std::string& path) : filePath_(path)
{
    // Non-blocking, so that a FIFO or a device under the archive's name cannot hang the open; only
    // a regular file is read, and for it the flag changes nothing.
    const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (opened < 0)
        fail(ERAR_EOPEN, path, std::string("opening the archive: ") + std::strerror(errno));
    // Stored before the checks so that close() can release it. The destructor does not run when a
    // constructor throws.
    handle_ = opened;
    struct stat status { };
    if (::fstat(opened, &status) != 0 || !S_ISREG(status.st_mode)) {
        close();
        fail(ERAR_EOPEN, path, "opening the archive: not a regular file");
    }
    ::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
    fileSize_ = static_cast<uint64_t>(status.st_size);
}

void InputFile::close()
{
    if (handle_ != InvalidOsHandle)
        ::close(descriptor(handle_));
    // Resetting the handle makes a second close() do nothing.
    handle_ = InvalidOsHandle;
}

size_t InputFile::readAt(uint64_t offset, void* buffer, size_t count) const
{
    size_t done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < count) {
        ssize_t got = ::pread(descriptor(handle_), bytes + done, count - done, static_cast<off_t>(offset + done));
        // A signal interrupted the call before any byte arrived, so the same range is asked for
        // again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail(ERAR_EREAD, filePath_, std::string("reading the archive: ") + std::strerror(errno));
        // Zero means end of file, and the caller gets the shorter count.
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

bool InputFile::exists(const std::string& path)
{
    struct stat status { };
    // stat follows symbolic links, so a link to a regular file counts.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace unrar
