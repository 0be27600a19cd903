#include "ui/Alerts.h"

#include "ui/PlainText.h"
#include "ui/WindowSheets.h"

#include <QPushButton>

namespace ui {

QMessageBox* askInAlert(QWidget* opener, const AlertChoice& choice, std::function<void(bool chosen)> done) {
    auto* box = new QMessageBox(opener ? opener->window() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(choice.icon);
    box->setWindowTitle(choice.title);
    setPlainTexts(box, choice.title, choice.message);
    QPushButton* action =
        box->addButton(choice.action, choice.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    // The standard Cancel button, named as asked.
    QPushButton* wayOut = box->addButton(QMessageBox::Cancel);
    if (!choice.wayOut.isEmpty())
        wayOut->setText(choice.wayOut);
    box->setEscapeButton(wayOut);
    markSheetExit(wayOut, SheetExit::cancel);
    if (choice.destructive)
        markDestructive(action);
    box->setDefaultButton(choice.destructive ? wayOut : action);
    QObject::connect(box, &QMessageBox::finished, box, [box, action, done = std::move(done)] {
        if (done)
            done(box->clickedButton() == action);
    });
    if (!opener || !opener->window()) {
        // Nothing asked from a window: the alert holds the application.
        box->setWindowModality(Qt::ApplicationModal);
        box->open();
        return box;
    }
    // A question about a control that is gone is gone with it.
    QObject::connect(opener, &QObject::destroyed, box, &QWidget::close);
    presentInWindow(opener, box);
    return box;
}

}  // namespace ui
