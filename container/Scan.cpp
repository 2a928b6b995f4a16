#include "container/Scan.h"

#include "container/EntryTable.h"
#include "platform/BinaryFile.h"
#include "platform/Paths.h"

#include <QComboBox>
#include <QStringList>
#include <algorithm>

namespace {

constexpr int64_t firstEntryOffset = 8;
constexpr int nameLength = 32;

rar_record& recordForWriting(int32_t k)
{
    if (static_cast<size_t>(k) >= rar_list.size())
        rar_list.resize(static_cast<size_t>(k) + 1);
    return rar_list[static_cast<size_t>(k)];
}

// A read error inside the name only ends the name, which keeps the bytes read
// before it: the size read that follows meets the same end of file and reports it.
std::string readName(BinaryFile& file)
{
    char bytes[nameLength];
    const int64_t start = file.position();
    try {
        file.read(bytes, sizeof bytes);
    } catch (const EInOutError&) {
    }
    return std::string(bytes, static_cast<size_t>(file.position() - start));
}

int32_t readLittleEndian32(BinaryFile& file)
{
    unsigned char bytes[4];
    file.read(bytes, 4);
    const uint32_t value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t{bytes[3]} << 24);
    return static_cast<int32_t>(value);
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
        record.name = readName(file);
        record.size = readLittleEndian32(file);
        char ignored[4];
        file.read(ignored, sizeof ignored);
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

// One insertion for the whole list: item by item, each insertion signals the
// list's model and view again.
void FillComboBox(QComboBox& list)
{
    QStringList names;
    names.reserve(std::max(rar_count, 0));
    for (int32_t k = 1; k <= rar_count; ++k)
        names << storedTextForDisplay(rar_list[static_cast<size_t>(k)].name);
    list.addItems(names);
    list.setCurrentIndex(0);
}
