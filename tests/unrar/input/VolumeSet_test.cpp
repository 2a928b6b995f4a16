// The names of the volumes that follow one another, in both naming schemes.
#include "unrar/input/VolumeSet.h"

#include <gtest/gtest.h>

namespace {

struct NextName {
    const char* name;
    bool partNaming;
    const char* next;
};

TEST(VolumeSetNames, each_volume_name_leads_to_the_next)
{
    const NextName cases[] = {
        {"set.part1.rar", true, "set.part2.rar"},
        {"set.part9.rar", true, "set.part10.rar"},
        {"set.part09.rar", true, "set.part10.rar"},
        {"set.part99.rar", true, "set.part100.rar"},
        {"SET.PART1.RAR", true, "SET.PART2.RAR"},
        {"dir/set.part3.rar", true, "dir/set.part4.rar"},
        // A name without digits before ".rar" falls back on the old scheme.
        {"set.rar", true, "set.r00"},
        {"set.rar", false, "set.r00"},
        {"set.r00", false, "set.r01"},
        {"set.r09", false, "set.r10"},
        {"set.r99", false, "set.s00"},
        {"SET.RAR", false, "SET.R00"},
        // In the old scheme the part number is just a part of the name.
        {"set.part1.rar", false, "set.part1.r00"},
        // A dot in a folder's name is not the extension's.
        {"dir.v1/set", false, "dir.v1/set.r00"},
        {"set", false, "set.r00"},
    };
    for (const NextName& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.partNaming ? ", part naming" : ", old naming"));
        EXPECT_EQ(unrar::VolumeSet::nextVolumeName(c.name, c.partNaming), c.next);
    }
}

} // namespace
