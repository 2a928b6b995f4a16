// Clears key material before its memory is given back, in a way the compiler cannot drop as a
// store that nothing reads afterwards.
#pragma once

#include <cstddef>
#include <string>

namespace unrar::crypto {

inline void wipe(void* data, size_t size)
{
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

// The whole buffer the text has held, not only its present length, then empty.
inline void wipe(std::string& text)
{
    text.resize(text.capacity());
    wipe(text.data(), text.size());
    text.clear();
}

} // namespace unrar::crypto
