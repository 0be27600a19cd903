/*
 * Draws the shredder page and passes what the person does on to a view model that holds the queue
 * and runs it. Files come in by drop or by dialog as native byte paths, and the view model's
 * signals lead back to the rows and to refreshState(), which derives the whole page's state from
 * the view model. Rows keep an item's id, not the item, and look it up at every refresh. Shredding
 * starts from the confirmation sheet alone, and the view remembers whether a run was on so that it
 * can tell the moment one ends.
 */
#include "features/shredder/ShredderView.h"
#include "ui/Announce.h"
#include "ui/PlainText.h"
#include "ui/WindowSheets.h"

#include "pages/ModulePageContext.h"
#include "features/shredder/ShredderViewModel.h"
#include "platform/Workspace.h"
#include "ui/Cards.h"
#include "ui/Checkbox.h"
#include "ui/Helpers.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/PageScaffold.h"
#include "ui/SheetChrome.h"
#include "ui/StandardButtons.h"

#include <QComboBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// There is no default label, so a compiler can warn when a status is added without its text; the
// empty return after the switch serves values outside the enum.
QString statusText(ShredStatus status) {
    switch (status) {
    case ShredStatus::queued: return QStringLiteral("Queued");
    case ShredStatus::inProgress: return QStringLiteral("In Progress");
    case ShredStatus::done: return QStringLiteral("Done");
    case ShredStatus::failed: return QStringLiteral("Failed");
    }
    return {};
}

// Follows the same four cases as statusText(), so a new status has to be added to both.
QColor statusColour(ShredStatus status) {
    switch (status) {
    case ShredStatus::queued: return QColor(0x8e, 0x8e, 0x93);
    case ShredStatus::inProgress: return QColor(0x0a, 0x84, 0xff);
    case ShredStatus::done: return QColor(0x30, 0xd1, 0x58);
    case ShredStatus::failed: return QColor(0xff, 0x45, 0x3a);
    }
    return {};
}

// A six-pixel disc in the colour of the item's status. The row sets the colour in its first
// refresh(), before the dot is painted.
class Dot final : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }
    void setColour(const QColor& c) {
        colour_ = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        p.drawEllipse(rect());
    }

private:
    QColor colour_;
};

