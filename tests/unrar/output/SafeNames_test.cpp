// Which link targets stay inside the destination, seen from the link's own folder.
#include "unrar/output/SafeNames.h"

#include <gtest/gtest.h>

namespace {

// `link` is the link's own path split into parts, its name last, so {"a", "b", "link"} lies two
// folders deep and may climb twice.
struct Link {
    std::vector<std::string> link;
    std::string target;
    bool windowsLink;
    bool inside;
};

TEST(LinkTargets, only_relative_targets_that_climb_no_higher_than_the_links_folder_stay_inside)
{
    // A drive prefix is refused even when `windowsLink` is false, as "C:file" shows. The last row
    // passes its length of 11 so that the NUL and the climbs behind it reach the check; without it
    // the target would be just "ok", a harmless name.
    const Link cases[] = {
        {{"link"}, "file.txt", false, true},
        {{"link"}, "sub/file.txt", false, true},
        {{"link"}, "./file.txt", false, true},
        {{"a", "link"}, "../file.txt", false, true},
        {{"a", "b", "link"}, "../../file.txt", false, true},
        {{"link"}, "../file.txt", false, false},
        {{"a", "link"}, "../../file.txt", false, false},
        // A climb after a descent could pass through a link made later: refused.
        {{"a", "link"}, "sub/../file.txt", false, false},
        {{"link"}, "/etc/passwd", false, false},
        {{"link"}, "\\\\server\\share", true, false},
        {{"link"}, "C:\\Windows", true, false},
        {{"link"}, "C:file", false, false},
        {{"link"}, "dir\\file.txt", true, true},
        {{"link"}, "..\\file.txt", true, false},
        {{"link"}, "file.txt:stream", true, false},
        {{"link"}, "", false, false},
        {{"link"}, std::string("ok\0/../../x", 11), false, false},
    };
    for (const Link& c : cases) {
        // The target names the failing row, and the suffix tells apart rows read by Windows rules.
        SCOPED_TRACE(c.target + (c.windowsLink ? " (Windows link)" : ""));
        EXPECT_EQ(unrar::linkTargetStaysInside(c.link, c.target, c.windowsLink), c.inside);
    }
}

} // namespace
