/*
 * Decodes a packed archive comment in one call into a string, and returns it only once its CRC
 * matches the stored one. The decoder's own exceptions are turned into the layer's failures, each
 * with its error code.
 */
#include "unrar/engines/Rar5Comment.h"

#include "unrar/Crc32.h"
#include "unrar/LayerFailure.h"
#include "unrar/rar5/Rar5Decoder.h"
#include "unrar/unrar.h"

namespace unrar {
namespace {

const char* const commentName = "archive comment";

} // namespace

std::string unpackCompressedRar5Comment(const PackedComment& comment)
{
    std::string text;
    // Reading the stream format stands inside the try as well, so that a failure there is
    // translated like one from decoding.
    try {
        const rar5::StreamFormat format = rar5::streamFormat(comment.rar5Compression);
        const std::span<const uint8_t> packed(
            reinterpret_cast<const uint8_t*>(comment.packed.data()), comment.packed.size());
        text = rar5::decodeRar5(packed, format, comment.unpackedSize);
    } catch (const rar5::UnsupportedStream& unsupported) {
        fail(ERAR_UNKNOWN_FORMAT, commentName, std::string("unpacking: ") + unsupported.what());
    } catch (const rar5::DamagedData& damaged) {
        fail(ERAR_BAD_DATA, commentName, std::string("unpacking: ") + damaged.what());
    } catch (const rar5::WindowUnavailable& window) {
        fail(ERAR_NO_MEMORY, commentName, std::string("unpacking: ") + window.what());
    }
    // Data can decode without an error and still be wrong, so the CRC is taken over the unpacked
    // text.
    if (crc32Of(0, text.data(), text.size()) != comment.crc)
        fail(ERAR_BAD_DATA, commentName, "unpacking: CRC mismatch");
    return text;
}

} // namespace unrar
