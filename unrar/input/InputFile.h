// Read-only access to one volume by offset, for the header parser and the engines' read callbacks.
#pragma once

#include "platform/OsHandle.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace unrar {

class InputFile {
public:
    InputFile() = default;
    explicit InputFile(const std::string& path); // throws ERAR_EOPEN
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool isOpen() const { return handle_ != InvalidOsHandle; }
    const std::string& path() const { return filePath_; }
    uint64_t size() const { return fileSize_; }
    // Reads up to `count` bytes at `offset`; fewer only at the end of the file. Throws ERAR_EREAD.
    size_t readAt(uint64_t offset, void* buffer, size_t count) const;

    static bool exists(const std::string& path);

private:
    void close();
    std::string filePath_;
    OsHandle handle_ = InvalidOsHandle;
    uint64_t fileSize_ = 0;
};

} // namespace unrar
