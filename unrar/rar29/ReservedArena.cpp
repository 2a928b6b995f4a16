/*
 * Owns one reserved address range as a pointer and size that are set, moved and cleared together;
 * a caller reserves first, then commits offsets within it.
 */
#include "unrar/rar29/ReservedArena.h"

#include <algorithm>
#include <new>
#include <utility>

namespace unrar::rar29 {

ReservedArena::ReservedArena(ReservedArena&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

ReservedArena& ReservedArena::operator=(ReservedArena&& other) noexcept
{
    // Without this check a self-move would release the range and end up empty.
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void ReservedArena::reserve(size_t size)
{
    // The old range goes first, so a refused request leaves the arena empty.
    release();
    // Whole steps, so that a commit rounded out to steps stays inside the reserve.
    const size_t rounded = (size + commitStep - 1) / commitStep * commitStep;
    data_ = arena_system::reserve(rounded);
    if (data_ == nullptr)
        throw std::bad_alloc();
    size_ = rounded;
}

void ReservedArena::release()
{
    if (data_ != nullptr)
        arena_system::release(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

std::pair<size_t, size_t> ReservedArena::commit(size_t from, size_t to)
{
    // With 64 KiB steps, [70000, 140000) becomes [65536, 196608), unless size_ ends it sooner.
    from = from / commitStep * commitStep;
    to = std::min((to + commitStep - 1) / commitStep * commitStep, size_);
    if (from < to && !arena_system::commit(data_ + from, to - from))
        throw std::bad_alloc();
    return {from, to};
}

} // namespace unrar::rar29
