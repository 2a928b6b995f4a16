/*
 * Decodes RAR 5 files with one long-lived decoder whose state carries over from file to file in a
 * solid run. A request for a solid file first works out which earlier files are still undecoded,
 * fetches them through a second header walk and decodes them into a sink that drops their bytes.
 * Two ordinals, the last file decoded whole and the file where the run broke, decide whether the
 * decoder's state can be used or the run must be built again. Packed bytes are pulled by the
 * decoder through a callback, and unpacked bytes are pushed to the sink.
 */
#include "unrar/engines/Rar5Engine.h"

#include "unrar/LayerFailure.h"
#include "unrar/engines/Rar5PackedData.h"
#include "unrar/headers/SecondWalk.h"
#include "unrar/rar5/Rar5Decoder.h"
#include "unrar/unrar.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace unrar {
namespace {

bool hasCompressedData(const ArchiveEntry& entry)
{
    return entry.kind == EntryKind::File && entry.method != 0x30 && !entry.splitBefore;
}

struct Discarded final : UnpackedData {
    void accept(const unsigned char*, size_t) override { }
};

class Rar5Engine final : public DecodingEngine {
public:
    Rar5Engine(VolumeSet& volumes, HeaderWalker::PasswordSource password, Rar5KeySource keys)
        : reader_(volumes), secondWalk_(volumes, std::move(password)), keys_(std::move(keys))
    {
    }

    void unpack(const ArchiveEntry& entry, UnpackedData& sink) override
    {
        if (!entry.solid) {
            startRun(entry);
            decode(entry, sink);
            return;
        }
        // Only files after the broken one are refused. The broken file itself gets through and,
        // since the run no longer goes on, is decoded again from the run's start.
        if (failedAt_ && entry.ordinal > *failedAt_)
            fail(ERAR_BAD_DATA, entry.name, "unpacking: a file before it in the solid run could not be unpacked");
        // With file 4 decoded last, a request for file 7 goes on and looks for files 5 and 6. A
        // request for file 4 or an earlier one cannot, as the decoder is already past its starting
        // state.
        bool goesOn = lastDecoded_ && entry.ordinal > *lastDecoded_ && !failedAt_;
        size_t from = goesOn ? *lastDecoded_ + 1 : 0;
        // The walk has to go back as well, because the search starts again from ordinal 0.
        if (!goesOn)
            secondWalk_.restart();
        std::vector<ArchiveEntry> passed;
        if (from < entry.ordinal)
            passed = secondWalk_.filesBefore(entry, from, hasCompressedData);
        // The files before one that starts afresh leave nothing to the state it starts from.
        auto fresh = std::find_if(passed.rbegin(), passed.rend(), [](const ArchiveEntry& file) { return !file.solid; });
        // The base of a reverse iterator stands one past its element, hence the step back. If
        // files 2, 3 and 4 were passed over and only 3 is not solid, decoding begins at 3.
        auto first = fresh == passed.rend() ? passed.begin() : fresh.base() - 1;
        // The decoder is reset in the format of the first file really decoded, which is the
        // requested one when none was passed over. Without a reset, the passed files continue from
        // the present state.
        if (!goesOn || fresh != passed.rend())
            startRun(first != passed.end() ? *first : entry);
        Discarded discarded;
        for (auto file = first; file != passed.end(); ++file)
            decode(*file, discarded);
        decode(entry, sink);
    }

    std::string linkTarget(const ArchiveEntry& entry) override
    {
        fail(ERAR_UNKNOWN_FORMAT, entry.name, "reading the link target: RAR 5 keeps it in the header");
    }

private:
    static rar5::StreamFormat formatOf(const ArchiveEntry& entry)
    {
        try {
            return rar5::streamFormat(entry.rar5Compression);
        } catch (const rar5::UnsupportedStream& unsupported) {
            fail(ERAR_UNKNOWN_FORMAT, entry.name, std::string("unpacking: ") + unsupported.what());
        }
    }

    void startRun(const ArchiveEntry& entry)
    {
        // An unsupported format throws while the argument is evaluated, before the decoder or
        // either ordinal has changed.
        decoder_.reset(formatOf(entry));
        lastDecoded_.reset();
        failedAt_.reset();
    }

    void decode(const ArchiveEntry& entry, UnpackedData& sink)
    {
        rar5::StreamFormat format = formatOf(entry);
        // Right after startRun no file has been decoded, so the run's first file keeps the format
        // given to reset, even if it is marked solid.
        if (entry.solid && lastDecoded_)
            decoder_.continueWith(format);
        // Without this check the key pointer would be null and the encrypted bytes would reach the
        // decoder as if they were plain.
        if (entry.encrypted && !entry.encryption)
            fail(ERAR_UNKNOWN_FORMAT, entry.name, "unpacking: encrypted in a way not known here");
        const crypto::Rar5Keys* keys = entry.encryption ? &keys_(entry) : nullptr;
        Rar5PackedData packed(reader_, entry, keys);
        // Until the file is whole, the run stands broken at it; a wrong password found by its
        // check value, above, leaves the run as it was.
        failedAt_ = entry.ordinal;
        try {
            decoder_.decodeFile(
                packed.size(),
                [&packed](std::span<uint8_t> buffer) { return packed.read(buffer.data(), buffer.size()); },
                entry.unpackedSizeKnown ? entry.unpackedSize : rar5::unknownSize,
                [&sink](std::span<const uint8_t> bytes) { sink.accept(bytes.data(), bytes.size()); });
        } catch (const rar5::DamagedData& damaged) {
            fail(ERAR_BAD_DATA, entry.name,
                std::string("unpacking the RAR 5 data") + (keys != nullptr ? " (wrong password or damaged data)" : "")
                    + ": " + damaged.what());
        } catch (const rar5::WindowUnavailable& window) {
            fail(ERAR_NO_MEMORY, entry.name,
                "unpacking: the decoder's window of " + std::to_string(window.size) + " bytes cannot be allocated");
        }
        // Reached only when decodeFile returns normally. An exception from the sink or from
        // reading the packed data also leaves the run marked as broken, since the decoder may have
        // stopped midway.
        failedAt_.reset();
        lastDecoded_ = entry.ordinal;
    }

    VolumeReader reader_;
    SecondWalk secondWalk_;
    Rar5KeySource keys_;
    rar5::Rar5Decoder decoder_;
    std::optional<size_t> lastDecoded_; // the run's last file decoded whole
    std::optional<size_t> failedAt_;    // where the run broke
};

} // namespace

std::unique_ptr<DecodingEngine> makeRar5Engine(
    VolumeSet& volumes, HeaderWalker::PasswordSource password, Rar5KeySource keys)
{
    return std::make_unique<Rar5Engine>(volumes, std::move(password), std::move(keys));
}

} // namespace unrar
