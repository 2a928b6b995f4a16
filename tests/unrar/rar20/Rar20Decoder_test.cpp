// The decoder against streams of the test compressor, each checked twice: our decoder gives the
// bytes compressed, and so does libunarr, the reference, reading the same stream inside an archive.
// The cases cover each symbol kind, the multimedia mode with one to four channels, the switches
// between modes and between tables kept and sent afresh, the window's wrap, and solid runs whose
// files go on from each other.
#include "tests/unrar/rar20/Rar20Testing.h"
#include "tests/unrar/rar20/UnarrOracle.h"

#include <gtest/gtest.h>

namespace {

using namespace rar20test;
using unrar::rar20::Rar20Decoder;

struct FileCase {
    std::string data;
    std::vector<Segment> segments;
    bool newTable = true;
    bool matches = true;
};

struct StreamCase {
    const char* what;
    std::vector<FileCase> files;
};

std::vector<StreamCase> streamCases()
{
    std::string text = wordsText(200000, 1);
    return {
        {"text through LZ", {{wordsText(100000, 2)}}},
        {"random bytes, mostly literals", {{randomBytes(40000, 3)}}},
        {"literals only", {{wordsText(20000, 4), {}, true, false}}},
        {"past the window's wrap", {{wordsText(2500000, 5) + randomBytes(300000, 6) + wordsText(600000, 5)}}},
        {"one audio channel", {{audioSamples(30000, 1, 7), {{0, 1}}}}},
        {"two audio channels", {{audioSamples(30000, 2, 8), {{0, 2}}}}},
        {"three audio channels", {{audioSamples(30001, 3, 9), {{0, 3}}}}},
        {"four audio channels", {{audioSamples(30002, 4, 10), {{0, 4}}}}},
        {"modes and tables switching inside a file",
            {{text.substr(0, 20000) + audioSamples(20000, 2, 11) + text.substr(20000, 20000) + audioSamples(9000, 4, 12)
                    + audioSamples(5000, 1, 13) + text.substr(0, 30000),
                {{20000, 0}, {20000, 2}, {20000, 0, false}, {9000, 4}, {5000, 1, false}, {0, 0}}}}},
        {"a solid run: matches into earlier files, a table kept, audio going on",
            {{text.substr(0, 50000), {{0, 0, true, true}}}, {text.substr(10000, 50000), {}, false},
                {audioSamples(10000, 2, 14), {{0, 2, true, true}}}, {audioSamples(10000, 2, 15), {}, false},
                {text.substr(100000, 30000)}}},
        // The first file sizes the window small; the second takes it to the full 1 MiB, its early
        // matches reaching back into the first file's bytes.
        {"a solid run outgrowing its first file's window",
            {{text.substr(0, 3000)}, {text.substr(0, 2000) + wordsText(1500000, 23) + text.substr(500, 3000)},
                {text.substr(0, 4000)}}},
        {"a solid run with empty files", {{"", {}}, {text.substr(0, 5000)}, {"", {}}, {text.substr(1000, 5000)}}},
    };
}

TEST(Rar20DecoderTest, compressed_streams_decode_as_libunarr_decodes_them)
{
    for (const StreamCase& c : streamCases()) {
        SCOPED_TRACE(c.what);
        Rar20Compressor compressor;
        std::vector<std::string> packed, unpacked;
        for (const FileCase& file : c.files) {
            packed.push_back(compressor.compressFile(file.data, file.segments, file.newTable, file.matches));
            unpacked.push_back(file.data);
        }
        Rar20Decoder decoder;
        for (size_t i = 0; i < packed.size(); ++i) {
            SCOPED_TRACE("file " + std::to_string(i));
            Decoded result = decodeWith(decoder, packed[i], packed[i].size(), unpacked[i].size());
            ASSERT_FALSE(result.failure) << *result.failure;
            EXPECT_TRUE(result.output == unpacked[i]);
            EXPECT_LE(result.largestPiece, 64u * 1024);
        }
        bool solid = c.files.size() > 1;
        std::vector<std::optional<std::string>> reference = unarrFiles(archiveOf(packed, unpacked, solid));
        ASSERT_EQ(reference.size(), unpacked.size());
        for (size_t i = 0; i < reference.size(); ++i) {
            ASSERT_TRUE(reference[i].has_value()) << "libunarr refuses file " << i;
            EXPECT_TRUE(*reference[i] == unpacked[i]) << "libunarr differs on file " << i;
        }
    }
}

TEST(Rar20DecoderTest, the_bytes_do_not_depend_on_how_the_source_hands_them_out)
{
    std::string data = wordsText(30000, 16) + audioSamples(8000, 3, 17);
    std::string packed = compressRar20(data, {{30000, 0}, {0, 3}});
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}, size_t{1} << 20}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        Decoded result = decodeFresh(packed, data.size(), piece);
        ASSERT_FALSE(result.failure) << *result.failure;
        EXPECT_TRUE(result.output == data);
    }
}

TEST(Rar20DecoderTest, reset_starts_a_new_stream)
{
    Rar20Compressor first;
    std::string a = wordsText(40000, 18);
    std::string packedA = first.compressFile(a);
    Rar20Decoder decoder;
    ASSERT_FALSE(decodeWith(decoder, packedA, packedA.size(), a.size()).failure);
    // A second stream of its own: its first table and its distances owe nothing to the first.
    decoder.reset();
    std::string b = wordsText(30000, 19);
    std::string packedB = compressRar20(b);
    Decoded result = decodeWith(decoder, packedB, packedB.size(), b.size());
    ASSERT_FALSE(result.failure) << *result.failure;
    EXPECT_TRUE(result.output == b);
}

// A file that fails leaves the stream sound: the next file, which needs nothing it lost (a table
// of its own, literals only), decodes right, and one that needs it fails or comes out wrong.
TEST(Rar20DecoderTest, after_a_failed_file_a_file_that_needs_nothing_of_it_decodes)
{
    Rar20Compressor compressor;
    std::string a = wordsText(40000, 20);
    std::string packedA = compressor.compressFile(a);
    std::string b = randomBytes(5000, 21);
    std::string packedB = compressor.compressFile(b, {}, true, false);
    Rar20Decoder decoder;
    EXPECT_TRUE(decodeWith(decoder, packedA, packedA.size() / 2, a.size()).failure);
    Decoded result = decodeWith(decoder, packedB, packedB.size(), b.size());
    ASSERT_FALSE(result.failure) << *result.failure;
    EXPECT_TRUE(result.output == b);

    std::string c = a.substr(100, 20000);
    Rar20Compressor again;
    again.compressFile(a);
    std::string packedC = again.compressFile(c);
    Rar20Decoder broken;
    EXPECT_TRUE(decodeWith(broken, packedA, packedA.size() / 2, a.size()).failure);
    Decoded dependent = decodeWith(broken, packedC, packedC.size(), c.size());
    EXPECT_TRUE(dependent.failure || dependent.output != c);
}

TEST(Rar20DecoderTest, decodeRar20_decodes_a_stream_in_memory)
{
    std::string text = wordsText(3000, 22);
    std::string packed = compressRar20(text);
    EXPECT_EQ(unrar::rar20::decodeRar20(
                  std::span(reinterpret_cast<const uint8_t*>(packed.data()), packed.size()), text.size()),
        text);
}

} // namespace
