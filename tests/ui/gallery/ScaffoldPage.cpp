// The page scaffold, gradient dividers and file icons.
#include "tests/common/FixedRoot.h"
#include "tests/ui/gallery/Gallery.h"
#include "tests/ui/gallery/KitPages.h"

#include "platform/MainThread.h"
#include "ui/FileIcons.h"
#include "ui/GradientDivider.h"
#include "ui/PageScaffold.h"
#include "ui/SearchBar.h"
#include "ui/SortMenu.h"
#include "ui/StandardButtons.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>

using namespace gallery::kit;

namespace {

// Registers two pages. The first puts a toolbar, a content label and a bottom bar into a page
// scaffold and returns it live, without rendering it here. The second draws dividers and then
// icons for sample files it creates on disk. It goes through composite because queued main-thread
// work has to run after the page is shown and before it is grabbed.
QWidget* scaffold(bool) {
    noAnimations();
    auto* top = new QWidget;
    auto* tl = new QHBoxLayout(top);
    tl->setContentsMargins(0, 0, 0, 0);
    // A module page's toolbar: the search bar pushes itself to the trailing edge.
    auto* search = new SearchBar(top);
    search->setText(QStringLiteral("cache"));
    tl->setSpacing(12);
    tl->addWidget(new BackButton({}, top));
    // The stretch of 1 hands the search bar the toolbar width that the two buttons leave over.
    tl->addWidget(search, 1);
    tl->addWidget(new SortMenuButton(SortKey::size, false, SortMenuButton::Config(), top));
    auto* content = new QLabel(QStringLiteral("Content takes the remaining space"));
    content->setAlignment(Qt::AlignCenter);
    content->setMinimumHeight(140);
    auto* bottom = new QWidget;
    auto* bl = new QHBoxLayout(bottom);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->addWidget(caption(QStringLiteral("3 items selected · 1.2 GB")));
    bl->addStretch();
    bl->addWidget(new RemoveButton({}, bottom));
    PageScaffold::Options o;
    o.minWidth = 640;
    auto* page = new PageScaffold(top, content, bottom, o);
    // This page does not go through still, so it gets its size here; the width equals the minimum
    // set in the options.
    page->resize(640, 260);
    return page;
}

// Creates the sample files before the icon views that are given their paths, and leaves running
// the queued work to the callback at the end.
QWidget* dividersAndIcons(bool) {
    noAnimations();
    QVBoxLayout* column;
    QWidget* w = page(QStringLiteral("Dividers and file icons"), column);
    w->setMinimumWidth(560);
    column->addWidget(caption(QStringLiteral("Horizontal, 1 pt and 2 pt; custom colours"), w));
    column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, w));
    column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 2, std::nullopt, w));
    // The first and last colours have alpha 0 and the middle one is opaque, so the custom line
    // fades at its ends like a blue stroke turning to clear pink.
    column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 2,
                                          QList<QColor>{QColor(0, 122, 255, 0), QColor(0, 122, 255), QColor(255, 45, 85, 0)}, w));
    auto* verticals = new QHBoxLayout;
    verticals->addWidget(caption(QStringLiteral("Vertical"), w));
    for (int i = 0; i < 3; ++i) {
        auto* d = new GradientDivider(GradientDivider::Orientation::vertical, 1, std::nullopt, w);
        d->setFixedHeight(60);
        verticals->addSpacing(30);
        verticals->addWidget(d);
    }
    verticals->addStretch();
    column->addLayout(verticals);

    // Static, so the directory object outlives this call and a second build works in the same
    // folder.
    static tw::gallery::FixedRoot dir{QStringLiteral("kit-scaffold")};
    auto make = [](const QString& name) {
        const QString p = dir.path() + QLatin1Char('/') + name;
        QFile f(p);
        // Opening for writing is enough to create the file, or to empty one left by an earlier
        // build. It stays without content and is closed when the lambda returns.
        f.open(QIODevice::WriteOnly);
        return p;
    };
    // mkpath also succeeds when the folder already exists, so the page can be built repeatedly.
    QDir(dir.path()).mkpath(QStringLiteral("Folder"));
    const QStringList files = {make(QStringLiteral("Report.pdf")), make(QStringLiteral("Photo.jpg")),
                               make(QStringLiteral("Notes.txt")), make(QStringLiteral("Archive.zip")),
                               dir.path() + QStringLiteral("/Folder")};
    column->addWidget(caption(QStringLiteral("Icons drawn at once (rounded), then without a file"), w));
    auto* one = new QHBoxLayout;
    one->setSpacing(12);
    for (const QString& f : files)
        one->addWidget(new FileIconView1(f, 40, 8, w));
    // No path at all: the sample for a view without a file, placed after the five real ones.
    one->addWidget(new FileIconView1(std::nullopt, 40, 8, w));
    one->addStretch();
    column->addLayout(one);
    column->addWidget(caption(QStringLiteral("Icons loaded once shown, then the placeholder"), w));
    auto* two = new QHBoxLayout;
    two->setSpacing(12);
    for (const QString& f : files)
        two->addWidget(new FileIconView2(f, 40, w));
    two->addWidget(new FileIconView2(std::nullopt, 40, w));
    two->addStretch();
    column->addLayout(two);
    column->addStretch();
    return composite(w, [](QWidget*) -> QList<QWidget*> {
        // Runs the work queued for the main thread, so that icons delivered that way are in the
        // picture. There are no popups to add, hence the empty list.
        platform::MainThread::drain();
        return {};
    }, false);
}

TW_GALLERY_PAGE("scaffold", scaffold);
TW_GALLERY_PAGE("dividers-icons", dividersAndIcons);

}  // namespace
