/*
 * Feeds data to one libb2 state piece by piece and takes a 32-byte digest from it.
 */
#include "unrar/crypto/Blake2sp.h"

namespace unrar::crypto {

Blake2sp::Blake2sp()
{
    blake2sp_init(&state_, blake2spSize);
}

void Blake2sp::update(std::span<const uint8_t> data)
{
    if (!data.empty())
        blake2sp_update(&state_, data.data(), data.size());
}

Blake2spDigest Blake2sp::finish()
{
    Blake2spDigest digest{};
    blake2sp_final(&state_, digest.data(), digest.size());
    // blake2sp_final uses the state up, so it is prepared here for the next message.
    blake2sp_init(&state_, blake2spSize);
    return digest;
}

Blake2spDigest blake2spOf(std::span<const uint8_t> data)
{
    Blake2sp hash;
    hash.update(data);
    return hash.finish();
}

} // namespace unrar::crypto
