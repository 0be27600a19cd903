#include "ui/SheetChrome.h"

#include "platform/SystemSettings.h"
#include "ui/WindowSheets.h"

#include "ui/GradientDivider.h"
#include "ui/KitTheme.h"
#include "ui/SettingsLinks.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

// --- KeyboardCloseCatcher ----------------------------------------------------

KeyboardCloseCatcher::KeyboardCloseCatcher(QWidget* scope, std::function<void()> onClose)
    : QObject(scope), scope_(scope), onClose_(std::move(onClose)) {
    qApp->installEventFilter(this);
}

KeyboardCloseCatcher::~KeyboardCloseCatcher() { qApp->removeEventFilter(this); }

bool KeyboardCloseCatcher::isCloseKey(const QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape)
        return true;
    return e->key() == Qt::Key_W && (e->modifiers() & Qt::ControlModifier);
}

bool KeyboardCloseCatcher::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || !scope_ || !scope_->isVisible() || w->window() != scope_->window())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isCloseKey(key))
        return false;
    // An alert or sheet shown over this one in the same window keeps its
    // keys: Escape there closes it, not the sheet behind.
    for (const QWidget* at = w; at && !at->isWindow(); at = at->parentWidget())
        if (qobject_cast<const QDialog*>(at) && !at->isAncestorOf(scope_))
            return false;
    if (type == QEvent::ShortcutOverride) {
        // Claim the key so no shortcut of the window takes it; it comes back
        // as a key press.
        event->accept();
        return true;
    }
    if (!key->isAutoRepeat() && onClose_) {
        auto close = onClose_;  // onClose may destroy this
        close();
    }
    return true;
}

// --- SheetChrome -------------------------------------------------------------

SheetChrome::SheetChrome(std::optional<QString> title, std::function<void()> onClose, QWidget* content, QWidget* parent)
    : QWidget(parent), title_(title.value_or(QString())), content_(content) {
    setMinimumWidth(520);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (title) {
        auto* label = new ui::WrappingLabel(*title, this);
        label->setMinimumWrapWidth(520 - 2 * 52);
        label->setFont(ui::kitFont(this, 0, QFont::DemiBold));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        label->setWordWrap(true);
        // Clear of the close button on both sides, so a long title stays centred.
        auto* titleRow = new QVBoxLayout;
        titleRow->setContentsMargins(52, 18, 52, 12);
        titleRow->addWidget(label);
        column->addLayout(titleRow);
    }
    column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, this));
    auto* body = new QWidget(this);
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(24, 24, 24, 24);
    if (content_)
        bodyLayout->addWidget(content_);
    column->addWidget(body, 1);

    auto* x = new xButton(onClose, this);
    x->setAccessibleName(tr("Close"));
    x->setToolTip(tr("Close (Esc)"));
    closeButton_ = x;
    x->raise();
    new KeyboardCloseCatcher(this, std::move(onClose));
}

void SheetChrome::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    closeButton_->adjustSize();
    closeButton_->move(16, 16);
    closeButton_->raise();
}

namespace {
// A sheet closes only through its own actions: Escape clicks the sheet's way
// out (its Cancel or close button) where it shows one and otherwise does
// nothing, instead of rejecting the dialog behind the owner's back.
class SheetDialog final : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            event->accept();
            if (!event->isAutoRepeat())
                ui::leaveSheetByKeyboard(this);
            return;
        }
        QDialog::keyPressEvent(event);
    }
};
}  // namespace

QDialog* ui::presentSheet(QWidget* parent, QWidget* sheet) {
    auto* dialog = new SheetDialog(parent ? parent->window() : nullptr, Qt::Sheet);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* l = new QVBoxLayout(dialog);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(sheet);
    // A sheet that has a title gives it to the dialog, which is heard by it.
    if (!sheet->windowTitle().isEmpty())
        dialog->setWindowTitle(sheet->windowTitle());
    ui::presentInWindow(parent, dialog);
    return dialog;
}

// --- BulletText --------------------------------------------------------------

BulletText::BulletText(const QString& text, QWidget* parent) : QWidget(parent) {
    // One rich-text label with a hanging indent: long texts wrap beneath the
    // text, not beneath the bullet, and the label keeps an exact height for
    // its width.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    label_ = new ui::WrappingLabel(QString(), this);
    label_->setTextFormat(Qt::RichText);
    label_->setText(QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\"><tr><td style=\"padding-right:6px\">%1</td>"
                                   "<td>%2</td></tr></table>")
                        .arg(tr("•").toHtmlEscaped(), text.toHtmlEscaped()));
    label_->setFont(ui::scaledFont(this, 12));
    QPalette pal = label_->palette();
    pal.setColor(QPalette::WindowText, ui::KitTheme::of(this).secondary);
    label_->setPalette(pal);
    row->addWidget(label_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

void BulletText::fixToWidth(int width) { label_->fixToWidth(width); }

// --- Full Disk Access --------------------------------------------------------

namespace {
constexpr int kSheetWidth = 560;
constexpr int kContentWidth = kSheetWidth - 2 * 24;

ui::WrappingLabel* secondaryText(const QString& text, QWidget* parent, int width) {
    auto* l = new ui::WrappingLabel(text, parent);
    l->setFont(ui::scaledFont(parent, 12));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, ui::KitTheme::of(parent).secondary);
    l->setPalette(pal);
    // The sheet's width is fixed, so every text's height is known.
    l->fixToWidth(width);
    return l;
}

// The accent tile with the drive symbol.
class DriveTile final : public QWidget {
public:
    explicit DriveTile(QWidget* parent) : QWidget(parent) { setFixedSize(32, 32); }

protected:
    void paintEvent(QPaintEvent*) override {
        const ui::KitTheme t = ui::KitTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(ui::roundedRect(QRectF(rect()), 14), ui::withOpacity(t.accent, 0.12));
        ui::Symbols::paint(&p, QStringLiteral("externaldrive.badge.checkmark"), QRectF(rect()).adjusted(4, 4, -4, -4),
                           t.accent);
    }
};
}  // namespace