// One queued item: name (with a reveal button while hovered) and folder,
// size, status with its progress, and the remove button.
class ShredRow final : public QWidget {
public:
    // Builds the widgets once and ends with refresh(), which fills in everything that depends on
    // the item. The fixed widths of the size, status and remove columns keep them lined up from
    // row to row, while the name column takes the rest.
    ShredRow(ShredderViewModel* vm, const QUuid& id, QWidget* parent) : QWidget(parent), vm_(vm), id_(id) {
        setObjectName(QStringLiteral("shredRow"));
        setFixedHeight(48);
        // Without this attribute Qt sends no HoverEnter or HoverLeave, and event() would never
        // show the reveal button.
        setAttribute(Qt::WA_Hover);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 0, 8, 0);
        row->setSpacing(12);
        row->addWidget(new ui::SymbolView(QStringLiteral("doc"), 32, this));
        auto* file = new QVBoxLayout;
        file->setSpacing(4);
        auto* nameLine = new QHBoxLayout;
        name_ = new QLabel(this);
        // A file name may contain markup such as <b>; plain text shows it literally instead of
        // letting the label interpret it.
        name_->setTextFormat(Qt::PlainText);
        nameLine->addWidget(name_, 1);
        // The item is looked up when the button is clicked, so a row whose item has left the queue
        // does nothing.
        reveal_ = new RevealButton([this] {
            if (const ShredItem* item = current())
                platform::Workspace::shared().revealInFileManager(QFile::decodeName(item->path));
        }, this);
        reveal_->hide();
        nameLine->addWidget(reveal_);
        file->addLayout(nameLine);
        folder_ = new QLabel(this);
        folder_->setTextFormat(Qt::PlainText);
        folder_->setFont(ui::scaledFont(this, 11));
        ui::setSecondaryText(folder_);
        file->addWidget(folder_);
        row->addLayout(file, 1);
        size_ = new QLabel(this);
        size_->setFixedWidth(140);
        size_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ui::setSecondaryText(size_);
        row->addWidget(size_);
        auto* statusBox = new QWidget(this);
        statusBox->setFixedWidth(220);
        auto* status = new QVBoxLayout(statusBox);
        status->setContentsMargins(0, 0, 0, 0);
        status->setSpacing(4);
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        dot_ = new Dot(statusBox);
        line->addWidget(dot_);
        status_ = new QLabel(statusBox);
        status_->setObjectName(QStringLiteral("statusText"));
        status_->setFont(ui::scaledFont(this, 12));
        ui::setSecondaryText(status_);
        line->addWidget(status_);
        error_ = new QLabel(statusBox);
        error_->setTextFormat(Qt::PlainText);
        error_->setObjectName(QStringLiteral("errorText"));
        error_->setFont(ui::scaledFont(this, 12));
        error_->setStyleSheet(QStringLiteral("color: #ff453a"));
        line->addWidget(error_);
        line->addStretch(1);
        status->addLayout(line);
        bar_ = new QProgressBar(statusBox);
        bar_->setFixedSize(180, 6);
        bar_->setTextVisible(false);
        // A progress bar counts in whole numbers, so the fraction from 0 to 1 is scaled to
        // thousandths.
        bar_->setRange(0, 1000);
        status->addWidget(bar_);
        row->addWidget(statusBox);
        remove_ = new ui::HoverButton(HoverButtonVisualPreset::compact, QString(), this);
        remove_->setObjectName(QStringLiteral("removeButton"));
        remove_->setSymbol(QStringLiteral("minus.circle.fill"), ui::HoverButton::SymbolTint::secondary);
        remove_->setTitleShown(false);
        remove_->setFixedWidth(60);
        connect(remove_, &QAbstractButton::clicked, this, [vm, id] { vm->remove(id); });
        row->addWidget(remove_);
        refresh();
    }

    // Copies the item's present state into the widgets. It may be called at any time: when the
    // item is no longer in the queue, the row keeps what it last showed.
    void refresh() {
        const ShredItem* item = current();
        if (!item)
            return;
        const QString path = QFile::decodeName(item->path);
        // Section -1 is what follows the last slash and sections 0 to -2 are what comes before it:
        // "/home/a/b.txt" gives the name "b.txt" here and the folder "/home/a" below.
        name_->setText(singleLine(path.section(QLatin1Char('/'), -1)));
        name_->setToolTip(ui::plainToolTip(path));
        folder_->setText(singleLine(path.section(QLatin1Char('/'), 0, -2)));
        size_->setText(formatByteCount(item->size));
        dot_->setColour(statusColour(item->status));
        status_->setText(statusText(item->status));
        // The error has a value only when there is something to tell; the label is hidden
        // otherwise, so it takes no room beside the status.
        error_->setText(item->errorMessage.value_or(QString()));
        error_->setVisible(item->errorMessage.has_value());
        bar_->setVisible(item->status == ShredStatus::inProgress);
        // The cast cuts off the remainder: a progress of 0.4256 becomes 425 of 1000.
        bar_->setValue(int(item->progress * 1000));
        // This depends on the run and not on the item, which is why the view refreshes all rows
        // when the run state changes.
        remove_->setEnabled(!vm_->isShredding());
    }

