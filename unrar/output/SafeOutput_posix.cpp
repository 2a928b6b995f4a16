#include "unrar/output/ChunkedPendingFile.h"
#include "unrar/output/SafeNames.h"
#include "unrar/output/SafeOutput.h"

#include "unrar/LayerFailure.h"
#include "unrar/unrar.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace unrar {
namespace {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int value) : handle_(value) { }
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : handle_(std::exchange(other.handle_, -1)) { }
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, -1);
        }
        return *this;
    }
    int get() const { return handle_; }
    int release() { return std::exchange(handle_, -1); }
    void reset()
    {
        if (handle_ >= 0)
            ::close(handle_);
        handle_ = -1;
    }

private:
    int handle_ = -1;
};

std::string joined(const std::vector<std::string>& parts, size_t count)
{
    std::string path;
    for (size_t i = 0; i < count && i < parts.size(); ++i)
        path += (i == 0 ? "" : "/") + parts[i];
    return path;
}

int causeOf(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT: return RAR_CAUSE_DISK_FULL;
    case EACCES:
    case EPERM: return RAR_CAUSE_NO_PERMISSION;
    case EROFS: return RAR_CAUSE_READ_ONLY;
    case ENOTDIR: return RAR_CAUSE_NOT_A_FOLDER;
    default: return RAR_CAUSE_NONE;
    }
}

[[noreturn]] void failErrno(int code, const std::string& path, const std::string& step)
{
    const int error = errno;
    fail(code, path, step + ": " + std::strerror(error), causeOf(error));
}

// The system has no call that only reads the umask; it is put straight back.
mode_t processUmask()
{
    mode_t value = ::umask(022);
    ::umask(value);
    return value;
}

void applyTimes(int handle, const FileAttributes& attributes)
{
    if (!attributes.hasModified)
        return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = static_cast<time_t>(attributes.modified);
    times[1].tv_nsec = static_cast<long>(attributes.modifiedNanoseconds % 1000000000u);
    ::futimens(handle, times);
}

// Hidden names for what is on its way in place. The process id is read once per destination, not
// per file; the count runs over the whole process, and a name that is taken all the same (by a
// process that reused the id) is passed over by the O_EXCL or link that tries it.
class TemporaryNames {
public:
    std::string next() const
    {
        static std::atomic<unsigned> counter{0};
        return prefix_ + std::to_string(counter++) + ".part";
    }

private:
    std::string prefix_ = ".molbrin-" + std::to_string(::getpid()) + "-";
};

std::atomic<bool> unnamedFilesAllowed{true};

// Whether files may be written unnamed here: the link that names one goes by its open handle
// (AT_EMPTY_PATH, which recent Linux grants the process that opened the file and older Linux only a
// privileged one), or else through its entry in /proc/self/fd.
bool unnamedFilesPossible()
{
#ifdef O_TMPFILE
    return unnamedFilesAllowed && ::access("/proc/self/fd", X_OK) == 0;
#else
    return false;
#endif
}

