/*
 * Shows the result of an update check in a message box and connects the process's update center to
 * it. The feed driver calls one of two handlers: the presenter opens the box, while the background
 * handler opens nothing and only passes on a newer version's number. At most one box is tracked at
 * a time, through a pointer that clears itself when the box is deleted.
 */
#include "app/shell/UpdateCenterStandIn.h"

#include "platform/Workspace.h"
#include "ui/PlainText.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

QMessageBox* presentOwnUpdateCheck(const OwnUpdateCheck& check, const QString& currentVersion) {
    static QPointer<QMessageBox> shown;
    if (shown)
        shown->close();
    auto* box = new QMessageBox(QApplication::activeWindow());
    // Closing the box deletes it, which also empties the QPointer above, so the next call does not
    // touch a dead box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Software Update"));
    switch (check.outcome) {
    case OwnUpdateCheck::Outcome::newer: {
        box->setIcon(QMessageBox::Information);
        // The version is the feed's text: it may hold markup, and a label
        // that took it for rich text would show its links and pictures.
        ui::setPlainTexts(box, QStringLiteral("Tarnwick %1 is available.").arg(check.version),
                          QStringLiteral("You have version %1.").arg(currentVersion));
        if (check.page) {
            QPushButton* open = box->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
            // The page is copied into the handler, because check is only a reference and the click
            // comes after this function has returned.
            QObject::connect(open, &QPushButton::clicked, box,
                             [page = *check.page] { platform::Workspace::shared().openURL(page); });
        }
        box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        break;
    }
    case OwnUpdateCheck::Outcome::upToDate:
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("Tarnwick is up to date."));
        box->addButton(QMessageBox::Ok);
        break;
    case OwnUpdateCheck::Outcome::failed:
        box->setIcon(QMessageBox::Warning);
        ui::setPlainTexts(box, QStringLiteral("Could not check for updates."), check.error);
        box->addButton(QMessageBox::Ok);
        break;
    }
    shown = box;
    box->show();
    return box;
}

UpdateCenterStandIn& UpdateCenterStandIn::shared() {
    // Allocated and not deleted, so no destructor runs during static destruction, when the
    // QApplication may be gone.
    static UpdateCenterStandIn* center = new UpdateCenterStandIn;
    return *center;
}

UpdateCenterStandIn::UpdateCenterStandIn() : UpdateCenter(UpdateCenter::defaultConfig()) {
    // With another kind of driver the cast gives null and neither handler is set.
    if (auto* feed = dynamic_cast<FeedUpdateDriver*>(&driver())) {
        feed->presenter = [this](const OwnUpdateCheck& check) {
            presentOwnUpdateCheck(check, config().currentVersion);
        };
        // A quiet check that finds a newer version lights the version label's dot.
        feed->onBackgroundResult = [this](const OwnUpdateCheck& check) {
            if (check.outcome == OwnUpdateCheck::Outcome::newer)
                setRemoteNewerVersion(check.version);
        };
    }
}
