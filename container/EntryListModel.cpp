/*
 * Keeps only a row count: list() and removeRows() change it between the begin and end calls that
 * keep attached views in step, and data() maps row r to record r + 1 on each call.
 */
#include "container/EntryListModel.h"

#include "container/EntryTable.h"
#include "platform/Paths.h"

#include <algorithm>

void EntryListModel::list(int32_t count)
{
    if (rows_ > 0)
        removeRows(0, rows_);
    // A count of 0 would give beginInsertRows the range 0 to -1, which it does not accept.
    if (count < 1)
        return;
    beginInsertRows(QModelIndex(), 0, count - 1);
    rows_ = count;
    endInsertRows();
}

int EntryListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is an item, and items of a flat list have no children.
    return parent.isValid() ? 0 : rows_;
}

QVariant EntryListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rows_ || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    // The table is the window's shared state: a test or a later scan may have replaced it.
    const auto record = static_cast<size_t>(index.row()) + 1;
    if (record >= rar_list.size())
        return {};
    return storedTextForDisplay(rar_list[record].name);
}

bool EntryListModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || row != 0 || count != rows_ || count == 0)
        return false;
    beginRemoveRows(QModelIndex(), 0, count - 1);
    rows_ = 0;
    endRemoveRows();
    return true;
}
