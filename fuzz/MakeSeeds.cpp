// Writes the archive targets' seeds (fuzz/seeds/): small stored archives of both formats that
// between them hold what the UnRAR layer handles besides plain files: folders, symbolic links,
// hard links and file copies, archive comments, the solid flag, encryption flags, names outside
// ASCII and an executable stub before the archive.
//
//   build-fuzz/fuzz/fuzz_make_seeds fuzz/seeds
//
// archive_extraction picks its operation from an input's last byte (0 skip, 1 test, 2 extract),
// so most seeds end in one byte behind the archive that asks for an extraction; the layer reads
// nothing after the end-of-archive block.
#include "tests/support/RarWriter.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>

using rarwriter::Archive;
using rarwriter::EntryKind;
using rarwriter::Format;

namespace {

constexpr char askTest = '\x01';
constexpr char askExtract = '\x02';

Archive treeWithLinks()
{
    return {.format = Format::Rar5,
        .entries = {{.name = "docs", .kind = EntryKind::Directory, .unixMode = 0755},
            {.name = "docs/readme.txt", .data = "read me\n"},
            {.name = "data.bin", .data = std::string("\x00\x01\x02\xff", 4)},
            {.name = "docs/readme-link", .kind = EntryKind::Symlink, .linkTarget = "readme.txt"},
            {.name = "readme-hard", .kind = EntryKind::HardLink, .linkTarget = "docs/readme.txt"},
            {.name = "data-copy", .kind = EntryKind::FileCopy, .linkTarget = "data.bin"}},
        .comment = "archive comment"};
}

Archive solidPair(Format format)
{
    return {.format = format,
        .entries = {{.name = "one.txt", .data = "first\n"}, {.name = "two.txt", .data = "second\n"}},
        .solid = true};
}

Archive rar4Tree()
{
    return {.format = Format::Rar4,
        .entries = {{.name = "docs", .kind = EntryKind::Directory, .unixMode = 0755},
            {.name = "docs/readme.txt", .data = "read me\n"},
            {.name = "docs/link", .kind = EntryKind::Symlink, .linkTarget = "readme.txt"},
            {.name = "top.txt", .data = "top\n", .unixMode = 0600}},
        .comment = "old comment"};
}

Archive namesAndEncryption(Format format)
{
    return {.format = format,
        .entries = {{.name = "a/b/c/deep.txt", .data = "deep\n"},
            {.name = "gr\xc3\xbc\xc3\x9f"
                     "e.txt",
                .data = "hello\n"},
            {.name = "secret.txt", .data = "not really secret\n", .encrypted = true}}};
}

void write(const std::string& folder, const std::string& name, const std::string& bytes)
{
    rarwriter::writeFile(folder + "/" + name, bytes);
    std::printf("%s/%s: %zu bytes\n", folder.c_str(), name.c_str(), bytes.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // RAR 4 keeps local time: the same seeds in every time zone.
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string folder = argv[1];
    try {
        write(folder, "rar5-tree-links-comment.rar", rarwriter::build(treeWithLinks()) + askExtract);
        write(folder, "rar5-solid.rar", rarwriter::build(solidPair(Format::Rar5)) + askTest);
        write(folder, "rar5-names-encrypted.rar", rarwriter::build(namesAndEncryption(Format::Rar5)) + askExtract);
        const std::string stub = "MZ" + std::string(62, '\x90');
        write(folder, "rar5-behind-stub.sfx",
            stub + rarwriter::build({.entries = {{.name = "inside.txt", .data = "found\n"}}}) + askExtract);
        write(folder, "rar4-tree-symlink-comment.rar", rarwriter::build(rar4Tree()) + askExtract);
        write(folder, "rar4-names-encrypted.rar", rarwriter::build(namesAndEncryption(Format::Rar4)) + askExtract);
        // Without its end block, anything behind the archive would be read as a block: this one
        // ends in its last file's data, whose '\n' asks for a test.
        Archive unended = solidPair(Format::Rar4);
        unended.endOfArchive = false;
        write(folder, "rar4-solid-no-end.rar", rarwriter::build(unended));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
