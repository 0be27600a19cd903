// The ready-made buttons and the start-over confirmation.
#include "tests/ui/gallery/Gallery.h"
#include "tests/ui/gallery/KitPages.h"

#include "ui/StandardButtons.h"

using namespace gallery::kit;

namespace {

// Builds one page that lines up the kit's ready-made buttons in captioned rows, with the
// start-over confirmation below them. Animations are turned off first, then page() supplies both
// the widget and the column that the rows are added to. A local helper turns a caption and a list
// of widgets into one row. The finished widget goes through still() on its way to the gallery.
QWidget* standardButtons(bool) {
    noAnimations();
    QVBoxLayout* column;
    QWidget* w = page(QStringLiteral("Standard buttons"), column);
    auto row = [&](const QString& label, std::initializer_list<QWidget*> widgets) {
        column->addWidget(caption(label, w));
        auto* r = new QHBoxLayout;
        r->setSpacing(10);
        for (QWidget* x : widgets)
            r->addWidget(x);
        // The stretch takes up the spare width, so the buttons keep their own size at the left.
        r->addStretch();
        column->addLayout(r);
    };
    // These two are named rather than made inside the row because one is hovered and the other
    // disabled.
    auto* hovered = new DeleteButton({}, w);
    auto* disabled = new RemoveButton({}, w);
    disabled->setEnabled(false);
    row(QStringLiteral("Row actions: reveal, ignore, close"),
        {new RevealButton({}, w), new IgnoreButton(true, {}, w), new xButton({}, w)});
    row(QStringLiteral("Destructive: delete, delete (hover), move to Trash, move to Trash (disabled)"),
        {new DeleteButton({}, w), hovered, new RemoveButton({}, w), disabled});
    row(QStringLiteral("Navigation: back, start over, add files, scan"),
        {new BackButton({}, w), new StartoverButton({}, w), new AddFileButton({}, w), new ScanButton({}, w)});
    row(QStringLiteral("Dialog: cancel, done, OK"), {new CancelButton({}, w), new DoneButton({}, w), new ConfirmButton({}, w)});
    hover(hovered);
    column->addWidget(caption(QStringLiteral("Start-over confirmation"), w));
    auto* sheet = new StartOverConfirmSheet({}, {}, w);
    sheet->setAutoFillBackground(true);
    column->addWidget(sheet);
    column->addStretch();
    return still(w);
}

TW_GALLERY_PAGE("standard-buttons", standardButtons);

}  // namespace
