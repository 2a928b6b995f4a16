#include "unrar/output/ChunkedPendingFile.h"
#include "unrar/output/SafeNames.h"
#include "unrar/output/SafeOutput.h"

#include "unrar/LayerFailure.h"
#include "unrar/unrar.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

std::string temporaryName()
{
    static std::atomic<unsigned> counter{0};
    return ".molbrin-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part";
}

class PosixPendingFile final : public ChunkedPendingFile {
public:
    PosixPendingFile(Descriptor folder, std::string leaf, std::string shownName, uint64_t expectedSize, mode_t umask)
        : ChunkedPendingFile(expectedSize), parent_(std::move(folder)), finalName_(std::move(leaf)),
          name_(std::move(shownName)), mask_(umask)
    {
        for (int attempt = 0; attempt < 100 && file_.get() < 0; ++attempt) {
            temporary_ = temporaryName();
            file_ = Descriptor(::openat(
                parent_.get(), temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (file_.get() < 0 && errno != EEXIST)
                failErrno(ERAR_ECREATE, name_, "creating the file");
        }
        if (file_.get() < 0)
            failErrno(ERAR_ECREATE, name_, "creating the file");
    }

    ~PosixPendingFile() override
    {
        if (!committed_) {
            file_.reset();
            ::unlinkat(parent_.get(), temporary_.c_str(), 0);
        }
    }

    void commit(const FileAttributes& attributes) override
    {
        flush();
        if (::fchmod(file_.get(), static_cast<mode_t>(attributes.permissions) & ~mask_) != 0)
            failErrno(ERAR_EWRITE, name_, "setting the permissions");
        applyTimes(file_.get(), attributes);
        if (::close(file_.release()) != 0)
            failErrno(ERAR_EWRITE, name_, "closing the file");
        if (::renameat(parent_.get(), temporary_.c_str(), parent_.get(), finalName_.c_str()) != 0)
            failErrno(ERAR_ECREATE, name_, "putting the file in place");
        committed_ = true;
    }

private:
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

    Descriptor parent_;
    std::string finalName_;
    std::string name_;
    std::string temporary_;
    mode_t mask_;
    Descriptor file_;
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

    std::unique_ptr<PendingFile> createFile(const std::vector<std::string>& parts, uint64_t expectedSize) override
    {
        Descriptor folder = folderOf(parts, parts.size() - 1, true);
        return std::make_unique<PosixPendingFile>(
            std::move(folder), parts.back(), joined(parts, parts.size()), expectedSize, mask_);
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

} // namespace unrar
