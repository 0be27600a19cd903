#pragma once

#include "features/photometadata/MetadataRemoval.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace ui {
class HoverButton;
class MiddleElidedLabel;
}  // namespace ui

namespace photometa {

// Asks to confirm the removal for the selection: what will happen to the
// files or the library, the count, and the two options. It changes only the
// two options and never closes itself.
class RemoveMetadataConfirmSheet final : public QWidget {
    Q_OBJECT
public:
    RemoveMetadataConfirmSheet(int totalCount, bool isPhotosLibrary, bool* reencodeVideos, bool* createCopies,
                               std::function<void()> onCancel, std::function<void()> onConfirm,
                               QWidget* parent = nullptr);

    // What it is heard as.
    static QString title() { return QStringLiteral("Remove Metadata"); }
    QString warningText() const;
    QString countText() const;
    QCheckBox* reencodeToggle() const { return reencode_; }
    QCheckBox* copiesToggle() const { return copies_; }
    ui::HoverButton* removeButton() const { return remove_; }
    ui::HoverButton* cancelButton() const { return cancel_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool isPhotosLibrary_;
    bool* createCopies_;
    QLabel* warning_;
    QLabel* count_;
    QCheckBox* reencode_;
    QCheckBox* copies_ = nullptr;
    ui::HoverButton* cancel_;
    ui::HoverButton* remove_;
    std::function<void()> onConfirm_;
};

// The progress of a removal run: the current item, a bar and Cancel while it
// works; then the counts, the failed items on request and Done.
class MetadataRemovalProgressSheet final : public QWidget {
    Q_OBJECT
public:
    MetadataRemovalProgressSheet(MetadataRemovalProgressVM* vm, std::function<void()> onClose,
                                 QWidget* parent = nullptr);

    bool showFailedList() const { return showFailedList_; }
    void setShowFailedList(bool show);
    QLabel* titleLabel() const { return title_; }
    ui::MiddleElidedLabel* detailLabel() const { return detail_; }
    QLabel* summaryLabel() const { return summary_; }
    ui::HoverButton* cancelButton() const { return cancel_; }
    ui::HoverButton* doneButton() const { return done_; }
    ui::HoverButton* listButton() const { return listButton_; }
    QScrollArea* failedList() const { return list_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void update();
    void fillFailedList();

    QPointer<MetadataRemovalProgressVM> vm_;
    std::function<void()> onClose_;
    bool showFailedList_ = false;
    int listedFailures_ = -1;
    bool outcomeTold_ = false;
    QLabel* title_;
    QProgressBar* bar_;
    ui::MiddleElidedLabel* detail_;
    QLabel* message_;
    QWidget* working_;
    QWidget* finished_;
    QLabel* summary_;
    ui::HoverButton* cancel_;
    ui::HoverButton* done_;
    ui::HoverButton* listButton_;
    QScrollArea* list_;
    QVBoxLayout* listColumn_;
};

}  // namespace photometa
