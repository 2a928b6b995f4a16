/*
 * Reads a RAR 5 archive through libarchive, from volumes on disk or from memory. Both overloads
 * open a reader limited to that format and hand it to one shared loop, which collects the regular
 * files; the reader is freed on every return path.
 */
#include "tests/unrar/rar5/LibarchiveOracle.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace rar5test {
namespace {

struct ArchiveCloser {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

std::vector<OracleEntry> readAll(archive* reader)
{
    std::vector<OracleEntry> entries;
    archive_entry* header = nullptr;
    // Any result but ARCHIVE_OK stops the loop, so the end of the archive, a warning and a damaged
    // header all look alike to the caller, who gets the entries read so far.
    while (archive_read_next_header(reader, &header) == ARCHIVE_OK) {
        OracleEntry entry;
        const char* name = archive_entry_pathname(header);
        entry.name = name != nullptr ? name : "";
        char buffer[64 * 1024];
        // Zero marks the end of the entry's data and a negative count an error; bytes read before
        // an error stay in the entry beside its message.
        for (la_ssize_t got; (got = archive_read_data(reader, buffer, sizeof buffer)) != 0;) {
            if (got < 0) {
                const char* message = archive_error_string(reader);
                entry.error = message != nullptr ? message : "failed";
                break;
            }
            entry.bytes.append(buffer, static_cast<size_t>(got));
        }
        // Links and folders carry no data of their own: only files are compared.
        if (archive_entry_filetype(header) == AE_IFREG && archive_entry_hardlink(header) == nullptr)
            entries.push_back(std::move(entry));
    }
    return entries;
}

std::unique_ptr<archive, ArchiveCloser> rar5Reader()
{
    std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    archive_read_support_format_rar5(reader.get());
    return reader;
}

} // namespace

std::vector<OracleEntry> libarchiveEntries(const std::vector<std::filesystem::path>& volumes)
{
    auto reader = rar5Reader();
    std::vector<std::string> names(volumes.size());
    // libarchive takes a null-terminated array, hence the extra slot. The pointers borrow from
    // names, which has its full size from the start so that no string moves.
    std::vector<const char*> pointers(volumes.size() + 1, nullptr);
    for (size_t i = 0; i < volumes.size(); ++i) {
        names[i] = volumes[i].string();
        pointers[i] = names[i].c_str();
    }
    if (archive_read_open_filenames(reader.get(), pointers.data(), 64 * 1024) != ARCHIVE_OK)
        return {};
    return readAll(reader.get());
}

std::vector<OracleEntry> libarchiveEntries(const std::string& archiveBytes)
{
    auto reader = rar5Reader();
    if (archive_read_open_memory(reader.get(), archiveBytes.data(), archiveBytes.size()) != ARCHIVE_OK)
        return {};
    return readAll(reader.get());
}

} // namespace rar5test
