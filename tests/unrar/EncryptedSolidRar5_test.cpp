// Encrypted, compressed RAR 5 files that are solid or split over volumes. No compressor here makes
// them, so compressed solid archives are encrypted here (tests/support/Rar5Reencrypt.h): the
// corpus's, whose files MANIFEST.tsv lists, and one made by the small compressor of the tests, whose
// files take many blocks and copy from the files before them. Every file's data goes under AES-256
// with keyed checksums or not, a check value or not, one salt or one per file, plain or encrypted
// headers, one volume or three. Each file must unpack whole, also when files of the solid run are
// passed over; a wrong password fails every file and leaves nothing.
#include "tests/support/Corpus.h"
#include "tests/support/Rar5Compressor.h"
#include "tests/support/Rar5Reencrypt.h"
#include "tests/unrar/UnrarTesting.h"
#include "unrar/crypto/Rar5Key.h"

namespace {

using namespace unrartest;

const fs::path corpus = corpusFolder();

struct ListedFile {
    std::string name;
    uint64_t size = 0;
    uint32_t crc = 0;
    bool solid = true; // MANIFEST.tsv does not say: every file after the first
};

std::vector<ListedFile> listedFiles(const std::string& archive)
{
    std::vector<ListedFile> files;
    for (const ManifestRow& row : manifestFilesOf(archive))
        files.push_back({row.name, row.size, row.crc.value(), !files.empty()});
    return files;
}

// Writes the volumes as NAME.partN.rar, or NAME.rar when there is one; the first one's path.
std::string writeVolumes(const fs::path& folder, const std::string& name, const std::vector<std::string>& volumes)
{
    for (size_t i = 0; i < volumes.size(); ++i) {
        std::string file = volumes.size() == 1 ? name + ".rar" : name + ".part" + std::to_string(i + 1) + ".rar";
        rarwriter::writeFile((folder / file).string(), volumes[i]);
    }
    return (folder / (volumes.size() == 1 ? name + ".rar" : name + ".part1.rar")).string();
}

int givePassword(unsigned int message, LPARAM userData, LPARAM buffer, LPARAM size)
{
    const auto* password = reinterpret_cast<const std::string*>(userData);
    if (message != UCM_NEEDPASSWORD)
        return 1;
    if (password->size() >= static_cast<size_t>(size))
        return -1;
    std::copy(password->c_str(), password->c_str() + password->size() + 1, reinterpret_cast<char*>(buffer));
    return 1;
}

struct ExtractRun {
    unsigned openResult = 0;
    std::vector<ProcessedFile> files;
};

// Opens the archive with the password given through the callback, so that encrypted headers open
// too, and extracts the files whose place `extracted` marks, passing the others over. Every file
// is extracted when `extracted` is empty.
ExtractRun extract(
    const std::string& path, std::string password, const fs::path& out, const std::vector<bool>& extracted = {})
{
    ExtractRun run;
    std::string name = path;
    RAROpenArchiveDataEx open{};
    open.ArcName = name.data();
    open.OpenMode = RAR_OM_EXTRACT;
    open.Callback = givePassword;
    open.UserData = reinterpret_cast<LPARAM>(&password);
    RARHANDLE handle = RAROpenArchiveEx(&open);
    run.openResult = open.OpenResult;
    if (handle == nullptr)
        return run;
    std::string folder = out.string();
    for (size_t index = 0;; ++index) {
        ProcessedFile file;
        if (RARReadHeader(handle, &file.header) != ERAR_SUCCESS)
            break;
        file.name = file.header.FileName;
        bool wanted = extracted.empty() || (index < extracted.size() && extracted[index]);
        file.code = RARProcessFile(handle, wanted ? RAR_EXTRACT : RAR_SKIP, folder.data(), nullptr);
        run.files.push_back(file);
    }
    RARCloseArchive(handle);
    return run;
}

struct Variant {
    const char* name;
    const char* archive; // of the corpus; null for the archive compressed here
    reencrypt::Options options;
};

// A plain compressed archive and the files it holds.
struct Source {
    std::string archive;
    std::vector<ListedFile> listed;
};

// Blocks of 8 KiB input: the files' later block headers lie at odd places of the cipher's blocks
// and of the volumes' parts.
Source compressedHere()
{
    const std::vector<rar5pack::CompressedFile> files = {
        {"filtered.txt", rar5pack::prose(50000, 1), false, true},
        {"copies-the-first.txt", rar5pack::prose(40000, 1).substr(333) + rar5pack::prose(2000, 7), true},
        {"stored.txt", "kept as it is, outside the solid stream", false, false, true},
        {"runs.bin", std::string(30000, 'r') + std::string(30000, 's'), true},
        {"tiny.txt", "xyz", true},
    };
    Source source{rar5pack::compressedArchive(files, true, 8 * 1024), {}};
    for (const rar5pack::CompressedFile& file : files)
        source.listed.push_back(
            {file.name, file.plain.size(), rarwriter::crc32(0, file.plain.data(), file.plain.size()), file.solid});
    return source;
}

void PrintTo(const Variant& variant, std::ostream* out)
{
    *out << variant.name;
}

std::string variantName(const testing::TestParamInfo<Variant>& info)
{
    return info.param.name;
}

reencrypt::Options optionsWith(void (*change)(reencrypt::Options&))
{
    reencrypt::Options options;
    change(options);
    return options;
}

const Variant variants[] = {
    {"Keyed", "rar5-solid.rar", {}},
    {"PlainCrcNoCheckValue", "rar5-solid.rar", optionsWith([](auto& o) { o.keyedChecksums = o.checkValue = false; })},
    {"SaltPerFile", "rar5-solid.rar", optionsWith([](auto& o) { o.saltPerFile = true; })},
    {"ThreeVolumes", "rar5-solid.rar", optionsWith([](auto& o) { o.volumes = 3; })},
    {"ThreeVolumesNoCheckValue", "rar5-solid.rar", optionsWith([](auto& o) {
         o.volumes = 3;
         o.checkValue = false;
     })},
    {"EncryptedHeaders", "rar5-solid.rar", optionsWith([](auto& o) { o.encryptedHeaders = true; })},
    {"EncryptedHeadersThreeVolumes", "rar5-solid.rar", optionsWith([](auto& o) {
         o.encryptedHeaders = true;
         o.volumes = 3;
     })},
    {"FourFilesThreeVolumes", "rar5-solid-qo.rar", optionsWith([](auto& o) {
         o.volumes = 3;
         o.saltPerFile = true;
     })},
    {"FourFilesEncryptedHeadersNoCheckValue", "rar5-solid-qo.rar", optionsWith([](auto& o) {
         o.encryptedHeaders = true;
         o.checkValue = false;
     })},
    {"ManyBlocks", nullptr, {}},
    {"ManyBlocksThreeVolumesSaltPerFile", nullptr, optionsWith([](auto& o) {
         o.volumes = 3;
         o.saltPerFile = true;
     })},
    {"ManyBlocksEncryptedHeadersThreeVolumesNoCheckValue", nullptr, optionsWith([](auto& o) {
         o.encryptedHeaders = true;
         o.volumes = 3;
         o.checkValue = o.keyedChecksums = false;
     })},
};

class EncryptedSolidRar5Test : public testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        Source source;
        if (const char* name = GetParam().archive) {
            SKIP_WITHOUT_CORPUS();
            source = {readWholeFile(corpus / name), listedFiles(name)};
        } else {
            source = compressedHere();
        }
        listed_ = source.listed;
        ASSERT_GE(listed_.size(), 2u) << "the archive holds fewer files than the test needs";
        archive_ = writeVolumes(folder_.path(), "secret", reencrypt::reencrypted(source.archive, GetParam().options));
    }

    // Each file extracted has the manifest's size and CRC-32; the others are not there.
    void expectExtracted(const ExtractRun& run, const std::vector<bool>& extracted)
    {
        ASSERT_EQ(run.openResult, static_cast<unsigned>(ERAR_SUCCESS));
        ASSERT_EQ(run.files.size(), listed_.size());
        for (size_t i = 0; i < listed_.size(); ++i) {
            SCOPED_TRACE(listed_[i].name);
            EXPECT_EQ(run.files[i].name, listed_[i].name);
            EXPECT_NE(run.files[i].header.Flags & RHDF_ENCRYPTED, 0u);
            EXPECT_EQ(run.files[i].header.Flags & RHDF_SOLID, listed_[i].solid ? RHDF_SOLID : 0u);
            EXPECT_EQ(run.files[i].code, ERAR_SUCCESS);
            const fs::path file = folder_.path() / "out" / listed_[i].name;
            if (!extracted[i]) {
                EXPECT_FALSE(fs::exists(file));
                continue;
            }
            const std::string content = readWholeFile(file);
            EXPECT_EQ(content.size(), listed_[i].size);
            EXPECT_EQ(rarwriter::crc32(0, content.data(), content.size()), listed_[i].crc);
        }
    }

    TempFolder folder_;
    std::vector<ListedFile> listed_;
    std::string archive_;
};