protected:
    // Keeps hover_, the reveal button and the background in step. The event still goes on to
    // QWidget, which needs it for its own handling.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) {
            hover_ = e->type() == QEvent::HoverEnter;
            reveal_->setVisible(hover_);
            update();
        }
        return QWidget::event(e);
    }
    void paintEvent(QPaintEvent*) override {
        if (!hover_)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor c = palette().color(QPalette::Highlight);
        c.setAlphaF(0.08);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    // Finds the item by id in a linear search, or returns null once it is gone. The pointer leads
    // into the view model's list, so use it at once and do not store it across a change to the
    // queue.
    const ShredItem* current() const {
        for (const ShredItem& item : vm_->items())
            if (item.id == id_)
                return &item;
        return nullptr;
    }

    ShredderViewModel* vm_;
    QUuid id_;
    bool hover_ = false;
    QLabel* name_;
    QLabel* folder_;
    QLabel* size_;
    Dot* dot_;
    QLabel* status_;
    QLabel* error_;
    QProgressBar* bar_;
    RevealButton* reveal_;
    ui::HoverButton* remove_;
};

// The accent wash and outline shown while files are dragged over the page.
class DropHighlight final : public QWidget {
public:
    explicit DropHighlight(QWidget* parent) : QWidget(parent) {
        // The highlight covers the page's content, so mouse events have to pass through it to what
        // lies beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor accent = palette().color(QPalette::Highlight);
        QColor fill = accent;
        fill.setAlphaF(0.08);
        accent.setAlphaF(0.35);
        p.setPen(QPen(accent, 1));
        p.setBrush(fill);
        // A pen one pixel wide is centred on the path. Drawn in by half a pixel, the outline of a
        // widget 100 wide runs from 0.5 to 99.5 and its stroke fills 0 to 100, so no edge is
        // clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

ui::HoverButton* symbolButton(const QString& symbol, const QString& title, HoverButtonVisualPreset preset,
                              QWidget* parent) {
    auto* b = new ui::HoverButton(preset, title, parent);
    b->setSymbol(symbol);
    return b;
}

// Asks the same function that later extracts the paths, so a drag is accepted only if at least one
// path would be queued from it. The null test comes first because an event may carry no data.
bool hasLocalFiles(const QMimeData* data) {
    return data && data->hasUrls() && !droppedPaths(data->urls()).isEmpty();
}

}  // namespace

// Turns dropped URLs into absolute native paths, in their order and with duplicates kept. URLs
// that are not local files are passed over, so a mixed drop still yields its files.
QList<QByteArray> droppedPaths(const QList<QUrl>& urls) {
    QList<QByteArray> paths;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        // The encoded path keeps names that are not UTF-8 as their bytes.
        const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        // An encoded %00 decodes to a zero byte, at which C calls end a path: "/tmp/a%00b" would
        // then name "/tmp/a", another file. Such a path is dropped, as is one that is not
        // absolute.
        if (path.startsWith('/') && !path.contains('\0'))
            paths << path;
    }
    return paths;
}

