#pragma once

#include "features/startup/StartupItemsVM.h"

#include <QAbstractButton>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

#include <QDialog>
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class SearchBar;
class SystemStartupControl;
struct ModulePageContext;
namespace ui {
class HoverButton;
class MiddleElidedLabel;
}
class QProgressBar;

// The on/off switch of a startup row, drawn at 0.8 of the platform's size;
// dimmed while disabled.
class StartupSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit StartupSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {32, 19}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The startup items page: a sidebar of filters, the entries of the chosen
// filter grouped by application with their switches, the search, the counts
// and the consent sheet of the helper. It draws what the window's
// StartupItemsVM publishes and starts a scan each time it comes on screen.
class StartupItemsView final : public QWidget {
    Q_OBJECT
public:
    struct FilterInfo {
        QString sidebarTitle;
        QString symbol;
        QString paneTitle;
        QString description;
    };
    // What the right pane's body shows.
    enum class Body { noItemsFound, noItemsInCategory, list };
    using Sections = QHash<StartupSection, QList<StartupEntry>>;

    StartupItemsView(StartupItemsVM* vm, std::function<void()> onBack, QWidget* parent = nullptr);
    ~StartupItemsView() override;

    // The sidebar's filters, in order, and their texts.
    static const QList<StartupFilter>& filters();
    static FilterInfo info(const StartupFilter& filter);
    // "Total: N", or "Disabled: D / Total: N" once something is off.
    static QString countsText(const StartupItemsVM& vm);
    // Each of the five sections, keeping the entries the query finds (in
    // their name, identifier, details or file name).
    static Sections filteredEntries(const Sections& entries, const QString& searchText);
    static Body body(const Sections& filtered, const StartupFilter& filter);
    // What a section's switch says it turns on or off: when its item starts
    // and for whom, and that a system-wide one asks for the administrator.
    static QString switchDescription(StartupSection section);

    StartupItemsVM* vm() const { return vm_; }
    StartupFilter selectedFilter() const { return selectedFilter_; }
    void setSelectedFilter(const StartupFilter& filter);
    QString searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    SearchBar* searchBar() const { return search_; }
    SystemStartupControl* systemControl() const { return control_; }
    // The consent sheet while it is shown.
    QDialog* consentSheet() const { return sheet_; }
    // Continue (true) or Cancel (false) on the consent sheet.
    void finishConsent(bool proceed);
    void startScan();
    // The switch and the "Open App" button of the shown row of an entry.
    StartupSwitch* switchFor(const QUuid& id) const;
    QAbstractButton* openAppButtonFor(const QUuid& id) const;

    static void openParentApp(const StartupEntry& entry);
    static void revealInFinder(const StartupEntry& entry);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildSidebar(QVBoxLayout* column);
    void rebuildSidebar();
    void refreshScanState();
    void rebuildPane();
    void restoreRowFocus();
    QWidget* makeSectionBlock(StartupSection section, const QList<StartupEntry>& list, bool showHeader);
    QWidget* makeRow(StartupSection section, const StartupEntry& entry, const std::optional<QString>& groupIcon);
    void showConsentSheet(bool shown);

    QPointer<StartupItemsVM> vm_;
    std::function<void()> onBack_;
    SystemStartupControl* control_;
    QString searchText_;
    StartupFilter selectedFilter_ = StartupFilter::all();

    SearchBar* search_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    ui::MiddleElidedLabel* stepText_ = nullptr;
    QList<QWidget*> sidebarRows_;
    QLabel* paneTitle_ = nullptr;
    QLabel* paneDescription_ = nullptr;
    ui::HoverButton* manageButton_ = nullptr;
    QScrollArea* paneScroll_ = nullptr;
    // The row the keyboard was at while its control was busy (disabled): the
    // focus waits on the pane and goes back to it once it can.
    QString focusRow_;
    bool focusRowRing_ = false;
    QLabel* counts_ = nullptr;
    QLabel* switchNotice_ = nullptr;
    QHash<QUuid, StartupSwitch*> switches_;
    QHash<QUuid, QAbstractButton*> openButtons_;
    QPointer<QDialog> sheet_;
};

// The page builder of the window's page table.
QWidget* buildStartupItemsPage(const ModulePageContext& context);
QObject* makeStartupItemsVM(QObject* owner);
