// The PPMd variant H model's state: the arena's records, the statistics and the range decoder's
// registers, with the model's update steps. Only PpmdModel.cpp, which decodes with it, and the
// tests' encoder, which drives the same updates to write PPM blocks, include this.
#pragma once

#include "unrar/rar29/PpmdModel.h"
#include "unrar/rar29/ReservedArena.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace unrar::rar29 {
namespace ppmd {

constexpr unsigned unitSize = 12;
constexpr unsigned maxFrequency = 124;
constexpr unsigned periodBits = 7;
constexpr unsigned binaryScale = 1 << 14;
constexpr unsigned sizeClasses = 38;
constexpr unsigned maxOrderLimit = 64;
constexpr size_t smallestArena = 2048;
constexpr size_t largestArena = size_t(256) << 20;
constexpr uint32_t rangeTop = 1u << 24;
constexpr uint32_t rangeBottom = 1u << 15;

constexpr std::array<uint16_t, 8> initialBinaryEscapes
    = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr std::array<uint8_t, 16> escapeEstimates = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// A symbol seen in a context, how often (scaled), and what follows it: a longer context's record,
// or the position in the text where that context's symbols begin while it has no record yet.
struct State {
    uint8_t symbol;
    uint8_t frequency;
    uint16_t successorLow;
    uint16_t successorHigh;

    uint32_t successor() const { return successorLow | uint32_t(successorHigh) << 16; }
    void setSuccessor(uint32_t offset)
    {
        successorLow = static_cast<uint16_t>(offset);
        successorHigh = static_cast<uint16_t>(offset >> 16);
    }
};
static_assert(sizeof(State) == 6);

// A context with one symbol keeps that symbol's state in place of its total and its list.
struct Context {
    uint16_t stateCount;
    uint16_t totalFrequency;
    uint32_t states;
    uint32_t suffix;

    State* onlyState() { return reinterpret_cast<State*>(&totalFrequency); }
};
static_assert(sizeof(Context) == unitSize);

// A free block while the free lists are glued: its size in units and the next one.
struct FreeBlock {
    uint16_t stamp; // 0 marks free; a context's state count or a state's symbol and count are not
    uint16_t units;
    uint32_t next;
};
static_assert(sizeof(FreeBlock) <= unitSize);

// Secondary escape estimation: what escapes from contexts of a kind have cost so far.
struct EscapeEstimate {
    uint16_t sum;
    uint8_t shift;
    uint8_t count;

    unsigned take()
    {
        unsigned share = sum >> shift;
        sum = static_cast<uint16_t>(sum - share);
        return share + (share == 0);
    }
    void reward()
    {
        if (shift < periodBits && --count == 0) {
            sum = static_cast<uint16_t>(sum << 1);
            count = static_cast<uint8_t>(3 << shift++);
        }
    }
};

struct Tables {
    std::array<uint8_t, sizeClasses> unitsOfClass{};
    std::array<uint8_t, 128> classOfUnits{};
    std::array<uint8_t, 256> binaryGroup{};   // by state count - 1, of the suffix
    std::array<uint8_t, 256> estimateGroup{}; // by unmasked count - 1
};

constexpr Tables makeTables()
{
    Tables tables;
    unsigned units = 0;
    for (unsigned index = 0; index < sizeClasses; ++index) {
        unsigned step = index < 12 ? index / 4 + 1 : 4;
        for (unsigned i = 0; i < step; ++i)
            tables.classOfUnits[units++] = static_cast<uint8_t>(index);
        tables.unitsOfClass[index] = static_cast<uint8_t>(units);
    }
    for (unsigned count = 0; count < 256; ++count)
        tables.binaryGroup[count] = count == 0 ? 0 : count == 1 ? 2 : count < 11 ? 4 : 6;
    unsigned group = 0;
    unsigned left = 1;
    for (unsigned count = 0; count < 256; ++count) {
        if (count < 3) {
            tables.estimateGroup[count] = static_cast<uint8_t>(count);
            group = count + 1;
            continue;
        }
        tables.estimateGroup[count] = static_cast<uint8_t>(group);
        if (--left == 0)
            left = ++group - 2;
    }
    return tables;
}

inline constexpr Tables tables = makeTables();

constexpr unsigned highBitsFlag(unsigned symbol)
{
    return symbol >= 0x40 ? 8 : 0;
}

} // namespace ppmd

struct PpmdModel::Model {
    using State = ppmd::State;
    using Context = ppmd::Context;
    using EscapeEstimate = ppmd::EscapeEstimate;
    using FreeBlock = ppmd::FreeBlock;

