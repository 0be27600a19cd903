#pragma once

#include "menubar/shell/ClipboardCard.h"

namespace clipboard {
class ClipboardRecorder;
}

// The clipboard card over the recorder of this process: its switch, its
// retention choice, the preview of the latest capture and the history on disk.
class RecorderClipboardSource final : public ClipboardCardSource {
    Q_OBJECT
public:
    explicit RecorderClipboardSource(clipboard::ClipboardRecorder& recorder, QObject* parent = nullptr);

    bool isRecording() const override;
    QString retentionTitle() const override;
    Kind currentKind() const override;
    QString currentTitle() const override;
    QString currentDetail() const override;
    QImage currentImage() const override;
    int entryCount() const override { return entryCount_; }
    void enableRecording(const QString& retentionTitle) override;
    void setRecording(bool on) override;
    // The newest entries, newest first.
    QWidget* makeHistoryView(std::function<void()> onClose, QWidget* parent) override;

private:
    void recount();

    clipboard::ClipboardRecorder& recorder_;
    int entryCount_ = 0;
};
