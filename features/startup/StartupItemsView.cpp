/*
 * Builds the startup-items page: a sidebar of filters, a pane of entries with switches or "Open
 * App" buttons, and a progress view shown during a scan. The entries and the busy switches belong
 * to the view model; its signals lead to rebuildPane, which makes the rows afresh from the
 * filtered entries, or to refreshScanState. Actions go the other way: a filter or search change is
 * stored in the page and rebuilds the pane, while a switch goes to applySwitch, which can call
 * back for the consent sheet. Since rows are replaced so often, what must outlast them, such as
 * the row that had the keyboard, is kept outside them. Showing the page starts a scan.
 */
#include "features/startup/StartupItemsView.h"
#include "ui/Announce.h"

#include "pages/ModulePageContext.h"
#include "features/startup/StartupDecorations.h"
#include "features/startup/SystemControlInstallSheet.h"
#include "features/startup/SystemStartupControl.h"
#include "platform/Workspace.h"
#include "ui/Accessibility.h"
#include "ui/Cards.h"
#include "ui/GradientDivider.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/FocusRing.h"
#include "ui/KitTheme.h"
#include "ui/ListKeys.h"
#include "ui/PagePieces.h"
#include "ui/PageScaffold.h"
#include "ui/PlainText.h"
#include "ui/SearchBar.h"
#include "ui/SettingsLinks.h"
#include "ui/SheetChrome.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace {

// The plain format matters because entry names come from files on disk: with Qt's automatic
// detection a name containing tags could be laid out as rich text.
QLabel* textLabel(const QString& text, const QFont& font, QWidget* parent, bool secondary = false) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    if (secondary)
        ui::setSecondaryText(l);
    return l;
}

// One line of secondary text at the leading edge, a path as rows show one
// (the home as "~", cut in the middle to the row's width); the whole text is
// the tooltip. It asks for no width of its own, so no path widens the list.
class PathLine final : public QLabel {
public:
    PathLine(const QString& text, const QFont& font, QWidget* parent) : QLabel(parent), full_(text) {
        setObjectName(QStringLiteral("pathLine"));
        setTextFormat(Qt::PlainText);
        setFont(font);
        setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setToolTip(ui::plainToolTip(text));
        setMinimumWidth(40);
        // Ignored makes the layout disregard the label's size hint, so a long path neither widens
        // the row nor stops it from shrinking down to the 40 pixels above.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        ui::setSecondaryText(this);
        // The width is not known yet, so this is a first text; resizeEvent puts in the one cut to
        // fit.
        setText(pathForRow(text));
    }

protected:
    // Cuts from full_ and not from the text on show, so that widening the row brings back
    // characters an earlier, narrower cut removed. The new text does not change the width in turn,
    // because the horizontal policy ignores it.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(pathForRow(full_, fontMetrics(), width()));
    }

private:
    // The uncut text. The label's own text is overwritten at each resize and cannot serve as the
    // source.
    QString full_;
};

// A header's note on one line, cut at its end where the pane is narrow
// (whole in its tooltip); it gives way to the title before it.
class EndElidedLine final : public QLabel {
public:
    EndElidedLine(const QString& text, const QFont& font, QWidget* parent) : QLabel(parent), full_(text) {
        setTextFormat(Qt::PlainText);
        setFont(font);
        setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setToolTip(ui::plainToolTip(text));
        // With its hint ignored, the note gets just the width left over once the icon and the
        // title have theirs.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        ui::setSecondaryText(this);
        setText(text);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Elides from the whole text each time, so a pane made wider again shows more of the note.
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    }

private:
    QString full_;
};

ui::MiddleElidedLabel* middleElided(const QString& text, const QFont& font, QWidget* parent) {
    auto* l = new ui::MiddleElidedLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setFullText(text);
    ui::setSecondaryText(l);
    l->setMinimumWidth(40);
    return l;
}

// One filter row of the sidebar.
class SidebarRow final : public ui::HoverHighlightRow {
public:
    // The selected look (icon colour, font weight, accessible state) is fixed here and has no
    // setter. A change of selection therefore needs new rows, which rebuildSidebar makes.
    SidebarRow(const StartupItemsView::FilterInfo& info, bool selected, std::function<void()> onClick, QWidget* parent)
        : HoverHighlightRow(HoverHighlight{selected, false, 6}, parent), onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(10);
        auto* icon = new QLabel(this);
        const QColor colour = selected ? ui::KitTheme::of(this).primary : ui::KitTheme::of(this).secondary;
        icon->setPixmap(ui::Symbols::icon(info.symbol, colour, 16).pixmap(16, 16));
        icon->setFixedWidth(18);
        row->addWidget(icon);
        // A row of the Categories list: heard by its title, the one shown
        // heard selected.
        setAccessibleName(info.sidebarTitle);
        ui::setAccessibleSelected(this, selected);
        auto* title = new QLabel(info.sidebarTitle, this);
        title->setTextFormat(Qt::PlainText);
        QFont f = ui::scaledFont(this, 13, selected ? QFont::DemiBold : QFont::Normal);
        title->setFont(f);
        row->addWidget(title);
        row->addStretch(1);
    }

