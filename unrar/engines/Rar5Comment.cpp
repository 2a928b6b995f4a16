// The comment's packed bytes go to libarchive as the one file of an archive in memory: signature,
// main header, a file header carrying the comment's compression field and sizes, the bytes, the
// end block. The CRC is checked here, on the text libarchive gives.
#include "unrar/engines/Rar5Comment.h"

#include "unrar/Crc32.h"
#include "unrar/LayerFailure.h"
#include "unrar/engines/Rar5Writing.h"
#include "unrar/headers/Rar5Format.h"
#include "unrar/unrar.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>

namespace unrar {
namespace {

const char* const commentName = "archive comment";

using rar5writing::block;
using rar5writing::vint;

std::string archiveAround(const PackedComment& comment)
{
    const std::string file = vint(rar5::TypeFile) + vint(rar5::BlockHasData) + vint(comment.packed.size()) + vint(0)
        + vint(comment.unpackedSize) + vint(0) + vint(comment.rar5Compression) + vint(rar5::OsWindows) + vint(1) + "c";
    return std::string(rar5::signature, rar5::signatureSize) + block(vint(rar5::TypeMain) + vint(0) + vint(0))
        + block(file) + comment.packed + block(vint(rar5::TypeEnd) + vint(0) + vint(0));
}

} // namespace

std::string unpackCompressedRar5Comment(const PackedComment& comment)
{
    const std::string archiveBytes = archiveAround(comment);
    archive* reader = archive_read_new();
    struct Closer {
        archive* reader;
        ~Closer() { archive_read_free(reader); }
    } closer{reader};
    archive_read_support_format_rar5(reader);
    archive_entry* header = nullptr;
    if (archive_read_open_memory(reader, archiveBytes.data(), archiveBytes.size()) != ARCHIVE_OK
        || archive_read_next_header(reader, &header) != ARCHIVE_OK)
        fail(ERAR_BAD_DATA, commentName, "unpacking in libarchive: refused");
    std::string text;
    // Reading stops at the comment's size: padding behind the packed bytes is no data of it.
    while (text.size() < comment.unpackedSize) {
        const void* data = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int result = archive_read_data_block(reader, &data, &size, &offset);
        if (result == ARCHIVE_EOF)
            break;
        if (result < ARCHIVE_WARN || static_cast<uint64_t>(offset) != text.size())
            fail(ERAR_BAD_DATA, commentName, "unpacking in libarchive: damaged data");
        text.append(static_cast<const char*>(data), std::min<size_t>(size, comment.unpackedSize - text.size()));
    }
    if (text.size() != comment.unpackedSize || crc32Of(0, text.data(), text.size()) != comment.crc)
        fail(ERAR_BAD_DATA, commentName, "unpacking: CRC mismatch");
    return text;
}

} // namespace unrar
