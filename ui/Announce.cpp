#include "ui/Announce.h"

#include "ui/Accessibility.h"
#include "ui/FocusRing.h"
#include "ui/KitTheme.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace ui {

namespace {

const char* const kHostName = "tw.announcements";
const char* const kBaseDescription = "tw.statusBaseDescription";
const char* const kStatusLineName = "tw.statusLine";
// Announcements kept readable at once: a screen reader reads an event's
// source when it takes the event, which may be a few announcements later.
constexpr int kKept = 4;

// The hidden holder of a window's announcements.
QWidget* hostIn(QWidget* window) {
    if (auto* host = window->findChild<QWidget*>(QLatin1String(kHostName), Qt::FindDirectChildrenOnly))
        return host;
    auto* host = new QWidget(window);
    host->setObjectName(QLatin1String(kHostName));
    host->hide();
    return host;
}

// What makes a label a status line: its stop, its ring and its word as it
// comes into sight.
class StatusLine final : public QObject {
public:
    StatusLine(QWidget* line, QLabel* detail) : QObject(line), label_(line), detail_(detail) {
        setObjectName(QLatin1String(kStatusLineName));
        line->installEventFilter(this);
        // The ring is drawn round the line on its parent: inside the line it
        // would cover the text of a label that fits it tightly.
        if (QWidget* parent = line->parentWidget())
            parent->installEventFilter(this);
        sync();
    }

    static StatusLine* of(const QWidget* label) {
        return label ? label->findChild<StatusLine*>(QLatin1String(kStatusLineName), Qt::FindDirectChildrenOnly) : nullptr;
    }

    // The text shown changed: a stop while there is something to read, and
    // said at once where it shows.
    void textChanged() {
        sync();
        if (label_->isVisible())
            tell();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != label_) {
            if (watched == label_->parentWidget() && event->type() == QEvent::Paint && !painting_ &&
                showsFocusRing(label_)) {
                // The parent's own paint first, then the ring over it; the
                // line paints its text after.
                auto* parent = static_cast<QWidget*>(watched);
                painting_ = true;
                QCoreApplication::sendEvent(parent, event);
                painting_ = false;
                QPainter p(parent);
                paintFocusRing(&p, QRectF(ringRect()), 6, KitTheme::of(label_));
                return true;
            }
            return false;
        }
        switch (event->type()) {
        case QEvent::Show:
            sync();
            // On the next turn: a page that shows the line and then sets its
            // text says the new text, not the one it held while hidden.
            QTimer::singleShot(0, this, [this] {
                sync();
                if (label_->isVisible())
                    tell();
            });
            break;
        case QEvent::Hide:
            // Said again when it comes back.
            told_.clear();
            break;
        case QEvent::FocusIn:
            sync();
            repaintRing();
            break;
        case QEvent::FocusOut:
            repaintRing();
            break;
        case QEvent::ParentChange:
            // Made first and laid out after: the ring goes with the line.
            if (QWidget* parent = label_->parentWidget())
                parent->installEventFilter(this);
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (label_->hasFocus())
                repaintRing();
            break;
        default:
            break;
        }
        return false;
    }

private:
    // Round the line, a little outside it, in its parent.
    QRect ringRect() const { return label_->geometry().adjusted(-6, -3, 6, 3); }
    void repaintRing() {
        if (QWidget* parent = label_->parentWidget())
            parent->update(ringRect().adjusted(-2, -2, 2, 2));
    }

    QString detailText() const { return detail_ && !detail_->isHidden() ? detail_->text().trimmed() : QString(); }
    // A label says its text; a line painted by a widget of its own, its name.
    QString text() const {
        const auto* label = qobject_cast<const QLabel*>(label_);
        return (label ? label->text() : label_->accessibleName()).trimmed();
    }

    void sync() {
        const bool says = !text().isEmpty();
        label_->setFocusPolicy(says ? Qt::TabFocus : Qt::NoFocus);
        if (detail_ && label_->accessibleDescription() != detailText())
            label_->setAccessibleDescription(detailText());
    }

    void tell() {
        QString spoken = text();
        if (spoken.isEmpty() || spoken == told_)
            return;
        told_ = spoken;
        if (const QString more = detailText(); !more.isEmpty())
            spoken += (spoken.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) + more;
        announce(label_, spoken);
    }

    QWidget* label_;
    QPointer<QLabel> detail_;
    QString told_;
    bool painting_ = false;
};

}  // namespace

void announce(const QWidget* near, const QString& text) {
    if (!near || text.trimmed().isEmpty() || !QAccessible::isActive())
        return;
    QWidget* host = hostIn(near->window());
    const QList<QWidget*> kept = host->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (qsizetype i = 0; i + kKept <= kept.size(); ++i)
        kept.at(i)->deleteLater();
    // A new object each time: a screen reader that asks for the name of an
    // earlier one, late, still hears that one's text.
    auto* message = new QWidget(host);
    setAccessibleRole(message, QAccessible::Notification);
    message->setAccessibleName(text);
    // Told on the next turn: a focus that moves in this one (a sheet that
    // closes, a control that takes the focus back) is told first, and a
    // screen reader's word for a new focus cuts short what it was saying.
    QTimer::singleShot(0, message, [message] {
        if (!QAccessible::isActive())
            return;
        QAccessibleEvent shown(message, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    });
}

void setStatusText(QLabel* label, const QString& text, QWidget* readBy) {
    if (!label)
        return;
    makeStatusLine(label);
    const bool changed = label->text() != text;
    if (changed)
        label->setText(text);
    if (readBy) {
        if (!readBy->property(kBaseDescription).isValid())
            readBy->setProperty(kBaseDescription, readBy->accessibleDescription());
        const QString description = text.isEmpty() ? readBy->property(kBaseDescription).toString() : text;
        if (readBy->accessibleDescription() != description)
            readBy->setAccessibleDescription(description);
    }
    if (changed)
        StatusLine::of(label)->textChanged();
}

void makeStatusLine(QWidget* label, QLabel* detail) {
    if (label && !StatusLine::of(label))
        new StatusLine(label, detail);
}

}  // namespace ui