protected:
    // Acts on release, and then just when the pointer is still over the row: a press that is
    // dragged off and let go elsewhere changes nothing.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (rect().contains(event->position().toPoint()))
            click();
    }

public:
    // Shared by the mouse and by the keyboard handler set up in the page's constructor. The
    // callback ends in setSelectedFilter, which takes this very row out of the sidebar; the row
    // outlives the call because rebuildSidebar uses deleteLater.
    void click() {
        if (onClick_)
            onClick_();
    }

private:
    std::function<void()> onClick_;
};

// A section's header in the "All" view, on a faint rounded band.
class SectionHeader final : public QWidget {
public:
    SectionHeader(const StartupItemsView::FilterInfo& info, QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 10, 16, 10);
        row->setSpacing(10);
        auto* icon = new QLabel(this);
        icon->setPixmap(ui::Symbols::icon(info.symbol, ui::KitTheme::of(this).secondary, 16).pixmap(16, 16));
        row->addWidget(icon);
        auto* title = textLabel(info.paneTitle, ui::scaledFont(this, 13, QFont::DemiBold), this, true);
        row->addWidget(title);
        // The stretch of 1 hands all spare width to the note, whose text is aligned right and so
        // ends at the band's far edge.
        row->addWidget(new EndElidedLine(info.description, ui::scaledFont(this, 10), this), 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = ui::KitTheme::of(this).dark;
        // The last number is alpha out of 255: 15 is about 6% white on a dark theme, 8 about 3%
        // black on a light one.
        p.fillPath(ui::roundedRect(QRectF(rect()), 12), dark ? QColor(255, 255, 255, 15) : QColor(0, 0, 0, 8));
    }
};

// A row of one entry: plain clicks do nothing; its menu reveals and opens.
class EntryRow final : public ui::HoverHighlightRow {
public:
    EntryRow(const StartupEntry& entry, QWidget* parent)
        : HoverHighlightRow(HoverHighlight{false, false, 6}, parent), entry_(entry) {}

protected:
    // Offers just what the entry supports. One with neither a path nor the openParentOnly control
    // leaves the menu empty, and then nothing pops up.
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu menu(this);
        if (entry_.path)
            menu.addAction(ui::revealInFileManagerText(), this, [e = entry_] { StartupItemsView::revealInFinder(e); });
        if (entry_.control == ControlType::openParentOnly)
            menu.addAction(QStringLiteral("Open App"), this, [e = entry_] { StartupItemsView::openParentApp(e); });
        if (!menu.isEmpty())
            menu.exec(event->globalPos());
    }

private:
    // The row's own copy, so its menu does not depend on the view model's list, which a scan
    // replaces as a whole.
    StartupEntry entry_;
};

}  // namespace

// --- the switch -----------------------------------------------------------------

StartupSwitch::StartupSwitch(QWidget* parent) : QAbstractButton(parent) {
    // A checkable button flips its checked state before it emits clicked(bool), so the handler in
    // makeRow receives the position asked for and not the one it had.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

// All measures follow from the widget's height. At a height of 22 the track is 20 high with end
// radius 10, and the knob is 17 across, which leaves 1.5 above and below it and at the end where
// it rests.
void StartupSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.6);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal r = track.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? theme.accent : ui::withOpacity(theme.secondary, 0.35));
    p.drawRoundedRect(track, r, r);
    const qreal d = track.height() - 3;
    const qreal x = isChecked() ? track.right() - d - 1.5 : track.left() + 1.5;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 1.5, d, d));
    if (ui::showsFocusRing(this)) {
        // A disabled switch has set the painter to 0.6; this brings it back so that the ring is
        // drawn at full strength.
        p.setOpacity(1);
        ui::paintFocusRing(&p, QRectF(rect()), height() / 2.0, theme);
    }
}

// --- the page's rules -------------------------------------------------------------

const QList<StartupFilter>& StartupItemsView::filters() {
    // The order here is the order of the sidebar rows, and so also the row numbers that the arrow
    // keys move through.
    static const QList<StartupFilter> list{
        StartupFilter::all(),
        StartupFilter::of(StartupSection::loginItems),
        StartupFilter::of(StartupSection::userLaunchAgents),
        StartupFilter::of(StartupSection::globalLaunchAgents),
        StartupFilter::of(StartupSection::globalLaunchDaemons),
        StartupFilter::of(StartupSection::embeddedHelpers),
    };
    return list;
}