// Builds the bars and the stacked content, then connects the view model, and calls refreshState()
// last because that touches widgets from all parts of the page.
ShredderView::ShredderView(std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), vm_(new ShredderViewModel(this)), onBack_(std::move(onBack)) {
    setObjectName(QStringLiteral("modulePage.fileShredder"));
    setAcceptDrops(true);
    setMinimumSize(800, 600);

    auto* top = new QWidget;
    // The title sits over the centre of the whole bar, whatever the buttons' widths.
    auto* topGrid = new QGridLayout(top);
    topGrid->setContentsMargins(0, 0, 0, 0);
    auto* topRow = new QHBoxLayout;
    topRow->setSpacing(8);
    topGrid->addLayout(topRow, 0, 0);
    // goBack is read at the click, not captured here, since showEvent() sets it after this
    // constructor has run.
    topRow->addWidget(new BackButton(QStringLiteral("Back"), [this] {
        if (vm_->goBack)
            vm_->goBack();
    }, top));
    topRow->addStretch(1);
    auto* title = new QLabel(QStringLiteral("File Shredder"), top);
    title->setFont(ui::scaledFont(this, 13, QFont::DemiBold));
    // The title shares its grid cell with the button row, so clicks on it must fall through.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    topGrid->addWidget(title, 0, 0, Qt::AlignCenter);
    topRow->addWidget(new AddFileButton(QStringLiteral("Add Files"), [this] { openPanel(false); }, top));
    auto* addFolder = symbolButton(QStringLiteral("folder.badge.plus"), QStringLiteral("Add Folder"),
                                   HoverButtonVisualPreset::standard, top);
    connect(addFolder, &QAbstractButton::clicked, this, [this] { openPanel(true); });
    topRow->addWidget(addFolder);
    clear_ = symbolButton(QStringLiteral("trash"), QStringLiteral("Clear"), HoverButtonVisualPreset::standard, top);
    connect(clear_, &QAbstractButton::clicked, this, [this] { vm_->clearAll(); });
    topRow->addWidget(clear_);

    content_ = new QStackedWidget;
    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("emptyState"));
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(10);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(new ui::SymbolView(QStringLiteral("trash.slash"), 42, empty), 0, Qt::AlignHCenter);
    auto* hint = new QLabel(QStringLiteral("Drag files or folders here, or use the buttons above."), empty);
    ui::setSecondaryText(hint);
    hint->setAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(hint);
    emptyColumn->addStretch(1);
    // Page 0 of the stack. The list is added after it as page 1, and refreshState() and
    // showsEmptyState() rely on these two indexes.
    content_->addWidget(empty);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget;
    rows_ = new QVBoxLayout(list);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    // This stretch stays the last entry of the layout and pushes the rows to the top;
    // rebuildRows() inserts in front of it.
    rows_->addStretch(1);
    scroll->setWidget(list);
    content_->addWidget(scroll);
    // A child of the stack but not one of its pages, so it can lie over either page without
    // shifting their indexes.
    dropHighlight_ = new DropHighlight(content_);

    auto* bottom = new QWidget;
    auto* bottomColumn = new QVBoxLayout(bottom);
    bottomColumn->setContentsMargins(0, 0, 0, 0);
    bottomColumn->setSpacing(8);
    // What the last run came to, shown until the next starts: a line of its
    // own, reached by Tab and read, where the rows above show each file.
    outcome_ = new QLabel(bottom);
    outcome_->setObjectName(QStringLiteral("shredOutcome"));
    outcome_->setWordWrap(true);
    outcome_->setFont(ui::scaledFont(this, 12));
    outcome_->hide();
    bottomColumn->addWidget(outcome_);
    auto* bottomRow = new QHBoxLayout;
    bottomColumn->addLayout(bottomRow);
    bottomRow->setContentsMargins(0, 0, 0, 0);
    bottomRow->setSpacing(12);
    bottomRow->addWidget(new FavoriteButton(BarModule::fileShredder, bottom));
    bottomRow->addStretch(1);
    options_ = new QWidget(bottom);
    auto* opts = new QHBoxLayout(options_);
    opts->setContentsMargins(0, 0, 0, 0);
    auto* passLabel = new QLabel(QStringLiteral("Overwrite passes:"), options_);
    ui::setSecondaryText(passLabel);
    opts->addWidget(passLabel);
    passes_ = new QComboBox(options_);
    // The data beside each text is the raw pass count, which shredPassesFromRaw() turns back into
    // the enum.
    passes_->addItem(QStringLiteral("1 Pass"), 1);
    passes_->addItem(QStringLiteral("3 Passes"), 3);
    passes_->addItem(QStringLiteral("7 Passes"), 7);
    // Chosen before the signal is connected, so the view model is not told of it: its own starting
    // value has to be three passes as well. The same holds for the rename box, which starts
    // ticked.
    passes_->setCurrentIndex(1);
    connect(passes_, &QComboBox::currentIndexChanged, this, [this] {
        if (auto p = shredPassesFromRaw(passes_->currentData().toInt()))
            vm_->setPasses(*p);
    });
    opts->addWidget(passes_);
    opts->addSpacing(12);
    rename_ = new CustomCheckbox(true, false, 18, 4, false, options_);
    rename_->setAccessibleName(QStringLiteral("Rename before delete"));
    connect(rename_, &QAbstractButton::clicked, this, [this] { vm_->setRenameBeforeDelete(rename_->isOn()); });
    opts->addWidget(rename_);
    opts->addWidget(new QLabel(QStringLiteral("Rename before delete"), options_));
    opts->addSpacing(82);
    shred_ = symbolButton(QStringLiteral("trash.slash"), QStringLiteral("Shred"), HoverButtonVisualPreset::danger,
                          options_);
    QFont bold = shred_->font();
    bold.setBold(true);
    shred_->setFont(bold);
    connect(shred_, &QAbstractButton::clicked, this, [this] { showShredConfirm(); });
    opts->addWidget(shred_);
    // The widget takes ownership of the effect. refreshState() casts it back to this type without
    // a check, so it must not be replaced by another kind.
    options_->setGraphicsEffect(new QGraphicsOpacityEffect(options_));
    bottomRow->addWidget(options_);
    running_ = new QWidget(bottom);
    auto* run = new QHBoxLayout(running_);
    run->setContentsMargins(0, 0, 0, 0);
    total_ = new QProgressBar(running_);
    total_->setFixedWidth(240);
    total_->setTextVisible(false);
    total_->setRange(0, 1000);
    run->addWidget(total_);
    totalText_ = new QLabel(running_);
    totalText_->setFont(ui::scaledFont(this, 12, QFont::Medium));
    ui::setSecondaryText(totalText_);
    run->addWidget(totalText_);
    auto* cancel = new ui::HoverButton(HoverButtonVisualPreset::none, QStringLiteral("Cancel"), running_);
    cancel->setObjectName(QStringLiteral("cancelRun"));
    connect(cancel, &QAbstractButton::clicked, this, [this] { vm_->cancel(); });
    run->addWidget(cancel);
    bottomRow->addWidget(running_);

    PageScaffold::fill(this, top, content_, bottom);

    // The queue itself changed, so the rows are built anew; a change within one item, handled
    // below, refreshes its row alone.
    connect(vm_, &ShredderViewModel::itemsChanged, this, [this] {
        rebuildRows();
        refreshState();
    });
    connect(vm_, &ShredderViewModel::itemChanged, this, [this](int row) {
        refreshRow(row);
        refreshState();
    });
    // The remove buttons of all rows depend on whether a run is on.
    connect(vm_, &ShredderViewModel::runStateChanged, this, [this] {
        for (int i = 0; i < rowWidgets_.size(); ++i)
            refreshRow(i);
        refreshState();
    });
    refreshState();
}

