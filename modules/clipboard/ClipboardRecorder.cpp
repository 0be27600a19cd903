#include "modules/clipboard/ClipboardRecorder.h"

#include "modules/clipboard/Pasteboard.h"
#include "platform/Defaults.h"
#include "platform/Notifications.h"

namespace clipboard {

ClipboardRecorder::ClipboardRecorder(Pasteboard& pasteboard, QObject* parent)
    : QObject(parent), pasteboard_(pasteboard) {
    lastChangeCount_ = pasteboard_.changeCount();
    platform::Defaults& ud = GroupDefaults::shared().ud();
    isRecording_ = ud.boolForKey(GroupDefaults::recordingKey());
    retention_ = retentionFromTitle(ud.stringValue(GroupDefaults::retentionKey()).value_or(QString()))
                     .value_or(ClipboardRetentionOption::last100);
    applyCaptureState();
    if (!isRecording_)
        clearCurrent();
    toggleObserver_ = platform::DistributedNotificationCenter::defaultCenter().addObserver(
        notifications::clipboardToggleChanged, this, [this](const QString&, const QVariantMap&) { handleToggleChanged(); });
}

ClipboardRecorder::~ClipboardRecorder() {
    timer_.cancel();
    platform::DistributedNotificationCenter::defaultCenter().removeObserver(toggleObserver_);
}

bool ClipboardRecorder::showClipboardSetting() {
    platform::Defaults& ud = GroupDefaults::shared().ud();
    ud.synchronize();  // the main application may have just changed it
    const QVariant v = ud.object(showClipboardKey());
    return !v.isValid() || ud.boolForKey(showClipboardKey());
}

void ClipboardRecorder::setCurrent(ClipboardKind kind, const QString& title, const QString& detail,
                                   std::optional<QImage> image) {
    currentKind_ = kind;
    currentTitle_ = title;
    currentDetail_ = detail;
    currentImage_ = std::move(image);
    emit currentChanged();
}

void ClipboardRecorder::updateStatusTexts() {
    setCurrent(ClipboardKind::empty, QStringLiteral("Clipboard history is on"),
               QStringLiteral("Waiting for clipboard changes…"), std::nullopt);
}

void ClipboardRecorder::clearCurrent() { setCurrent(ClipboardKind::empty, {}, {}, std::nullopt); }

void ClipboardRecorder::applyCaptureState() {
    if (isRecording_ && showClipboardSetting())
        startCaptureTimer();
    else
        stopCaptureTimer();
}

void ClipboardRecorder::startCaptureTimer() {
    if (timer_.isValid())
        return;
    // Marks the timer as running before the first poll, which may re-enter.
    timer_ = platform::Cancellable();
    scheduleTick();
    pollPasteboard(true);
}

void ClipboardRecorder::scheduleTick() {
    timer_ = platform::MainThread::after(pollInterval, this, [this] {
        scheduleTick();
        pollPasteboard(false);
    });
}

void ClipboardRecorder::stopCaptureTimer() {
    timer_.cancel();
    timer_ = platform::Cancellable();
}

void ClipboardRecorder::handleToggleChanged() {
    if (!showClipboardSetting())
        stopCaptureTimer();
    else if (isRecording_)
        startCaptureTimer();
}

void ClipboardRecorder::noteOwnWrite() {
    lastChangeCount_ = pasteboard_.changeCount();
    ignoreChangesUntil_ = platform::Clock::current().now() + ownWriteQuietSeconds;
}

void ClipboardRecorder::pollPasteboard(bool force) {
    if (platform::Clock::current().now() < ignoreChangesUntil_)
        return;
    const qint64 count = pasteboard_.changeCount();
    if (!force && count == lastChangeCount_)
        return;
    lastChangeCount_ = count;
    if (!isRecording_)
        return;
    // Secret content is neither shown nor kept, and is no capture at all.
    if (ClipboardCapture::isSecret(pasteboard_))
        return;
    const ClipboardSnapshot snap = ClipboardCapture::read(pasteboard_);
    const ClipboardPreview preview = ClipboardCapture::makePreview(snap);
    setCurrent(preview.kind, preview.title, preview.detail, preview.image);
    const std::optional<SourceApp> source = frontmost_ ? frontmost_() : std::nullopt;
    auto record = ClipboardCapture::captureRecord(snap, preview, source, platform::Clock::current().wallNow());
    if (!record)
        return;
    disk_.save(*record);
    const bool playCue = didSkipInitialCapture_;
    didSkipInitialCapture_ = true;
    emit recordSaved(playCue);
    applyRetention();
    emit historyChanged();
}

void ClipboardRecorder::applyRetention() { ClipboardHistoryService::applyRetention(disk_, retention_); }

void ClipboardRecorder::enableRecording(ClipboardRetentionOption option) {
    retention_ = option;
    GroupDefaults::shared().ud().set(GroupDefaults::retentionKey(), retentionTitle(option));
    applyRetention();
    emit historyChanged();
    isRecording_ = true;
    GroupDefaults::shared().ud().set(GroupDefaults::recordingKey(), true);
    emit recordingChanged();
    updateStatusTexts();
    // Whatever the setting holds: the person just asked for it.
    startCaptureTimer();
    pollPasteboard(true);
}

void ClipboardRecorder::setRecording(bool on) {
    isRecording_ = on;
    GroupDefaults::shared().ud().set(GroupDefaults::recordingKey(), on);
    emit recordingChanged();
    if (on) {
        updateStatusTexts();
        startCaptureTimer();
        pollPasteboard(true);
    } else {
        clearCurrent();
        stopCaptureTimer();
    }
}

}  // namespace clipboard
