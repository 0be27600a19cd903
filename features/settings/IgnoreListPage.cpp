/*
 * Builds a two-pane page where choosing a module in the sidebar puts a freshly made editor in the
 * right pane. Both kinds of editor read the stored lists into members, then discard their rows and
 * build them again from those members. A delete changes the list in memory, writes it to the
 * shared settings and rebuilds, and the change notice leads to a reload, the same path that
 * changes from elsewhere take. Rows start with a plain symbol; a worker gathers the facts for file
 * icons, and the labels are updated back on the main thread.
 */
#include "features/settings/IgnoreListPage.h"

#include "features/settings/SettingsLayoutKit.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/WorkPool.h"
#include "platform/Workspace.h"
#include "ui/FileIcons.h"
#include "ui/KitTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QThreadPool>
#include <QVBoxLayout>

namespace settings {

namespace {
QLabel* headline(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(ui::scaledFont(parent, 13, QFont::DemiBold));
    return l;
}

// Labels waiting for the icon of their file. Learning a file's kind may wait
// on a slow disk, so the facts are read on a worker and the icons set when
// they come back, on rows that still exist.
using PendingIcons = QList<QPair<QPointer<IconTextLabel>, QString>>;

void loadFileIcons(QObject* context, const PendingIcons& pending) {
    if (pending.isEmpty())
        return;
    // The paths are copied out beforehand so that the worker handles plain strings and leaves the
    // labels alone. Their order matches pending, which is what lets facts[i] be paired with
    // pending[i] later.
    QStringList paths;
    for (const auto& p : pending)
        paths << p.second;
    platform::workPool()->start([context = QPointer<QObject>(context), pending, paths] {
        QList<ui::WorkspaceIconFacts> facts;
        for (const QString& path : paths)
            facts << ui::workspaceIconFacts(path);
        platform::MainThread::post(context.data(), [pending, facts] {
            for (qsizetype i = 0; i < pending.size(); ++i)
                if (IconTextLabel* label = pending[i].first) {
                    // The icon itself is made here, on the main thread, from the facts the worker
                    // read. A null icon leaves the label with the symbol it already has.
                    const QIcon icon = ui::workspaceIcon(facts[i]);
                    if (!icon.isNull())
                        label->setIcon(icon);
                }
        });
    });
}

// Gives the label the document symbol at once and adds it to pending when a better icon may exist.
// The caller passes the collected list to loadFileIcons after its loop, so one rebuild starts at
// most one worker job.
IconTextLabel* entryLabel(const QString& entry, PendingIcons& pending) {
    auto* label = new IconTextLabel(entry);
    label->setSymbol(QStringLiteral("doc"));
    const EntryIconSource source = entryIconSource(entry);
    if (source.kind == EntryIconSource::Kind::file) {
        pending << qMakePair(QPointer<IconTextLabel>(label), source.value);
    } else if (source.kind == EntryIconSource::Kind::application) {
        // The bundle identifier is resolved to a path here, on the calling thread; only reading
        // the icon facts is left to the worker. An application that is not found keeps the
        // document symbol.
        const QString app = platform::Workspace::shared().applicationPath(source.value);
        if (!app.isEmpty())
            pending << qMakePair(QPointer<IconTextLabel>(label), app);
    }
    return label;
}

// "No ignored items" with the minus symbol, at the top-leading corner.
QWidget* emptyMessage(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* label = new IconTextLabel(QStringLiteral("No ignored items"), box);
    label->setSymbol(QStringLiteral("minus"));
    label->setSpacing(10);
    label->setForeground(ui::KitTheme::of(parent).secondary);
    label->setObjectName(QStringLiteral("emptyMessage"));
    row->addWidget(label);
    row->addStretch(1);
    return box;
}

QScrollArea* listArea(QWidget* body, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFixedHeight(460);
    area->setFocusPolicy(Qt::NoFocus);  // its rows are the stops
    area->setWidget(body);
    area->viewport()->setAutoFillBackground(false);
    // This has to follow setWidget, which turns the body's background filling on. Set earlier, it
    // would be undone and the body would paint over the card.
    body->setAutoFillBackground(false);
    return area;
}

// Deleting a layout item does not delete its widget, so both are handled. Widgets go through
// deleteLater because a rebuild can start from a signal of one of these rows. They live on until
// the event loop runs, so callers also empty rows_ right away. Stretches have no widget, and
// nested layouts are not descended into.
void clearLayout(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
}

// Reloads on every change of the shared settings, this page's own writes
// included. A change on another thread is handled on this one.
void followDefaults(QWidget* editor, std::function<void()> reload) {
    // The editor is the receiver, so the connection ends with it when another module's editor
    // takes its place.
    QObject::connect(&platform::Defaults::group(), &platform::Defaults::changed, editor, std::move(reload),
                     Qt::AutoConnection);
}
}  // namespace

// ---- IgnoreEditor

IgnoreEditor::IgnoreEditor(const IgnoreModule& module, QWidget* parent) : QWidget(parent), module_(module) {
    auto* card = new FormCard(this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(card);
    card->column()->addWidget(headline(module.title + QStringLiteral(" ignore list"), card));
    auto* body = new QWidget;
    list_ = new QVBoxLayout(body);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(2);
    card->column()->addWidget(listArea(body, card));

    auto* footer = new QWidget(card);
    footer->setFixedHeight(28);
    auto* f = new QHBoxLayout(footer);
    f->setContentsMargins(0, 0, 0, 0);
    f->setSpacing(10);
    if (module.hasSystemAppsSwitch) {
        auto* systemApps = new SettingsSwitch(QStringLiteral("Ignore system apps"), footer);
        systemApps->setFont(ui::scaledFont(footer, 11));
        systemApps->setChecked(ignoreSystemApps());
        // Listens to clicked rather than toggled, since setChecked does not emit clicked: showing
        // the stored value never writes it back.
        connect(systemApps, &QAbstractButton::clicked, this, [](bool on) { setIgnoreSystemApps(on); });
        f->addWidget(systemApps);
    }
    f->addStretch(1);
    card->column()->addWidget(footer);
    card->column()->addStretch(1);

    followDefaults(this, [this] { reload(); });
    reload();
}

void IgnoreEditor::reload() {
    items_ = readIgnoreEntries(module_.storeKey);
    // The selection outlives a reload as long as an equal entry is still in the list.
    if (selection_ && !items_.contains(*selection_))
        selection_.reset();
    rebuild();
}

void IgnoreEditor::select(const QString& entry) {
    selection_ = entry;
    // Rows are matched by their label's text, which entryLabel sets to the raw entry. Equal
    // duplicates are therefore highlighted together.
    for (DeletableSelectableRow* row : rows_)
        row->setSelected(row->label()->text() == entry);
}

void IgnoreEditor::remove(const QString& entry) {
    QStringList items = items_;
    // Works by value, not by row position, so with duplicates the first equal entry goes whichever
    // row was used. A queued request may arrive after the entry has already gone; then nothing is
    // written and the rows are just rebuilt.
    const bool removed = removeFirstEntry(items, entry);
    if (selection_ == entry)
        selection_.reset();
    if (removed) {
        items_ = items;
        writeIgnoreEntries(items_, module_.storeKey);  // the write's change notice reloads
    }
    rebuild();
}

void IgnoreEditor::rebuild() {
    // The focus must be noted before the old rows are dropped, because it is worked out from
    // rows_. It is given back once the new rows exist.
    const RowFocus focus = rowFocus(rows_);
    clearLayout(list_);
    rows_.clear();
    PendingIcons pending;
    if (items_.isEmpty()) {
        list_->addWidget(emptyMessage(this));
    } else {
        for (const QString& entry : items_) {
            auto* row = new DeletableSelectableRow(entryLabel(entry, pending));
            row->setSelected(selection_ == entry);
            connect(row, &QAbstractButton::clicked, this, [this, entry] { select(entry); });
            // Queued, so that the row has finished handling its own event before remove rebuilds
            // the list and discards it. The entry is captured by value because items_ is replaced
            // in the meantime.
            connect(row, &DeletableSelectableRow::deleteRequested, this, [this, entry] { remove(entry); },
                    Qt::QueuedConnection);
            list_->addWidget(row);
            rows_ << row;
        }
    }
    list_->addStretch(1);
    loadFileIcons(this, pending);
    restoreRowFocus(rows_, focus);
}

// ---- JunkFilesCombinedIgnoreEditor

JunkFilesCombinedIgnoreEditor::JunkFilesCombinedIgnoreEditor(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(headline(QStringLiteral("Junk Files ignore list"), this));
    auto* body = new QWidget;
    sections_ = new QVBoxLayout(body);
    sections_->setContentsMargins(2, 2, 2, 2);
    sections_->setSpacing(12);
    column->addWidget(listArea(body, this));
    auto* footer = new QWidget(this);
    footer->setFixedHeight(28);
    column->addWidget(footer);
    column->addStretch(1);

    followDefaults(this, [this] { reload(); });
    reload();
}

QStringList JunkFilesCombinedIgnoreEditor::visibleSubcategories() const {
    QStringList out;
    // A title missing from store_ yields an empty list, so sections without entries get no
    // heading. With entries only under User Logs and Languages, just those two appear, in table
    // order.
    for (const JunkSubcategory& s : junkSubcategories())
        if (!store_.value(s.title).isEmpty())
            out << s.title;
    return out;
}

void JunkFilesCombinedIgnoreEditor::reload() {
    QHash<QString, QStringList> store;
    for (const JunkSubcategory& s : junkSubcategories())
        store.insert(s.title, readIgnoreEntries(s.key));
    store_ = store;
    // Unlike IgnoreEditor, this one drops the selection on each reload, including one caused by
    // its own write.
    selection_.clear();
    rebuild();
}

void JunkFilesCombinedIgnoreEditor::select(const RowID& row) {
    // At most one row is selected, named by section and entry together, so the same path in two
    // sections stays distinct. The comparison uses the row's properties, not its text, because a
    // language row shows "French (fr)" for the entry "fr".
    selection_ = {row};
    for (DeletableSelectableRow* r : rows_)
        r->setSelected(r->property("subID").toString() == row.subID && r->property("entry").toString() == row.value);
}

void JunkFilesCombinedIgnoreEditor::remove(const RowID& row) {
    const std::optional<JunkSubcategory> sub = junkSubcategoryNamed(row.subID);
    if (!sub)
        return;
    QStringList list = store_.contains(sub->title) ? store_.value(sub->title) : readIgnoreEntries(sub->key);
    // Cleared before the write, since the change notice may rebuild the rows before the write
    // returns.
    selection_.removeAll(row);
    if (removeFirstEntry(list, row.value)) {
        store_.insert(sub->title, list);
        writeIgnoreEntries(list, sub->key);  // an emptied list stays as an empty array
    }
    rebuild();
}

void JunkFilesCombinedIgnoreEditor::rebuild() {
    const RowFocus focus = rowFocus(rows_);
    clearLayout(sections_);
    rows_.clear();
    const QStringList visible = visibleSubcategories();
    if (visible.isEmpty()) {
        sections_->addWidget(emptyMessage(this));
        sections_->addStretch(1);
        restoreRowFocus(rows_, focus);
        return;
    }
    const QColor secondary = ui::KitTheme::of(this).secondary;
    PendingIcons pending;
    for (const QString& title : visible) {
        auto* section = new QWidget;
        auto* s = new QVBoxLayout(section);
        s->setContentsMargins(0, 0, 0, 0);
        s->setSpacing(2);
        auto* heading = new QLabel(title, section);
        heading->setTextFormat(Qt::PlainText);
        heading->setFont(ui::systemFont(11, QFont::Medium));
        QPalette pal = heading->palette();
        pal.setColor(QPalette::WindowText, secondary);
        heading->setPalette(pal);
        s->addWidget(heading);
        s->addSpacing(6);
        // Recognized by its title, so this text must match the one in the junkSubcategories table.
        // Otherwise language codes would be shown raw, with file-style icons.
        const bool languages = title == QLatin1String("Languages");
        for (const QString& entry : store_.value(title)) {
            IconTextLabel* label;
            if (languages) {
                label = new IconTextLabel(ignoredLanguageLabel(entry));
                label->setSymbol(QStringLiteral("globe"), 0.9);
            } else {
                label = entryLabel(entry, pending);
            }
            auto* row = new DeletableSelectableRow(label);
            row->setProperty("subID", title);
            // Keeps the stored entry beside the displayed label, for select to compare against.
            row->setProperty("entry", entry);
            const RowID id{title, entry};
            row->setSelected(selection_.contains(id));
            connect(row, &QAbstractButton::clicked, this, [this, id] { select(id); });
            connect(row, &DeletableSelectableRow::deleteRequested, this, [this, id] { remove(id); },
                    Qt::QueuedConnection);
            s->addWidget(row);
            rows_ << row;
        }
        sections_->addWidget(section);
    }
    sections_->addStretch(1);
    loadFileIcons(this, pending);
    restoreRowFocus(rows_, focus);
}

// ---- the page

IgnoreListPage::IgnoreListPage(QWidget* parent) : QWidget(parent) {
    sidebar_ = new SidebarList(this);
    for (const IgnoreModule& m : ignoreModules()) {
        auto* label = new IconTextLabel(m.title);
        label->setSymbol(m.symbol);
        sidebar_->addRow(m.title, label);
    }
    const IgnoreModule& first = ignoreModules().front();
    // The first module is selected and its editor built before selectionChanged is connected, so
    // this setup cannot call selectModule and build the editor twice.
    sidebar_->setSelection(first.title);
    panes_ = new TwoPaneLayout(sidebar_, editorFor(first), this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(panes_);
    connect(sidebar_, &SidebarList::selectionChanged, this, &IgnoreListPage::selectModule);
}

// The editor is created without a parent; the callers hand it straight to the two-pane layout.
QWidget* IgnoreListPage::editorFor(const IgnoreModule& module) {
    if (module.isJunk)
        return new JunkFilesCombinedIgnoreEditor;
    return new IgnoreEditor(module);
}

// Builds a new editor even when the module is already showing, so the lists are read afresh and
// the old selection is not carried over. An unknown title leaves both panes as they are.
void IgnoreListPage::selectModule(const QString& title) {
    const std::optional<IgnoreModule> module = ignoreModuleNamed(title);
    if (!module)
        return;
    // Keeps the sidebar in step when the call did not come from it.
    sidebar_->setSelection(title);
    panes_->setRight(editorFor(*module));
}

// Selecting a module replaces this widget, so ask again afterwards instead of keeping the pointer.
QWidget* IgnoreListPage::editor() const { return panes_->right(); }

}  // namespace settings