// One table for the sidebar and the pane. The strings are, in order, the sidebar title, the symbol
// name, the pane title and the description; a filter without a section means the "All" view.
StartupItemsView::FilterInfo StartupItemsView::info(const StartupFilter& filter) {
    if (!filter.section)
        return {QStringLiteral("All"), QStringLiteral("square.grid.2x2"), QStringLiteral("All Startup Items"),
                QStringLiteral("Browse all startup items across categories.")};
    switch (*filter.section) {
    case StartupSection::loginItems:
        return {QStringLiteral("Login Items"), QStringLiteral("play.circle"), QStringLiteral("Login Items"),
                QStringLiteral("Apps that start automatically when you sign in.")};
    case StartupSection::userLaunchAgents:
        return {QStringLiteral("Background Items (This User)"), QStringLiteral("person.circle"),
                QStringLiteral("Background Items (This User)"),
                QStringLiteral("Background items added by apps for this user.")};
    case StartupSection::globalLaunchAgents:
        return {QStringLiteral("Background Items (All Users)"), QStringLiteral("person.2.circle"),
                QStringLiteral("Background Items (All Users)"),
                QStringLiteral("Background items that affect all users on this computer.")};
    case StartupSection::globalLaunchDaemons:
        return {QStringLiteral("System Services"), QStringLiteral("hammer.circle"), QStringLiteral("System Services"),
                QStringLiteral("System-level background services required by apps or the system.")};
    case StartupSection::embeddedHelpers:
        return {QStringLiteral("Managed by Apps"), QStringLiteral("lock.circle"), QStringLiteral("Managed by Apps"),
                QStringLiteral("Startup items managed by their parent apps.")};
    }
    // Reached just for a value outside the enumerators handled above; it gives empty texts.
    return {};
}

// Counts what the view model holds and not what is on show, so neither the search nor the selected
// filter changes the numbers. With 12 entries of which 3 are off it reads "Disabled: 3 / Total:
// 12"; with none off, "Total: 12".
QString StartupItemsView::countsText(const StartupItemsVM& vm) {
    qint64 total = 0;
    for (StartupSection s : allStartupSections)
        total += vm.entries().value(s).size();
    const int disabled = vm.disabledCount();
    if (disabled < 1)
        return QStringLiteral("Total: %1").arg(total);
    return QStringLiteral("Disabled: %1 / Total: %2").arg(disabled).arg(total);
}

// Keeps the entries whose name, bundle ID, details or file name contain the search text, whatever
// its case and ignoring spaces around it. Each listed section gets a key in the result, with an
// empty list where nothing matched. A blank search keeps all entries.
StartupItemsView::Sections StartupItemsView::filteredEntries(const Sections& entries, const QString& searchText) {
    const QString query = searchText.trimmed().toLower();
    Sections result;
    for (StartupSection s : allStartupSections) {
        const QList<StartupEntry> list = entries.value(s);
        if (query.isEmpty()) {
            result.insert(s, list);
            continue;
        }
        QList<StartupEntry> kept;
        for (const StartupEntry& e : list) {
            // Of the path just the last component counts: "/home/x/.config/autostart/foo.desktop"
            // is found by "foo" but not, through its path, by "autostart", which would otherwise
            // match a whole folder of entries.
            const bool found = e.name.toLower().contains(query) ||
                               (e.bundleID && e.bundleID->toLower().contains(query)) ||
                               (e.details && e.details->toLower().contains(query)) ||
                               (e.path && e.path->section(QLatin1Char('/'), -1).toLower().contains(query));
            if (found)
                kept.append(e);
        }
        result.insert(s, kept);
    }
    return result;
}

// Chooses what the pane shows, looking at all sections before the selected one. If a search
// matches login items alone while "Managed by Apps" is selected, the answer is noItemsInCategory;
// if it matches nowhere, it is noItemsFound for whichever filter. A result of list means the
// selected section, if there is one, has entries, and rebuildPane relies on that.
StartupItemsView::Body StartupItemsView::body(const Sections& filtered, const StartupFilter& filter) {
    bool any = false;
    for (StartupSection s : allStartupSections)
        any = any || !filtered.value(s).isEmpty();
    if (!any)
        return Body::noItemsFound;
    if (filter.section && filtered.value(*filter.section).isEmpty())
        return Body::noItemsInCategory;
    return Body::list;
}

// Spoken by a screen reader as the switch's description. The two system-wide sections also
// announce the password request, so that it does not come as a surprise after the switch is
// flipped.
QString StartupItemsView::switchDescription(StartupSection section) {
    switch (section) {
    case StartupSection::loginItems:
        return tr("Starts when you log in");
    case StartupSection::userLaunchAgents:
        return tr("Starts in the background when you log in");
    case StartupSection::globalLaunchAgents:
        return tr("Starts in the background when any user logs in; switching it asks for the administrator's password");
    case StartupSection::globalLaunchDaemons:
        return tr("Starts when the computer starts, for every user; switching it asks for the administrator's password");
    case StartupSection::embeddedHelpers:
        return tr("Started by its app");
    }
    return {};
}

void StartupItemsView::openParentApp(const StartupEntry& entry) {
    // The parent application comes first and the bundle that supplied the icon is the fallback.
    // With neither, nothing opens; makeRow disables the button on the same condition, so the two
    // must change together.
    const std::optional<QString> path = entry.parentAppPath ? entry.parentAppPath : entry.iconPath;
    if (!path)
        return;
    platform::Workspace::shared().openURL(QUrl::fromLocalFile(*path));
}

