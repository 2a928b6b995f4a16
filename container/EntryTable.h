#pragma once
// The entry table: what the last scan found in the container. Only the scan
// writes it; the selection display, the copy-out and the unpack read the
// record whose number is the selected list position plus one.

#include <algorithm>
#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

// A name field's bytes as read, NULs included: 32 of them, fewer only where the
// container ended inside the field. They are held in the record itself, so a
// table of 100,000 records needs no allocation of its own per name.
class StoredName {
public:
    static constexpr size_t capacity = 32;

    StoredName() = default;
    // Keeps the first 32 bytes: a name field holds no more. Inline, as the scan makes one for
    // each of up to 100,000 entries.
    StoredName(std::string_view bytes) : length_(static_cast<uint8_t>(std::min(bytes.size(), capacity)))
    {
        std::copy_n(bytes.data(), length_, bytes_.data());
    }
    StoredName(const std::string& bytes) : StoredName(std::string_view(bytes)) { }
    StoredName(const char* bytes) : StoredName(std::string_view(bytes)) { }

    std::string_view view() const { return {bytes_.data(), length_}; }
    operator std::string() const { return std::string(view()); }
    size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    friend bool operator==(const StoredName& name, std::string_view bytes) { return name.view() == bytes; }

private:
    std::array<char, capacity> bytes_{};
    uint8_t length_ = 0;
};

std::ostream& operator<<(std::ostream& out, const StoredName& name);

struct rar_record {
    int32_t size = 0;  // the archive's length in bytes, as stored (signed)
    int64_t start = 0; // offset in the container of the archive's first byte
    StoredName name;   // the stored name field's bytes, NULs included
};

// Records are numbered from 1; element 0 is never used. The table starts with
// 25 records and grows when a scan walks more; it never shrinks, so records
// beyond the last scan's walk keep what earlier scans left in them.
extern std::vector<rar_record> rar_list;

// The number of listed entries: records 1 to rar_count. The record after them
// is the last entry walked, which is never listed; -1 when no entry was walked.
extern int32_t rar_count;

// The listed record numbered k, or nullptr when k names no listed entry.
const rar_record* listedEntry(int32_t k);
