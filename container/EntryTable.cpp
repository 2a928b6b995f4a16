/*
 * Defines the shared table and its count, and checks lookups against both.
 */
#include "container/EntryTable.h"

#include <algorithm>
#include <ostream>

std::vector<rar_record> rar_list(26);
int32_t rar_count = 0;

std::ostream& operator<<(std::ostream& out, const StoredName& name)
{
    return out << name.view();
}

const rar_record* listedEntry(int32_t k)
{
    // With the initial 26 elements, k = 25 is the highest that passes, whatever rar_count holds.
    if (k < 1 || k > rar_count || static_cast<size_t>(k) >= rar_list.size())
        return nullptr;
    return &rar_list[static_cast<size_t>(k)];
}
