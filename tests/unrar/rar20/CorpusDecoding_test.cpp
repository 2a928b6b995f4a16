// The decoder against the corpus's real RAR 2.0 streams, which the archiver itself packed: every
// unencrypted compressed file of the corpus whose unpack version is 20 or 26 decodes to the size
// and checksum its header gives, and to what MANIFEST.tsv lists. Skipped without the corpus.
#include "tests/support/Corpus.h"
#include "tests/support/ReadWholeFile.h"
#include "tests/unrar/rar20/Rar20Testing.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace rar20test;
using unrar::rar20::Rar20Decoder;

TEST(CorpusRar20Test, every_rar20_file_decodes_to_its_header_and_manifest)
{
    SKIP_WITHOUT_CORPUS();
    size_t decoded = 0;
    for (const ManifestRow& archive : manifestRows()) {
        if (archive.name != "-" || archive.archive.find(".rar") == std::string::npos)
            continue;
        std::string bytes = readWholeFile<std::string>(corpusFolder() / archive.archive);
        if (bytes.compare(0, 7, std::string("Rar!\x1A\x07\x00", 7)) != 0)
            continue;
        std::vector<rarwriter::PackedFile> files = rarwriter::packedFilesOf(bytes);
        Rar20Decoder decoder;
        for (const rarwriter::PackedFile& file : files) {
            bool rar20 = file.unpackVersion == 20 || file.unpackVersion == 26;
            bool encrypted = false;
            for (const ManifestRow& row : manifestRowsOf(archive.archive))
                encrypted = encrypted || (row.name == file.name && row.encrypted);
            if (!rar20 || file.method == 0x30 || encrypted)
                continue;
            SCOPED_TRACE(archive.archive + " " + file.name);
            if (!file.continuesSolid)
                decoder.reset();
            Decoded result = decodeWith(decoder, file.packed, file.packed.size(), file.unpackedSize);
            ASSERT_FALSE(result.failure) << *result.failure;
            EXPECT_EQ(crc32Of(result.output), file.crc);
            for (const ManifestRow& row : manifestRowsOf(archive.archive)) {
                if (row.name == file.name) {
                    EXPECT_EQ(result.output.size(), row.size);
                    EXPECT_EQ(crc32Of(result.output), row.crc);
                }
            }
            ++decoded;
        }
    }
    // rar2-unix-owner.rar holds one such file.
    EXPECT_GE(decoded, 1u);
}

} // namespace
