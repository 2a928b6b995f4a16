// A small compressor for the RAR 2.0 method (unpack version 20), for tests: it makes the streams no
// corpus shows. Each file is cut into segments, each sent with a table of its own: LZ segments
// (literals, long and short matches, repeats of the last match and of the four recent distances)
// or multimedia segments of one to four channels, whose bytes are the errors of the format's
// predictor. The compressor keeps the decoder's state as the decoder will have it, so the files
// of a solid run go on from each other (matches into earlier files, tables kept or changed).
//
// It is checked against an independent decoder (libunarr) in the tests that use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rar20test {

struct Segment {
    size_t size = 0;          // bytes of the file this segment sends (0: the rest of the file)
    unsigned channels = 0;    // 0 for LZ, 1 to 4 for the multimedia mode
    bool keepLengths = true;  // the table is sent as changes of the last one's lengths
    bool everySymbol = false; // every symbol gets a code, so a later file can go on without a table
};

class Rar20Compressor {
public:
    Rar20Compressor();
    ~Rar20Compressor();
    Rar20Compressor(Rar20Compressor&&) noexcept;
    Rar20Compressor& operator=(Rar20Compressor&&) noexcept;

    // The packed data of the stream's next file. `segments` cut it (none: one LZ segment); a file
    // that goes on from the one before with `newTable` false sends no table and must be codable by
    // the last one (throws std::runtime_error otherwise). `matches` false sends literals only.
    std::string compressFile(
        std::string_view data, std::vector<Segment> segments = {}, bool newTable = true, bool matches = true);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One file compressed by a fresh compressor.
std::string compressRar20(std::string_view data, std::vector<Segment> segments = {});

} // namespace rar20test