// Does nothing for an entry without a path. The row's menu already leaves the action out then, but
// the check keeps the function usable for any entry.
void StartupItemsView::revealInFinder(const StartupEntry& entry) {
    if (entry.path)
        platform::Workspace::shared().revealInFileManager(*entry.path);
}

// --- the page --------------------------------------------------------------------------

StartupItemsView::StartupItemsView(StartupItemsVM* vm, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), vm_(vm), onBack_(std::move(onBack)), control_(new SystemStartupControl(this)) {
    // The object names set throughout this constructor are how the widgets can be looked up from
    // outside; the "entryRow." names given later are also used by the page itself.
    setObjectName(QStringLiteral("startupItemsPage"));

    // Header: Back, the search field, and the title with refresh over the middle.
    auto* back = new BackButton(QStringLiteral("Back"), [this] {
        if (onBack_)
            onBack_();
    });
    back->setObjectName(QStringLiteral("backButton"));
    search_ = new SearchBar;
    search_->setMinimumWidth(240);
    // setSearchText writes back to the field just when the texts differ, so typing does not loop
    // between the field and the page.
    connect(search_, &SearchBar::textChanged, this, [this](const QString& text) { setSearchText(text); });
    const ui::TitleWithRefresh centre = ui::makeTitleWithRefresh(QStringLiteral("Startup Management"));
    centre.refresh->setObjectName(QStringLiteral("refreshButton"));
    connect(centre.refresh, &QAbstractButton::clicked, this, [this] { startScan(); });
    auto* header = new ui::CentredHeaderRow(back, search_, centre.widget);

    // Content: the scanning view, or the sidebar and the right pane.
    content_ = new QStackedWidget;
    auto* scanning = new QWidget;
    {
        auto* column = new QVBoxLayout(scanning);
        column->setSpacing(10);
        column->addStretch(1);
        progressBar_ = new QProgressBar(scanning);
        // The view model reports progress as a fraction, and refreshScanState multiplies it by
        // 1000: 0.45 becomes 450. Thousandths let the bar move in finer steps than whole percents
        // would.
        progressBar_->setRange(0, 1000);
        progressBar_->setTextVisible(false);
        progressBar_->setFixedWidth(480);
        column->addWidget(progressBar_, 0, Qt::AlignHCenter);
        column->addWidget(new QLabel(QStringLiteral("Scanning startup items… "), scanning), 0, Qt::AlignHCenter);
        stepText_ = middleElided(QString(), ui::scaledFont(this, 11), scanning);
        stepText_->setAlignment(Qt::AlignCenter);
        // A fixed width keeps the centred column still while the step text changes length during a
        // scan.
        stepText_->setFixedWidth(560);
        column->addWidget(stepText_, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    auto* list = new QWidget;
    {
        auto* row = new QHBoxLayout(list);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto* sidebar = new QWidget(list);
        sidebar->setObjectName(QStringLiteral("startupSidebar"));
        sidebar->setFixedWidth(300);
        // The categories are one Tab stop: the arrows move among the rows,
        // Return (or Space) shows the current one as a click does.
        ui::ListKeys::Rows keys;
        // These callbacks look into sidebarRows_ at the time of each call, because the key handler
        // is made once while the rows are replaced at each change of filter. An index with no row
        // yields a null pointer from value(), which the callbacks below check for.
        keys.count = [this] { return int(sidebarRows_.size()); };
        keys.surface = [this](int row) { return sidebarRows_.value(row); };
        keys.rect = [this](int row) {
            QWidget* w = sidebarRows_.value(row);
            return w ? w->rect() : QRect();
        };
        keys.activate = [this](int row) {
            // The cast holds because buildSidebar, the one place that appends to sidebarRows_,
            // adds SidebarRow objects. The class has no Q_OBJECT, so qobject_cast is not an
            // option.
            if (auto* r = static_cast<SidebarRow*>(sidebarRows_.value(row)))
                r->click();
        };
        // Must be copied before keys is moved into the handler on the next line.
        keys.toggle = keys.activate;
        new ui::ListKeys(sidebar, std::move(keys));
        sidebar->setAccessibleName(tr("Categories"));
        auto* sideColumn = new QVBoxLayout(sidebar);
        sideColumn->setContentsMargins(10, 10, 10, 10);
        sideColumn->setSpacing(6);
        buildSidebar(sideColumn);
        // The stretch has to be the last item of the column: rebuildSidebar takes the last item
        // off as the stretch and puts it back under the new rows.
        sideColumn->addStretch(1);
        row->addWidget(sidebar);
        row->addWidget(new GradientDivider(GradientDivider::Orientation::vertical, 1, std::nullopt, list));

        auto* pane = new QWidget(list);
        auto* paneColumn = new QVBoxLayout(pane);
        paneColumn->setContentsMargins(0, 0, 0, 0);
        paneColumn->setSpacing(0);
        auto* paneHeader = new QWidget(pane);
        auto* headerRow = new QHBoxLayout(paneHeader);
        // The left margin of 28 lines the title up with the section headers below it, which sit 16
        // inside the 12 margin of the pane's body.
        headerRow->setContentsMargins(12 + 16, 12, 12, 12);
        headerRow->setSpacing(10);
        auto* titles = new QVBoxLayout;
        titles->setSpacing(4);
        paneTitle_ = textLabel(QString(), ui::scaledFont(this, 13, QFont::DemiBold), paneHeader);
        paneTitle_->setObjectName(QStringLiteral("paneTitle"));
        paneDescription_ = textLabel(QString(), ui::scaledFont(this, 10), paneHeader, true);
        // At a large desktop font the note wraps rather than pushing into
        // the button beside it.
        paneDescription_->setWordWrap(true);
        titles->addWidget(paneTitle_);
        titles->addWidget(paneDescription_);
        headerRow->addLayout(titles, 1);
        // The button says where it leads on this desktop: its startup
        // settings, or the autostart folder.
        const StartupItemsVM::LoginItemsLink link = StartupItemsVM::loginItemsLink();
        manageButton_ = new ui::HoverButton(HoverButtonVisualPreset::standard, link.label, paneHeader);
        manageButton_->setObjectName(QStringLiteral("manageInSettingsButton"));
        manageButton_->setSymbol(link.symbol);
        // It names the autostart folder, which the environment chooses.
        manageButton_->setToolTip(ui::plainToolTip(link.toolTip));
        // Its label is never cut: the note beside it gives way instead.
        manageButton_->setMinimumWidth(manageButton_->sizeHint().width());
        // Whether the button opens the settings or the folder was decided with its label when the
        // page was built, and the captured flag keeps the action in step with that label. In the
        // folder case an error text comes back and is shown at the button.
        connect(manageButton_, &QAbstractButton::clicked, this, [this, opensSettings = link.opensSettings] {
            if (opensSettings)
                ui::openSettingsPanel(manageButton_, platform::SettingsPanel::startupApplications);
            else
                ui::showOpenError(manageButton_, StartupItemsVM::openLoginItemsSettings());
        });
        headerRow->addWidget(manageButton_);
        paneColumn->addWidget(paneHeader);
        paneColumn->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, pane));
        // Why a system-wide switch went back when nobody could be asked to
        // approve it; hidden otherwise.
        switchNotice_ = textLabel(QString(), ui::scaledFont(this, 11), pane);
        switchNotice_->setObjectName(QStringLiteral("switchNotice"));
        switchNotice_->setWordWrap(true);
        switchNotice_->setContentsMargins(12, 6, 12, 6);
        switchNotice_->hide();
        paneColumn->addWidget(switchNotice_);
        paneScroll_ = new QScrollArea(pane);
        paneScroll_->setObjectName(QStringLiteral("startupPaneBody"));
        paneScroll_->setWidgetResizable(true);
        paneScroll_->setFrameShape(QFrame::NoFrame);
        // A bar that is always there keeps the rows' width the same whether or not the list
        // overflows, so paths are not cut differently as entries come and go.
        paneScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // A holder, not a control: its rows are the stops.
        paneScroll_->setFocusPolicy(Qt::NoFocus);
        // NoFocus keeps Tab and clicks away, yet setFocus from code still works. rebuildPane uses
        // that to park the keyboard here, and the filter sees it arrive.
        paneScroll_->installEventFilter(this);
        paneColumn->addWidget(paneScroll_, 1);
        row->addWidget(pane, 1);
    }
    // The order fixes the page numbers that refreshScanState uses: 0 for the scanning view, 1 for
    // the list.
    content_->addWidget(scanning);
    content_->addWidget(list);

    // Bottom: the pin button and the counts, centred in the space after it.
    auto* bottom = new QWidget;
    {
        auto* row = new QHBoxLayout(bottom);
        row->setContentsMargins(12, 0, 12, 0);
        row->addWidget(new FavoriteButton(BarModule::startupItems, bottom));
        row->addStretch(1);
        counts_ = textLabel(QString(), ui::scaledFont(this, 12, QFont::DemiBold), bottom);
        counts_->setObjectName(QStringLiteral("countsText"));
        row->addWidget(counts_);
        row->addStretch(1);
    }

    PageScaffold::fill(this, header, content_, bottom);

    connect(control_, &SystemStartupControl::showSystemControlSheetChanged, this,
            [this](bool shown) { showConsentSheet(shown); });
    if (vm_) {
        // A finished scan and a switch that becomes busy or idle all lead to a complete rebuild of
        // the pane; no row is updated in place.
        connect(vm_, &StartupItemsVM::entriesChanged, this, &StartupItemsView::rebuildPane);
        connect(vm_, &StartupItemsVM::busyChanged, this, &StartupItemsView::rebuildPane);
        connect(vm_, &StartupItemsVM::scanStateChanged, this, &StartupItemsView::refreshScanState);
        connect(vm_, &StartupItemsVM::switchNoticeChanged, this, [this] {
            switchNotice_->setVisible(!vm_->switchNotice().isEmpty());
            ui::setStatusText(switchNotice_, vm_->switchNotice());
        });
    }
    // The signals report later changes only, so the first state is drawn here. Without a view
    // model both calls return at once and the pane stays empty.
    refreshScanState();
    rebuildPane();
}

