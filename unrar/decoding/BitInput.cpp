#include "unrar/decoding/BitInput.h"

#include <utility>

namespace unrar::decoding {

BitInput::BitInput(size_t bufferSize) : buffer_(bufferSize < 16 ? 16 : bufferSize)
{
}

void BitInput::start(PackedReader read)
{
    read_ = std::move(read);
    next_ = end_ = 0;
    ended_ = false;
    bits_ = 0;
    available_ = 0;
    loadedBits_ = 0;
    paddingBits_ = 0;
}

bool BitInput::fetch()
{
    if (ended_ || !read_)
        return false;
    end_ = read_(std::span<uint8_t>(buffer_.data(), buffer_.size()));
    next_ = 0;
    ended_ = end_ == 0;
    return !ended_;
}

// Tops the accumulator up to at least 57 valid bits: whole bytes while the buffer has them, eight
// at a time where it holds a word's worth, zero bytes once the data has ended.
void BitInput::refill()
{
    while (available_ <= 56) {
        if (next_ + 8 <= end_) {
            uint64_t word = 0;
            for (int i = 0; i < 8; ++i)
                word = word << 8 | buffer_[next_ + i];
            unsigned bytes = (64 - available_) / 8;
            bits_ |= (bytes == 8 ? word : word >> (64 - 8 * bytes)) << (64 - available_ - 8 * bytes);
            next_ += bytes;
            available_ += 8 * bytes;
            loadedBits_ += 8 * bytes;
            continue;
        }
        if (next_ == end_ && !fetch()) {
            available_ += 8;
            loadedBits_ += 8;
            paddingBits_ += 8;
            continue;
        }
        bits_ |= static_cast<uint64_t>(buffer_[next_++]) << (56 - available_);
        available_ += 8;
        loadedBits_ += 8;
    }
}

} // namespace unrar::decoding