// Hands the page's callback to the view model each time the page is shown. An empty callback
// leaves what is already set there.
void ShredderView::showEvent(QShowEvent* event) {
    if (onBack_)
        vm_->goBack = onBack_;
    QWidget::showEvent(event);
}

bool ShredderView::showsEmptyState() const { return content_->currentIndex() == 0; }

// Gives null for an index out of range, so callers can pass a row number from a signal unchecked.
QWidget* ShredderView::rowWidget(int row) const { return row >= 0 && row < rowWidgets_.size() ? rowWidgets_[row] : nullptr; }

// Deletes all row widgets and makes new ones in the queue's order. That order lets the row number
// of itemChanged serve as an index into rowWidgets_.
void ShredderView::rebuildRows() {
    qDeleteAll(rowWidgets_);
    rowWidgets_.clear();
    for (const ShredItem& item : vm_->items()) {
        auto* row = new ShredRow(vm_, item.id, rows_->parentWidget());
        // The layout's last entry is the stretch. With two rows in place the count is 3, so the
        // third row goes in at index 2, ahead of it.
        rows_->insertWidget(rows_->count() - 1, row);
        rowWidgets_ << row;
    }
}

void ShredderView::refreshRow(int row) {
    // The cast holds because rebuildRows() puts nothing but ShredRow widgets in the list.
    if (auto* w = static_cast<ShredRow*>(rowWidget(row)))
        w->refresh();
}

