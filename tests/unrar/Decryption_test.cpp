// Encrypted RAR 5 files: archives made here with real AES-256-CBC (Nettle encrypts, the layer
// decrypts), and the corpus's password-protected archives. The right password unpacks stored
// files whole; a wrong one fails before anything is written; no password asks for one.
#include "tests/support/Corpus.h"
#include "tests/unrar/EncryptedRar5Archives.h"
#include "tests/unrar/UnrarTesting.h"
#include "unrar/crypto/Rar5Key.h"

namespace {

using namespace unrartest;

ArchiveRun unpackWith(const std::string& path, const std::string& password, const fs::path& out)
{
    return processAll(path, RAR_EXTRACT, out, nullptr, nullptr, password);
}

TEST(DecryptionTest, the_right_password_unpacks_every_stored_file_whole)
{
    TempFolder folder;
    const std::vector<Encrypted> files
        = {{"keyed.bin", pattern((3 << 20) + 5)}, {"plain-crc.txt", "the CRC is not keyed", false},
            {"no-check.txt", "no check value", true, false}, {"empty.txt", ""}};
    const std::string path = (folder.path() / "secret.rar").string();
    rarwriter::writeFile(path, encryptedArchive(files, "päss wörd"));

    ArchiveRun run = unpackWith(path, "päss wörd", folder.path() / "out");
    ASSERT_EQ(run.files.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(run.files[i].code, ERAR_SUCCESS) << files[i].name;
        EXPECT_NE(run.files[i].header.Flags & RHDF_ENCRYPTED, 0u);
        EXPECT_TRUE(readWholeFile(folder.path() / "out" / files[i].name) == files[i].plain) << files[i].name;
    }
}

TEST(DecryptionTest, a_wrong_password_fails_before_anything_is_written)
{
    TempFolder folder;
    const std::string path = (folder.path() / "secret.rar").string();
    rarwriter::writeFile(path,
        encryptedArchive(
            {{"checked.txt", "has a check value"}, {"unchecked.txt", "only its CRC tells", true, false}}, "right"));
    fs::create_directories(folder.path() / "out");
    rarwriter::writeFile((folder.path() / "out" / "checked.txt").string(), "kept as it was");

    ArchiveRun wrong = unpackWith(path, "wrong", folder.path() / "out");
    ASSERT_EQ(wrong.files.size(), 2u);
    EXPECT_EQ(wrong.files[0].code, ERAR_BAD_PASSWORD);
    // Without a check value a wrong password shows only as a checksum that does not match.
    EXPECT_EQ(wrong.files[1].code, ERAR_BAD_DATA);
    EXPECT_EQ(contentsOf(folder.path() / "out"), std::vector<std::string>{"checked.txt"});
    EXPECT_EQ(readWholeFile(folder.path() / "out" / "checked.txt"), "kept as it was");

    ArchiveRun none = unpackWith(path, "", folder.path() / "out");
    ASSERT_EQ(none.files.size(), 2u);
    EXPECT_EQ(none.files[0].code, ERAR_MISSING_PASSWORD);
    EXPECT_EQ(none.files[1].code, ERAR_MISSING_PASSWORD);
}

TEST(DecryptionTest, damaged_encrypted_data_fails_and_leaves_nothing)
{
    TempFolder folder;
    std::string bytes = encryptedArchive({{"data.bin", pattern(100000)}}, "pw");
    bytes[bytes.size() - 5000] ^= 0x01; // inside the encrypted data, away from every header
    const std::string path = (folder.path() / "damaged.rar").string();
    rarwriter::writeFile(path, bytes);
    ArchiveRun run = unpackWith(path, "pw", folder.path() / "out");
    ASSERT_EQ(run.files.size(), 1u);
    EXPECT_EQ(run.files[0].code, ERAR_BAD_DATA);
    EXPECT_TRUE(!fs::exists(folder.path() / "out") || contentsOf(folder.path() / "out").empty());
}

TEST(DecryptionTest, the_corpus_encrypted_files_unpack_with_the_password)
{
    SKIP_WITHOUT_CORPUS();
    const fs::path corpus = corpusFolder();
    // stest1.txt is compressed (decrypted here, decoded by libarchive), stest2.txt stored; both
    // hold the same 2048 bytes (CRC-32 c5b7e6a2). One archive keys its CRC-32, the other its
    // BLAKE2sp.
    for (const char* name : {"rar5-psw.rar", "rar5-psw-blake.rar"}) {
        SCOPED_TRACE(name);
        TempFolder folder;
        ArchiveRun run = unpackWith((corpus / name).string(), "password", folder.path() / "out");
        for (const char* file : {"stest1.txt", "stest2.txt"}) {
            SCOPED_TRACE(file);
            EXPECT_EQ(codeOf(run, file), ERAR_SUCCESS);
            const std::string content = readWholeFile(folder.path() / "out" / file);
            EXPECT_EQ(content.size(), 2048u);
            EXPECT_EQ(rarwriter::crc32(0, content.data(), content.size()), 0xc5b7e6a2u);
        }

        ArchiveRun wrong = unpackWith((corpus / name).string(), "not the password", folder.path() / "wrong");
        EXPECT_EQ(codeOf(wrong, "stest1.txt"), ERAR_BAD_PASSWORD);
        EXPECT_EQ(codeOf(wrong, "stest2.txt"), ERAR_BAD_PASSWORD);
        // Nothing to write, so not even the destination is made.
        EXPECT_FALSE(fs::exists(folder.path() / "wrong"));
    }
}

} // namespace
