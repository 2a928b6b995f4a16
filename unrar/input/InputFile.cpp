#include "unrar/input/InputFile.h"

#include <utility>

namespace unrar {

// Opening, reading and closing are the system's (InputFile_posix.cpp, InputFile_windows.cpp);
// owning the handle is the same everywhere.

InputFile::~InputFile()
{
    close();
}

InputFile::InputFile(InputFile&& other) noexcept
    : filePath_(std::move(other.filePath_)), handle_(std::exchange(other.handle_, InvalidOsHandle)),
      fileSize_(other.fileSize_)
{
}

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    if (this != &other) {
        close();
        filePath_ = std::move(other.filePath_);
        handle_ = std::exchange(other.handle_, InvalidOsHandle);
        fileSize_ = other.fileSize_;
    }
    return *this;
}

} // namespace unrar