// Derives the page's state from the view model and may be called as often as needed. Only the
// outcome line depends on the call before, through wasShredding_.
void ShredderView::refreshState() {
    const bool empty = vm_->items().isEmpty();
    const bool running = vm_->isShredding();
    content_->setCurrentIndex(empty ? 0 : 1);
    clear_->setEnabled(!running && !empty);
    // No test for a run is needed here: the button sits in options_, which is hidden while one is
    // on.
    shred_->setEnabled(!empty);
    // Opacity keeps the options' place in the bar when the queue is empty, whereas hiding them
    // during a run gives that place to the progress widgets.
    static_cast<QGraphicsOpacityEffect*>(options_->graphicsEffect())->setOpacity(empty ? 0 : 1);
    // Faded out, the options are no stops for the keyboard either.
    options_->setEnabled(!empty);
    options_->setVisible(!running);
    running_->setVisible(running);
    total_->setValue(int(vm_->totalProgress() * 1000));
    totalText_->setText(vm_->totalProgressText());
    // A run that ends says what it came to, once: how many went and why
    // the others did not.
    if (wasShredding_ && !running) {
        int done = 0;
        QStringList failed;
        for (const ShredItem& item : vm_->items()) {
            if (item.status == ShredStatus::done)
                ++done;
            else if (item.status == ShredStatus::failed)
                failed << QFile::decodeName(item.path).section(QLatin1Char('/'), -1) + QStringLiteral(", ") +
                              item.errorMessage.value_or(QStringLiteral("failed"));
        }
        QString line;
        // The count of files not shredded takes in failed ones as well as those never reached:
        // with 10 items and 4 done it says 6.
        if (vm_->cancelFlag().value()) {
            // A cancelled run says so, and how many files are still there.
            line = QStringLiteral("Shredding cancelled: %1 shredded, %2 not shredded.")
                       .arg(done)
                       .arg(vm_->items().size() - done);
        } else {
            line = QStringLiteral("Shredding finished: %1 shredded.").arg(done);
            // At most three failures are named, though the count covers all: five failures read "5
            // failed:" and three names with their reasons. The names are filled in by the last
            // arg(), so a "%1" within a file name is not taken for a placeholder.
            if (!failed.isEmpty())
                line += QStringLiteral(" %1 failed: %2.")
                            .arg(failed.size())
                            .arg(failed.mid(0, 3).join(QStringLiteral("; ")));
        }
        outcome_->show();
        ui::setStatusText(outcome_, line);
    } else if (running || empty) {
        // A new run, or a cleared list, leaves the last outcome behind.
        outcome_->hide();
        ui::setStatusText(outcome_, QString());
    }
    // Must come after the test above, which compares the state of the previous call with this one;
    // set earlier, the end of a run would never be seen.
    wasShredding_ = running;
}

// Opens a dialog for one folder or for several files, since one file mode does not offer both. The
// dialog deletes itself on closing, and nothing is queued when it is cancelled.
void ShredderView::openPanel(bool folders) {
    auto* dialog = new QFileDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(folders ? QFileDialog::Directory : QFileDialog::ExistingFiles);
    // Read-only keeps the person from renaming, deleting or creating entries within the dialog.
    dialog->setOption(QFileDialog::ReadOnly, true);
    // Drawn by Qt so it can open inside the window as a sheet.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // A guarded pointer turns null if the view model is destroyed while the dialog is open.
    QPointer<ShredderViewModel> vm = vm_;
    connect(dialog, &QFileDialog::filesSelected, this, [vm](const QStringList& files) {
        if (!vm)
            return;
        QList<QByteArray> paths;
        for (const QString& f : files)
            paths << QFile::encodeName(f);
        vm->addURLs(paths);
    });
    ui::presentInWindow(this, dialog);
}

