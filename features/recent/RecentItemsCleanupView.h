#pragma once

#include "pages/ModulePageContext.h"
#include "features/recent/RecentItemsCleanupVM.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>

class CustomCheckbox;
class FavoriteButton;
class QLabel;
class QProgressBar;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class SearchBar;
class SortMenuButton;

namespace ui {
class HoverButton;
class ScreenStack;
}
namespace ui::results {
class ResultsListModel;
class ResultsListView;
class SidebarRow;
}  // namespace ui::results

// The clearing sheet: "Clearing Recent Items…", how many, and a bar that
// stands at 0.1 while the work runs on a worker and fills when it returns.
// It runs the work once, however often it is shown, has no buttons, and
// closes itself 0.4 seconds after the work returned.
class RecentDeletionSheet final : public QDialog {
    Q_OBJECT
public:
    // `work` runs on a worker thread; `finished` then runs on the GUI thread
    // before the bar fills.
    RecentDeletionSheet(int totalCount, std::function<void()> work, std::function<void()> finished,
                        QWidget* parent = nullptr);

    static QString countText(int totalCount);
    double progress() const { return progress_; }
    bool isDeleting() const { return isDeleting_; }
    // Starts the run (also done when the sheet is first shown).
    void start();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override {}  // cannot be cancelled

private:
    void setProgress(double value);

    std::function<void()> work_;
    std::function<void()> finished_;
    QProgressBar* bar_;
    double progress_ = 0;
    bool isDeleting_ = false;
};

// The page of the recent-items cleanup: the progress page, the empty page,
// or the system lists and applications on the left with the entries of the
// chosen one on the right, and the bar that counts the selection and clears
// it.
class RecentItemsCleanupView final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::function<void()> onBack;
        // Presents the clearing sheet (a window-modal sheet by default);
        // tests take it over.
        std::function<void(RecentDeletionSheet*)> presentSheet;
    };

    explicit RecentItemsCleanupView(Options options = Options(),
                                    RecentItemsServices services = RecentItemsServices::standard(),
                                    QWidget* parent = nullptr);
    ~RecentItemsCleanupView() override;

    RecentItemsCleanupVM* vm() const { return vm_; }

    void refresh();
    void rescan();
    void removeSelected();
    int pendingDeleteCount() const { return pendingDeleteCount_; }
    RecentDeletionSheet* sheet() const { return sheet_; }

    // What is shown (tests, pictures).
    QWidget* currentScreen() const;
    QWidget* progressScreen() const { return progressScreen_; }
    QWidget* emptyScreen() const { return emptyScreen_; }
    QWidget* resultsScreen() const { return resultsScreen_; }
    QWidget* searchAndSort() const { return searchSort_; }
    QWidget* bottomBar() const { return bottomBar_; }
    QLabel* countLabel() const { return countLabel_; }
    ui::HoverButton* removeButton() const { return removeButton_; }
    QLabel* messageLabel() const { return messageLabel_; }
    ui::results::ResultsListView* entryList() const { return list_; }
    QLabel* noEntriesLabel() const { return noEntries_; }
    QWidget* noteStrip() const { return note_; }
    QList<ui::results::SidebarRow*> nodeRows() const;
    CustomCheckbox* nodeCheckbox(const QString& identity) const;
    // The right pane's width in a page of width w: what the left pane and
    // the divider leave, never less than 440.
    static int rightPaneWidthFor(int w);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildTopBar();
    QWidget* buildResults();
    QWidget* buildBottomBar();
    void updateStage();
    void rebuildLeftPane();
    void updateLeftState();
    void updateRightPane();
    void updateSelection();
    void addNodeRow(const RecentLeftNode& node, const QString& title, const QString& symbol,
                    const std::optional<QString>& count);
    void toggleNode(const RecentLeftNode& node);
    void checkToggled(const QString& key);
    void showClearMessage();

    Options options_;
    RecentItemsCleanupVM* vm_;
    int pendingDeleteCount_ = 0;
    QPointer<RecentDeletionSheet> sheet_;

    ui::ScreenStack* stack_ = nullptr;
    QWidget* progressScreen_ = nullptr;
    QLabel* progressPath_ = nullptr;
    QWidget* emptyScreen_ = nullptr;
    QWidget* resultsScreen_ = nullptr;
    QWidget* searchSort_ = nullptr;
    SearchBar* search_ = nullptr;
    SortMenuButton* sort_ = nullptr;
    QScrollArea* leftScroll_ = nullptr;
    QVBoxLayout* leftColumn_ = nullptr;
    QWidget* leftContent_ = nullptr;
    QHash<QString, QPair<CustomCheckbox*, ui::results::SidebarRow*>> nodeWidgets_;
    QStackedWidget* rightPane_ = nullptr;
    QWidget* entriesPage_ = nullptr;
    ui::results::ResultsListView* list_ = nullptr;
    ui::results::ResultsListModel* model_ = nullptr;
    QWidget* note_ = nullptr;
    QLabel* noEntries_ = nullptr;
    QWidget* bottomBar_ = nullptr;
    QLabel* countLabel_ = nullptr;
    ui::HoverButton* removeButton_ = nullptr;
    QLabel* messageLabel_ = nullptr;

    // The rows the right pane shows: key, path, title, second line, whether
    // the reveal button acts.
    struct Row {
        QUuid id;
        QString path;
        QString title;
        QString subline;
    };
    QList<Row> rows_;
};

// The page of the module's docked card: its Back hides the card.
QWidget* buildRecentItemsCleanupPage(const ModulePageContext& context);