// Gives the open unnamed file `file` the name `name` in `folder`; errno tells why not (EEXIST when
// the name is taken: links never replace).
bool linkUnnamed(int file, int folder, const char* name)
{
    static std::atomic<bool> byHandle{true};
    if (byHandle) {
        if (::linkat(file, "", folder, name, AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT && errno != EPERM)
            return false;
    }
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", file);
    if (::linkat(AT_FDCWD, path, folder, name, AT_SYMLINK_FOLLOW) != 0)
        return false;
    byHandle = false; // the kernel wants a privilege for the handle; /proc serves from here on
    return true;
}

// A file on its way in. Where the file system allows, it has no name until it is whole (O_TMPFILE):
// a process that dies meanwhile leaves nothing, the system frees it. Elsewhere it is written under a
// hidden temporary name, which such a death leaves behind. Either way it is created with its final
// permissions (the system takes off the umask), so no change of them follows, and an older file
// under its name stays whole until the new one replaces it in one step.
class PosixPendingFile final : public ChunkedPendingFile {
public:
    PosixPendingFile(std::shared_ptr<const Descriptor> folder, Descriptor file, std::string temporary, std::string leaf,
        std::string shownName, const FileAttributes& attributes, uint64_t expectedSize, const TemporaryNames& names)
        : ChunkedPendingFile(expectedSize), parent_(std::move(folder)), file_(std::move(file)),
          temporary_(std::move(temporary)), finalName_(std::move(leaf)), name_(std::move(shownName)),
          attributes_(attributes), names_(names)
    {
    }

    ~PosixPendingFile() override
    {
        file_.reset();
        if (!committed_ && !temporary_.empty())
            ::unlinkat(parent_->get(), temporary_.c_str(), 0);
    }

    void commit() override
    {
        flush();
        applyTimes(file_.get(), attributes_);
        if (temporary_.empty() && takeFreeName()) {
            committed_ = true;
            return;
        }
        if (temporary_.empty())
            takeTemporaryName();
        // Closed before the rename, so that a file whose last writes fail on closing never takes the name.
        if (::close(file_.release()) != 0)
            failErrno(ERAR_EWRITE, name_, "closing the file");
        if (::renameat(folder(), temporary_.c_str(), folder(), finalName_.c_str()) != 0)
            failErrno(ERAR_ECREATE, name_, "putting the file in place");
        committed_ = true;
    }

private:
    int folder() const { return parent_->get(); }

    // An unnamed file takes a name that nothing holds yet at once, with no rename; false when the
    // name is taken. The link needs the open file, so the close follows it, and a close that fails
    // takes the name away again.
    bool takeFreeName()
    {
        if (!linkUnnamed(file_.get(), folder(), finalName_.c_str())) {
            if (errno == EEXIST)
                return false;
            failErrno(ERAR_ECREATE, name_, "putting the file in place");
        }
        if (::close(file_.release()) != 0) {
            const int error = errno;
            ::unlinkat(folder(), finalName_.c_str(), 0);
            errno = error;
            failErrno(ERAR_EWRITE, name_, "closing the file");
        }
        return true;
    }

    // An unnamed file whose name is taken gets a temporary one, so that the older file stays whole
    // until the rename replaces it.
    void takeTemporaryName()
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string temporary = names_.next();
            if (linkUnnamed(file_.get(), folder(), temporary.c_str())) {
                temporary_ = std::move(temporary);
                return;
            }
            if (errno != EEXIST)
                break;
        }
        failErrno(ERAR_ECREATE, name_, "putting the file in place");
    }

    void writeAll(const unsigned char* data, size_t size) override
    {
        while (size > 0) {
            ssize_t done = ::write(file_.get(), data, size);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                failErrno(ERAR_EWRITE, name_, "writing the file");
            data += done;
            size -= static_cast<size_t>(done);
        }
    }

    std::shared_ptr<const Descriptor> parent_;
    Descriptor file_;
    std::string temporary_; // empty while the file has no name
    std::string finalName_;
    std::string name_;
    FileAttributes attributes_;
    const TemporaryNames& names_;
    bool committed_ = false;
};

class PosixUnpackedFile final : public UnpackedFile {
public:
    PosixUnpackedFile(Descriptor handle, std::string shownName) : file_(std::move(handle)), name_(std::move(shownName))
    {
    }
    size_t read(unsigned char* buffer, size_t size) override
    {
        for (;;) {
            ssize_t got = ::read(file_.get(), buffer, size);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                failErrno(ERAR_EREAD, name_, "reading the unpacked file");
            return static_cast<size_t>(got);
        }
    }

private:
    Descriptor file_;
    std::string name_;
};