// The sheet's two callbacks hold a pointer to this page, so a sheet that is still open must go
// along with it.
StartupItemsView::~StartupItemsView() {
    if (sheet_)
        sheet_->deleteLater();
}

// Appends one row per filter. It expects sidebarRows_ to be empty and the column to be installed
// on the sidebar widget already, since that widget becomes the rows' parent.
void StartupItemsView::buildSidebar(QVBoxLayout* column) {
    for (const StartupFilter& filter : filters()) {
        auto* row = new SidebarRow(info(filter), filter == selectedFilter_, [this, filter] { setSelectedFilter(filter); },
                                   column->parentWidget());
        row->setObjectName(QStringLiteral("sidebarRow.") + filter.identity());
        column->addWidget(row);
        sidebarRows_.append(row);
    }
}

void StartupItemsView::rebuildSidebar() {
    if (sidebarRows_.isEmpty())
        return;
    auto* column = qobject_cast<QVBoxLayout*>(sidebarRows_.first()->parentWidget()->layout());
    // The exchange empties the member first, so buildSidebar starts from a clean list and the key
    // handler cannot reach a row on its way out. The rows go by deleteLater because this often
    // runs inside the click of one of them.
    for (QWidget* row : std::exchange(sidebarRows_, {})) {
        column->removeWidget(row);
        row->deleteLater();
    }
    // Rows go back above the closing stretch.
    QLayoutItem* stretch = column->takeAt(column->count() - 1);
    buildSidebar(column);
    // takeAt passed ownership of the stretch item to this function; adding it again gives it back
    // to the layout.
    column->addItem(stretch);
}

