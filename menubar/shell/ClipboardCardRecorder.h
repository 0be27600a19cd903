#pragma once

#include "menubar/shell/ClipboardCard.h"

#include <memory>

class ClipboardHistoryStore;

namespace clipboard {
class ClipboardRecorder;
class Pasteboard;
}  // namespace clipboard

// The clipboard card over the recorder of this process: its switch, its
// retention choice, the preview of the latest capture and the history on disk.
class RecorderClipboardSource final : public ClipboardCardSource {
    Q_OBJECT
public:
    RecorderClipboardSource(clipboard::ClipboardRecorder& recorder, clipboard::Pasteboard& pasteboard,
                            QObject* parent = nullptr);
    ~RecorderClipboardSource() override;

    bool isRecording() const override;
    QString retentionTitle() const override;
    Kind currentKind() const override;
    QString currentTitle() const override;
    QString currentDetail() const override;
    QImage currentImage() const override;
    int entryCount() const override { return entryCount_; }
    void enableRecording(const QString& retentionTitle) override;
    void setRecording(bool on) override;
    // The history browser over the one store of the process; search and
    // tab survive closing the popover.
    QWidget* makeHistoryView(std::function<void()> onClose, QWidget* parent) override;
    ClipboardHistoryStore* historyStore() const { return store_.get(); }

private:
    void recount();

    clipboard::ClipboardRecorder& recorder_;
    clipboard::Pasteboard& pasteboard_;
    std::unique_ptr<ClipboardHistoryStore> store_;
    int entryCount_ = 0;
};