class PosixDestination final : public DestinationFolder {
public:
    // The folder is opened once and everything is made relative to that handle, so that swapping
    // the path for a link while the unpack runs cannot redirect it. Links in the path as given
    // are the user's own and are resolved first; the resolved folder is opened without following
    // one, which catches a swap between the two steps.
    PosixDestination(const std::string& path, std::vector<std::string>* made) : rootPath_(path.empty() ? "." : path)
    {
        struct stat status { };
        if (::stat(rootPath_.c_str(), &status) != 0 && errno == ENOENT)
            createPath(rootPath_, made);
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(rootPath_.c_str(), nullptr), &std::free);
        if (resolved == nullptr)
            failErrno(ERAR_ECREATE, rootPath_, "finding the destination folder");
        root_ = Descriptor(::open(resolved.get(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (root_.get() < 0)
            failErrno(ERAR_ECREATE, rootPath_, "opening the destination folder");
    }

    std::unique_ptr<PendingFile> createFile(
        const std::vector<std::string>& parts, const FileAttributes& attributes, uint64_t expectedSize) override
    {
        std::shared_ptr<const Descriptor> folder = heldFolder(parts);
        std::string name = joined(parts, parts.size());
        const auto mode = static_cast<mode_t>(attributes.permissions & 0777);
        Descriptor file;
        std::string temporary;
        if (unnamedFiles_)
            file = createUnnamed(folder->get(), mode);
        for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt) {
            temporary = temporaryName();
            file = Descriptor(
                ::openat(folder->get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (file.get() < 0 && errno != EEXIST)
                break;
        }
        if (file.get() < 0) {
            held_.reset(); // the next file walks from the destination again
            failErrno(ERAR_ECREATE, name, "creating the file");
        }
        return std::make_unique<PosixPendingFile>(std::move(folder), std::move(file), std::move(temporary),
            parts.back(), std::move(name), attributes, expectedSize, names_);
    }

    void makeDirectory(const std::vector<std::string>& parts) override { folderOf(parts, parts.size(), true); }

    void createSymlink(const std::vector<std::string>& parts, const std::string& target) override
    {
        Descriptor folder = folderOf(parts, parts.size() - 1, true);
        std::string temporary = temporaryName();
        if (::symlinkat(target.c_str(), folder.get(), temporary.c_str()) != 0)
            failErrno(ERAR_ECREATE, joined(parts, parts.size()), "creating the link");
        if (::renameat(folder.get(), temporary.c_str(), folder.get(), parts.back().c_str()) != 0) {
            ::unlinkat(folder.get(), temporary.c_str(), 0);
            failErrno(ERAR_ECREATE, joined(parts, parts.size()), "putting the link in place");
        }
    }

    std::unique_ptr<UnpackedFile> openUnpacked(const std::vector<std::string>& parts) override
    {
        Descriptor folder = folderOf(parts, parts.size() - 1, false);
        if (folder.get() < 0)
            return nullptr;
        // Whatever stands under the name was possibly planted there: a FIFO must not hang the open.
        Descriptor file(::openat(folder.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat status { };
        if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
            return nullptr;
        ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
        return std::make_unique<PosixUnpackedFile>(std::move(file), joined(parts, parts.size()));
    }

    bool linkUnpacked(const std::vector<std::string>& target, const std::vector<std::string>& parts) override
    {
        Descriptor from = folderOf(target, target.size() - 1, false);
        struct stat status { };
        if (from.get() < 0 || ::fstatat(from.get(), target.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(status.st_mode))
            return false;
        Descriptor folder = folderOf(parts, parts.size() - 1, true);
        std::string temporary = temporaryName();
        if (::linkat(from.get(), target.back().c_str(), folder.get(), temporary.c_str(), 0) != 0) {
            if (errno == EXDEV || errno == EPERM || errno == EMLINK || errno == EOPNOTSUPP)
                return false;
            failErrno(ERAR_ECREATE, joined(parts, parts.size()), "creating the hard link");
        }
        if (::renameat(folder.get(), temporary.c_str(), folder.get(), parts.back().c_str()) != 0) {
            ::unlinkat(folder.get(), temporary.c_str(), 0);
            failErrno(ERAR_ECREATE, joined(parts, parts.size()), "putting the hard link in place");
        }
        // A rename onto another link of the same file does nothing and leaves the temporary name.
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return true;
    }

    void setDirectoryAttributes(const std::vector<std::string>& parts, const FileAttributes& attributes) override
    {
        Descriptor folder = folderOf(parts, parts.size(), false);
        if (folder.get() < 0)
            return;
        ::fchmod(folder.get(), static_cast<mode_t>(attributes.permissions) & ~mask_);
        applyTimes(folder.get(), attributes);
    }

private:
    std::string temporaryName() const { return names_.next(); }

    // An invalid descriptor where the file system has no unnamed files (it then gets none again).
    Descriptor createUnnamed(int folder, mode_t mode)
    {
#ifdef O_TMPFILE
        Descriptor file(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        // EISDIR: a kernel older than O_TMPFILE, which reads it as O_DIRECTORY.
        if (file.get() < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
            unnamedFiles_ = false;
        return file;
#else
        (void)folder;
        (void)mode;
        return Descriptor();
#endif
    }

    // The folder of the file before is held on: archives store their files folder by folder, so
    // most files open no folder at all. It was opened as every folder is, never through a link.
    std::shared_ptr<const Descriptor> heldFolder(const std::vector<std::string>& parts)
    {
        const size_t count = parts.size() - 1;
        if (!held_ || heldParts_.size() != count || !std::equal(heldParts_.begin(), heldParts_.end(), parts.begin())) {
            held_.reset();
            held_ = std::make_shared<const Descriptor>(folderOf(parts, count, true));
            heldParts_.assign(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
        }
        return held_;
    }

    static void createPath(const std::string& path, std::vector<std::string>* made)
    {
        for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
            std::string prefix = path.substr(0, slash);
            if (::mkdir(prefix.c_str(), 0777) == 0) {
                if (made != nullptr)
                    made->push_back(prefix);
            } else if (errno != EEXIST) {
                failErrno(ERAR_ECREATE, prefix, "creating the destination folder");
            }
            if (slash == std::string::npos)
                return;
        }
    }

    // Opens the first `count` parts as folders, one at a time and never through a link; creates
    // the missing ones when asked. Without creating, a missing folder gives an invalid descriptor.
    Descriptor folderOf(const std::vector<std::string>& parts, size_t count, bool create)
    {
        Descriptor folder(::dup(root_.get()));
        for (size_t i = 0; i < count; ++i) {
            const char* part = parts[i].c_str();
            Descriptor next(::openat(folder.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.get() < 0 && errno == ENOENT && create) {
                if (::mkdirat(folder.get(), part, 0777) != 0 && errno != EEXIST)
                    failErrno(ERAR_ECREATE, joined(parts, i + 1), "creating the folder");
                next = Descriptor(::openat(folder.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }
            if (next.get() < 0) {
                if (!create)
                    return Descriptor();
                failErrno(ERAR_ECREATE, joined(parts, i + 1), "opening the folder (links are not followed)");
            }
            folder = std::move(next);
        }
        return folder;
    }

    std::string rootPath_;
    Descriptor root_;
    mode_t mask_ = processUmask(); // applied to every mode set, as archive tools do by default
    TemporaryNames names_;
    bool unnamedFiles_ = unnamedFilesPossible();
    std::shared_ptr<const Descriptor> held_;
    std::vector<std::string> heldParts_;
};

} // namespace

std::unique_ptr<DestinationFolder> openDestination(const std::string& path, std::vector<std::string>* made)
{
    return std::make_unique<PosixDestination>(path, made);
}

bool removeFolderIfEmpty(const std::string& made)
{
    return ::rmdir(made.c_str()) == 0;
}

void writeNamedTemporariesOnly(bool named)
{
    unnamedFilesAllowed = !named;
}

} // namespace unrar
