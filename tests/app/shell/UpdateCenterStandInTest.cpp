#include "app/shell/UpdateCenterStandIn.h"

#include "tests/common/HostileMarkup.h"
#include "tests/common/TestSupport.h"

#include <QMessageBox>

#include <gtest/gtest.h>

namespace {

// The feed's version and a failed check's reason come from outside: markup in
// them is shown as the characters it is. No label reads it as rich text, so
// there is no link to click and the picture it names is never opened.
TEST(OwnUpdateDialog, TheFeedsVersionAndErrorTextsAreShownAsTextWithNoLinkAndNoPicture) {
    tw::test::FixtureTree tree;
    const tw::test::HostileMarkup markup(tree);
    ASSERT_TRUE(markup.ready());

    OwnUpdateCheck newer;
    newer.outcome = OwnUpdateCheck::Outcome::newer;
    newer.version = QStringLiteral("2.0 ") + markup.text();
    newer.page = QUrl(QStringLiteral("https://quelvo.com/download"));
    OwnUpdateCheck failed;
    failed.outcome = OwnUpdateCheck::Outcome::failed;
    failed.error = QStringLiteral("Error transferring - server replied: ") + markup.text();
    for (const OwnUpdateCheck& check : {newer, failed}) {
        QMessageBox* box = presentOwnUpdateCheck(check, QStringLiteral("1.0"));
        ASSERT_NE(box, nullptr);
        (void)box->grab();  // laid out and painted
        QCoreApplication::processEvents();
        const tw::test::LabelsShowing shown = tw::test::labelsShowing(box, markup.text());
        EXPECT_EQ(shown.all, 1);
        EXPECT_EQ(shown.notPlain, 0);
        EXPECT_FALSE(markup.pictureOpened()) << "the dialog opened the picture the feed named";
        box->close();
    }
}

}  // namespace
