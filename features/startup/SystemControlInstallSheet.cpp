/*
 * Builds a fixed-width sheet that explains why a helper must be installed before system-wide
 * startup items can be switched, and passes the answer to one of two callbacks. The constructor
 * creates the whole layout once: a shield beside the titles, the list of next steps, then the
 * buttons. The width runs from the constants down to each wrapping label, and sizeHint reads the
 * resulting height back from the layout. Neither button closes the sheet or installs anything
 * here; that is left to the callbacks.
 */
#include "features/startup/SystemControlInstallSheet.h"

#include "assets/icons/Icons.h"
#include "ui/KitTheme.h"
#include "ui/Symbols.h"
#include "ui/WindowSheets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kSheetWidth = 520;
constexpr int kPadding = 18;

// The shield symbol, 28 points, semibold, in the text colour.
class ShieldSymbol final : public QWidget {
public:
    // The extra point on each side leaves a 28-point box for the symbol inside the 30-point
    // widget, as paintEvent trims one from every edge.
    explicit ShieldSymbol(QWidget* parent) : QWidget(parent) { setFixedSize(30, 30); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QString name = QStringLiteral("lock.shield");
        const QColor color = palette().color(QPalette::WindowText);
        const QRect box = rect().adjusted(1, 1, -1, -1);
        // The bundled icon is preferred and rendered at the screen's pixel ratio to stay sharp;
        // the symbol painter draws when there is none. The colour is read on each paint, so a
        // palette change shows with the next one.
        if (tw::icons::hasSymbol(name))
            p.drawPixmap(box, tw::icons::symbolPixmap(name, box.size(), color, devicePixelRatioF()));
        else
            ui::Symbols::paint(&p, name, QRectF(box), color, ui::Symbols::Weight::Semibold);
    }
};

// The label needs its width set because the wrapped text's height depends on it. The palette is
// copied, changed and set back, so the colour applies to this label alone.
ui::WrappingLabel* text(const QString& s, QFont font, QColor color, int width, QWidget* parent) {
    auto* label = new ui::WrappingLabel(s, parent);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    label->fixToWidth(width);
    return label;
}

}  // namespace

SystemControlInstallSheet::SystemControlInstallSheet(std::function<void()> onContinue, std::function<void()> onCancel,
                                                     QWidget* parent)
    : QWidget(parent) {
    setFixedWidth(kSheetWidth);
    // The sheet is heard by its title as it opens.
    setWindowTitle(tr("Enable System Startup Control"));
    const ui::KitTheme theme = ui::KitTheme::of(this);
    const QColor primary = palette().color(QPalette::WindowText);
    // 520 less 18 on each side leaves 484.
    const int contentWidth = kSheetWidth - 2 * kPadding;
    const QFont subheadline = ui::kitFont(this, -1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* shield = new ShieldSymbol(this);
    header->addWidget(shield, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    // 484 less the 30-point shield and the 10-point header spacing gives 444; the 10 here must
    // follow the spacing set above.
    const int titleWidth = contentWidth - shield->width() - 10;
    titles->addWidget(text(tr("Enable System Startup Control"), ui::kitFont(this, 0, QFont::DemiBold), primary,
                           titleWidth, this));
    titles->addWidget(text(tr("To turn on/off global LaunchAgents/Daemons, Tarnwick needs to install a small helper."),
                           subheadline, theme.secondary, titleWidth, this));
    header->addLayout(titles, 1);
    column->addLayout(header);

    auto* next = new QVBoxLayout;
    next->setSpacing(8);
    QFont bold = subheadline;
    bold.setBold(true);
    next->addWidget(text(tr("What will happen next:"), bold, primary, contentWidth, this));
    next->addWidget(text(tr("• The system will show an installer dialog\n"
                            "• You may be asked for an administrator password\n"
                            "• This is required by the system for these changes"),
                         subheadline, theme.secondary, contentWidth, this));
    column->addLayout(next);

    auto* buttons = new QHBoxLayout;
    // The 6 adds to the column's spacing of 14, leaving 20 above the buttons.
    buttons->setContentsMargins(0, 6, 0, 0);
    buttons->addStretch(1);
    cancel_ = new QPushButton(tr("Cancel"), this);
    continue_ = new QPushButton(tr("Continue"), this);
    // Without this, Cancel could become the default button in a dialog when it has the focus,
    // taking Return away from Continue.
    cancel_->setAutoDefault(false);
    continue_->setDefault(true);
    // Escape answers Cancel, wherever the focus is in the sheet.
    ui::markSheetExit(cancel_, ui::SheetExit::cancel);
    buttons->addWidget(cancel_);
    buttons->addWidget(continue_);
    column->addLayout(buttons);
    // Spare height goes below the buttons so the gaps keep their size.
    column->addStretch(1);

    // The callback is moved into the connection and lives as long as it does. An empty function is
    // allowed, and the click then does nothing here.
    connect(cancel_, &QPushButton::clicked, this, [cb = std::move(onCancel)] {
        if (cb)
            cb();
    });
    connect(continue_, &QPushButton::clicked, this, [cb = std::move(onContinue)] {
        if (cb)
            cb();
    });
}

QSize SystemControlInstallSheet::sizeHint() const {
    // The width is the constant, and the height is the least the layout needs with the labels
    // wrapped, so the trailing stretch adds nothing to it.
    return QSize(kSheetWidth, layout()->minimumSize().height());
}
