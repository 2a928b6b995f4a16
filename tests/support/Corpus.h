#pragma once
// The corpus of real RAR archives, in the folder the build names in MOLBRIN_RAR_CORPUS. It is
// present when its MANIFEST.tsv is; a test that needs it starts with SKIP_WITHOUT_CORPUS().
// manifestRows() gives the manifest's rows in the file's order; manifestRowsOf(archive) those of
// one archive, its own row ("-") first and then its entries in the archive's order;
// manifestFilesOf(archive) only the entries that are files. A manifest that cannot be read, or a
// row without six columns, throws, which fails the test that reads it.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

inline std::filesystem::path corpusFolder()
{
    return MOLBRIN_RAR_CORPUS;
}

inline bool corpusPresent(const std::filesystem::path& folder = corpusFolder())
{
    return std::filesystem::is_regular_file(folder / "MANIFEST.tsv");
}

// GTEST_SKIP comes from the including test's own GoogleTest header.
#define SKIP_WITHOUT_CORPUS()                                                                                          \
    do {                                                                                                               \
        if (!corpusPresent())                                                                                          \
            GTEST_SKIP() << "no corpus of real RAR archives at " << corpusFolder();                                    \
    } while (false)

struct ManifestRow {
    std::string archive;
    // '/' between folders, a folder's with a trailing '/'; "-" on the archive's own row.
    std::string name;
    std::string kind;                   // archive, file, dir or link
    uint64_t size = 0;                  // 0 on the archive's own row
    std::optional<uint32_t> crc;        // files whose archive keeps a CRC-32
    bool encrypted = false;             // entries the last column marks "yes"
    std::optional<std::string> comment; // the archive's own row, when it has a comment
};

namespace corpus_detail {

inline void appendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | code >> 6));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | code >> 12));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | code >> 18));
        out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The manifest writes comments as Python string literals: 'RARcomment\n'. Characters outside the
// escapes stand for themselves (the file is UTF-8); an escaped code point is written as UTF-8.
inline std::string decodePythonLiteral(const std::string& literal)
{
    if (literal.size() < 2 || (literal.front() != '\'' && literal.front() != '"') || literal.back() != literal.front())
        throw std::runtime_error("manifest: not a string literal: " + literal);
    const std::string body = literal.substr(1, literal.size() - 2);
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 == body.size()) {
            out.push_back(body[i]);
            continue;
        }
        const char escape = body[++i];
        const auto hexAt = [&](size_t digits) {
            const uint32_t code = static_cast<uint32_t>(std::stoul(body.substr(i + 1, digits), nullptr, 16));
            i += digits;
            return code;
        };
        switch (escape) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case '0': out.push_back('\0'); break;
        case 'x': appendUtf8(out, hexAt(2)); break;
        case 'u': appendUtf8(out, hexAt(4)); break;
        case 'U': appendUtf8(out, hexAt(8)); break;
        default: out.push_back(escape); // \\, \', \"
        }
    }
    return out;
}

// The columns of a line; an empty last column counts.
inline std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    if (!line.empty() && line.back() == '\t')
        fields.emplace_back();
    return fields;
}

} // namespace corpus_detail

// Columns: archive, entry, kind, size, crc32 (hex), encrypted_or_comment.
inline std::vector<ManifestRow> manifestRows(const std::filesystem::path& folder = corpusFolder())
{
    const std::filesystem::path path = folder / "MANIFEST.tsv";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("manifest: cannot open " + path.string());
    std::vector<ManifestRow> rows;
    std::string line;
    std::getline(in, line); // column names
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        const std::vector<std::string> fields = corpus_detail::splitTabs(line);
        if (fields.size() != 6)
            throw std::runtime_error("manifest: a row without six columns: " + line);
        ManifestRow row;
        row.archive = fields[0];
        row.name = fields[1];
        row.kind = fields[2];
        if (!fields[3].empty())
            row.size = std::stoull(fields[3]);
        if (!fields[4].empty())
            row.crc = static_cast<uint32_t>(std::stoul(fields[4], nullptr, 16));
        if (row.kind == "archive") {
            if (!fields[5].empty())
                row.comment = corpus_detail::decodePythonLiteral(fields[5]);
        } else {
            row.encrypted = fields[5] == "yes";
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

inline std::vector<ManifestRow> manifestRowsOf(const std::string& archive)
{
    std::vector<ManifestRow> rows;
    for (ManifestRow& row : manifestRows())
        if (row.archive == archive)
            rows.push_back(std::move(row));
    return rows;
}

inline std::vector<ManifestRow> manifestFilesOf(const std::string& archive)
{
    std::vector<ManifestRow> files = manifestRowsOf(archive);
    std::erase_if(files, [](const ManifestRow& row) { return row.kind != "file"; });
    return files;
}
