// Address space for the PPMd model's arena: reserved whole, made usable piece by piece as the
// model reaches it, so that the system commits (and counts against its limit) only the pieces the
// model writes to, whatever size the block header asked for. One implementation of the system
// calls per system: ReservedArena_posix.cpp and ReservedArena_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace unrar::rar29 {

class ReservedArena {
public:
    // What one commit makes usable at least; a multiple of every system's page size.
    static constexpr size_t commitStep = 64 * 1024;

    ReservedArena() = default;
    ~ReservedArena() { release(); }
    ReservedArena(ReservedArena&& other) noexcept;
    ReservedArena& operator=(ReservedArena&& other) noexcept;
    ReservedArena(const ReservedArena&) = delete;
    ReservedArena& operator=(const ReservedArena&) = delete;

    // Reserves `size` bytes of address space, none of it usable yet, in place of what was reserved
    // before. Throws std::bad_alloc when the system refuses.
    void reserve(size_t size);
    void release();

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

    // Makes the bytes [from, to) usable, rounded out to whole steps and kept within the reserve,
    // and returns the range made usable; what was usable stays so. Throws std::bad_alloc when the
    // system refuses.
    std::pair<size_t, size_t> commit(size_t from, size_t to);

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

namespace arena_system {
// The system's calls: reserve address space (null when refused), make part of it usable (false when
// refused; page-aligned), give it all back.
uint8_t* reserve(size_t size);
bool commit(uint8_t* start, size_t size);
void release(uint8_t* start, size_t size);
} // namespace arena_system

} // namespace unrar::rar29