void StartupItemsView::setSelectedFilter(const StartupFilter& filter) {
    // Choosing the filter already shown leaves the rows, and with them the focus and the scroll
    // position, as they are.
    if (filter == selectedFilter_)
        return;
    selectedFilter_ = filter;
    rebuildSidebar();
    rebuildPane();
}

void StartupItemsView::setSearchText(const QString& text) {
    if (text == searchText_)
        return;
    // Stored before the field is updated: setting the field's text emits textChanged, which comes
    // back here, finds the text equal and returns. The other way round, the pane would be rebuilt
    // twice.
    searchText_ = text;
    if (search_->text() != text)
        search_->setText(text);
    rebuildPane();
}

void StartupItemsView::startScan() {
    if (vm_)
        vm_->scan();
}

void StartupItemsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Those do not start a scan; the page being shown by the program does.
    if (!event->spontaneous())
        startScan();
}

void StartupItemsView::refreshScanState() {
    if (!vm_)
        return;
    content_->setCurrentIndex(vm_->isScanning() ? 0 : 1);
    progressBar_->setValue(int(vm_->progress() * 1000));
    stepText_->setFullText(vm_->current());
}

// Replaces the whole content of the pane. The new body is built first, then the keyboard's place
// is noted while the old rows still exist, and only then are the bodies swapped; noting it after
// the swap would be too late.
void StartupItemsView::rebuildPane() {
    if (!vm_)
        return;
    counts_->setText(countsText(*vm_));
    const FilterInfo shown = info(selectedFilter_);
    paneTitle_->setText(shown.paneTitle);
    paneDescription_->setText(shown.description);
    manageButton_->setVisible(selectedFilter_.isAll());

    // Both maps point to controls in the old rows. They are emptied before makeRow fills them
    // again, so a lookup does not return a control of a discarded row.
    switches_.clear();
    openButtons_.clear();
    const Sections filtered = filteredEntries(vm_->entries(), searchText_);
    // Has no parent until the scroll area takes it over in setWidget at the end.
    auto* bodyWidget = new QWidget;
    auto* column = new QVBoxLayout(bodyWidget);
    switch (body(filtered, selectedFilter_)) {
    case Body::noItemsFound:
        column->addStretch(1);
        addStartupEmptyPlaceholder(column, QStringLiteral("No items found."));
        column->addStretch(1);
        break;
    case Body::noItemsInCategory: {
        column->setContentsMargins(12, 12, 12, 12);
        auto* box = new QWidget(bodyWidget);
        box->setMinimumHeight(260);
        auto* inner = new QVBoxLayout(box);
        inner->setSpacing(8);
        inner->addStretch(1);
        addStartupEmptyPlaceholder(inner, QStringLiteral("No items in this category."));
        inner->addStretch(1);
        column->addWidget(box);
        column->addStretch(1);
        break;
    }
    case Body::list:
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(14);
        if (selectedFilter_.isAll()) {
            for (StartupSection s : allStartupSections)
                if (!filtered.value(s).isEmpty())
                    column->addWidget(makeSectionBlock(s, filtered.value(s), true));
        } else {
            // The section is present here because the filter is not "All", and its list is not
            // empty because body() answered list. The header is left out, as the pane's own title
            // already names the section.
            column->addWidget(makeSectionBlock(*selectedFilter_.section, filtered.value(*selectedFilter_.section), false));
        }
        column->addStretch(1);
        break;
    }
    // The keyboard stays with the row it was at (a switch flipped by Space
    // is made again, busy and then done): it waits on the pane, so the old
    // rows going do not send it to the top of the page.
    QWidget* focus = QApplication::focusWidget();
    QWidget* old = paneScroll_->widget();
    if (old && focus && old->isAncestorOf(focus)) {
        focusRow_.clear();
        // Climbs from the focused widget towards the old body until it meets the row. With the
        // focus on a switch, the switch carries no such name but its parent "entryRow.Foo" does,
        // so that name is remembered.
        for (QWidget* at = focus; at && at != old; at = at->parentWidget())
            if (at->objectName().startsWith(QLatin1String("entryRow.")))
                focusRow_ = at->objectName();
        // Remembered so that the restored focus shows a ring just when the old one did: after
        // keyboard use, not after a mouse click.
        focusRowRing_ = ui::showsFocusRing(focus);
        if (!focusRow_.isEmpty())
            paneScroll_->setFocus(Qt::OtherFocusReason);
    } else if (focus && focus != paneScroll_ && isAncestorOf(focus)) {
        focusRow_.clear();  // the person has moved on
    }
    // The old rows go with their widget; a switch still running ends in the
    // view model, which keeps the state by entry id.
    if ((old = paneScroll_->takeWidget()))
        old->deleteLater();
    // The old body was taken out first because setWidget deletes the widget it replaces on the
    // spot. A rebuild can start from the click of a switch inside that body, which must live until
    // its signal has returned.
    paneScroll_->setWidget(bodyWidget);
    // For a switch flipped by Space this usually takes two rebuilds. In the busy one the new
    // switch is disabled, so focusRow_ is kept and the focus stays on the pane; in the one after
    // the work is done the switch is enabled and receives the focus.
    restoreRowFocus();
}

