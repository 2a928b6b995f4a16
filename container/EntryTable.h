#pragma once
// The entry table: what the last scan found in the container. Only the scan
// writes it; the selection display, the copy-out and the unpack read the
// record whose number is the selected list position plus one.

#include <cstdint>
#include <string>
#include <vector>

struct rar_record {
    int32_t size = 0;  // the archive's length in bytes, as stored (signed)
    int64_t start = 0; // offset in the container of the archive's first byte
    std::string name;  // the stored name field's bytes, NULs included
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
