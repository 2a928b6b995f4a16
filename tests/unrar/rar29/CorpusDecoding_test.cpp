// The decoder against real RAR 2.9 streams, which the archiver itself packed: every file of the
// corpus and of the benchmark archive whose unpack version is 29 or 36 decodes to the size and
// CRC-32 its header gives, to what MANIFEST.tsv lists and, where libunarr unpacks the archive, to
// libunarr's bytes. Skipped without the corpus.
#include "tests/support/Corpus.h"
#include "tests/unrar/rar29/CorpusStreams.h"
#include "unrar/crypto/AesCbc.h"
#include "unrar/crypto/Rar3Key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

using namespace rar29test;
using unrar::rar29::Rar29Decoder;

// The manifest lists the self-extractor rar3-seektest.sfx as the archive it was made from,
// seektest.rar.
std::optional<ManifestRow> manifestRow(const std::string& archive, const std::string& entry)
{
    std::string listed = archive;
    if (listed.ends_with(".sfx"))
        listed = listed.substr(listed.find('-') + 1, listed.size() - 4 - listed.find('-') - 1) + ".rar";
    for (const ManifestRow& row : manifestRowsOf(listed))
        if (row.name == entry)
            return row;
    return std::nullopt;
}

// The corpus README's passwords.
std::string passwordOf(const std::string& archive)
{
    return archive == "rar3-aes.rar" ? "12345678" : "password";
}

// RAR 3 encrypts the packed data with AES-128 in CBC mode, padded to whole blocks.
Bytes decrypted(const PackedStream& stream)
{
    std::array<uint8_t, 8> salt{};
    std::copy_n(stream.salt.begin(), std::min<size_t>(stream.salt.size(), 8), salt.begin());
    unrar::crypto::Rar3Key key = unrar::crypto::deriveRar3Key(passwordOf(stream.archive), salt);
    unrar::crypto::Aes128CbcDecryptor decryptor(key.key, key.iv);
    Bytes plain = stream.packed;
    plain.resize(decryptor.decrypt(plain));
    return plain;
}

// Decodes the archive's streams in order, one decoder for the whole archive as a solid run needs,
// and checks each against its header and libunarr. Returns the names of the files decoded.
std::set<std::string> decodeAndCompare(const Rar4Archive& archive)
{
    std::set<std::string> decoded;
    auto reference = unpackWithUnarr(archive.bytes);
    Rar29Decoder decoder;
    for (const PackedStream& stream : archive.streams) {
        SCOPED_TRACE(archive.name + " " + stream.entry);
        if (!stream.solid)
            decoder.reset();
        Bytes packed = stream.encrypted ? decrypted(stream) : stream.packed;
        Decoded result = decodeWith(decoder, packed, packed.size(), stream.unpackedSize);
        EXPECT_FALSE(result.failure) << result.failure.value_or("");
        EXPECT_EQ(result.output.size(), stream.unpackedSize);
        EXPECT_EQ(crc32Of(result.output), stream.crc);
        // libunarr decrypts nothing and joins no volumes; every other file it must unpack alike. It
        // lists the files in the archive's order (its names are the 8-bit ones, read as code page
        // 437).
        if (!stream.encrypted && !stream.split) {
            bool unpacked = stream.ordinal < reference.size() && reference[stream.ordinal].second.has_value();
            EXPECT_TRUE(unpacked) << "libunarr does not list or unpack the file";
            if (unpacked) {
                bool same = result.output == *reference[stream.ordinal].second;
                EXPECT_TRUE(same) << "differs from libunarr's bytes";
                if (same)
                    std::printf("%s %s: the same bytes as libunarr's\n", archive.name.c_str(), stream.entry.c_str());
            }
        }
        decoded.insert(stream.entry);
    }
    return decoded;
}

TEST(CorpusRar29Test, every_rar29_file_decodes_to_its_header_manifest_and_libunarr)
{
    SKIP_WITHOUT_CORPUS();
    std::set<std::string> decoded;
    for (const Rar4Archive& archive : rar4Archives(corpusFolder())) {
        std::set<std::string> files = decodeAndCompare(archive);
        for (const std::string& file : files) {
            std::optional<ManifestRow> row = manifestRow(archive.name, file);
            ASSERT_TRUE(row.has_value()) << archive.name << " " << file;
            decoded.insert(archive.name + ":" + file);
        }
        for (const PackedStream& stream : archive.streams)
            if (files.count(stream.entry)) {
                std::optional<ManifestRow> row = manifestRow(archive.name, stream.entry);
                EXPECT_EQ(row->size, stream.unpackedSize);
                EXPECT_EQ(row->crc, stream.crc);
            }
    }
    for (const std::string& file : decoded)
        std::printf("decoded %s\n", file.c_str());
}

TEST(CorpusRar29Test, the_benchmark_archive_decodes_as_libunarr_does)
{
    std::filesystem::path path = std::filesystem::path(MOLBRIN_BENCH_FIXTURES) / "ppmd-lzss.rar";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "no benchmark archive at " << path;
    Rar4Archive archive = readRar4Archive(path);
    ASSERT_FALSE(archive.streams.empty());
    decodeAndCompare(archive);
}

} // namespace
