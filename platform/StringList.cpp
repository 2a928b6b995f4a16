#include "platform/StringList.h"

#include <algorithm>
#include <stdexcept>
#include <string>

TStringList::TStringList()
{
    // QCollator() takes the default locale; with case ignored, ICU compares
    // at secondary strength, so accents still count but case does not.
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

int TStringList::compare(const QString& left, const QString& right) const
{
    return collator_.compare(left, right);
}

int TStringList::Add(const QByteArray& Name)
{
    int index = 0;
    if (Find(Name, index))
        return index;
    items_.insert(items_.begin() + index, Item{Name, QString::fromLocal8Bit(Name)});
    return index;
}

int TStringList::Count() const
{
    return static_cast<int>(items_.size());
}

const QByteArray& TStringList::Strings(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("TStringList: list index out of bounds (" + std::to_string(Index) + ")");
    return items_[static_cast<size_t>(Index)].bytes;
}

const QByteArray& TStringList::operator[](int Index) const
{
    return Strings(Index);
}

bool TStringList::Find(const QByteArray& Name, int& Index) const
{
    const QString text = QString::fromLocal8Bit(Name);
    auto first = std::lower_bound(items_.begin(), items_.end(), text,
        [this](const Item& item, const QString& wanted) { return compare(item.text, wanted) < 0; });
    Index = static_cast<int>(first - items_.begin());
    return first != items_.end() && compare(first->text, text) == 0;
}

int TStringList::IndexOf(const QByteArray& Name) const
{
    int index = 0;
    return Find(Name, index) ? index : -1;
}

void TStringList::Clear()
{
    items_.clear();
}

void TStringList::Assign(const TStringList& Source)
{
    if (&Source == this)
        return;
    std::vector<Item> copies = Source.items_;
    // Source may have been sorted under another locale: sort again under
    // ours. A stable sort keeps the first of equal names, as adding them one
    // by one would.
    std::stable_sort(copies.begin(), copies.end(),
        [this](const Item& left, const Item& right) { return compare(left.text, right.text) < 0; });
    auto last = std::unique(copies.begin(), copies.end(),
        [this](const Item& left, const Item& right) { return compare(left.text, right.text) == 0; });
    copies.erase(last, copies.end());
    items_ = std::move(copies);
}
