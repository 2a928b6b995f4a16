#include "container/Scan.h"

#include "container/EntryTable.h"
#include "platform/BinaryFile.h"
#include "platform/Paths.h"

#include <QComboBox>

namespace {

constexpr int64_t firstEntryOffset = 8;
constexpr int nameLength = 32;

rar_record& recordForWriting(int32_t k)
{
    if (static_cast<size_t>(k) >= rar_list.size())
        rar_list.resize(static_cast<size_t>(k) + 1);
    return rar_list[static_cast<size_t>(k)];
}

// A read error inside the name only ends the name: the size read that follows
// meets the same end of file and reports it.
std::string readName(BinaryFile& file)
{
    std::string name;
    try {
        for (int i = 0; i < nameLength; ++i) {
            char byte;
            file.read(&byte, 1);
            name += byte;
        }
    } catch (const EInOutError&) {
    }
    return name;
}

int32_t readLittleEndian32(BinaryFile& file)
{
    unsigned char bytes[4];
    file.read(bytes, 4);
    const uint32_t value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (uint32_t{bytes[3]} << 24);
    return static_cast<int32_t>(value);
}

}

void ScanContainer(const std::string& path)
{
    BinaryFile file = BinaryFile::openExisting(path);
    file.seek(0);
    char header[firstEntryOffset];
    file.read(header, sizeof header);

    rar_count = 0;
    int64_t walk = firstEntryOffset;
    while (walk < file.size()) {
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
}

void FillComboBox(QComboBox& list)
{
    for (int32_t k = 1; k <= rar_count; ++k)
        list.addItem(storedTextForDisplay(rar_list[static_cast<size_t>(k)].name));
    list.setCurrentIndex(0);
}