    void allocate(size_t memorySize);
    void restartModel();
    // Commit what the model is about to write: the text up to `text`, the units from `unitsStart`
    // to `lowUnit` (and the unit after it, where a glue leaves its stamp), from `highUnit` up.
    void reachText()
    {
        if (text >= textCommitted)
            textCommitted = static_cast<uint32_t>(memory.commit(textCommitted, text + 1).second);
    }
    void reachLowUnits(uint32_t end)
    {
        if (end > lowCommittedTo)
            lowCommittedTo = static_cast<uint32_t>(memory.commit(lowCommittedTo, end).second);
        if (unitsStart < lowCommittedFrom)
            lowCommittedFrom = static_cast<uint32_t>(memory.commit(unitsStart, lowCommittedFrom).first);
    }
    void reachHighUnits()
    {
        if (highUnit < highCommittedFrom)
            highCommittedFrom = static_cast<uint32_t>(memory.commit(highUnit, highCommittedFrom).first);
    }

    int decode(decoding::BitInput& input);

    // The range decoder. `code` is kept less `low`, so that a threshold is one division.
    void startRange(decoding::BitInput& input);
    void normalize(decoding::BitInput& input);
    void narrow(uint32_t start, uint32_t size)
    {
        start *= range;
        low += start;
        code -= start;
        range *= size;
    }

    int decodeFromStates();
    int decodeBinary();
    int decodeAfterEscape();
    unsigned binaryIndex();
    EscapeEstimate* escapeEstimate(unsigned masked, uint32_t& escapeFrequency);

    void updateFirst();
    void updateLater();
    void updateBinary();
    void updateAfterEscape();
    void nextContext();
    void updateModel();
    bool growContext(Context* context, unsigned countInMin, unsigned minEscape, uint32_t successor);
    Context* createSuccessors();
    void rescale();

    // The sub-allocator.
    uint8_t* at(uint32_t offset) const { return arena + offset; }
    Context* context(uint32_t offset) const { return reinterpret_cast<Context*>(arena + offset); }
    State* states(const Context* c) const { return reinterpret_cast<State*>(arena + c->states); }
    uint32_t offsetOf(const void* pointer) const
    {
        return static_cast<uint32_t>(static_cast<const uint8_t*>(pointer) - arena);
    }
    unsigned classOf(unsigned units) const { return ppmd::tables.classOfUnits[units - 1]; }
    unsigned unitsOf(unsigned sizeClass) const { return ppmd::tables.unitsOfClass[sizeClass]; }
    void pushFree(void* block, unsigned sizeClass);
    void* popFree(unsigned sizeClass);
    void splitBlock(void* block, unsigned oldClass, unsigned newClass);
    void glueFreeBlocks();
    void* allocateRarely(unsigned sizeClass);
    void* allocateUnits(unsigned sizeClass);
    Context* allocateContext();
    void* growStates(void* old, unsigned oldUnits);
    void shrinkStates(Context* c, unsigned oldUnits, unsigned newUnits);

    ReservedArena memory;
    uint8_t* arena = nullptr;
    size_t arenaSize = 0; // as the block header gave it
    uint32_t textCommitted = 0;
    uint32_t lowCommittedFrom = 0;
    uint32_t lowCommittedTo = 0;
    uint32_t highCommittedFrom = 0;
    uint32_t alignment = 0;
    unsigned maxOrder = 0;
    bool damaged = false;

    uint32_t text = 0;
    uint32_t unitsStart = 0;
    uint32_t lowUnit = 0;
    uint32_t highUnit = 0;
    unsigned glueCountdown = 0;
    std::array<uint32_t, ppmd::sizeClasses> freeLists{};

    Context* minContext = nullptr;
    Context* maxContext = nullptr;
    State* foundState = nullptr;
    unsigned orderFall = 0;
    // Set by every escape from a one-symbol context, which comes first in the same symbol whenever a
    // one-symbol context grows: its starting value never shows.
    unsigned initialEscape = 0;
    unsigned previousSuccess = 0;
    unsigned highBits = 0;
    int runLength = 0;
    int initialRunLength = 0;

    std::array<uint8_t, 256> masks{}; // 0xFF where a symbol is still possible
    std::array<std::array<EscapeEstimate, 16>, 25> estimates{};
    EscapeEstimate fixedEstimate{};
    std::array<std::array<uint16_t, 64>, 128> binaryProbabilities{};

    uint32_t range = 0;
    uint32_t code = 0;
    uint32_t low = 0;
};

} // namespace unrar::rar29
