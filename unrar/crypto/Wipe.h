// Clears key material before its memory is given back, in a way the compiler cannot drop as a
// store that nothing reads afterwards.
#ifndef MOLBRIN_UNRAR_CRYPTO_WIPE_H
#define MOLBRIN_UNRAR_CRYPTO_WIPE_H

#include <cstddef>

namespace unrar::crypto {

inline void wipe(void* data, size_t size)
{
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

} // namespace unrar::crypto

#endif
