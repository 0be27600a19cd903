#include "ui/Announce.h"

#include "ui/Accessibility.h"

#include <QAccessible>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace ui {

namespace {

const char* const kHostName = "tw.announcements";
const char* const kBaseDescription = "tw.statusBaseDescription";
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

bool onScreen(const QWidget* w) {
    const QWidget* parent = w ? w->parentWidget() : nullptr;
    return parent ? parent->isVisible() : w && w->isVisible();
}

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
    if (changed && onScreen(label))
        announce(label, text);
}

}  // namespace ui
