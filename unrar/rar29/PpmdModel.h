// The PPM blocks of the RAR 2.9/3.x compression method (unpack versions 29 and 36): Dmitry
// Shkarin's PPMd variant H, a context model of orders 2 to 64 over a sub-allocated arena of 1 to
// 256 MiB, driven by the format's carryless range decoder (Subbotin's, with a 15-bit bottom).
//
// The PPM block header. The LZ decoder aligns to a byte and reads one bit: 1 starts a PPM block.
// Then, most significant bit first:
//   7 bits of flags:
//     0x20  a new model: the flags' low 5 bits give the maximum order and a byte follows with the
//           model's memory, (byte + 1) MiB. Without it the block goes on with the model (and the
//           memory) the last PPM block left; a stream whose first PPM block keeps an old model is
//           damaged.
//     0x40  a new escape character: its byte follows (after the memory byte). Without it the
//           escape character stays what it was; a stream starts with 2.
//     0x1F  with 0x20, the maximum order: n = low bits + 1; above 16 it counts in steps of three
//           (order = 16 + (n - 16) * 3), so 2..16 and then 19, 22 ... 64. n = 1 is damaged.
//   the range decoder's first 4 bytes follow at once (the header ends on a byte boundary).
//
// In the block, every decoded byte other than the escape character is a literal. After the escape
// character the next decoded byte says what follows:
//   0   the PPM block ends: align to a byte and read the next block header (PPM or LZ) as at the
//       start of a block (the LZ decoder's "new tables");
//   1   (and 6 to 255) the escape character itself, as a literal;
//   2   the file's data ends here (in a solid archive the next file begins with a block header);
//   3   a filter for the virtual machine: its flags byte and code come as decoded bytes, in the
//       layout the LZ blocks give them (flags, length in 1 to 3 bytes, the code);
//   4   a match: three decoded bytes, most significant first, give the distance - 2, and one more
//       the length - 32;
//   5   a match at distance 1 whose length - 4 is the next decoded byte.
// The match's bytes come from the LZ window, which literals of PPM blocks write to as well; a
// match in a PPM block changes none of the LZ blocks' repeat distances or lengths.
#pragma once

#include "unrar/decoding/BitInput.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace unrar::rar29 {

constexpr uint8_t initialPpmdEscape = 2;

// What a PPM block header says; memorySize and maxOrder only mean something with newModel.
struct PpmdBlockHeader {
    bool newModel = false;
    size_t memorySize = 0; // bytes, 1 to 256 MiB
    unsigned maxOrder = 0; // 2 to 64
    bool hasEscape = false;
    uint8_t escape = initialPpmdEscape;
};

// Reads the block header that follows the PPM block's type bit (the caller has read the 1).
// Returns nothing when the header is damaged: cut short, or a new model of order 1.
std::optional<PpmdBlockHeader> readPpmdBlockHeader(decoding::BitInput& input);

// PPMd variant H as RAR 3's PPM blocks use it, with the format's range decoder.
//
// The arena is allocated when a block asks for a new model of another size and kept otherwise; the
// model writes into it only as far as the symbols it has decoded take it, so the pages it has not
// reached are never touched (the system commits them on first write). A model that was moved from
// may only be destroyed or assigned to.
class PpmdModel {
public:
    PpmdModel();
    ~PpmdModel();
    PpmdModel(PpmdModel&&) noexcept;
    PpmdModel& operator=(PpmdModel&&) noexcept;
    PpmdModel(const PpmdModel&) = delete;
    PpmdModel& operator=(const PpmdModel&) = delete;

    // Begins a new model of `memorySize` bytes (2 KiB to 256 MiB) and maximum
    // order `maxOrder` (2 to 64), as a block header with the new-model flag gives them; the arena is
    // reused when its size is unchanged. Throws std::bad_alloc when the memory cannot be had (the
    // model then has none) and std::invalid_argument for sizes or orders out of range.
    void restart(size_t memorySize, unsigned maxOrder);
    // False before the first restart(): a PPM block that keeps the old model is then damaged.
    bool hasModel() const;

    // Starts the range decoder on the next bytes of `input` (byte-aligned: the PPM block header has
    // been read). A block without the new-model flag calls this alone.
    void startRangeDecoder(decoding::BitInput& input);
    // The next decoded byte, or -1 where the data cannot be decoded (damaged); reads its bytes with
    // input.take(8). After -1 the model is in no state to go on: only restart() helps. Past the end
    // of the data the input gives zeros, which decode as bytes like any other: whether the data
    // ran out is the input's overrun(), which the caller judges as it does for LZ blocks.
    int decodeByte(decoding::BitInput& input);

private:
    struct Model;
    std::unique_ptr<Model> model_;
};

} // namespace unrar::rar29
