#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QProgressBar;
class QStackedWidget;
class QVBoxLayout;
class CustomCheckbox;
class ShredderViewModel;
struct ModulePageContext;

namespace ui {
class HoverButton;
}

// The File Shredder page: the queue, the pass and rename choices, the
// confirmation and the run's progress. It makes its own model, which lives as
// long as the page. Files dropped anywhere on the content area are queued.
class ShredderView final : public QWidget {
    Q_OBJECT
public:
    explicit ShredderView(std::function<void()> onBack = {}, QWidget* parent = nullptr);

    ShredderViewModel* viewModel() const { return vm_; }
    // The confirmation sheet while it is shown.
    QDialog* confirmSheet() const { return sheet_; }
    void showShredConfirm();

    // Which of the two content areas shows, for tests and screenshots.
    bool showsEmptyState() const;
    QWidget* rowWidget(int row) const;
    ui::HoverButton* clearButton() const { return clear_; }
    ui::HoverButton* shredButton() const { return shred_; }
    QWidget* optionsGroup() const { return options_; }
    QWidget* runningGroup() const { return running_; }
    QLabel* outcomeLine() const { return outcome_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuildRows();
    void refreshRow(int row);
    void refreshState();
    void openPanel(bool folders);

    ShredderViewModel* vm_;
    std::function<void()> onBack_;
    QStackedWidget* content_;
    QWidget* dropHighlight_;
    QVBoxLayout* rows_;
    QList<QWidget*> rowWidgets_;
    ui::HoverButton* clear_;
    ui::HoverButton* shred_;
    QWidget* options_;
    QWidget* running_;
    QComboBox* passes_;
    CustomCheckbox* rename_;
    QProgressBar* total_;
    QLabel* totalText_;
    QLabel* outcome_;
    QPointer<QDialog> sheet_;
    bool wasShredding_ = false;
};

// The local file paths of a drop, as bytes: items that are not local files
// are skipped.
QList<QByteArray> droppedPaths(const QList<QUrl>& urls);

// The page builder of the main window's page table.
QWidget* buildShredderPage(const ModulePageContext& context);
