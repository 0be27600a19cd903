/*
 * Backs the clipboard card with two saved settings, the recording switch and the retention title.
 * The getters read them afresh with no copy kept here, and setRecording() ends with changed(),
 * which makes the card read them again.
 */
#include "menubar/shell/ClipboardCardStandIn.h"

#include "platform/Defaults.h"

#include <QLabel>

namespace {
const QString kRecordingKey = QStringLiteral("clipboard.recording.enabled");
const QString kRetentionKey = QStringLiteral("clipboard.retention.option");
}  // namespace

SwitchOnlyClipboardSource::SwitchOnlyClipboardSource(QObject* parent) : ClipboardCardSource(parent) {}

bool SwitchOnlyClipboardSource::isRecording() const { return platform::Defaults::group().boolForKey(kRecordingKey); }

QString SwitchOnlyClipboardSource::retentionTitle() const {
    const QString stored = platform::Defaults::group().stringValue(kRetentionKey).value_or(QString());
    // A missing or unknown saved title counts as the first choice, so the menu has an entry to
    // tick.
    return retentionTitles().contains(stored) ? stored : retentionTitles().first();
}

QString SwitchOnlyClipboardSource::currentTitle() const {
    return isRecording() ? QStringLiteral("Clipboard history is on") : QString();
}

QString SwitchOnlyClipboardSource::currentDetail() const {
    return isRecording() ? QStringLiteral("Waiting for clipboard changes\u2026") : QString();
}

// The title is saved first because setRecording() emits changed(), and listeners then read both
// values. An unknown title keeps the saved choice but still turns recording on.
void SwitchOnlyClipboardSource::enableRecording(const QString& title) {
    if (retentionTitles().contains(title))
        platform::Defaults::group().set(kRetentionKey, title);
    setRecording(true);
}

void SwitchOnlyClipboardSource::setRecording(bool on) {
    platform::Defaults::group().set(kRecordingKey, on);
    platform::Defaults::group().synchronize();
    emit changed();
}

QWidget* SwitchOnlyClipboardSource::makeHistoryView(std::function<void()>, QWidget* parent) {
    auto* label = new QLabel(QStringLiteral("No clipboard history yet."), parent);
    label->setMinimumWidth(300);
    return label;
}
