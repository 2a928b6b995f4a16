#include "container/Scan.h"

#include "container/EntryListModel.h"
#include "container/EntryTable.h"
#include "platform/BinaryFile.h"

#include <QComboBox>
#include <algorithm>

namespace {

constexpr int64_t firstEntryOffset = 8;
constexpr int64_t entryHeaderSize = 40;
constexpr int nameLength = 32;

// Room for every record the walk can reach, made once: an entry takes at least its 40-byte
// header, and the walk stops one past the cap. Growing the table record by record would copy it
// over and over and touch twice the memory. Only the records written take memory.
void reserveRecordsFor(int64_t containerSize)
{
    const int64_t reachable = std::max<int64_t>(containerSize - firstEntryOffset, 0) / entryHeaderSize + 2;
    const auto records = static_cast<size_t>(std::min<int64_t>(reachable, maxListedEntries + 2));
    if (rar_list.capacity() < records)
        rar_list.reserve(records);
}

// The walk numbers records one after another, so a record past the table is the one just past its
// end, made in place without the call out of line that resize() makes.
rar_record& recordForWriting(int32_t k)
{
    while (static_cast<size_t>(k) >= rar_list.size())
        rar_list.emplace_back();
    return rar_list[static_cast<size_t>(k)];
}

// A read error inside the name only ends the name, which keeps the bytes read
// before it: the size read that follows meets the same end of file and reports it.
StoredName readName(BinaryFile& file)
{
    char bytes[nameLength];
    const int64_t start = file.position();
    try {
        file.read(bytes, sizeof bytes);
    } catch (const EInOutError&) {
    }
    return StoredName(std::string_view(bytes, static_cast<size_t>(file.position() - start)));
}

int32_t littleEndian32(const unsigned char* bytes)
{
    const uint32_t value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t{bytes[3]} << 24);
    return static_cast<int32_t>(value);
}

int32_t readLittleEndian32(BinaryFile& file)
{
    unsigned char bytes[4];
    file.read(bytes, 4);
    return littleEndian32(bytes);
}

// The name, the size and the ignored field, each read on its own: a failure in the name only
// ends it, one in the others ends the scan.
void readEntryHeaderByParts(BinaryFile& file, rar_record& record)
{
    record.name = readName(file);
    record.size = readLittleEndian32(file);
    char ignored[4];
    file.read(ignored, sizeof ignored);
}

// The whole header in one read, which is most of what a walk of thousands of entries costs; a
// header the read cannot give whole (the container ends inside it, or a read fails) is read again
// by its parts, for their own outcome.
void readEntryHeader(BinaryFile& file, rar_record& record)
{
    const int64_t start = file.position();
    unsigned char header[entryHeaderSize];
    try {
        file.read(header, sizeof header);
    } catch (const EInOutError&) {
        file.seek(start);
        readEntryHeaderByParts(file, record);
        return;
    }
    record.name = StoredName(std::string_view(reinterpret_cast<const char*>(header), nameLength));
    record.size = littleEndian32(header + nameLength);
}

}

ScanOutcome ScanContainer(const std::string& path)
{
    BinaryFile file = BinaryFile::openExisting(path);
    file.seek(0);
    char header[firstEntryOffset];
    file.read(header, sizeof header);

    rar_count = 0;
    int64_t walk = firstEntryOffset;
    ScanOutcome outcome = ScanOutcome::AllListed;
    // The size is asked for again only when the walk reaches the size last
    // seen, not once per entry: a system call per entry was most of the
    // scan's time, and a container that grows while it is scanned is still
    // walked to its end.
    int64_t end = file.size();
    reserveRecordsFor(end);
    const auto entryFollows = [&] {
        if (walk >= end)
            end = file.size();
        return walk < end;
    };
    while (entryFollows()) {
        // The last record walked is never listed, so the walk may go one past the cap.
        if (rar_count == maxListedEntries + 1) {
            outcome = ScanOutcome::Capped;
            break;
        }
        rar_record& record = recordForWriting(++rar_count);
        file.seek(walk);
        readEntryHeader(file, record);
        record.start = file.position();
        if (record.size < 0)
            break;
        walk = record.start + record.size;
    }
    file.close();
    --rar_count;
    return outcome;
}

std::string cappedScanText()
{
    return "The container holds more archives than can be listed: only the first " + std::to_string(maxListedEntries)
        + " are listed.";
}

// The list shows the table's records through its model, so filling it copies no name.
void FillComboBox(QComboBox& list)
{
    auto* entries = qobject_cast<EntryListModel*>(list.model());
    if (entries == nullptr) {
        entries = new EntryListModel(&list);
        list.setModel(entries);
    }
    entries->list(rar_count);
    list.setCurrentIndex(0);
}
