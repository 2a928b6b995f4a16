// How a decoder meets the rest of the layer: it pulls one file's packed bytes in pieces and pushes
// that file's unpacked bytes out in pieces. A decoder knows nothing of archives, volumes, ciphers
// or files; the engine that drives it hands it a reader over the joined, decrypted packed data and
// a writer into the file's sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>

namespace unrar::decoding {

// Packed data that ends before its file does, or that asks for something the format cannot hold (a
// match before the start of the data, an over-subscribed code, a reserved value).
class DamagedData : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fills the front of `buffer` with the next packed bytes and returns how many it put there (at most
// buffer.size()); 0 means the source has no more.
using PackedReader = std::function<size_t(std::span<uint8_t> buffer)>;
// Takes the next unpacked bytes; the span is valid during the call only.
using UnpackedWriter = std::function<void(std::span<const uint8_t> bytes)>;

} // namespace unrar::decoding
