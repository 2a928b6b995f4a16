// TStringList: sorted under the user's locale, case ignored, duplicates dropped.
#include "platform/StringList.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QString>

#include <stdexcept>
#include <vector>

namespace {

std::vector<QByteArray> itemsOf(const TStringList& list)
{
    std::vector<QByteArray> items;
    items.reserve(static_cast<size_t>(list.Count()));
    for (int i = 0; i < list.Count(); ++i)
        items.push_back(list[i]);
    return items;
}

// A name as the system's 8-bit text holds it: UTF-8 on Linux, the ANSI code page on Windows.
QByteArray local(const char* utf8)
{
    return QString::fromUtf8(utf8).toLocal8Bit();
}

// Names go in one by one in the given order, which decides the spelling that is kept among equal
// names. The list can come out shorter than the input.
TStringList listOf(const std::vector<QByteArray>& names)
{
    TStringList list;
    for (const QByteArray& name : names)
        list.Add(name);
    return list;
}

// The default locale is read when a list is made; each test picks its own.
class StringListTest : public ::testing::Test {
protected:
    // The default locale belongs to the whole process, so it is put back for the tests that
    // follow.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_F(StringListTest, sorts_ignoring_case_and_keeps_the_first_of_equal_names)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // "B.TXT" equals "b.txt" when case is ignored and comes later, so it is dropped and three
    // names remain.
    TStringList list = listOf({"b.txt", "C.txt", "a.txt", "B.TXT"});

    EXPECT_EQ(itemsOf(list), (std::vector<QByteArray>{"a.txt", "b.txt", "C.txt"}));
    EXPECT_EQ(list.Add("A.TXT"), 0) << "a duplicate yields the place of the name held";
    EXPECT_EQ(list.Count(), 3);
}

TEST_F(StringListTest, orders_accented_letters_the_way_the_locale_does)
{
    // The bytes C3 84 are a capital A with two dots. German sorts it next to the plain A, so it
    // lands between "Apfel" and "Birne".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Byte order would put the umlaut last.
    TStringList german = listOf({"Zebra", local("\xc3\x84pfel"), "Apfel", "Birne"});
    EXPECT_EQ(itemsOf(german), (std::vector<QByteArray>{"Apfel", local("\xc3\x84pfel"), "Birne", "Zebra"}));

    // Swedish treats the same letter as one of its own after Z, so it now follows "Zebra".
    QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
    TStringList swedish = listOf({"Zebra", local("\xc3\x84pple"), "Apfel"});
    EXPECT_EQ(itemsOf(swedish), (std::vector<QByteArray>{"Apfel", "Zebra", local("\xc3\x84pple")}));
    // The name is searched with the small accented letter and the rest in capitals, yet finds the
    // entry at 2.
    EXPECT_EQ(swedish.IndexOf(local("\xc3\xa4PPLE")), 2) << "case ignored beyond ASCII";
    EXPECT_EQ(swedish.IndexOf("Apple"), -1) << "accents still count";
}

TEST_F(StringListTest, find_tells_presence_and_the_place)
{
    TStringList list = listOf({"docs/readme.txt", "readme.txt", "setup.exe"});
    int index = -1;

    EXPECT_TRUE(list.Find("README.TXT", index));
    EXPECT_EQ(list[index], "readme.txt");
    // "readme" sorts after "docs/readme.txt" and before "readme.txt", so its place is 1 although
    // it is not held.
    EXPECT_FALSE(list.Find("readme", index));
    EXPECT_EQ(index, 1) << "where it would be inserted";
    EXPECT_EQ(list.IndexOf("Docs/ReadMe.TXT"), 0);
    EXPECT_EQ(list.IndexOf("docs"), -1);
    EXPECT_EQ(list.IndexOf("zzz"), -1);
}

TEST_F(StringListTest, assign_copies_and_sorts_again_under_its_own_locale)
{
    QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
    // Under Swedish rules the list holds "Zebra" and then the accented name; "zebra" is dropped as
    // a duplicate.
    TStringList swedish = listOf({local("\xc3\x84pple"), "Zebra", "zebra"});
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TStringList german = listOf({"old"});

    german.Assign(swedish);
    // Adding to the source after the copy shows that the two lists share nothing: "Apfel" must not
    // appear in the other.
    swedish.Add("Apfel");

    // The old content is gone and the order is the German one, the reverse of the source's. Items
    // merely copied in their old order would fail here.
    EXPECT_EQ(itemsOf(german), (std::vector<QByteArray>{local("\xc3\x84pple"), "Zebra"}));
    EXPECT_EQ(german.IndexOf(local("\xc3\xa4pple")), 0);
}

TEST_F(StringListTest, clear_empties_and_index_out_of_range_throws)
{
    TStringList list = listOf({"a"});
    // With one item held, 1 is the first index out of range; after Clear even 0 is.
    EXPECT_THROW(list.Strings(1), std::out_of_range);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_THROW(list[0], std::out_of_range);
}

} // namespace
