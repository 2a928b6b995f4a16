// BLAKE2sp, the hash RAR 5 can keep of a file's data in place of its CRC-32, computed by libb2.
#pragma once

#include <blake2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace unrar::crypto {

constexpr size_t blake2spSize = 32;
using Blake2spDigest = std::array<uint8_t, blake2spSize>;

// The hash of data that arrives in pieces, of any sizes.
class Blake2sp {
public:
    Blake2sp();
    void update(std::span<const uint8_t> data);
    // The digest of everything given so far; the hash starts again empty afterwards.
    Blake2spDigest finish();

private:
    blake2sp_state state_;
};

Blake2spDigest blake2spOf(std::span<const uint8_t> data);

} // namespace unrar::crypto
