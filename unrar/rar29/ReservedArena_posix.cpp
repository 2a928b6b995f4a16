// Reserved address space takes no memory and counts against no limit until it is made readable and
// writable, even where the system commits memory when it is mapped (strict overcommit).
#include "unrar/rar29/ReservedArena.h"

#include <sys/mman.h>

namespace unrar::rar29::arena_system {

uint8_t* reserve(size_t size)
{
    void* start = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return start == MAP_FAILED ? nullptr : static_cast<uint8_t*>(start);
}

bool commit(uint8_t* start, size_t size)
{
    return mprotect(start, size, PROT_READ | PROT_WRITE) == 0;
}

void release(uint8_t* start, size_t size)
{
    munmap(start, size);
}

} // namespace unrar::rar29::arena_system
