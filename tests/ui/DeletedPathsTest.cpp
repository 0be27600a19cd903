#include "ui/DeletedPaths.h"

#include <gtest/gtest.h>

TEST(DeletedPaths, MatchesEitherSpellingOfAListedItemAndWhatLayInsideIt) {
    // "/l" was a link to "/a" when the items were found.
    ui::DeletedPaths gone({"/l/x", "/b/y", QByteArray()});
    gone.learn("/l/x", "/a/x");
    gone.learn("/a/z", "/a/z");  // not removed: teaches nothing
    struct Case {
        QByteArray path, resolved;
        bool removed, removedOrInside;
    } cases[] = {
        {"/l/x", "/a/x", true, true},
        {"/a/x", "", true, true},          // the same file listed under its resolved path
        {"/other/x", "/a/x", true, true},  // or through another link
        {"/b/y", "", true, true},
        {"/b/y/in", "", false, true},
        {"/l/x/deep/er", "/a/x/deep/er", false, true},
        {"/b/yy", "", false, false},  // a name that only begins like a removed one
        {"/a/z", "/a/z", false, false},
        {"", "", false, false},
        {"/", "", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gone.contains(c.path, c.resolved), c.removed) << c.path.constData();
        EXPECT_EQ(gone.containsOrInside(c.path, c.resolved), c.removedOrInside) << c.path.constData();
    }
    EXPECT_FALSE(gone.isEmpty());
    EXPECT_TRUE(ui::DeletedPaths({}).isEmpty());
}
