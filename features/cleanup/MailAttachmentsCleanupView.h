#pragma once

#include "pages/ModulePageContext.h"
#include "deletion/ReviewSheet.h"
#include "features/cleanup/MailAttachmentsVM.h"

#include <QHash>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QStackedWidget;
class SearchBar;
class SortMenuButton;
class SelectionBar;

namespace ui {
class HoverButton;
class ScreenStack;
}
namespace ui::results {
class ListOrEmpty;
class ResultsHeader;
class ResultsListModel;
class ResultsListView;
class ResultsSidebar;
}  // namespace ui::results

// What a sidebar row, the empty state and each list row show (computed
// apart from the widgets so tests can read them).
struct MailEmptyStateInfo {
    QString symbol;
    QString title;
    QString message;
    QString actionTitle;
};
MailEmptyStateInfo mailEmptyStateInfo(const MailRootStatus& status);
QString mailClientSymbol(MailClient client);
// The date column: the modification date, else the creation date, else "—".
QString mailDateText(const AttachmentItem& item);
// The size column: the measured size, else "…".
QString mailSizeText(const AttachmentItem& item, const QHash<QUuid, qint64>& sizes);

// The page of the mail attachments cleaner: header (Back, the title with a
// refresh button, search and sort with results), the access card, the
// scanning view, the empty states, and the results: clients sidebar, the
// bulk-select header with its note, the rows and the selection bar. The page
// owns its model.
class MailAttachmentsCleanupView final : public QWidget {
    Q_OBJECT
public:
    // Shows the review-and-delete sheet for these items (permanent deletion)
    // and calls onFinalized with the paths of the items it removed.
    using DeletionPresenter = deletion::ReviewPresenter<QWidget, QList<MailDeletionItem>, QStringList>;

    struct Options {
        std::function<void()> onBack;
        // The "scan started" cue; the kit's sound when empty.
        std::function<void()> playStartSound;
        // The shared review-and-delete sheet when empty (tests pass a fake).
        DeletionPresenter presentDeletion;
    };

    enum class Screen { accessCard, scanning, empty, results };

    explicit MailAttachmentsCleanupView(Options options = Options(),
                                        MailAttachmentsServices services = MailAttachmentsServices::standard(),
                                        QWidget* parent = nullptr);
    ~MailAttachmentsCleanupView() override;

    MailAttachmentsVM* vm() const { return vm_; }

    // The page's actions.
    void goBack();
    void restart();
    void openDeletionSheet();
    void handleDeletionFinished(const QStringList& doneURLs);
    bool isDeletionSheetOpen() const { return sheetState_.isOpen(); }
    void rowClicked(const QUuid& id);

    // What is shown (tests, pictures).
    Screen screen() const;
    bool listShowsNoItems() const;
    ui::HoverButton* refreshButton() const { return refreshButton_; }
    QWidget* searchAndSort() const { return searchSort_; }
    SearchBar* searchBar() const { return search_; }
    ui::results::ResultsSidebar* sidebar() const { return sidebar_; }
    ui::results::ResultsHeader* resultsHeader() const { return header_; }
    ui::results::ResultsListView* resultsList() const { return list_; }
    QWidget* selectionBar() const;
    QString selectionSummary() const;
    QLabel* emptyTitle() const { return emptyTitle_; }
    QLabel* emptyMessage() const { return emptyMessage_; }
    QLabel* scanningPathLabel() const { return scanningPath_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildTopBar();
    QWidget* buildAccessCard();
    QWidget* buildScanningView();
    QWidget* buildEmptyState();
    QWidget* buildResults();

    void updateStage();
    void updateProgress();
    void updateSidebar();
    void updateList();
    void updateRows();
    void updateSelection();
    void updatePreview();
    void requestVisibleSizes();
    const AttachmentItem* visibleItem(const QString& key) const;

    Options options_;
    MailAttachmentsVM* vm_;
    bool sizesQueued_ = false;
    deletion::ReviewSheetState sheetState_;
    QList<AttachmentItem> visible_;
    QHash<QString, int> rowOfKey_;

    ui::HoverButton* refreshButton_ = nullptr;
    QWidget* searchSort_ = nullptr;
    SearchBar* search_ = nullptr;
    SortMenuButton* sort_ = nullptr;
    ui::ScreenStack* stack_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* scanningPath_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* emptySymbol_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyMessage_ = nullptr;
    ui::results::ResultsSidebar* sidebar_ = nullptr;
    ui::results::ListOrEmpty* listStack_ = nullptr;
    QWidget* listArea_ = nullptr;
    ui::results::ResultsHeader* header_ = nullptr;
    ui::results::ResultsListView* list_ = nullptr;
    ui::results::ResultsListModel* model_ = nullptr;
    SelectionBar* selectionBar_ = nullptr;
};

// Opens the review-and-delete sheet for the mail attachments module with
// permanent deletion; onFinalized gets the paths of the removed files.
void presentMailDeletionSheet(QWidget* page, const QList<MailDeletionItem>& items,
                              std::function<void(const QStringList& doneURLs)> onFinalized,
                              std::function<void()> onClose);

// The page of the mail attachments module's docked card: its Back hides the
// card. The shell passes the "scan started" sound.
QWidget* buildMailAttachmentsCleanupPage(const ModulePageContext& context, std::function<void()> playStartSound = {});
