// The compressor is only worth its tests if decoders that know nothing of it agree: every case here
// is decoded by libarchive (dictionaries up to 64 MiB) and, where installed, by unar, and must give
// the files back byte for byte. Archives of hundreds of MiB run only with MOLBRIN_BIG_TESTS=1.
#include "tests/support/Rar5Compressor.h"
#include "tests/support/Rar5Reencrypt.h"
#include "tests/support/RarWriter.h"
#include "tests/support/TempFolder.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using rar5pack::CompressedFile;
using rar5pack::Filter;
using rar5pack::FilterType;
using rar5pack::Options;
using rar5pack::Tables;

using Files = std::map<std::string, std::string>;

struct Unpacked {
    Files files;
    std::string error; // empty when the reader got every file whole
};

// libarchive over the volumes in order.
Unpacked readWithLibarchive(const std::vector<std::string>& volumes)
{
    Unpacked result;
    struct archive* reader = archive_read_new();
    archive_read_support_format_rar5(reader);
    std::vector<const char*> names;
    for (const std::string& volume : volumes)
        names.push_back(volume.c_str());
    names.push_back(nullptr);
    if (archive_read_open_filenames(reader, names.data(), 10240) != ARCHIVE_OK) {
        result.error = archive_error_string(reader);
        archive_read_free(reader);
        return result;
    }
    struct archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
        std::string& content = result.files[archive_entry_pathname(entry)];
        char buffer[65536];
        la_ssize_t n = 0;
        while ((n = archive_read_data(reader, buffer, sizeof buffer)) > 0)
            content.append(buffer, static_cast<size_t>(n));
        if (n < 0) {
            result.error = archive_error_string(reader) ? archive_error_string(reader) : "data error";
            break;
        }
    }
    if (result.error.empty() && status != ARCHIVE_EOF)
        result.error = archive_error_string(reader) ? archive_error_string(reader) : "header error";
    archive_read_free(reader);
    return result;
}

bool unarInstalled()
{
#ifdef _WIN32
    return false;
#else
    return std::system("unar -v >/dev/null 2>&1") == 0;
#endif
}

// unar into a folder of its own; the files it wrote, read back.
Unpacked readWithUnar(const std::string& firstVolume, const fs::path& into, const std::string& password = {})
{
    Unpacked result;
    std::string command = "unar -q -f -D -o '" + into.string() + "' "
        + (password.empty() ? "" : "-p '" + password + "' ") + "'" + firstVolume + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        result.error = "unar failed";
    for (const auto& item : fs::recursive_directory_iterator(into))
        if (item.is_regular_file()) {
            std::ifstream in(item.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            result.files[fs::relative(item.path(), into).generic_string()] = bytes.str();
        }
    return result;
}

Files filesOf(const std::vector<CompressedFile>& files)
{
    Files expected;
    for (const CompressedFile& file : files)
        expected[file.name] = file.plain;
    return expected;
}

// x86-like code: calls and jumps (E8, E9) to nearby and far addresses between words of text.
std::string x86Code(size_t size, unsigned seed)
{
    std::string text = rar5pack::prose(size, seed);
    for (size_t at = 0, n = 0; at + 5 <= size; at += 13 + (n * 7) % 29, ++n) {
        text[at] = n % 3 == 0 ? '\xE9' : '\xE8';
        auto target = static_cast<uint32_t>(n % 4 == 0 ? 0xFFFFFF00u - n : (n * 977) % 0x1400000);
        for (size_t b = 0; b < 4; ++b)
            text[at + 1 + b] = static_cast<char>(target >> (8 * b));
    }
    return text;
}

// ARM code: every other word a BL instruction (its top byte 0xEB).
std::string armCode(size_t size, unsigned seed)
{
    std::string text = rar5pack::prose(size, seed);
    for (size_t at = 0; at + 4 <= size; at += 8) {
        text[at] = static_cast<char>(at / 8);
        text[at + 3] = '\xEB';
    }
    return text;
}

// Interleaved channels that change slowly, as sound or pictures do.
std::string samples(size_t size, unsigned channels)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        size_t channel = i % channels, t = i / channels;
        bytes[i] = static_cast<char>(channel * 40 + t * (channel + 1) + (t / 7) % 5);
    }
    return bytes;
}

