// Little-endian fields and RAR 5 variable-length integers out of a header held in memory. Reading
// past the end marks the cursor broken instead of reading on, so a cut header is caught once, at
// the end of its parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace unrar {

class ByteCursor {
public:
    ByteCursor(const unsigned char* data, size_t size) : bytes_(data), length_(size) { }

    size_t position() const { return offset_; }
    size_t remaining() const { return broken_ ? 0 : length_ - offset_; }
    bool isBroken() const { return broken_; }
    void seek(size_t newOffset)
    {
        if (newOffset > length_)
            broken_ = true;
        else
            offset_ = newOffset;
    }

    uint64_t littleEndian(size_t width)
    {
        if (!take(width))
            return 0;
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i)
            value |= static_cast<uint64_t>(bytes_[offset_ - width + i]) << (8 * i);
        return value;
    }
    uint8_t byte() { return static_cast<uint8_t>(littleEndian(1)); }
    uint16_t word() { return static_cast<uint16_t>(littleEndian(2)); }
    uint32_t dword() { return static_cast<uint32_t>(littleEndian(4)); }
    uint64_t qword() { return littleEndian(8); }

    // Seven bits a byte, low bits first; the top bit says that another byte follows.
    uint64_t variableInteger()
    {
        uint64_t value = 0;
        for (unsigned shift = 0; shift < 64; shift += 7) {
            if (!take(1))
                return 0;
            uint8_t part = bytes_[offset_ - 1];
            // The tenth byte has room for one bit; more would be a size that wrapped.
            if (shift == 63 && (part & 0x7E) != 0) {
                broken_ = true;
                return 0;
            }
            value |= static_cast<uint64_t>(part & 0x7F) << shift;
            if ((part & 0x80) == 0)
                return value;
        }
        broken_ = true;
        return 0;
    }

    std::string text(size_t size)
    {
        if (!take(size))
            return {};
        return std::string(reinterpret_cast<const char*>(bytes_ + offset_ - size), size);
    }
    void skip(size_t size) { take(size); }

private:
    bool take(size_t size)
    {
        if (broken_ || size > length_ - offset_) {
            broken_ = true;
            return false;
        }
        offset_ += size;
        return true;
    }

    const unsigned char* bytes_;
    size_t length_;
    size_t offset_ = 0;
    bool broken_ = false;
};

// One little-endian field `width` bytes wide at `offset` of bytes the caller knows to hold it.
inline uint64_t littleEndianAt(const unsigned char* bytes, size_t offset, size_t width)
{
    ByteCursor cursor(bytes + offset, width);
    return cursor.littleEndian(width);
}

} // namespace unrar
