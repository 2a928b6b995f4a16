#pragma once
// The system's handle of an open file, as the file layer (os_file) and the UnRAR layer's archive
// input both keep it: a POSIX descriptor, or the value of a Windows HANDLE, which may not fit an
// int. Header-only, so that neither library has to link the other.

#include <cstdint>

using OsHandle = intptr_t;

// No open file. It is also the value of Windows' INVALID_HANDLE_VALUE, which the system's opens
// return on failure.
inline constexpr OsHandle InvalidOsHandle = -1;