Options fitted(size_t blockInput = 16 * 1024)
{
    Options options;
    options.tables = Tables::Fitted;
    options.repeats = true;
    options.chainLength = 32;
    options.blockInput = blockInput;
    return options;
}

struct Case {
    std::string name;
    std::vector<CompressedFile> files;
    bool solid = false;
    Options options;
};

std::vector<Case> cases()
{
    using rar5pack::noise;
    using rar5pack::prose;
    std::vector<Case> all;
    all.push_back(
        {"fixed_tables", {{"a.txt", prose(50000, 1)}, {"b.txt", prose(30000, 1).substr(99), true}}, true, {}});
    all.back().options.blockInput = 8 * 1024;
    all.push_back({"fitted_tables_in_every_block",
        {{"mixed.bin", prose(60000, 2) + noise(3000, 1) + std::string(9000, 'x') + prose(40000, 2)},
            {"empty.bin", "", false, false, true}, {"one.bin", "z"}},
        false, fitted(8 * 1024)});
    all.push_back({"fitted_tables_without_repeats", {{"text.txt", prose(80000, 3) + noise(2000, 3)}}, false, fitted()});
    all.back().options.repeats = false;
    all.push_back(
        {"tables_kept_across_blocks", {{"text.txt", prose(100000, 4) + noise(5000, 2)}}, false, fitted(4096)});
    all.back().options.keepTables = true;
    all.push_back({"fixed_tables_kept_across_blocks", {{"text.txt", prose(50000, 5)}}, false, {}});
    all.back().options.blockInput = 4096;
    all.back().options.keepTables = true;

    std::string code = x86Code(40000, 6) + armCode(20000, 7) + samples(30000, 3) + samples(9000, 32) + x86Code(3000, 8);
    std::vector<Filter> filters = {{FilterType::E8, 100, 39000}, {FilterType::Arm, 40000, 20000},
        {FilterType::Delta, 60000, 30000, 3}, {FilterType::Delta, 90000, 9000, 32}, {FilterType::E8E9, 99000, 3000}};
    all.push_back({"every_filter", {{"code.bin", code, false, false, false, filters}}, false, fitted(16 * 1024)});
    all.push_back({"every_filter_under_fixed_tables", {{"code.bin", code, false, false, false, filters}}, false, {}});

    // The second file takes long runs from the first from far back: the longest length bonus, one
    // match and its repeats (257, then 258) for a run longer than one match states.
    std::string first = noise(400000, 9) + prose(300000, 10);
    std::string second = prose(5000, 11) + first.substr(20000, 30000) + prose(5000, 12) + first.substr(390000, 9000);
    std::vector<rar5pack::ForcedMatch> forced
        = {{5000, 5000 + first.size() - 20000, 30000}, {40000, 40000 + first.size() - 390000, 9000}};
    all.push_back({"solid_run_with_forced_far_matches",
        {{"first.bin", first}, {"second.bin", second, true, false, false, {}, forced},
            {"third.bin", prose(20000, 10), true}, {"stored.bin", prose(999, 1), false, false, true}},
        true, fitted(64 * 1024)});
    all.back().options.dictionary = 4 << 20;
    return all;
}

class CompressorCase : public testing::TestWithParam<size_t> { };

TEST_P(CompressorCase, libarchive_and_unar_unpack_the_files)
{
    const Case c = cases()[GetParam()];
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string path = (folder.path() / "packed.rar").string();
    rarwriter::writeFile(path, rar5pack::compressedArchive(c.files, c.solid, c.options));

    const Unpacked byLibarchive = readWithLibarchive({path});
    EXPECT_EQ(byLibarchive.error, "");
    EXPECT_TRUE(byLibarchive.files == filesOf(c.files));
    if (!unarInstalled())
        GTEST_SKIP() << "unar is not installed";
    const Unpacked byUnar = readWithUnar(path, folder.path() / "unar");
    EXPECT_EQ(byUnar.error, "");
    EXPECT_TRUE(byUnar.files == filesOf(c.files));
}

INSTANTIATE_TEST_SUITE_P(Options, CompressorCase, testing::Range(size_t{0}, cases().size()),
    [](const testing::TestParamInfo<size_t>& info) { return cases()[info.param].name; });

} // namespace
