// PPMd variant H, written from Shkarin's description of the model and the public-domain decoders
// that follow it (7-Zip's Ppmd7 as libarchive and unarr carry it).
//
// The arena: one block of the block header's size, addressed by 32-bit offsets from its start
// (offset 0 is "none"). From the bottom up grows the text: the symbols of the contexts not yet
// made into records, one byte each. The top seven eighths hold 12-byte units: context records are
// taken from the top down, lists of symbol states from the bottom of that part up, and freed lists
// go to free lists by size (38 classes from 1 to 128 units), glued together again when a size runs
// out. When the arena is full the model starts again from nothing, as the encoder's does at the
// same symbol. Only the units the model hands out are ever written, so an arena larger than the
// data needs costs the pages it reaches and no more.
//
// Speed: a symbol is one walk of its context's states (most often the first one, the most
// frequent) or, in a context that has seen one symbol only, one binary decision; escapes to
// shorter contexts mask what was seen already through a 256-byte table. Updating the model after a
// symbol that followed from a longer context is the slow part, and only happens where the data is
// new.
#include "unrar/rar29/PpmdModel.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace unrar::rar29 {
namespace {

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

constexpr Tables tables = makeTables();

constexpr unsigned highBitsFlag(unsigned symbol)
{
    return symbol >= 0x40 ? 8 : 0;
}

} // namespace

std::optional<PpmdBlockHeader> readPpmdBlockHeader(decoding::BitInput& input)
{
    PpmdBlockHeader header;
    unsigned flags = input.take(7);
    header.newModel = (flags & 0x20) != 0;
    if (header.newModel)
        header.memorySize = (size_t(input.take(8)) + 1) << 20;
    header.hasEscape = (flags & 0x40) != 0;
    if (header.hasEscape)
        header.escape = static_cast<uint8_t>(input.take(8));
    if (header.newModel) {
        unsigned order = (flags & 0x1F) + 1;
        if (order == 1)
            return std::nullopt;
        header.maxOrder = order > 16 ? 16 + (order - 16) * 3 : order;
    }
    if (input.overrun())
        return std::nullopt;
    return header;
}

struct PpmdModel::Model {
    ~Model() { std::free(arena); }

    void allocate(size_t memorySize);
    void restartModel();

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
    unsigned classOf(unsigned units) const { return tables.classOfUnits[units - 1]; }
    unsigned unitsOf(unsigned sizeClass) const { return tables.unitsOfClass[sizeClass]; }
    void pushFree(void* block, unsigned sizeClass);
    void* popFree(unsigned sizeClass);
    void splitBlock(void* block, unsigned oldClass, unsigned newClass);
    void glueFreeBlocks();
    void* allocateRarely(unsigned sizeClass);
    void* allocateUnits(unsigned sizeClass);
    Context* allocateContext();
    void* growStates(void* old, unsigned oldUnits);
    void shrinkStates(Context* c, unsigned oldUnits, unsigned newUnits);

    uint8_t* arena = nullptr;
    size_t arenaSize = 0; // as the block header gave it
    uint32_t alignment = 0;
    unsigned maxOrder = 0;
    bool damaged = false;

    uint32_t text = 0;
    uint32_t unitsStart = 0;
    uint32_t lowUnit = 0;
    uint32_t highUnit = 0;
    unsigned glueCountdown = 0;
    std::array<uint32_t, sizeClasses> freeLists{};

