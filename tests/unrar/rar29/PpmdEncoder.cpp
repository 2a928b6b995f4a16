/*
 * Turns symbols into a range-coded byte stream while steering the PPMd model through the same
 * updates a decoder would make. Each symbol starts in the model's current context; when it is not
 * there, an escape is coded and ever shorter contexts are tried until one holds it. Every coding
 * step narrows low_ and range_, and normalize() moves settled bytes to out_. Frequencies are read
 * before the model is updated, since the decoder knows only the old ones at that point.
 */
#include "tests/unrar/rar29/PpmdEncoder.h"

#include "unrar/rar29/PpmdModelState.h"

namespace ppmdtest {

using unrar::rar29::PpmdModel;
namespace ppmd = unrar::rar29::ppmd;

PpmdEncoder::PpmdEncoder(size_t memorySize, unsigned maxOrder)
{
    model_.restart(memorySize, maxOrder);
}

void PpmdEncoder::encodeRange(uint32_t start, uint32_t size, uint32_t total)
{
    range_ /= total;
    low_ += start * range_;
    range_ *= size;
    normalize();
}

// Low_ never carries into a byte already in out_. If the ends of the interval still differ at
// rangeTop while range_ has sunk below rangeBottom, range_ is cut to end at the next multiple of
// rangeBottom, giving up a little compression so that the top byte can go out.
void PpmdEncoder::normalize()
{
    for (;;) {
        if ((low_ ^ (low_ + range_)) >= ppmd::rangeTop) {
            if (range_ >= ppmd::rangeBottom)
                return;
            range_ = (0 - low_) & (ppmd::rangeBottom - 1);
        }
        out_.push_back(static_cast<uint8_t>(low_ >> 24));
        low_ <<= 8;
        range_ <<= 8;
    }
}

void PpmdEncoder::encodeFromStates(uint8_t symbol, bool& escaped)
{
    PpmdModel::Model& m = model_.state();
    ppmd::State* s = m.states(m.minContext);
    const uint32_t total = m.minContext->totalFrequency;
    if (s->symbol == symbol) {
        encodeRange(0, s->frequency, total);
        m.foundState = s;
        m.updateFirst();
        return;
    }
    m.previousSuccess = 0;
    uint32_t below = s->frequency;
    for (unsigned left = m.minContext->stateCount - 1; left != 0; --left) {
        ++s;
        if (s->symbol == symbol) {
            encodeRange(below, s->frequency, total);
            m.foundState = s;
            m.updateLater();
            return;
        }
        below += s->frequency;
    }
    // The foundState read here is still the one left from before this symbol, as no state has
    // matched.
    m.highBits = ppmd::highBitsFlag(m.foundState->symbol);
    encodeRange(below, total - below, total);
    // A mask of 0xFF lets a frequency through and 0 blanks it, so symbols already ruled out take
    // no share in the shorter contexts. After the loop above, s is the last state.
    m.masks.fill(0xFF);
    for (ppmd::State* t = m.states(m.minContext); t <= s; ++t)
        m.masks[t->symbol] = 0;
    escaped = true;
}

void PpmdEncoder::encodeBinary(uint8_t symbol, bool& escaped)
{
    PpmdModel::Model& m = model_.state();
    ppmd::State* s = m.minContext->onlyState();
    uint16_t& probability = m.binaryProbabilities[s->frequency - 1][m.binaryIndex()];
    uint32_t p = probability;
    const uint32_t bound = (range_ >> 14) * p;
    // The estimate moves by about 1/128 each time: from 8192, a hit gives 8128 + 128 = 8256 and a
    // miss leaves 8128.
    p -= (p + 32) >> 7;
    if (s->symbol == symbol) {
        probability = static_cast<uint16_t>(p + (1 << 7));
        range_ = bound;
        normalize();
        m.foundState = s;
        m.updateBinary();
        return;
    }
    probability = static_cast<uint16_t>(p);
    m.initialEscape = ppmd::escapeEstimates[p >> 10];
    low_ += bound;
    // The escape gets what the symbol's part leaves. Nothing is normalized here; encode() does
    // that before the next step.
    range_ = (range_ & ~(ppmd::binaryScale - 1)) - bound;
    m.masks.fill(0xFF);
    m.masks[s->symbol] = 0;
    m.previousSuccess = 0;
    escaped = true;
}

// True once the symbol is written; false after one more escape.
bool PpmdEncoder::encodeAfterEscape(uint8_t symbol)
{
    PpmdModel::Model& m = model_.state();
    ppmd::Context* c = m.minContext;
    const unsigned masked = c->stateCount;
    // A suffix context with as many states as are masked offers nothing new, so it is passed over
    // without coding an escape. There is no test for the end of the chain: the symbol must turn up
    // in some context.
    do {
        ++m.orderFall;
        c = m.context(c->suffix);
    } while (c->stateCount == masked);
    m.minContext = c;

    ppmd::State* const first = m.states(c);
    ppmd::State* const end = first + c->stateCount;
    uint32_t seen = 0;
    uint32_t below = 0;
    ppmd::State* found = nullptr;
    for (ppmd::State* s = first; s != end; ++s) {
        if (s->symbol == symbol && m.masks[s->symbol] != 0) {
            found = s;
            below = seen;
        }
        seen += s->frequency & m.masks[s->symbol];
    }
    uint32_t escapeFrequency = 0;
    ppmd::EscapeEstimate* estimate = m.escapeEstimate(masked, escapeFrequency);
    const uint32_t total = seen + escapeFrequency;
    if (found != nullptr) {
        encodeRange(below, found->frequency, total);
        estimate->reward();
        m.foundState = found;
        m.updateAfterEscape();
        return true;
    }
    encodeRange(seen, total - seen, total);
    // Another escape adds the whole total to the estimate, so escapes are expected more often in
    // like contexts.
    estimate->sum = static_cast<uint16_t>(estimate->sum + total);
    for (ppmd::State* s = first; s != end; ++s)
        m.masks[s->symbol] = 0;
    return false;
}

void PpmdEncoder::encode(uint8_t symbol)
{
    PpmdModel::Model& m = model_.state();
    bool escaped = false;
    if (m.minContext->stateCount != 1)
        encodeFromStates(symbol, escaped);
    else
        encodeBinary(symbol, escaped);
    while (escaped) {
        normalize();
        escaped = !encodeAfterEscape(symbol);
    }
}

// Writes out all four bytes of low_ and moves the buffer away, so this is the last call on an
// encoder.
std::vector<uint8_t> PpmdEncoder::finish()
{
    for (int i = 0; i < 4; ++i) {
        out_.push_back(static_cast<uint8_t>(low_ >> 24));
        low_ <<= 8;
    }
    return std::move(out_);
}

// The first byte holds the PPM bit, the new-model bit, the escape bit and the order field: field 7
// without an escape gives 0xA7. With withEscape false, escape must be the one the decoder starts
// with, since the header doesn't name it.
std::vector<uint8_t> ppmBlockOf(
    const std::vector<uint8_t>& data, unsigned memoryMiB, unsigned orderField, uint8_t escape, bool withEscape)
{
    std::vector<uint8_t> block{static_cast<uint8_t>(0x80 | 0x20 | (withEscape ? 0x40 : 0) | (orderField & 0x1F)),
        static_cast<uint8_t>(memoryMiB - 1)};
    if (withEscape)
        block.push_back(escape);
    // Must match the order the header reader derives: field 7 is order 8, field 16 is 16 + 1 * 3 =
    // 19, field 31 is 64.
    unsigned order = orderField + 1 > 16 ? 16 + (orderField + 1 - 16) * 3 : orderField + 1;
    PpmdEncoder encoder(size_t(memoryMiB) << 20, order);
    for (uint8_t byte : data) {
        encoder.encode(byte);
        if (byte == escape)
            encoder.encode(1);
    }
    encoder.encode(escape);
    encoder.encode(2);
    std::vector<uint8_t> coded = encoder.finish();
    block.insert(block.end(), coded.begin(), coded.end());
    return block;
}

} // namespace ppmdtest
