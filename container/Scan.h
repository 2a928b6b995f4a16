#pragma once
// The container scan and the list it fills.

#include <string>

class QComboBox;

// Walks the container at path and records every entry it walks in rar_list,
// setting rar_count to the number walked less one. The container is opened for
// reading only. A failing file operation raises EInOutError and leaves the
// table partly updated.
//
// The walk ends where the next entry would start at or past the end of the
// file, and at an entry with a negative size: such an entry is the last one
// walked. So the walk only moves forwards and always ends.
void ScanContainer(const std::string& path);

// Appends the names of records 1 to rar_count to the list, in order, then
// selects its first item (which leaves nothing selected in an empty list).
void FillComboBox(QComboBox& list);