void StartupItemsView::restoreRowFocus() {
    // Acts just while the focus is parked on the pane, so it never pulls the keyboard away from
    // something the person has moved to in the meantime.
    if (focusRow_.isEmpty() || QApplication::focusWidget() != paneScroll_ || !paneScroll_->widget())
        return;
    QWidget* control = nullptr;
    // Looks by name among the new rows, since the old row's pointer is gone. The switch is
    // preferred, then the "Open App" button; a row with neither leaves control null.
    if (auto* row = paneScroll_->widget()->findChild<QWidget*>(focusRow_)) {
        if (auto* toggle = row->findChild<StartupSwitch*>())
            control = toggle;
        else
            control = row->findChild<ui::HoverButton*>();
    }
    if (!control || !control->isEnabled())
        return;  // still busy, or gone: the focus waits on the pane
    // The focus reason passes on whether the ring was visible: the shortcut reason counts as
    // keyboard use, the other one does not.
    control->setFocus(focusRowRing_ ? Qt::ShortcutFocusReason : Qt::OtherFocusReason);
    focusRow_.clear();
}

bool StartupItemsView::eventFilter(QObject* watched, QEvent* event) {
    // Back on the pane from a sheet (the consent to a system switch): on to
    // the row the keyboard was at, once the focus has settled.
    if (watched == paneScroll_ && event->type() == QEvent::FocusIn && !focusRow_.isEmpty())
        QMetaObject::invokeMethod(this, &StartupItemsView::restoreRowFocus, Qt::QueuedConnection);
    // The event is watched and not consumed, so the scroll area still handles it. The queued call
    // checks its conditions again when it runs, and does nothing if rebuildPane has already
    // restored the focus.
    return QWidget::eventFilter(watched, event);
}

// Makes one section: an optional header and a card for each group of entries. The block has no
// parent yet; adding it to the pane's column gives it one.
QWidget* StartupItemsView::makeSectionBlock(StartupSection section, const QList<StartupEntry>& list, bool showHeader) {
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("sectionBlock.") + rawValue(section));
    // The section's header is heard as the focus enters it: the block is a
    // group named by it, with its note.
    const FilterInfo sectionInfo = info(StartupFilter::of(section));
    block->setAccessibleName(sectionInfo.paneTitle);
    block->setAccessibleDescription(sectionInfo.description);
    ui::setAccessibleRole(block, QAccessible::Grouping);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    if (showHeader)
        column->addWidget(new SectionHeader(info(StartupFilter::of(section)), block));
    auto* groups = new QVBoxLayout;
    groups->setSpacing(8);
    for (const StartupGroup& group : groupEntries(list)) {
        auto* card = new QWidget(block);
        auto* rows = new QVBoxLayout(card);
        rows->setContentsMargins(6, 6, 6, 6);
        rows->setSpacing(6);
        // Rows in a card share the group's icon and not one of their own, so entries of one
        // application look alike.
        for (const StartupEntry& e : group.items)
            rows->addWidget(makeRow(section, e, group.iconPath));
        groups->addWidget(card);
    }
    column->addLayout(groups);
    return block;
}

