#pragma once
// The container scan and the list it fills.

#include <cstdint>
#include <string>

class QComboBox;

// The most entries a scan lists. A container made only of empty entries holds
// one every 40 bytes, so without a bound a 2 GiB container would mean some 50
// million records and list items, and a scan that takes minutes and gigabytes.
// Real containers hold tens to thousands of archives; this leaves room for far
// more while keeping the table and the list to some tens of megabytes.
inline constexpr int32_t maxListedEntries = 100000;

enum class ScanOutcome {
    AllListed, // the walk reached its natural end
    Capped,    // the container holds more entries than maxListedEntries allows to list
};

// Walks the container at path and records every entry it walks in rar_list,
// setting rar_count to the number walked less one. The container is opened for
// reading only. A failing file operation raises EInOutError and leaves the
// table partly updated.
//
// The walk ends where the next entry would start at or past the end of the
// file, and at an entry with a negative size: such an entry is the last one
// walked. So the walk only moves forwards and always ends. It also ends once
// it has walked maxListedEntries + 1 entries while more follow: the first
// maxListedEntries are listed and Capped is returned.
ScanOutcome ScanContainer(const std::string& path);

// What the window says after a Capped scan.
std::string cappedScanText();

// Appends the names of records 1 to rar_count to the list, in order, then
// selects its first item (which leaves nothing selected in an empty list).
// The list shows them through an EntryListModel over the table (given to the
// list here when it has none yet), so filling it copies no name.
void FillComboBox(QComboBox& list);