// Builds the sheet anew each time, and does nothing while one is open or when the queue is empty.
// Shredding starts from its confirm button, never from here.
void ShredderView::showShredConfirm() {
    if (sheet_ || vm_->items().isEmpty())
        return;
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("shredConfirmSheet"));
    body->setFixedWidth(420);
    auto* column = new QVBoxLayout(body);
    column->setSpacing(16);
    auto* heading = new QLabel(QStringLiteral("Permanently Shred Files?"), body);
    heading->setFont(ui::scaledFont(body, 13, QFont::DemiBold));
    heading->setAlignment(Qt::AlignHCenter);
    column->addWidget(heading);
    auto* text = new ui::WrappingLabel(QStringLiteral("Shredded files cannot be recovered. Make sure you have backed up "
                                                      "anything important before continuing."),
                                       body);
    text->setAlignment(Qt::AlignHCenter);
    ui::setSecondaryText(text);
    column->addWidget(text);
    auto* warning = new ui::WrappingLabel(ShredderViewModel::storageWarningText(), body);
    warning->setObjectName(QStringLiteral("storageWarning"));
    warning->setAlignment(Qt::AlignHCenter);
    ui::setSecondaryText(warning);
    // Hidden until the storage check reports a risk, so the sheet can open without waiting for the
    // answer.
    warning->hide();
    column->addWidget(warning);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    // The button callbacks hold the view through a guarded pointer and test it first, as they may
    // outlive it.
    QPointer<ShredderView> self = this;
    auto* cancel = new CancelButton(QStringLiteral("Cancel"), [self] {
        if (self && self->sheet_)
            self->sheet_->close();
    }, body);
    auto* confirm = new ConfirmButton(QStringLiteral("Shred Now"), [self] {
        if (!self)
            return;
        // The sheet is closed before the run starts, so it no longer covers the progress and the
        // Cancel button of the run.
        if (self->sheet_)
            self->sheet_->close();
        self->vm_->startShredding();
    }, body);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    buttons->addStretch(1);
    column->addLayout(buttons);
    // The sheet opens on Cancel, Return's too: only a move to Shred Now shreds.
    ui::markDestructive(confirm);
    ui::clickOnReturn(body, cancel, true);
    // With the label as context, the connection ends when the label is destroyed, so a late answer
    // cannot reach a sheet that is gone.
    connect(vm_, &ShredderViewModel::storageChecked, warning, [warning](bool risky) {
        warning->setVisible(risky);
        warning->adjustSize();
    });
    sheet_ = ui::presentSheet(this, body);
    // Asked for only after the signal is connected; an answer sent before that would be lost and
    // the warning would stay hidden.
    vm_->checkStorage();
}

void ShredderView::dragEnterEvent(QDragEnterEvent* event) {
    if (!hasLocalFiles(event->mimeData()))
        return;  // text and other kinds are refused
    // Without this acceptance Qt sends the widget neither the moves nor the drop.
    event->acceptProposedAction();
    // The highlight is in no layout, so it takes the content's present size at the start of each
    // drag.
    dropHighlight_->setGeometry(content_->rect());
    dropHighlight_->show();
    dropHighlight_->raise();
}

void ShredderView::dragLeaveEvent(QDragLeaveEvent*) { dropHighlight_->hide(); }

// A drop is not followed by a leave event, so the highlight has to be hidden here too, before the
// data is tested.
void ShredderView::dropEvent(QDropEvent* event) {
    dropHighlight_->hide();
    if (!hasLocalFiles(event->mimeData()))
        return;
    event->acceptProposedAction();
    // The same filter as in the test above, so foreign URLs in a mixed drop do not reach the
    // queue.
    vm_->addURLs(droppedPaths(event->mimeData()->urls()));
}

// The page is returned without a parent; whoever calls this has to place it in a window or delete
// it.
QWidget* buildShredderPage(const ModulePageContext& context) { return new ShredderView(context.onBack); }
