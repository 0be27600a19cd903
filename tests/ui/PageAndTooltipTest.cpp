// Page scaffold, dividers, file icons and tooltips.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/MainThread.h"
#include "tests/common/TestSupport.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/FileIcons.h"
#include "ui/GradientDivider.h"
#include "ui/PageScaffold.h"
#include "ui/Popover.h"
#include "ui/Tooltips.h"

namespace {

TEST(GradientDivider, DefaultFadeAndOrientation) {
    const auto light = GradientDivider::defaultColors(false);
    ASSERT_EQ(light.size(), 3);
    EXPECT_EQ(light[1].rgb(), QColor(Qt::black).rgb());
    // The tolerance leaves room for alpha rounded to eight bits: 0.1 may come back as 26/255,
    // about 0.102.
    EXPECT_NEAR(light[1].alphaF(), 0.1, 0.005);
    EXPECT_EQ(light[0].alpha(), 0);
    EXPECT_EQ(light[2].alpha(), 0);
    EXPECT_NEAR(GradientDivider::defaultColors(true)[1].alphaF(), 0.2, 0.005);

    GradientDivider vertical(GradientDivider::Orientation::vertical, 1);
    // The thickness limits the side across the line: the width of a vertical divider, the height
    // of a horizontal one.
    EXPECT_EQ(vertical.maximumWidth(), 1);
    const QList<QColor> custom{Qt::red, Qt::blue};
    GradientDivider horizontal(GradientDivider::Orientation::horizontal, 2, custom);
    EXPECT_EQ(horizontal.maximumHeight(), 2);
    EXPECT_EQ(horizontal.colors(), custom);
}

TEST(PageScaffold, AreasAdjacentWithoutDividers) {
    PageScaffold::Options o;
    o.showTopDivider = false;
    o.showBottomDivider = false;
    o.minWidth = 800;
    PageScaffold page(new QLabel(QStringLiteral("top")), new QLabel(QStringLiteral("content")),
                      new QLabel(QStringLiteral("bottom")), o);
    EXPECT_EQ(page.minimumWidth(), 800);
    EXPECT_TRUE(page.findChildren<GradientDivider*>().isEmpty());
    page.resize(800, 400);
    page.show();
    // The cast is unchecked, so the scaffold's layout has to stay a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(page.layout());
    EXPECT_EQ(column->spacing(), 0);
    // Dividers that are switched off leave no empty item in the column, so indexes 0 to 2 are the
    // three areas.
    ASSERT_EQ(column->count(), 3);
    const QRect a = column->itemAt(0)->geometry(), b = column->itemAt(1)->geometry(), c = column->itemAt(2)->geometry();
    // QRect::bottom() is the last row inside the rectangle: an area at 0 with height 20 ends at 19
    // and its neighbour starts at 20.
    EXPECT_EQ(a.bottom() + 1, b.top());
    EXPECT_EQ(b.bottom() + 1, c.top());
    EXPECT_GT(b.height(), a.height());  // the content takes the rest

    PageScaffold both(new QWidget, new QWidget, new QWidget);
    EXPECT_EQ(both.findChildren<GradientDivider*>().size(), 2);
}

TEST(FileIconView2, LoadsOnceAfterShownAndNeverWithoutAFile) {
    QStringList asked;
    // The provider is shared by all icon views and holds a reference to asked, so it has to be
    // taken out again before this test returns.
    ui::setWorkspaceIconProvider([&](const QString& path) {
        asked << path;
        QPixmap pm(16, 16);
        pm.fill(Qt::red);
        return QIcon(pm);
    });
    tw::test::FixtureTree tree;
    const QString first = tree.file(QStringLiteral("Réport.pdf"));
    const QString second = tree.file(QStringLiteral("other.txt"));
    {
        FileIconView2 none(std::nullopt, 32);
        none.show();
        platform::MainThread::drain();
        EXPECT_FALSE(none.hasIcon());

        FileIconView2 icon(first, 32);
        // The view without a file was shown and drained before this, so the empty list also proves
        // that it asked for nothing.
        EXPECT_TRUE(asked.isEmpty());  // nothing before it is shown
        icon.show();
        platform::MainThread::drain();
        EXPECT_TRUE(icon.hasIcon());
        icon.setPath(second);  // keeps the first icon
        icon.hide();
        icon.show();
        platform::MainThread::drain();
        // One request in all: neither the new path nor the second show asked again.
        EXPECT_EQ(asked, QStringList{first});
    }
    ui::setWorkspaceIconProvider({});
}

TEST(FileIcons, DefaultIconNeverOpensTheFile) {
    tw::test::FixtureTree tree;
    // A FIFO named like a document (opening it would block), a document and
    // a folder: the kernel reports any open of them.
    const QString fifo = tree.fifo(QStringLiteral("notes.txt"));
    const QString text = tree.file(QStringLiteral("plain.txt"), "hello");
    const QString folder = tree.folder(QStringLiteral("Album"));
    // Non-blocking, so that reading an empty queue fails with EAGAIN instead of hanging the test.
    // The watches are added after the files are made, which keeps the fixture's own writes out of
    // the queue.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const QString& p : {fifo, text, folder})
        ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(p).constData(), IN_OPEN | IN_ACCESS), 0);

    const QIcon fifoIcon = ui::workspaceIcon(fifo);
    const QIcon textIcon = ui::workspaceIcon(text);
    const QIcon folderIcon = ui::workspaceIcon(folder);

    char events[4096];
    // Any open or read during the three lookups would have queued an event by now, and read would
    // return its size instead of -1.
    EXPECT_EQ(::read(watch, events, sizeof events), -1) << "something opened one of the files";
    EXPECT_EQ(errno, EAGAIN);
    ::close(watch);
    EXPECT_FALSE(fifoIcon.isNull());
    EXPECT_FALSE(textIcon.isNull());
    EXPECT_EQ(folderIcon.name(), QStringLiteral("folder"));
    // What the icon depends on: the kind, and the type of the name.
    EXPECT_EQ(ui::workspaceIconFacts(fifo).kind, ui::WorkspaceIconFacts::Kind::special);
    EXPECT_EQ(ui::workspaceIconFacts(text).mimeName, QStringLiteral("text/plain"));
    // A missing file has its own kind, but its name still yields a type and an icon name, as the
    // checks on the same path below show.
    EXPECT_EQ(ui::workspaceIconFacts(tree.path(QStringLiteral("gone.pdf"))).kind,
              ui::WorkspaceIconFacts::Kind::missing);
    // The icon names learnt with the type draw the icon the type names, and
    // facts without them (made by hand) still find it by the type.
    const ui::WorkspaceIconFacts pdf = ui::workspaceIconFacts(tree.path(QStringLiteral("gone.pdf")));
    EXPECT_EQ(pdf.iconName, QStringLiteral("application-pdf"));
    // Only kind and type are filled in; the icon name stays empty, so the lookup has to go through
    // the type.
    ui::WorkspaceIconFacts byType{pdf.kind, pdf.mimeName};
    EXPECT_EQ(ui::workspaceIcon(byType).name(), ui::workspaceIcon(pdf).name());
}

