#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace ui {

// What an alert asks: its title (also what a screen reader hears it as),
// the message under it, the action's button and the way out.
struct AlertChoice {
    QString title;
    QString message;
    QString action;
    // The action removes, erases, overwrites or ends something.
    bool destructive = true;
    QString wayOut = QStringLiteral("Cancel");
    QMessageBox::Icon icon = QMessageBox::Warning;
};

// The one way the applications ask before acting: an alert shown as a sheet
// over the window of `opener` (the control that asked), its texts plain.
// Before a destructive action it opens with the focus on the way out, which
// is also its default: Return there acts on nothing, and the action runs
// only once the person has moved to its button. Escape and the way out
// close this alert only (a sheet behind it stays), and the focus goes back
// to `opener`; it goes when `opener` goes. Without an opener it holds the
// whole application. `done` runs once, told whether the action was chosen.
QMessageBox* askInAlert(QWidget* opener, const AlertChoice& choice, std::function<void(bool chosen)> done);

}  // namespace ui
