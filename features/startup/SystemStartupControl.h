#pragma once

#include "helper/contract/StartupToggleResult.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// The consent step that stands before every switch of a system-wide item:
// make sure the helper answers, and when it does not, explain once why it
// must be installed (the page shows its sheet while showSystemControlSheet
// is true) and install it if its job is missing. Lives on the GUI thread;
// completions run there. The helper is never talked to, and the
// administrator is never asked, on the GUI thread.
class SystemStartupControl final : public QObject {
    Q_OBJECT
public:
    using ResultHandler = std::function<void(const StartupToggleResult&)>;

    explicit SystemStartupControl(QObject* parent = nullptr);

    // Standard-defaults key, true once the person pressed Continue.
    static QString explainedOnceKey() { return QStringLiteral("Tarnwick.SystemControl.ExplainedOnce"); }

    // ok true when the helper answers or has just been installed; otherwise
    // ok false with the reason ("Cancelled", "Helper installed but not
    // reachable", or the installation's message).
    void ensureSystemControlReady(ResultHandler completion);

    bool showSystemControlSheet() const { return sheetShown_; }
    // Requests waiting for the sheet's answer.
    qsizetype pendingAnswers() const { return waiting_.size(); }
    // The sheet's buttons: Continue (true) or Cancel (false). Hides the sheet
    // and gives the outcome to every request that waited for the answer.
    void answerSystemControlSheet(bool proceed);

    // The two halves of the step, after the first ping and after the answer.
    void proceedAfterPing(bool reachable, ResultHandler completion);
    void proceedAfterConsent(bool proceed, ResultHandler completion);

signals:
    void showSystemControlSheetChanged(bool shown);

private:
    // The job check, then a second ping or the installation, off the GUI
    // thread; the completion comes back to the GUI thread.
    void checkJobAndFinish(ResultHandler completion);
    void setSheetShown(bool shown);

    bool sheetShown_ = false;
    QList<ResultHandler> waiting_;
};