TEST(Tooltips, TipOpensBelowOnHoverAndClosesOnLeave) {
    QWidget window;
    auto* label = new QLabel(QStringLiteral("Protected"));
    auto* tip = new TipPopover(QStringLiteral("A long explanation that has to wrap inside the given width."), 220,
                               label, &window);
    window.show();
    const QPointF p(2, 2);
    // The events are made by hand, so the test does not depend on where the real pointer is. Local
    // and window position share p; the global one is mapped from the widget.
    QEnterEvent enter(p, p, tip->mapToGlobal(p));
    QApplication::sendEvent(tip, &enter);
    ASSERT_TRUE(tip->isHovering());
    ASSERT_NE(tip->popover(), nullptr);
    EXPECT_EQ(tip->popover()->arrowEdge(), ui::Popover::ArrowEdge::Bottom);
    EXPECT_EQ(tip->popover()->behavior(), ui::Popover::Behavior::Transient);
    EXPECT_EQ(tip->popover()->content()->width(), 220);
    EXPECT_GT(tip->popover()->geometry().center().y(), tip->mapToGlobal(QPoint(0, tip->height())).y());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tip, &leave);
    EXPECT_FALSE(tip->isHovering());
    // Leaving may delete the popover or just hide it; both count as closed.
    EXPECT_TRUE(tip->popover() == nullptr || !tip->popover()->isVisible());
}

TEST(Tooltips, BubbleWidensAndTriangleTipPointsDown) {
    TooltipBubble shortText(QStringLiteral("Junk"));
    TooltipBubble longText(QStringLiteral("Remove purgeable space from the startup disk"));
    EXPECT_GT(longText.sizeHint().width(), shortText.sizeHint().width());
    EXPECT_EQ(longText.sizeHint().height(), shortText.sizeHint().height());  // never wraps
    // A bubble that took mouse events could pull the pointer off the widget it explains and so end
    // the hover that opened it.
    EXPECT_TRUE(shortText.testAttribute(Qt::WA_TransparentForMouseEvents));

    const QPainterPath tri = TriangleDown::path(QRectF(0, 0, 12, 6));
    // Qt's y axis points down, so the tip of a 12 by 6 rectangle is the middle of its bottom edge,
    // (6, 6); the two top corners follow.
    EXPECT_EQ(QPointF(tri.elementAt(0)), QPointF(6, 6));
    EXPECT_EQ(QPointF(tri.elementAt(1)), QPointF(0, 0));
    EXPECT_EQ(QPointF(tri.elementAt(2)), QPointF(12, 0));
}

}  // namespace
