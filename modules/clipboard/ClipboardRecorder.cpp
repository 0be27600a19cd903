#include "modules/clipboard/ClipboardRecorder.h"

#include "modules/clipboard/Pasteboard.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/DetachedJobs.h"
#include "platform/Notifications.h"

#include <QPointer>

namespace clipboard {

ClipboardRecorder::Runner ClipboardRecorder::detachedRunner() {
    return [](std::function<void()> job) { platform::runDetached(std::move(job)); };
}

ClipboardRecorder::Runner ClipboardRecorder::inlineRunner() {
    return [](std::function<void()> job) { job(); };
}

ClipboardRecorder::ClipboardRecorder(Pasteboard& pasteboard, QObject* parent, Runner runner)
    : QObject(parent), pasteboard_(pasteboard), runner_(std::move(runner)),
      disk_(std::make_shared<ClipboardDiskStore>()) {
    lastChangeCount_ = pasteboard_.changeCount();
    // The summaries the saves need are read now, off the GUI thread.
    runner_([disk = disk_, self = QPointer<ClipboardRecorder>(this)] {
        if (!disk->warmUp())
            return;
        // Rows without data were dropped: a list read meanwhile shows them no more.
        platform::MainThread::post(self, [self] { emit self->historyChanged(); });
    });
    platform::Defaults& ud = GroupDefaults::shared().ud();
    isRecording_ = ud.boolForKey(GroupDefaults::recordingKey());
    retention_ = GroupDefaults::shared().loadRetentionOption();
    applyCaptureState();
    if (!isRecording_)
        clearCurrent();
    toggleObserver_ = platform::DistributedNotificationCenter::defaultCenter().addObserver(
        notifications::clipboardToggleChanged, this, [this](const QString&, const QVariantMap&) { handleToggleChanged(); });
    retentionObserver_ = platform::DistributedNotificationCenter::defaultCenter().addObserver(
        notifications::clipboardRetentionChanged, this,
        [this](const QString&, const QVariantMap&) { handleRetentionChanged(); });
}

ClipboardRecorder::~ClipboardRecorder() {
    timer_.cancel();
    platform::DistributedNotificationCenter::defaultCenter().removeObserver(toggleObserver_);
    platform::DistributedNotificationCenter::defaultCenter().removeObserver(retentionObserver_);
}

void ClipboardRecorder::handleRetentionChanged() {
    const ClipboardRetentionOption option = GroupDefaults::shared().loadRetentionOption();
    if (option == retention_)
        return;
    retention_ = option;
    emit recordingChanged();  // the card shows the choice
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
    if (!disk_->isUsable()) {
        // Nothing may be written there: the card tells why instead.
        stopCaptureTimer();
        setCurrent(ClipboardKind::empty, QStringLiteral("Clipboard history is off"), disk_->folderProblem(), std::nullopt);
        return;
    }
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
    if (!isRecording_ || !disk_->isUsable())
        return;
    if (capturing_) {
        captureAgain_ = true;  // read once the capture under way is done
        return;
    }
    startCapture();
}

struct ClipboardRecorder::Outcome {
    bool secret = false;
    ClipboardPreview preview;
    bool saved = false;
    QString problem;  // why the copy was not saved
};

void ClipboardRecorder::startCapture() {
    capturing_ = true;
    // Everything the worker needs is taken here, on the GUI thread.
    std::shared_ptr<PasteboardReader> reader = pasteboard_.reader();
    const std::optional<SourceApp> source = frontmost_ ? frontmost_() : std::nullopt;
    const QDateTime now = platform::Clock::current().wallNow();
    retention_ = GroupDefaults::shared().loadRetentionOption();
    const ClipboardRetentionOption retention = retention_;
    const QSet<QUuid> favorites = GroupDefaults::shared().loadFavoriteIDs();
    const qint64 maxBytes = maxRecordBytes_;
    std::shared_ptr<ClipboardDiskStore> disk = disk_;
    const QPointer<ClipboardRecorder> self(this);
    runner_([=] {
        Outcome out;
        // Secret content is neither shown nor kept, and is no capture at all.
        out.secret = ClipboardCapture::isSecret(*reader);
        if (!out.secret) {
            const ClipboardSnapshot snap = ClipboardCapture::read(*reader, maxBytes);
            out.preview = ClipboardCapture::makePreview(snap);
            if (auto record = ClipboardCapture::captureRecord(snap, out.preview, source, now, maxBytes)) {
                const ClipboardDiskStore::SaveResult saved = disk->save(*record);
                out.saved = saved.saved;
                out.problem = saved.problem;
                if (out.saved)
                    ClipboardHistoryService::applyRetention(*disk, retention, favorites, now);
            }
        }
        if (platform::MainThread::isCurrent()) {
            if (self)
                self->finishCapture(out);
        } else {
            // The application as context: the recorder may be gone by now.
            platform::MainThread::post(nullptr, [self, out] {
                if (self)
                    self->finishCapture(out);
            });
        }
        // After the result is on its way: folding a grown journal into the
        // index is no part of the capture's time.
        if (out.saved)
            disk->compactIfNeeded();
    });
}

void ClipboardRecorder::finishCapture(const Outcome& out) {
    capturing_ = false;
    // A copy that was not saved is not shown as if it were: the card says
    // why, and the next copy is tried again.
    if (!out.secret && !out.saved && !out.problem.isEmpty())
        setCurrent(ClipboardKind::empty, QStringLiteral("Clipboard history is paused"), out.problem, std::nullopt);
    else if (!out.secret)
        setCurrent(out.preview.kind, out.preview.title, out.preview.detail, out.preview.image);
    if (out.saved) {
        const bool playCue = didSkipInitialCapture_;
        didSkipInitialCapture_ = true;
        emit recordSaved(playCue);
        emit historyChanged();
    }
    if (captureAgain_) {
        captureAgain_ = false;
        if (isRecording_ && disk_->isUsable())
            startCapture();
    }
}

void ClipboardRecorder::applyRetention() {
    // Read afresh: a change made while a notification was lost still counts.
    retention_ = GroupDefaults::shared().loadRetentionOption();
    // The trim may wait for the other application's lock and removes files:
    // a worker's job, after which the list is read again.
    const ClipboardRetentionOption retention = retention_;
    const QSet<QUuid> favorites = GroupDefaults::shared().loadFavoriteIDs();
    const QDateTime now = platform::Clock::current().wallNow();
    const QPointer<ClipboardRecorder> self(this);
    runner_([disk = disk_, retention, favorites, now, self] {
        ClipboardHistoryService::applyRetention(*disk, retention, favorites, now);
        if (platform::MainThread::isCurrent()) {
            if (self)
                emit self->historyChanged();
            return;
        }
        platform::MainThread::post(self, [self] { emit self->historyChanged(); });
    });
}

void ClipboardRecorder::enableRecording(ClipboardRetentionOption option) {
    retention_ = option;
    GroupDefaults::shared().saveRetentionOption(option);
    applyRetention();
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
