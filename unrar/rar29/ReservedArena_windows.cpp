// Reserved address space takes no commit charge until its pages are committed.
#include "unrar/rar29/ReservedArena.h"

#include <windows.h>

namespace unrar::rar29::arena_system {

uint8_t* reserve(size_t size)
{
    return static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
}

bool commit(uint8_t* start, size_t size)
{
    return VirtualAlloc(start, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void release(uint8_t* start, size_t)
{
    VirtualFree(start, 0, MEM_RELEASE);
}

} // namespace unrar::rar29::arena_system
