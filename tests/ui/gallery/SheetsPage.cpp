// Sheet chrome with and without a title, and the Full Disk Access sheet.
#include "tests/ui/gallery/Gallery.h"
#include "tests/ui/gallery/KitPages.h"

#include "ui/SheetChrome.h"

#include <QFrame>
#include <QLineEdit>

using namespace gallery::kit;

namespace {

// Registers two pages of sheets, both rendered through still. One holds the Full Disk Access sheet
// alone; the other stacks three sheet chromes that differ in their title and body. The callbacks
// passed in are empty because neither page triggers them.
QWidget* fullDiskAccess(bool) {
    noAnimations();
    auto* sheet = new FullDiskAccessSheet([] {}, true);
    return still(sheet);
}

QWidget* chrome(bool) {
    noAnimations();
    QVBoxLayout* column;
    QWidget* w = page(QStringLiteral("Sheet chrome"), column);
    auto* a = new QWidget;
    auto* al = new QVBoxLayout(a);
    al->setContentsMargins(0, 0, 0, 0);
    al->addWidget(new QLabel(QStringLiteral("Name the vault:")));
    al->addWidget(new QLineEdit(QStringLiteral("Documents")));
    // Puts a chrome in a bordered panel so that its edges stand out from the page. The margin of 1
    // keeps the chrome from covering the border.
    auto framed = [w](QWidget* chrome) {
        auto* f = new QFrame(w);
        f->setFrameShape(QFrame::StyledPanel);
        auto* l = new QVBoxLayout(f);
        l->setContentsMargins(1, 1, 1, 1);
        l->addWidget(chrome);
        return f;
    };
    column->addWidget(framed(new SheetChrome(QStringLiteral("New Vault"), [] {}, a)));
    column->addWidget(caption(QStringLiteral("Without a title: the divider is the top edge"), w));
    auto* b = new QLabel(QStringLiteral("Content starts below the divider, 24 points in."));
    // The missing title is passed as std::nullopt, not as an empty string.
    column->addWidget(framed(new SheetChrome(std::nullopt, [] {}, b)));
    column->addWidget(caption(QStringLiteral("A long title wraps and stays centred"), w));
    // The two literals join into one long title, while the one-character body adds next to nothing
    // to the width.
    column->addWidget(framed(new SheetChrome(QStringLiteral("Remove the selected applications together with every file "
                                                            "they left behind in your Library folder?"),
                                             [] {}, new QLabel(QStringLiteral("…")))));
    return still(w);
}

TW_GALLERY_PAGE("sheet-full-disk-access", fullDiskAccess);
TW_GALLERY_PAGE("sheet-chrome", chrome);

}  // namespace
