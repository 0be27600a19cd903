#pragma once

#include "modules/clipboard/ClipboardCapture.h"
#include "modules/clipboard/ClipboardDiskStore.h"
#include "modules/clipboard/ClipboardRetention.h"
#include "platform/MainThread.h"

#include <QImage>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace clipboard {

class Pasteboard;

// The menu-bar application's recorder of the clipboard history: the switch
// kept in the app-group suite, the poll every 0.35 s while recording and
// "settings.menubar.showClipboard" allows it, the capture of each new
// clipboard generation into the shared folder, and the retention after it.
// Lives on the GUI thread; timed steps run on the clock in force. The
// clipboard is read, and the record saved and pruned, by a worker (one at a
// time; a change seen meanwhile is read once it is done), so a slow or huge
// owner never holds the GUI thread.
class ClipboardRecorder final : public QObject {
    Q_OBJECT
public:
    static constexpr double pollInterval = 0.35;
    static constexpr double ownWriteQuietSeconds = 0.25;

    // Reads the switch and the retention choice (the one both applications
    // share, see GroupDefaults::loadRetentionOption), and starts polling when both
    // the switch and the setting are on. The pasteboard must outlive it.
    // Runs one capture's work. The default runs it on a thread of its own
    // (an owner that never answers holds nothing else); tests run it inline.
    using Runner = std::function<void(std::function<void()>)>;
    static Runner detachedRunner();
    static Runner inlineRunner();

    explicit ClipboardRecorder(Pasteboard& pasteboard, QObject* parent = nullptr, Runner runner = detachedRunner());
    ~ClipboardRecorder() override;
    ClipboardRecorder(const ClipboardRecorder&) = delete;
    ClipboardRecorder& operator=(const ClipboardRecorder&) = delete;

    static QString showClipboardKey() { return QStringLiteral("settings.menubar.showClipboard"); }

    bool isRecording() const { return isRecording_; }
    ClipboardRetentionOption retention() const { return retention_; }
    bool isPolling() const { return timer_.isValid(); }
    ClipboardDiskStore& disk() { return *disk_; }
    // Whether a capture's work is under way.
    bool isCapturing() const { return capturing_; }
    // The bytes one capture may keep (tests make it small).
    void setMaxRecordBytes(qint64 bytes) { maxRecordBytes_ = bytes; }

    // The current item the card shows.
    ClipboardKind currentKind() const { return currentKind_; }
    QString currentTitle() const { return currentTitle_; }
    QString currentDetail() const { return currentDetail_; }
    const std::optional<QImage>& currentImage() const { return currentImage_; }
    void setCurrent(ClipboardKind kind, const QString& title, const QString& detail, std::optional<QImage> image);

    // Who is in front; nothing where it cannot be told.
    void setFrontmostAppProvider(std::function<std::optional<SourceApp>()> provider) {
        frontmost_ = std::move(provider);
    }

    // The card's choices.
    void enableRecording(ClipboardRetentionOption option);
    void setRecording(bool on);
    // Starts or stops the poll from the switch and the setting (read afresh).
    void applyCaptureState();
    void pollPasteboard(bool force);
    void applyRetention();
    void updateStatusTexts();
    void clearCurrent();
    // "com.quelvo.Tarnwick.clipboard.toggleChanged".
    void handleToggleChanged();
    // "com.quelvo.Tarnwick.clipboard.retentionChanged": the choice is read again.
    void handleRetentionChanged();

    // A write of our own (a restore from the history) is not recorded again.
    void noteOwnWrite();

    // The setting as both the recorder and the card read it: absent is on.
    static bool showClipboardSetting();

signals:
    void recordingChanged();
    void currentChanged();
    // A capture was stored. playCue is false for the first of the process;
    // the application then plays its capture sound and rolls the icon.
    void recordSaved(bool playCue);
    // The index on disk changed (a capture and the retention after it).
    void historyChanged();

private:
    struct Outcome;
    void startCapture();
    void finishCapture(const Outcome& outcome);
    void startCaptureTimer();
    void stopCaptureTimer();
    void scheduleTick();

    Pasteboard& pasteboard_;
    Runner runner_;
    // Shared with a capture under way, which may outlive us.
    std::shared_ptr<ClipboardDiskStore> disk_;
    qint64 maxRecordBytes_ = ClipboardCapture::maxRecordDataBytes();
    bool capturing_ = false;
    bool captureAgain_ = false;
    bool isRecording_ = false;
    ClipboardRetentionOption retention_ = ClipboardRetentionOption::last100;
    ClipboardKind currentKind_ = ClipboardKind::empty;
    QString currentTitle_;
    QString currentDetail_;
    std::optional<QImage> currentImage_;
    qint64 lastChangeCount_ = 0;
    double ignoreChangesUntil_ = 0;
    bool didSkipInitialCapture_ = false;
    platform::Cancellable timer_;
    int toggleObserver_ = 0;
    int retentionObserver_ = 0;
    std::function<std::optional<SourceApp>()> frontmost_;
};

}  // namespace clipboard
