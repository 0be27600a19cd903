#pragma once

#include "menubar/inbox/RemovedApps.h"

#include <QList>
#include <QObject>

#include <functional>

// The applications listed in the inbox of removed applications, newest first.
// Lives on the GUI thread; nothing of it is stored.
class UninstallInboxVM final : public QObject {
    Q_OBJECT
public:
    // Posted on the in-process centre after every setPending, so the panel
    // fits its height to the new content.
    static inline const QString panelNeedsResizeNotification =
        QStringLiteral("com.quelvo.Tarnwick.menubarPanelNeedsResize");

    static UninstallInboxVM& shared();
    explicit UninstallInboxVM(QObject* parent = nullptr) : QObject(parent) {}

    const QList<PendingApp>& pending() const { return pending_; }

    // Replaces the list, ordered by ts, later first; equal times keep their
    // order. Always asks for a resize, also for an empty list.
    void setPending(const QList<PendingApp>& apps);
    // Drops the entries that match, keeping the order of the rest; no resize.
    void removeWhere(const std::function<bool(const PendingApp&)>& drop);

    // The caption of a cell: the name without a final ".app" in any case.
    static QString caption(const QString& name);
    // One column per entry, at most three.
    static int columnCount(qsizetype entries);

signals:
    void pendingChanged();

private:
    QList<PendingApp> pending_;
};
