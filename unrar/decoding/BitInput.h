// The bits of one file's packed data, most significant bit of each byte first, as every RAR
// compression method from 2.0 on reads them.
//
// The bytes are pulled from a PackedReader into a buffer of the input's own and moved into a 64-bit
// accumulator a word at a time, so a peek of up to 32 bits costs one comparison on the fast path.
// Past the end of the data the accumulator fills with zero bits instead of failing: decoders read
// ahead of what they consume (a table lookup peeks 15 bits near the end), so running out is judged
// by what was consumed, through overrun(), once per block or symbol batch rather than per bit.
#pragma once

#include "unrar/decoding/Streams.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace unrar::decoding {

class BitInput {
public:
    explicit BitInput(size_t bufferSize = 64 * 1024);

    // Starts reading the packed data `read` gives, from a byte boundary; forgets what was left of
    // the data read before.
    void start(PackedReader read);

    // The next `count` bits (1 to 32) as a number, without consuming them.
    uint32_t peek(unsigned count)
    {
        if (available_ < count)
            topUp();
        return static_cast<uint32_t>(bits_ >> (64 - count));
    }
    // Makes at least `count` bits (at most 56) available, so that peeks and consumes of as many
    // bits in all need no check; a decoder's inner loop calls it once for several symbols.
    void ensure(unsigned count)
    {
        if (available_ < count)
            topUp();
    }
    // The next `count` bits where ensure() has made at least as many available.
    uint32_t peekAvailable(unsigned count) const { return static_cast<uint32_t>(bits_ >> (64 - count)); }
    // Consumes `count` bits (at most 32) that a peek of at least as many bits has shown.
    void consume(unsigned count)
    {
        bits_ <<= count;
        available_ -= count;
    }
    uint32_t take(unsigned count)
    {
        uint32_t value = peek(count);
        consume(count);
        return value;
    }
    // Skips to the next byte boundary of the packed data.
    void alignToByte() { consume(available_ & 7); }

    // Bits consumed since start(), padding included.
    uint64_t position() const { return loadedBits_ - available_; }
    // Whether more bits were consumed than the data holds.
    bool overrun() const { return paddingBits_ > available_; }

    class Local;

private:
    // The big-endian word at `bytes`, whose first byte becomes the word's top byte.
    static uint64_t wordAt(const uint8_t* bytes)
    {
        uint64_t word = 0;
        for (int i = 0; i < 8; ++i)
            word = word << 8 | bytes[i];
        return word;
    }

    // Where the buffer holds a word beyond the next byte, one unaligned load tops the accumulator
    // up to 56 bits or more, without a loop: the bits below the valid ones then hold the bytes
    // that follow, which a later load puts there again, so they may stay.
    void topUp()
    {
        if (next_ + 8 <= end_) {
            bits_ |= wordAt(&buffer_[next_]) >> available_;
            unsigned bytes = (63 - available_) >> 3;
            next_ += bytes;
            available_ += 8 * bytes;
            loadedBits_ += 8 * bytes;
            return;
        }
        refill();
    }
    void refill();
    bool fetch();

    PackedReader read_;
    std::vector<uint8_t> buffer_;
    size_t next_ = 0;
    size_t end_ = 0;
    bool ended_ = false;
    uint64_t bits_ = 0;       // the next bits, left-aligned
    unsigned available_ = 0;  // how many of them are valid
    uint64_t loadedBits_ = 0; // moved into the accumulator since start(), padding included
    uint64_t paddingBits_ = 0;
};

// The input's accumulator and place in its buffer, copied into a decoder's inner loop. Kept in the
// input's members, every change would be written back to memory before each call the loop may
// make, and the next bits would wait on that store; in a Local the compiler keeps them in
// registers. It reads exactly as its input would; between load() and store() only the Local may
// be used, and store() hands the state back before anything else reads the input.
class BitInput::Local {
public:
    explicit Local(BitInput& input) : input_(input) { load(); }

    void load()
    {
        bits_ = input_.bits_;
        available_ = input_.available_;
        next_ = input_.next_;
        end_ = input_.end_;
        loadedBits_ = input_.loadedBits_;
    }
    void store() const
    {
        input_.bits_ = bits_;
        input_.available_ = available_;
        input_.next_ = next_;
        input_.loadedBits_ = loadedBits_;
    }

    uint32_t peek(unsigned count)
    {
        ensure(count);
        return peekAvailable(count);
    }
    void ensure(unsigned count)
    {
        if (available_ < count)
            topUp();
    }
    uint32_t peekAvailable(unsigned count) const { return static_cast<uint32_t>(bits_ >> (64 - count)); }
    void consume(unsigned count)
    {
        bits_ <<= count;
        available_ -= count;
    }
    uint32_t take(unsigned count)
    {
        uint32_t value = peek(count);
        consume(count);
        return value;
    }
    uint64_t position() const { return loadedBits_ - available_; }

private:
    void topUp()
    {
        if (next_ + 8 <= end_) {
            bits_ |= wordAt(input_.buffer_.data() + next_) >> available_;
            unsigned bytes = (63 - available_) >> 3;
            next_ += bytes;
            available_ += 8 * bytes;
            loadedBits_ += 8 * bytes;
            return;
        }
        store();
        input_.refill();
        load();
    }

    BitInput& input_;
    uint64_t bits_ = 0;
    unsigned available_ = 0;
    size_t next_ = 0;
    size_t end_ = 0;
    uint64_t loadedBits_ = 0;
};

} // namespace unrar::decoding
