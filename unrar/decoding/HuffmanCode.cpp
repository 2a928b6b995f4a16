#include "unrar/decoding/HuffmanCode.h"

namespace unrar::decoding {

void HuffmanCode::clear()
{
    quick_.fill(QuickEntry{});
    limit_.fill(0);
    offset_.fill(0);
    symbols_.clear();
}

bool HuffmanCode::build(std::span<const uint8_t> lengths)
{
    clear();
    std::array<uint32_t, maxLength + 1> counts{};
    for (uint8_t length : lengths) {
        if (length > maxLength)
            return false;
        ++counts[length];
    }
    counts[0] = 0;

    // The first code of each length, and whether the lengths fit into the code space.
    std::array<uint32_t, maxLength + 2> first{};
    uint32_t code = 0;
    uint32_t index = 0;
    std::array<uint32_t, maxLength + 1> firstIndex{};
    for (unsigned length = 1; length <= maxLength; ++length) {
        code <<= 1;
        first[length] = code;
        firstIndex[length] = index;
        code += counts[length];
        index += counts[length];
        if (code > (1u << length))
            return false;
        limit_[length] = code << (maxLength - length);
        offset_[length] = static_cast<int32_t>(firstIndex[length]) - static_cast<int32_t>(first[length]);
    }

    symbols_.assign(index, noSymbol);
    std::array<uint32_t, maxLength + 1> nextIndex = firstIndex;
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        unsigned length = lengths[symbol];
        if (length != 0)
            symbols_[nextIndex[length]++] = static_cast<uint16_t>(symbol);
    }

    for (unsigned length = 1; length <= quickBits; ++length) {
        for (uint32_t i = 0; i < counts[length]; ++i) {
            uint32_t lengthCode = first[length] + i;
            uint16_t symbol = symbols_[firstIndex[length] + i];
            uint32_t from = lengthCode << (quickBits - length);
            uint32_t to = from + (1u << (quickBits - length));
            for (uint32_t slot = from; slot < to; ++slot)
                quick_[slot] = {symbol, static_cast<uint8_t>(length)};
        }
    }
    return true;
}

// The codes lie left-aligned one after the other, shortest first, so the first length whose limit
// lies above the bits is the code's; past the last limit lies the space an incomplete code leaves.
HuffmanCode::QuickEntry HuffmanCode::decodeLong(uint32_t bits) const
{
    for (unsigned length = quickBits + 1; length <= maxLength; ++length) {
        if (bits < limit_[length]) {
            int32_t index = offset_[length] + static_cast<int32_t>(bits >> (maxLength - length));
            return {symbols_[static_cast<size_t>(index)], static_cast<uint8_t>(length)};
        }
    }
    return {};
}

} // namespace unrar::decoding
