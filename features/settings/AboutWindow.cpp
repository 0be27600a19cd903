/*
 * Builds the modal window with the application's icon, name, version, ownership line and three
 * links, and runs it. The first show() builds the window; later ones reuse it, and each run blocks
 * in a nested event loop until the window closes. The texts come from a dictionary, given by the
 * services or read from the application object, and pass through helpers that supply a fallback
 * for an absent entry. The links know only a path: on a click the services turn it into an address
 * and open it.
 */
#include "features/settings/AboutWindow.h"

#include "pages/ModulePresenters.h"
#include "features/settings/SettingsWindow.h"
#include "platform/MainThread.h"
#include "ui/KitTheme.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace settings {

namespace {
// Tests the stored type, not whether the value converts: the number 2 would become "2" through
// toString(), but here it gives the fallback. A missing key yields an invalid variant and takes
// the same way out.
QString stringOr(const QVariantMap& info, const char* key, const QString& fallback) {
    const QVariant v = info.value(QString::fromLatin1(key));
    return v.typeId() == QMetaType::QString ? v.toString() : fallback;
}

// A link: symbol and title in the secondary colour, the accent colour and the
// pointing hand while the pointer is over it.
class HoverLink final : public QAbstractButton {
public:
    HoverLink(const QString& title, const QString& symbol, QWidget* parent)
        : QAbstractButton(parent), symbol_(symbol) {
        setText(title);
        setAccessibleName(title);
        setFont(ui::scaledFont(parent, 11));
        setCursor(Qt::PointingHandCursor);
    }
    // Leaves slightly more room than paintEvent uses. With a font height of 14 the hint is 18 high
    // and 20 plus the text wide, while the symbol takes 12 and the text starts at 16, so 4 pixels
    // stay spare and the title is not cut.
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        return {fm.height() + 4 + fm.horizontalAdvance(text()) + 2, fm.height() + 4};
    }

protected:
    // The colour is chosen in paintEvent from hovering_, so both hover handlers must ask for a
    // repaint after changing it.
    void enterEvent(QEnterEvent* e) override {
        hovering_ = true;
        update();
        QAbstractButton::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        hovering_ = false;
        update();
        QAbstractButton::leaveEvent(e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ui::KitTheme theme = ui::KitTheme::of(this);
        const QColor fg = hovering_ ? theme.accent : theme.secondary;
        const QFontMetrics fm(font());
        const qreal s = fm.height() - 2;
        ui::Symbols::paint(&p, symbol_, QRectF(0, (height() - s) / 2, s, s), fg);
        p.setPen(fg);
        p.drawText(QRectF(s + 4, 0, width() - s - 4, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    QString symbol_;
    bool hovering_ = false;
};

// Clips to rounded corners before drawing, so a square icon gets them too. Without a window icon
// it draws a symbol inset by 12 on each side, 60 by 60 within the 84.
class AppIconView final : public QWidget {
public:
    explicit AppIconView(QWidget* parent) : QWidget(parent) { setFixedSize(84, 84); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipPath(ui::roundedRect(QRectF(rect()), 18));
        const QIcon icon = QGuiApplication::windowIcon();
        if (!icon.isNull())
            icon.paint(&p, rect());
        else
            ui::Symbols::paint(&p, QStringLiteral("sparkles"), QRectF(rect()).adjusted(12, 12, -12, -12),
                               ui::KitTheme::of(this).accent);
    }
};

QLabel* centred(const QString& text, QWidget* parent, const QFont& font, bool secondary) {
    auto* l = new QLabel(text, parent);
    // The name and version come from a dictionary; as plain text, any markup in them is shown
    // literally.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setAlignment(Qt::AlignCenter);
    if (secondary) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, ui::KitTheme::of(parent).secondary);
        l->setPalette(pal);
    }
    return l;
}
}  // namespace

// The inner lookup is worked out first and serves as the outer one's fallback, so a dictionary
// with only "CFBundleName" still gives that name.
QString aboutApplicationName(const QVariantMap& info) {
    return stringOr(info, "CFBundleDisplayName", stringOr(info, "CFBundleName", QStringLiteral("App")));
}

QString aboutApplicationVersion(const QVariantMap& info) {
    return stringOr(info, "CFBundleShortVersionString", QStringLiteral("1.0"));
}

// Leaves empty values out on purpose: stringOr accepts an empty string as it is, so an inserted
// one would hide the fallback.
QVariantMap applicationInfo() {
    QVariantMap info;
    if (!QCoreApplication::applicationName().isEmpty())
        info.insert(QStringLiteral("CFBundleName"), QCoreApplication::applicationName());
    if (!QGuiApplication::applicationDisplayName().isEmpty())
        info.insert(QStringLiteral("CFBundleDisplayName"), QGuiApplication::applicationDisplayName());
    if (!QCoreApplication::applicationVersion().isEmpty())
        info.insert(QStringLiteral("CFBundleShortVersionString"), QCoreApplication::applicationVersion());
    return info;
}

QString ownershipLine(int year) { return QStringLiteral("© %1 Quelvo").arg(year); }

AboutWindowController::AboutWindowController(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

// The dialog has no parent, so the controller must delete it. If it is already gone the pointer is
// null and the delete does nothing.
AboutWindowController::~AboutWindowController() { delete window_.data(); }

// Expects window_ to be null, as show() ensures: it stores the new dialog without deleting an
// earlier one.
void AboutWindowController::build() {
    auto* window = new QDialog;
    window_ = window;
    setWindowIdentifier(window, QStringLiteral("about"));
    window->setObjectName(QStringLiteral("aboutWindow"));
    window->setWindowTitle(QString());
    window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    const QVariantMap info = services_.info ? services_.info() : applicationInfo();
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(12);
    column->addWidget(new AppIconView(window), 0, Qt::AlignHCenter);
    column->addWidget(centred(aboutApplicationName(info), window, ui::scaledFont(window, 17, QFont::DemiBold), false));
    column->addWidget(
        centred(QStringLiteral("Version ") + aboutApplicationVersion(info), window, ui::scaledFont(window, 13), true));
    // The year is taken in local time: at 23:30 UTC on 31 December, a zone two hours ahead already
    // shows the next year.
    column->addWidget(centred(ownershipLine(platform::Clock::current().wallNow().toLocalTime().date().year()), window,
                              ui::scaledFont(window, 11), true));
    column->addStretch(1);
    auto* links = new QHBoxLayout;
    links->setSpacing(20);
    links->addStretch(1);
    const std::pair<const char*, std::pair<const char*, const char*>> table[] = {
        {"Website", {"globe", "/"}},
        {"Terms of Service", {"doc.text", "/terms-of-use/"}},
        {"Privacy Policy", {"hand.raised", "/privacy-policy/"}},
    };
    for (const auto& [title, rest] : table) {
        auto* link = new HoverLink(QString::fromUtf8(title), QString::fromLatin1(rest.first), window);
        const QString path = QString::fromLatin1(rest.second);
        connect(link, &QAbstractButton::clicked, this, [this, path] {
            // Without makerURL the address is a default QUrl, which is invalid, so the click does
            // nothing.
            const QUrl url = services_.makerURL ? services_.makerURL(path) : QUrl();
            if (url.isValid() && services_.openURL)
                services_.openURL(url);
        });
        links->addWidget(link);
    }
    links->addStretch(1);
    column->addLayout(links);
    // The window grows with its contents but not below the minimum: a hint of 400 by 240 gives 400
    // by 260.
    window->setMinimumSize(360, 260);
    window->resize(std::max(360, window->sizeHint().width()), std::max(260, window->sizeHint().height()));
}

void AboutWindowController::show() {
    // Reached when show() is called from within the loop that exec() runs below; returning here
    // avoids a second loop on the same dialog.
    if (isRunningModal_ && window_) {
        centreOverMainWindow(window_);
        window_->raise();
        window_->activateWindow();
        return;
    }
    if (!window_)
        build();
    centreOverMainWindow(window_);
    window_->setWindowModality(Qt::ApplicationModal);
    // Set before exec() and cleared after it, because exec() returns only once the dialog has
    // closed.
    isRunningModal_ = true;
    window_->exec();
    isRunningModal_ = false;
    if (window_)
        window_->hide();
}

}  // namespace settings
