#pragma once
// The scan's list as ComboBox1 shows it: the names of records 1 to n of the
// entry table, taken from the table whenever the list draws or reads an item.
// Filling the list then costs nothing per entry and holds no copy of a name,
// where a list of its own items would allocate an item, its data and a string
// for each of up to 100,000 entries.
//
// Items come only from the table: the list cannot insert any, and it can
// remove only all of them at once (its clear()).

#include <QAbstractListModel>
#include <cstdint>

class EntryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Lists records 1 to count in place of what was listed; nothing when count is below 1.
    void list(int32_t count);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

private:
    int rows_ = 0;
};