FullDiskAccessSheet::FullDiskAccessSheet(std::function<void()> onClose, bool centerActions, QWidget* parent)
    : QWidget(parent) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    header->addWidget(new DriveTile(content), 0, Qt::AlignTop);
    header->addWidget(secondaryText(tr("Some system locations are protected by the system. Full Disk Access allows Tarnwick "
                                       "to scan the following categories and show complete results:"),
                                    content, kContentWidth - 32 - 16),
                      1, Qt::AlignTop);
    column->addLayout(header);

    auto* categories = new QVBoxLayout;
    categories->setSpacing(6);
    categories->setContentsMargins(0, 2, 0, 0);
    for (const char* line : {"System logs and diagnostic information", "Application support and related system data",
                             "Browser data such as caches and profiles", "Mail and Messages attachments"})
    {
        auto* bullet = new BulletText(QString::fromUtf8(line), content);
        bullet->fixToWidth(kContentWidth);
        categories->addWidget(bullet);
    }
    column->addLayout(categories);

    const QString missingReason = ui::missingSettingsPanelReason(platform::SettingsPanel::fullDiskAccess);
    const bool offered = missingReason.isEmpty();
    column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, content));
    // Without settings for it there is nothing to revoke there.
    QString privacy = tr("Your privacy is respected. All processing is performed locally on this computer. "
                         "Tarnwick does not upload your personal files.");
    if (offered)
        privacy += tr(" You can revoke this permission at any time in System Settings.");
    column->addWidget(secondaryText(privacy, content, kContentWidth));
    column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, content));
    auto* how = new QLabel(offered ? tr("How to enable Full Disk Access") : tr("What you can do instead"), content);
    how->setFont(ui::kitFont(content, -1));
    // A heading keeps its own height: spare height must not open gaps around it.
    how->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    column->addWidget(how);
    if (offered) {
        column->addWidget(secondaryText(tr("1. Open System Settings\n2. Privacy & Security\n3. Full Disk Access\n"
                                           "4. Enable Tarnwick\n5. Quit and reopen Tarnwick"),
                                        content, kContentWidth));
    } else {
        // No settings to send the person to: why, and what else helps.
        column->addWidget(secondaryText(missingReason, content, kContentWidth));
        column->addWidget(secondaryText(tr("A folder your account cannot read is left out of the results. Its "
                                           "owner can let your account read it by changing the folder's owner or "
                                           "permissions."),
                                        content, kContentWidth));
    }

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->setSpacing(12);
    auto* notNow = new QPushButton(tr("Not Now"), content);
    auto* open = new QPushButton(tr("Open System Settings"), content);
    notNow->setAutoDefault(false);
    ui::markSheetExit(notNow, ui::SheetExit::cancel);
    open->setDefault(offered);
    open->setVisible(offered);
    // Both arrangements put the pair in the middle of the row.
    buttons->addStretch();
    buttons->addWidget(notNow);
    buttons->addWidget(open);
    buttons->addStretch();
    (void)centerActions;
    column->addLayout(buttons);
    // Any height beyond the content's goes below the buttons, so the gaps stay 14.
    column->addStretch(1);
    notNow_ = notNow;
    openSettings_ = open;

    connect(notNow, &QPushButton::clicked, this, [onClose] {
        if (onClose)
            onClose();
    });
    connect(open, &QPushButton::clicked, open,
            [open] { ui::openSettingsPanel(open, platform::SettingsPanel::fullDiskAccess); });
    // Return runs the default action wherever the focus is in the sheet.
    if (offered)
        ui::clickOnReturn(this, open, /*keypadEnterToo=*/true);

    auto* chrome = new SheetChrome(QStringLiteral("Allow Full Disk Access"), std::move(onClose), content, this);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(chrome);
    setFixedWidth(kSheetWidth);
}

QSize FullDiskAccessSheet::sizeHint() const {
    const int h = hasHeightForWidth() ? heightForWidth(kSheetWidth) : QWidget::sizeHint().height();
    return QSize(kSheetWidth, h);
}
