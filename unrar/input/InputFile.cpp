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
    : filePath(std::move(other.filePath)), handle(std::exchange(other.handle, -1)), fileSize(other.fileSize)
{
}

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    if (this != &other) {
        close();
        filePath = std::move(other.filePath);
        handle = std::exchange(other.handle, -1);
        fileSize = other.fileSize;
    }
    return *this;
}

} // namespace unrar
