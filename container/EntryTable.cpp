#include "container/EntryTable.h"

std::vector<rar_record> rar_list(26);
int32_t rar_count = 0;

const rar_record* listedEntry(int32_t k)
{
    if (k < 1 || k > rar_count || static_cast<size_t>(k) >= rar_list.size())
        return nullptr;
    return &rar_list[static_cast<size_t>(k)];
}