// A row ends in one of three ways: an "Open App" button for openParentOnly, nothing when the state
// is unknown and cannot be changed, else a switch. The controls are entered under the entry's id
// for switchFor and openAppButtonFor.
QWidget* StartupItemsView::makeRow(StartupSection section, const StartupEntry& entry,
                                   const std::optional<QString>& groupIcon) {
    auto* row = new EntryRow(entry, nullptr);
    // The prefix must stay the same as the one rebuildPane searches for, or the keyboard loses its
    // place after a switch.
    row->setObjectName(QStringLiteral("entryRow.") + entry.name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(10);
    layout->addWidget(new StartupAppIconView(groupIcon, 32, row));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLabel(singleLine(entry.name), ui::scaledFont(this, 13), row));
    if (entry.details && !entry.details->isEmpty())
        texts->addWidget(new PathLine(*entry.details, ui::scaledFont(this, 10), row));
    if (entry.path)
        texts->addWidget(new PathLine(*entry.path, ui::scaledFont(this, 10), row));
    layout->addLayout(texts, 1);

    if (entry.control == ControlType::openParentOnly) {
        auto* open = new ui::HoverButton(HoverButtonVisualPreset::filledGray, QStringLiteral("Open App"), row);
        // Every row has one: a screen reader names the item it opens.
        open->setAccessibleName(tr("Open App of %1").arg(entry.name));
        open->setEnabled(entry.parentAppPath || entry.iconPath);
        connect(open, &QAbstractButton::clicked, this, [entry] { openParentApp(entry); });
        layout->addWidget(open);
        openButtons_.insert(entry.id, open);
        return row;
    }
    // An item whose state is not known (it starts on a condition, or its
    // starter is not known) shows no switch at all: a switch drawn on or
    // off would say what is not so. Its line says what is.
    if (entry.control == ControlType::none && !entry.isLoaded)
        return row;
    auto* toggle = new StartupSwitch(row);
    // A screen reader names the item it switches.
    toggle->setAccessibleName(entry.name);
    toggle->setAccessibleDescription(switchDescription(section));
    // setChecked does not emit clicked, so drawing a row can never start a switch. While an entry
    // is busy this shows the requested position, not the old state.
    toggle->setChecked(vm_->shownPosition(entry));
    // A known state without a control still gets a switch, greyed out, so that the state can be
    // read. A busy one is greyed out until its work ends.
    toggle->setEnabled(entry.control != ControlType::none && !vm_->isBusy(entry.id));
    const QUuid id = entry.id;
    // The control is a child of this page and is destroyed with it, while the view model may still
    // hold the callback below. The pointer then reads null and the callback answers with the
    // failure "Cancelled", so the request is not left without a reply.
    QPointer<SystemStartupControl> control(control_);
    // Captures the section and the id, which are what applySwitch looks the entry up by, so the
    // handler does not depend on a copy of the entry that may be out of date.
    connect(toggle, &QAbstractButton::clicked, this, [this, section, id, control](bool on) {
        if (!vm_)
            return;
        vm_->applySwitch(section, id, on, [control](StartupItemsVM::ResultHandler done) {
            if (control)
                control->ensureSystemControlReady(std::move(done));
            else
                done(StartupToggleResult::failure(QStringLiteral("Cancelled")));
        });
        // A switch that did not start (busy, no control) shows its state again.
        if (vm_ && !vm_->isBusy(id))
            rebuildPane();
    });
    layout->addWidget(toggle);
    switches_.insert(entry.id, toggle);
    return row;
}

// Null when the entry has no switch or is not among the rows on show, for example because the
// search or the filter hides it.
StartupSwitch* StartupItemsView::switchFor(const QUuid& id) const { return switches_.value(id); }

QAbstractButton* StartupItemsView::openAppButtonFor(const QUuid& id) const { return openButtons_.value(id); }

void StartupItemsView::showConsentSheet(bool shown) {
    if (!shown) {
        if (sheet_) {
            QDialog* dialog = sheet_;
            // Cleared before close(), so a call that comes back here while the dialog closes finds
            // no sheet and returns.
            sheet_ = nullptr;
            dialog->close();
        }
        return;
    }
    // One sheet serves all requests made while it is open; its single answer goes to each of them.
    if (sheet_)
        return;
    auto* sheet = new SystemControlInstallSheet([this] { finishConsent(true); }, [this] { finishConsent(false); });
    sheet_ = ui::presentSheet(this, sheet);
}

void StartupItemsView::finishConsent(bool proceed) {
    // Every switch that waits for the answer gets it, so none stays busy.
    control_->answerSystemControlSheet(proceed);
    // The answer may already have closed the sheet through showSystemControlSheetChanged; this
    // call then finds sheet_ null and does nothing.
    showConsentSheet(false);
}

// The owner becomes the QObject parent and so deletes the view model; the page merely uses it.
QObject* makeStartupItemsVM(QObject* owner) { return new StartupItemsVM(owner); }

// The cast gives null when the context carries no view model or one of another type. The page is
// still built then, and its scan and rebuild functions return early.
QWidget* buildStartupItemsPage(const ModulePageContext& context) {
    return new StartupItemsView(qobject_cast<StartupItemsVM*>(context.viewModel), context.onBack);
}
