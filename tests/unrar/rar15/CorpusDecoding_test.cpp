// The decoder against the corpus's real RAR 1.5 streams, which the archiver itself packed: every
// file and archive comment of the corpus whose unpack version is 15 decodes to the size and
// checksum its header gives, and to what MANIFEST.tsv lists. Skipped without the corpus.
#include "tests/support/Corpus.h"
#include "tests/unrar/rar15/CorpusStreams.h"
#include "tests/unrar/rar15/Rar15Testing.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace {

using namespace rar15test;
using unrar::rar15::Rar15Decoder;

// The manifest's row for an entry of an archive, or for the archive's own ("-").
std::optional<ManifestRow> manifestRow(const std::string& archive, const std::string& entry)
{
    for (const ManifestRow& row : manifestRowsOf(archive))
        if (row.name == entry)
            return row;
    return std::nullopt;
}

TEST(CorpusRar15Test, every_rar15_stream_decodes_to_its_header_and_manifest)
{
    SKIP_WITHOUT_CORPUS();
    std::set<std::string> decoded;
    Rar15Decoder files;
    for (const PackedStream& stream : corpusRar15Streams()) {
        SCOPED_TRACE(stream.archive + " " + (stream.comment() ? "comment" : stream.entry));
        if (stream.comment()) {
            std::string text = unrar::rar15::decodeRar15(stream.packed, stream.unpackedSize);
            EXPECT_EQ(
                crc32Of(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())) & 0xFFFF, stream.crc);
            std::optional<ManifestRow> row = manifestRow(stream.archive, "-");
            ASSERT_TRUE(row.has_value());
            EXPECT_EQ(text, row->comment.value_or(""));
        } else {
            if (!stream.solid)
                files.reset();
            Decoded result = decodeWith(files, stream.packed, stream.packed.size(), stream.unpackedSize);
            ASSERT_FALSE(result.failure) << *result.failure;
            EXPECT_EQ(result.output.size(), stream.unpackedSize);
            EXPECT_EQ(crc32Of(result.output), stream.crc);
            std::optional<ManifestRow> row = manifestRow(stream.archive, stream.entry);
            ASSERT_TRUE(row.has_value());
            EXPECT_EQ(result.output.size(), row->size);
            EXPECT_EQ(crc32Of(result.output), row->crc);
        }
        decoded.insert(stream.archive + ":" + stream.entry);
    }
    // The archives the corpus describes as using the method are among those found.
    for (const char* expected : {"rar15-comment.rar:", "rar15-comment.rar:FILE1.TXT",
             "rar15-comment-lock.rar:", "rar15-comment-lock.rar:FILE1.TXT"})
        EXPECT_TRUE(decoded.count(expected)) << expected << " was not found";
}

} // namespace
