// A sorted list of 8-bit names that ignores duplicates.
//
// Names are ordered and looked up ignoring case, the way the user's locale
// sorts text, so a lookup of "readme.txt" finds "README.TXT". The names are
// held as the bytes given; they are read as local 8-bit text only to be
// compared. The locale is the default one (QLocale()) when the list is made.
#pragma once

#include <QByteArray>
#include <QCollator>
#include <QString>

#include <vector>

class TStringList {
public:
    TStringList();

    // Inserts Name at its sorted place and returns that place. A name that
    // compares equal to one already held is not added; the index of the one
    // held is returned instead.
    int Add(const QByteArray& Name);

    int Count() const;
    const QByteArray& Strings(int Index) const;
    const QByteArray& operator[](int Index) const;

    // Binary search. True when Name is held; Index is then its place, and
    // otherwise the place where it would be inserted.
    bool Find(const QByteArray& Name, int& Index) const;
    // The place of Name, or -1 when it is not held.
    int IndexOf(const QByteArray& Name) const;

    void Clear();
    // Replaces the items with copies of Source's, sorted and without
    // duplicates under this list's comparison.
    void Assign(const TStringList& Source);

private:
    struct Item {
        QByteArray bytes;
        QString text;
    };

    int compare(const QString& left, const QString& right) const;

    QCollator collator_;
    std::vector<Item> items_;
};