TEST_P(EncryptedSolidRar5Test, every_file_unpacks_to_the_listed_crc)
{
    const std::vector<bool> all(listed_.size(), true);
    expectExtracted(extract(archive_, "password", folder_.path() / "out", all), all);
}

// Files passed over are decoded all the same, for the state the next one starts from; cut at the
// end of their compressed data, their padding does not spoil it.
TEST_P(EncryptedSolidRar5Test, files_passed_over_do_not_spoil_the_next)
{
    std::vector<bool> onlyLast(listed_.size(), false);
    onlyLast.back() = true;
    std::vector<bool> everyOther(listed_.size(), false);
    for (size_t i = 1; i < listed_.size(); i += 2)
        everyOther[i] = true;
    for (const std::vector<bool>& extracted : {onlyLast, everyOther}) {
        fs::remove_all(folder_.path() / "out");
        expectExtracted(extract(archive_, "password", folder_.path() / "out", extracted), extracted);
    }
}

TEST_P(EncryptedSolidRar5Test, a_wrong_password_fails_every_file_and_leaves_nothing)
{
    if (GetParam().options.encryptedHeaders)
        GTEST_SKIP() << "the headers' check value fails the open first (EncryptedHeadersTest)";
    const ExtractRun run = extract(archive_, "not the password", folder_.path() / "out");
    // Without a check value a wrong password shows only as compressed data that does not hold.
    const int expected = GetParam().options.checkValue ? ERAR_BAD_PASSWORD : ERAR_BAD_DATA;
    ASSERT_EQ(run.files.size(), listed_.size());
    for (const ProcessedFile& file : run.files)
        EXPECT_EQ(file.code, expected) << file.name;
    EXPECT_TRUE(!fs::exists(folder_.path() / "out") || contentsOf(folder_.path() / "out").empty());
}