    Context* minContext = nullptr;
    Context* maxContext = nullptr;
    State* foundState = nullptr;
    unsigned orderFall = 0;
    unsigned initialEscape = 0; // kept through restarts, as the encoder keeps it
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

void PpmdModel::Model::allocate(size_t memorySize)
{
    if (arena != nullptr && arenaSize == memorySize)
        return;
    std::free(arena);
    arena = nullptr;
    arenaSize = 0;
    alignment = static_cast<uint32_t>((4 - memorySize) & 3);
    // Fresh pages from the system: nothing is written here until the model hands the units out.
    arena = static_cast<uint8_t*>(std::malloc(alignment + memorySize));
    if (arena == nullptr)
        throw std::bad_alloc();
    arenaSize = memorySize;
}

void PpmdModel::Model::restartModel()
{
    freeLists.fill(0);
    const uint32_t size = static_cast<uint32_t>(arenaSize);
    text = alignment;
    highUnit = alignment + size;
    lowUnit = unitsStart = highUnit - size / 8 / unitSize * 7 * unitSize;
    glueCountdown = 0;

    orderFall = maxOrder;
    runLength = initialRunLength = -static_cast<int>(std::min(maxOrder, 12u)) - 1;
    previousSuccess = 0;

    highUnit -= unitSize;
    minContext = maxContext = context(highUnit);
    minContext->suffix = 0;
    minContext->stateCount = 256;
    minContext->totalFrequency = 256 + 1;
    minContext->states = lowUnit;
    foundState = states(minContext);
    lowUnit += 256 / 2 * unitSize;
    for (unsigned symbol = 0; symbol < 256; ++symbol) {
        State& state = foundState[symbol];
        state.symbol = static_cast<uint8_t>(symbol);
        state.frequency = 1;
        state.setSuccessor(0);
    }

    for (unsigned frequency = 0; frequency < 128; ++frequency)
        for (unsigned k = 0; k < 8; ++k) {
            auto value = static_cast<uint16_t>(binaryScale - initialBinaryEscapes[k] / (frequency + 2));
            for (unsigned m = 0; m < 64; m += 8)
                binaryProbabilities[frequency][k + m] = value;
        }
    for (unsigned group = 0; group < 25; ++group)
        for (EscapeEstimate& estimate : estimates[group])
            estimate = {static_cast<uint16_t>((5 * group + 10) << (periodBits - 4)), periodBits - 4, 4};
    fixedEstimate = {0, periodBits, 64};
}

// ---- the sub-allocator ----

void PpmdModel::Model::pushFree(void* block, unsigned sizeClass)
{
    std::memcpy(block, &freeLists[sizeClass], sizeof(uint32_t));
    freeLists[sizeClass] = offsetOf(block);
}

void* PpmdModel::Model::popFree(unsigned sizeClass)
{
    uint8_t* block = at(freeLists[sizeClass]);
    std::memcpy(&freeLists[sizeClass], block, sizeof(uint32_t));
    return block;
}

// Gives back the tail of a block of `oldClass` that one of `newClass` leaves over.
void PpmdModel::Model::splitBlock(void* block, unsigned oldClass, unsigned newClass)
{
    unsigned rest = unitsOf(oldClass) - unitsOf(newClass);
    auto* tail = static_cast<uint8_t*>(block) + unitsOf(newClass) * unitSize;
    unsigned sizeClass = classOf(rest);
    if (unitsOf(sizeClass) != rest) {
        unsigned fitting = unitsOf(--sizeClass);
        pushFree(tail + fitting * unitSize, rest - fitting - 1);
    }
    pushFree(tail, sizeClass);
}

// Joins neighbouring free blocks into larger ones and sorts them into the lists again. A block's
// neighbour above it is free when its first two bytes are 0: a context's state count and a state's
// count never are, the root context ends the arena, and a stamp marks the unused middle.
void PpmdModel::Model::glueFreeBlocks()
{
    glueCountdown = 255;
    if (lowUnit != highUnit)
        reinterpret_cast<FreeBlock*>(at(lowUnit))->stamp = 1;

    uint32_t head = 0;
    for (unsigned sizeClass = 0; sizeClass < sizeClasses; ++sizeClass) {
        uint32_t next = freeLists[sizeClass];
        freeLists[sizeClass] = 0;
        while (next != 0) {
            auto* block = reinterpret_cast<FreeBlock*>(at(next));
            uint32_t current = next;
            std::memcpy(&next, block, sizeof(uint32_t));
            block->stamp = 0;
            block->units = static_cast<uint16_t>(unitsOf(sizeClass));
            block->next = head;
            head = current;
        }
    }

    uint32_t* link = &head;
    for (uint32_t current = head; current != 0;) {
        auto* block = reinterpret_cast<FreeBlock*>(at(current));
        uint32_t units = block->units;
        current = block->next;
        if (units == 0) {
            *link = current;
            continue;
        }
        link = &block->next;
        for (;;) {
            auto* neighbour = reinterpret_cast<FreeBlock*>(at(offsetOf(block) + units * unitSize));
            units += neighbour->units;
            if (neighbour->stamp != 0 || units >= 0x10000)
                break;
            block->units = static_cast<uint16_t>(units);
            neighbour->units = 0;
        }
    }

    for (uint32_t current = head; current != 0;) {
        auto* block = reinterpret_cast<FreeBlock*>(at(current));
        unsigned units = block->units;
        current = block->next;
        if (units == 0)
            continue;
        auto* bytes = reinterpret_cast<uint8_t*>(block);
        for (; units > 128; units -= 128, bytes += 128 * unitSize)
            pushFree(bytes, sizeClasses - 1);
        unsigned sizeClass = classOf(units);
        if (unitsOf(sizeClass) != units) {
            unsigned fitting = unitsOf(--sizeClass);
            pushFree(bytes + fitting * unitSize, units - fitting - 1);
        }
        pushFree(bytes, sizeClass);
    }
}

void* PpmdModel::Model::allocateRarely(unsigned sizeClass)
{
    if (glueCountdown == 0) {
        glueFreeBlocks();
        if (freeLists[sizeClass] != 0)
            return popFree(sizeClass);
    }
    unsigned larger = sizeClass;
    do {
        if (++larger == sizeClasses) {
            uint32_t bytes = unitsOf(sizeClass) * unitSize;
            --glueCountdown;
            if (unitsStart - text <= bytes)
                return nullptr;
            unitsStart -= bytes;
            return at(unitsStart);
        }
    } while (freeLists[larger] == 0);
    void* block = popFree(larger);
    splitBlock(block, larger, sizeClass);
    return block;
}

void* PpmdModel::Model::allocateUnits(unsigned sizeClass)
{
    if (freeLists[sizeClass] != 0)
        return popFree(sizeClass);
    uint32_t bytes = unitsOf(sizeClass) * unitSize;
    if (highUnit - lowUnit >= bytes) {
        void* block = at(lowUnit);
        lowUnit += bytes;
        return block;
    }
    return allocateRarely(sizeClass);
}

Context* PpmdModel::Model::allocateContext()
{
    if (highUnit != lowUnit) {
        highUnit -= unitSize;
        return context(highUnit);
    }
    if (freeLists[0] != 0)
        return static_cast<Context*>(popFree(0));
    return static_cast<Context*>(allocateRarely(0));
}

// One more unit for a list of states that has filled `oldUnits` units; null when the arena is full.
void* PpmdModel::Model::growStates(void* old, unsigned oldUnits)
{
    unsigned oldClass = classOf(oldUnits);
    if (oldClass == classOf(oldUnits + 1))
        return old;
    void* grown = allocateUnits(oldClass + 1);
    if (grown == nullptr)
        return nullptr;
    std::memcpy(grown, old, oldUnits * unitSize);
    pushFree(old, oldClass);
    return grown;
}

void PpmdModel::Model::shrinkStates(Context* c, unsigned oldUnits, unsigned newUnits)
{
    unsigned oldClass = classOf(oldUnits);
    unsigned newClass = classOf(newUnits);
    if (oldClass == newClass)
        return;
    void* old = states(c);
    if (freeLists[newClass] != 0) {
        void* moved = popFree(newClass);
        std::memcpy(moved, old, newUnits * unitSize);
        pushFree(old, oldClass);
        c->states = offsetOf(moved);
        return;
    }
    splitBlock(old, oldClass, newClass);
}

// ---- the range decoder ----

void PpmdModel::Model::startRange(decoding::BitInput& input)
{
    low = 0;
    code = 0;
    range = 0xFFFFFFFF;
    for (int i = 0; i < 4; ++i)
        code = code << 8 | input.take(8);
}

// The carryless coder keeps the top byte of `low` settled: while it is not, or while the range is
// too small to code the next symbol, the range is cut to what keeps it settled and a byte comes in.
void PpmdModel::Model::normalize(decoding::BitInput& input)
{
    for (;;) {
        if ((low ^ (low + range)) >= rangeTop) {
            if (range >= rangeBottom)
                return;
            range = (0 - low) & (rangeBottom - 1);
        }
        code = code << 8 | input.take(8);
        range <<= 8;
        low <<= 8;
    }
}

// ---- decoding ----

unsigned PpmdModel::Model::binaryIndex()
{
    highBits = highBitsFlag(foundState->symbol);
    return previousSuccess + tables.binaryGroup[context(minContext->suffix)->stateCount - 1] + highBits
        + 2 * highBitsFlag(minContext->onlyState()->symbol) + ((runLength >> 26) & 0x20);
}

EscapeEstimate* PpmdModel::Model::escapeEstimate(unsigned masked, uint32_t& escapeFrequency)
{
    const unsigned count = minContext->stateCount;
    if (count == 256) {
        escapeFrequency = 1;
        return &fixedEstimate;
    }
    const unsigned unmasked = count - masked;
    EscapeEstimate* estimate = &estimates[tables.estimateGroup[unmasked - 1]][0];
    estimate += (unmasked < unsigned(context(minContext->suffix)->stateCount) - count)
        + 2 * unsigned(minContext->totalFrequency < 11 * count) + 4 * unsigned(masked > unmasked) + highBits;
    escapeFrequency = estimate->take();
    return estimate;
}

int PpmdModel::Model::decode(decoding::BitInput& input)
{
    int symbol = minContext->stateCount != 1 ? decodeFromStates() : decodeBinary();
    while (symbol == -2) {
        normalize(input);
        symbol = decodeAfterEscape();
    }
    if (symbol >= 0)
        normalize(input);
    return symbol;
}

// -1: damaged; -2: an escape, the masks set for the context's symbols.
int PpmdModel::Model::decodeFromStates()
{
    State* s = states(minContext);
    const uint32_t total = minContext->totalFrequency;
    if (total > range)
        return -1;
    range /= total;
    const uint32_t count = code / range;
    uint32_t high = s->frequency;
    if (count < high) {
        uint8_t symbol = s->symbol;
        narrow(0, high);
        foundState = s;
        updateFirst();
        return symbol;
    }
    previousSuccess = 0;
    for (unsigned left = minContext->stateCount - 1; left != 0; --left) {
        ++s;
        high += s->frequency;
        if (high > count) {
            uint8_t symbol = s->symbol;
            narrow(high - s->frequency, s->frequency);
            foundState = s;
            updateLater();
            return symbol;
        }
    }
    if (count >= total)
        return -1;
    highBits = highBitsFlag(foundState->symbol);
    narrow(high, total - high);
    masks.fill(0xFF);
    State* first = states(minContext);
    for (State* t = first; t <= s; ++t)
        masks[t->symbol] = 0;
    return -2;
}

int PpmdModel::Model::decodeBinary()
{
    State* s = minContext->onlyState();
    uint16_t& probability = binaryProbabilities[s->frequency - 1][binaryIndex()];
    uint32_t p = probability;
    const uint32_t bound = (range >> 14) * p;
    p -= (p + 32) >> 7;
    if (code < bound) {
        probability = static_cast<uint16_t>(p + (1 << 7));
        range = bound;
        foundState = s;
        uint8_t symbol = s->symbol;
        updateBinary();
        return symbol;
    }
    probability = static_cast<uint16_t>(p);
    initialEscape = escapeEstimates[p >> 10];
    low += bound;
    code -= bound;
    range = (range & ~(binaryScale - 1)) - bound;
    masks.fill(0xFF);
    masks[s->symbol] = 0;
    previousSuccess = 0;
    return -2;
}

int PpmdModel::Model::decodeAfterEscape()
{
    Context* c = minContext;
    const unsigned masked = c->stateCount;
    do {
        ++orderFall;
        if (c->suffix == 0)
            return -1;
        c = context(c->suffix);
    } while (c->stateCount == masked);
    minContext = c;

    State* const first = states(c);
    State* const end = first + c->stateCount;
    uint32_t seen = 0;
    for (State* s = first; s != end; ++s)
        seen += s->frequency & masks[s->symbol];

    uint32_t escapeFrequency = 0;
    EscapeEstimate* estimate = escapeEstimate(masked, escapeFrequency);
    const uint32_t total = seen + escapeFrequency;
    if (total > range)
        return -1;
    range /= total;
    const uint32_t count = code / range;
    if (count < seen) {
        uint32_t high = 0;
        State* s = first;
        for (;; ++s) {
            high += s->frequency & masks[s->symbol];
            if (high > count)
                break;
        }
        narrow(high - s->frequency, s->frequency);
        estimate->reward();
        foundState = s;
        uint8_t symbol = s->symbol;
        updateAfterEscape();
        return symbol;
    }
    if (count >= total)
        return -1;
    narrow(seen, total - seen);
    estimate->sum = static_cast<uint16_t>(estimate->sum + total);
    for (State* s = first; s != end; ++s)
        masks[s->symbol] = 0;
    return -2;
}

// ---- updating the model ----

void PpmdModel::Model::updateFirst()
{
    State* s = foundState;
    previousSuccess = 2u * s->frequency > minContext->totalFrequency;
    runLength += static_cast<int>(previousSuccess);
    minContext->totalFrequency = static_cast<uint16_t>(minContext->totalFrequency + 4);
    s->frequency = static_cast<uint8_t>(s->frequency + 4);
    if (s->frequency > maxFrequency)
        rescale();
    nextContext();
}

void PpmdModel::Model::updateLater()
{
    State* s = foundState;
    s->frequency = static_cast<uint8_t>(s->frequency + 4);
    minContext->totalFrequency = static_cast<uint16_t>(minContext->totalFrequency + 4);
    if (s[0].frequency > s[-1].frequency) {
        std::swap(s[0], s[-1]);
        foundState = --s;
        if (s->frequency > maxFrequency)
            rescale();
    }
    nextContext();
}

void PpmdModel::Model::updateBinary()
{
    State* s = foundState;
    s->frequency = static_cast<uint8_t>(s->frequency + (s->frequency < 128));
    previousSuccess = 1;
    ++runLength;
    nextContext();
}

void PpmdModel::Model::updateAfterEscape()
{
    State* s = foundState;
    s->frequency = static_cast<uint8_t>(s->frequency + 4);
    runLength = initialRunLength;
    minContext->totalFrequency = static_cast<uint16_t>(minContext->totalFrequency + 4);
    if (s->frequency > maxFrequency)
        rescale();
    updateModel();
}

void PpmdModel::Model::nextContext()
{
    uint32_t successor = foundState->successor();
    if (orderFall == 0 && successor > text)
        minContext = maxContext = context(successor);
    else
        updateModel();
}

// Makes records of the contexts the found state's text successor stands for, from the shortest up
// to the longest, each with the one symbol that followed it there.
Context* PpmdModel::Model::createSuccessors()
{
    Context* c = minContext;
    const uint32_t textSuccessor = foundState->successor();
    const uint8_t found = foundState->symbol;
    std::array<State*, maxOrderLimit + 1> pending;
    unsigned pendingCount = 0;
    if (orderFall != 0)
        pending[pendingCount++] = foundState;

    while (c->suffix != 0 && pendingCount < pending.size()) {
        c = context(c->suffix);
        State* s;
        if (c->stateCount != 1) {
            for (s = states(c); s->symbol != found; ++s) { }
        } else {
            s = c->onlyState();
        }
        uint32_t successor = s->successor();
        if (successor != textSuccessor) {
            c = context(successor);
            if (pendingCount == 0)
                return c;
            break;
        }
        pending[pendingCount++] = s;
    }

    const uint8_t newSymbol = *at(textSuccessor);
    const uint32_t newSuccessor = textSuccessor + 1;
    uint8_t newFrequency;
    if (c->stateCount == 1) {
        newFrequency = c->onlyState()->frequency;
    } else {
        State* s = states(c);
        while (s->symbol != newSymbol)
            ++s;
        uint32_t mine = s->frequency - 1u;
        uint32_t others = c->totalFrequency - c->stateCount - mine;
        newFrequency = static_cast<uint8_t>(
            1 + (2 * mine <= others ? uint32_t(5 * mine > others) : (2 * mine + others - 1) / (2 * others) + 1));
    }

    while (pendingCount != 0) {
        Context* made = allocateContext();
        if (made == nullptr)
            return nullptr;
        made->stateCount = 1;
        State* only = made->onlyState();
        only->symbol = newSymbol;
        only->frequency = newFrequency;
        only->setSuccessor(newSuccessor);
        made->suffix = offsetOf(c);
        pending[--pendingCount]->setSuccessor(offsetOf(made));
        c = made;
    }
    return c;
}

// Adds the found symbol to a context it escaped from; false when the arena is full.
bool PpmdModel::Model::growContext(Context* c, unsigned countInMin, unsigned minEscape, uint32_t successor)
{
    const unsigned count = c->stateCount;
    uint32_t total;
    if (count != 1) {
        if ((count & 1) == 0) {
            void* grown = growStates(states(c), count / 2);
            if (grown == nullptr)
                return false;
            c->states = offsetOf(grown);
        }
        total = c->totalFrequency;
        total += unsigned(2 * count < countInMin) + 2 * unsigned((4 * count <= countInMin) & (total <= 8 * count));
    } else {
        auto* list = static_cast<State*>(allocateUnits(0));
        if (list == nullptr)
            return false;
        *list = *c->onlyState();
        c->states = offsetOf(list);
        unsigned frequency = list->frequency;
        frequency = frequency < maxFrequency / 4 - 1 ? frequency * 2 : maxFrequency - 4;
        list->frequency = static_cast<uint8_t>(frequency);
        total = frequency + initialEscape + (countInMin > 3);
    }

    State* added = states(c) + count;
    uint32_t weight = 2 * (total + 6) * uint32_t(foundState->frequency);
    const uint32_t scale = minEscape + total;
    if (weight < 6 * scale) {
        weight = 1 + uint32_t(weight > scale) + uint32_t(weight >= 4 * scale);
        total += 3;
    } else {
        weight = 4 + uint32_t(weight >= 9 * scale) + uint32_t(weight >= 12 * scale) + uint32_t(weight >= 15 * scale);
        total += weight;
    }
    added->symbol = foundState->symbol;
    added->frequency = static_cast<uint8_t>(weight);
    added->setSuccessor(successor);
    c->stateCount = static_cast<uint16_t>(count + 1);
    c->totalFrequency = static_cast<uint16_t>(total);
    return true;
}

void PpmdModel::Model::updateModel()
{
    const uint8_t symbol = foundState->symbol;
    if (foundState->frequency < maxFrequency / 4 && minContext->suffix != 0) {
        Context* c = context(minContext->suffix);
        if (c->stateCount == 1) {
            State* s = c->onlyState();
            if (s->frequency < 32)
                ++s->frequency;
        } else {
            State* s = states(c);
            if (s->symbol != symbol) {
                do
                    ++s;
                while (s->symbol != symbol);
                if (s[0].frequency >= s[-1].frequency) {
                    std::swap(s[0], s[-1]);
                    --s;
                }
            }
            if (s->frequency < maxFrequency - 9) {
                s->frequency = static_cast<uint8_t>(s->frequency + 2);
                c->totalFrequency = static_cast<uint16_t>(c->totalFrequency + 2);
            }
        }
    }

    if (orderFall == 0) {
        minContext = maxContext = createSuccessors();
        if (minContext == nullptr) {
            restartModel();
            return;
        }
        foundState->setSuccessor(offsetOf(minContext));
        return;
    }

    *at(text++) = symbol;
    uint32_t textSuccessor = text;
    if (text >= unitsStart) {
        restartModel();
        return;
    }

    uint32_t next = foundState->successor();
    if (next != 0) {
        if (next <= textSuccessor) {
            Context* made = createSuccessors();
            if (made == nullptr) {
                restartModel();
                return;
            }
            next = offsetOf(made);
        }
        if (--orderFall == 0) {
            textSuccessor = next;
            text -= maxContext != minContext;
        }
    } else {
        foundState->setSuccessor(textSuccessor);
        next = offsetOf(minContext);
    }

    Context* const shortest = minContext;
    const unsigned countInMin = shortest->stateCount;
    const unsigned minEscape = shortest->totalFrequency - countInMin - (foundState->frequency - 1u);
    for (Context* c = maxContext; c != shortest; c = context(c->suffix)) {
        if (!growContext(c, countInMin, minEscape, textSuccessor)) {
            restartModel();
            return;
        }
    }
    minContext = maxContext = context(next);
}

// Halves the counts of the context's states (the found one moved to the front), keeping them in
// order; in the longest contexts, states that fall to 0 are dropped.
void PpmdModel::Model::rescale()
{
    Context* const c = minContext;
    State* const first = states(c);
    State* s = foundState;
    for (State found = *s; s != first; --s)
        s[0] = s[-1], s[-1] = found;

    const unsigned adder = orderFall != 0;
    unsigned escape = c->totalFrequency - s->frequency;
    unsigned sum = (s->frequency + 4 + adder) >> 1;
    s->frequency = static_cast<uint8_t>(sum);
    for (unsigned left = c->stateCount - 1; left != 0; --left) {
        ++s;
        unsigned frequency = s->frequency;
        escape -= frequency;
        frequency = (frequency + adder) >> 1;
        sum += frequency;
        s->frequency = static_cast<uint8_t>(frequency);
        if (frequency > s[-1].frequency) {
            State moved = *s;
            State* t = s;
            do
                t[0] = t[-1];
            while (--t != first && frequency > t[-1].frequency);
            *t = moved;
        }
    }

    if (s->frequency == 0) {
        unsigned dropped = 0;
        do
            ++dropped;
        while ((--s)->frequency == 0);
        escape += dropped;
        const unsigned oldCount = c->stateCount;
        const unsigned newCount = oldCount - dropped;
        c->stateCount = static_cast<uint16_t>(newCount);
        if (newCount == 1) {
            State only = *first;
            unsigned frequency = only.frequency;
            do {
                escape >>= 1;
                frequency = (frequency + 1) >> 1;
            } while (escape > 1);
            only.frequency = static_cast<uint8_t>(frequency);
            pushFree(first, classOf((oldCount + 1) / 2));
            *c->onlyState() = only;
            foundState = c->onlyState();
            return;
        }
        shrinkStates(c, (oldCount + 1) / 2, (newCount + 1) / 2);
    }
    c->totalFrequency = static_cast<uint16_t>(sum + escape - (escape >> 1));
    foundState = states(c);
}

// ---- the public face ----

PpmdModel::PpmdModel() = default;
PpmdModel::~PpmdModel() = default;
PpmdModel::PpmdModel(PpmdModel&&) noexcept = default;
PpmdModel& PpmdModel::operator=(PpmdModel&&) noexcept = default;

void PpmdModel::restart(size_t memorySize, unsigned maxOrder)
{
    if (memorySize < smallestArena || memorySize > largestArena)
        throw std::invalid_argument("PPMd memory size out of range");
    if (maxOrder < 2 || maxOrder > maxOrderLimit)
        throw std::invalid_argument("PPMd order out of range");
    if (!model_)
        model_ = std::make_unique<Model>();
    try {
        model_->allocate(memorySize);
    } catch (const std::bad_alloc&) {
        model_.reset();
        throw;
    }
    model_->maxOrder = maxOrder;
    model_->damaged = false;
    model_->restartModel();
}

bool PpmdModel::hasModel() const
{
    return model_ && model_->arena != nullptr;
}

void PpmdModel::startRangeDecoder(decoding::BitInput& input)
{
    if (model_)
        model_->startRange(input);
}

int PpmdModel::decodeByte(decoding::BitInput& input)
{
    if (!hasModel() || model_->damaged)
        return -1;
    int symbol = model_->decode(input);
    if (symbol < 0)
        model_->damaged = true;
    return symbol;
}

} // namespace unrar::rar29
