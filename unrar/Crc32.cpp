#include "unrar/Crc32.h"

#if MOLBRIN_CRC32_ISAL
#include <isa-l/crc.h>
#else
#include <libdeflate.h>
#endif

namespace unrar {

#if MOLBRIN_CRC32_ISAL
namespace {

#if defined(__x86_64__)
// ISA-L 2.30's widest CRC code returns with the vector registers' upper halves in use, and the
// SSE code that runs next pays for it at every instruction: Nettle's AES decrypted four times
// slower after each CRC (1 MiB pieces, 0.33 s against 0.08 s for 512 MiB). Clearing them, where
// the processor has them, costs nothing.
void clearUpperVectorHalves()
{
    static const bool hasAvx = __builtin_cpu_supports("avx");
    if (hasAvx)
        __asm__ volatile("vzeroupper");
}
#else
void clearUpperVectorHalves()
{
}
#endif

} // namespace
#endif

uint32_t crc32Of(uint32_t crc, const void* data, size_t size)
{
    if (size == 0)
        return crc;
#if MOLBRIN_CRC32_ISAL
    crc = crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
    clearUpperVectorHalves();
    return crc;
#else
    return libdeflate_crc32(crc, data, size);
#endif
}

} // namespace unrar