INSTANTIATE_TEST_SUITE_P(Archives, EncryptedSolidRar5Test, testing::ValuesIn(variants), variantName);

} // namespace

namespace {

// One damaged file in an encrypted solid run: it fails, and so do the solid files after it, at
// once, while a file that starts afresh and the files after it unpack; no key is derived twice.
class DamagedSolidRar5Test : public testing::TestWithParam<bool> { };

TEST_P(DamagedSolidRar5Test, a_damaged_file_fails_with_the_files_depending_on_it_and_keys_are_derived_once)
{
    const bool saltPerFile = GetParam();
    std::vector<rar5pack::CompressedFile> files;
    for (int i = 0; i < 12; ++i) {
        std::string name = "file" + std::to_string(i) + ".txt";
        files.push_back({name, rar5pack::prose(6000, static_cast<unsigned>(i % 3)), i != 0 && i != 8});
    }
    std::string plain = rar5pack::compressedArchive(files, true, 4 * 1024);
    const size_t damagedIndex = 4;
    const std::string& damagedName = files[damagedIndex].name;
    size_t data = plain.find(damagedName) + damagedName.size();
    plain[data + 1] = static_cast<char>(plain[data + 1] ^ 0x55); // its first block header's check

    reencrypt::Options options;
    options.saltPerFile = saltPerFile;
    TempFolder folder;
    const std::string archive = writeVolumes(folder.path(), "damaged", reencrypt::reencrypted(plain, options));
    const uint64_t before = unrar::crypto::rar5KeyDerivations();
    const ExtractRun run = extract(archive, "password", folder.path() / "out");
    const uint64_t derived = unrar::crypto::rar5KeyDerivations() - before;

    ASSERT_EQ(run.files.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        bool dependsOnDamage = i >= damagedIndex && i < 8;
        EXPECT_EQ(run.files[i].code, dependsOnDamage ? ERAR_BAD_DATA : ERAR_SUCCESS);
        const fs::path out = folder.path() / "out" / files[i].name;
        if (dependsOnDamage)
            EXPECT_FALSE(fs::exists(out));
        else
            EXPECT_TRUE(readWholeFile(out) == files[i].plain);
    }
    EXPECT_EQ(derived, saltPerFile ? files.size() : 1u);
}

INSTANTIATE_TEST_SUITE_P(Salts, DamagedSolidRar5Test, testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return info.param ? "SaltPerFile" : "OneSalt"; });

} // namespace
