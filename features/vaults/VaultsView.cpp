/*
 * Draws the vaults page and keeps it in step with its view model. Clicks on cards, in sheets and
 * in the header go to the model as calls; the model answers with change signals, and each signal
 * runs a sync method that compares the model's present state with the widgets and mends the
 * difference. The card map and the order list change together, and the grid is laid out by hand
 * from both. Focus is noted before a card is greyed or a sheet opened, and handed back in a queued
 * step once the vault's work and its sheets are over.
 */
#include "features/vaults/VaultsView.h"
#include "ui/Announce.h"

#include "features/vaults/VaultCard.h"
#include "features/vaults/VaultSheets.h"
#include "platform/EarlierLayout.h"
#include "ui/Cards.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/PageScaffold.h"
#include "ui/SheetChrome.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"
#include "ui/WindowSheets.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vaults {

namespace {
constexpr qreal cardWidth = VaultCard::width;
constexpr qreal spacing = 16;
constexpr qreal outerPadding = 18;
// Both side paddings together, 2 * 18, so a grid that fits, with sidePadding on its left and
// right, fills the offered width exactly.
constexpr qreal reserved = 36;
constexpr int mostColumns = 3;
}  // namespace

// Works out the columns first and derives the rest from them. Were cards 240 wide, an offered 800
// would leave 764 available and (764 + 16) / 256 = 3.04, so 3 columns; the grid is then 752 wide,
// the margin 6 and the side padding 24, and 24 + 752 + 24 is 800 again.
VaultGridMetrics vaultGridMetrics(qreal offeredWidth) {
    VaultGridMetrics m;
    m.available = std::max<qreal>(0, offeredWidth - reserved);
    // n cards need n widths but only n - 1 gaps. One gap added to the available width pays for the
    // missing one, so a plain division gives n.
    int c = static_cast<int>(std::floor((m.available + spacing) / (cardWidth + spacing)));
    // At least one column even when no card fits, as layoutGrid divides by this number.
    m.columns = std::clamp(c, 1, mostColumns);
    m.gridWidth = m.columns * cardWidth + (m.columns - 1) * spacing;
    // When a single card is wider than the space, min() makes the difference 0 and the grid keeps
    // just its outer padding.
    m.margin = std::max<qreal>(0, (m.available - std::min(m.gridWidth, m.available)) / 2);
    m.sidePadding = m.margin + outerPadding;
    return m;
}

QList<QList<VaultRecord>> chunkVaults(const QList<VaultRecord>& vaults, int count) {
    QList<QList<VaultRecord>> rows;
    // A step of 0 would never end the loop below, and a negative one would walk to indexes before
    // the list.
    if (count < 1)
        return rows;
    // mid() stops at the end of the list, so the last row may be short: 5 vaults by 2 give rows of
    // 2, 2 and 1.
    for (qsizetype i = 0; i < vaults.size(); i += count)
        rows.append(vaults.mid(i, count));
    return rows;
}

// Builds the widgets, then connects the model, then syncs once by hand. The model is a child of
// the page and goes with it.
VaultsView::VaultsView(std::function<void()> onBack, VaultsVM::Options options, QWidget* parent)
    : QWidget(parent), vm_(new VaultsVM(std::move(options), this)), onBack_(std::move(onBack)) {
    // Header.
    auto* top = new QWidget;
    auto* header = new QHBoxLayout(top);
    header->setContentsMargins(0, 0, 0, 0);
    // onBack_ may be empty, as it is by default; the button then does nothing.
    header->addWidget(new BackButton(QStringLiteral("Back"), [this] {
        if (onBack_)
            onBack_();
    }));
    header->addStretch();
    auto* title = new QLabel(QStringLiteral("Secure Vaults"));
    title->setFont(ui::kitFont(this, 0, QFont::DemiBold));
    header->addWidget(title);
    header->addSpacing(8);
    refresh_ = new ui::HoverButton(HoverButtonVisualPreset::standard);
    refresh_->setSymbol(QStringLiteral("arrow.clockwise"));
    refresh_->setTitleShown(false);
    refresh_->setToolTip(QStringLiteral("Refresh"));
    connect(refresh_, &QAbstractButton::clicked, vm_, &VaultsVM::reloadAll);
    header->addWidget(refresh_);
    header->addStretch();
    auto* create = new ui::HoverButton(HoverButtonVisualPreset::standard, QStringLiteral("Create Vault"));
    create->setSymbol(QStringLiteral("plus"));
    connect(create, &QAbstractButton::clicked, this, &VaultsView::showCreateSheet);
    header->addWidget(create);

    // Content: the empty state or the grid.
    stack_ = new QStackedWidget;
    empty_ = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(14);
    emptyColumn->addStretch();
    auto* lock = new QLabel;
    lock->setAlignment(Qt::AlignCenter);
    lock->setPixmap(ui::Symbols::icon(QStringLiteral("lock"), ui::KitTheme::of(this).secondary, 44).pixmap(44, 44));
    emptyColumn->addWidget(lock);
    // Someone who has never made a vault learns what one is before making it.
    emptyExplanation_ = ui::centredWrappedText(
        QStringLiteral("A vault is an encrypted disk image that keeps private files behind a password. "
                       "Unlocked, it opens like a folder; locked, nothing inside can be read."),
        ui::scaledFont(this, 12), empty_, true, 420);
    emptyColumn->addWidget(emptyExplanation_, 0, Qt::AlignHCenter);
    auto* emptyCreate = new ui::HoverButton(HoverButtonVisualPreset::accent, QStringLiteral("Create Vault"));
    emptyCreate->setSymbol(QStringLiteral("plus"));
    connect(emptyCreate, &QAbstractButton::clicked, this, &VaultsView::showCreateSheet);
    auto* emptyRow = new QHBoxLayout;
    emptyRow->addStretch();
    emptyRow->addWidget(emptyCreate);
    emptyRow->addStretch();
    emptyColumn->addLayout(emptyRow);
    emptyColumn->addStretch();
    scroll_ = new QScrollArea;
    // The cards' own buttons are the stops; a stop on the grid itself would
    // show nothing (a stop scrolled to comes into view by itself).
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    // layoutGrid makes the grid host exactly as wide as the viewport, so there is nothing to
    // scroll to sideways.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The host's size is set by layoutGrid; a resizable widget would be resized by the scroll area
    // as well.
    scroll_->setWidgetResizable(false);
    gridHost_ = new QWidget;
    gridHost_->setAutoFillBackground(false);
    scroll_->setWidget(gridHost_);
    scroll_->viewport()->setAutoFillBackground(false);
    // The viewport's width, not the page's, decides the columns: it also changes when the vertical
    // scroll bar comes or goes.
    scroll_->viewport()->installEventFilter(this);
    stack_->addWidget(empty_);
    stack_->addWidget(scroll_);

    // Bottom bar.
    auto* bottom = new QWidget;
    auto* bar = new QHBoxLayout(bottom);
    bar->setContentsMargins(8, 0, 8, 0);
    bar->addWidget(new FavoriteButton(BarModule::vaults));
    bar->addStretch();
    error_ = new QLabel;
    // Markup characters in a message are shown as they are instead of being read as rich text.
    error_->setTextFormat(Qt::PlainText);
    error_->setFont(ui::scaledFont(this, 10));
    error_->setContentsMargins(12, 8, 12, 8);
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignCenter);
    QPalette ep = error_->palette();
    ep.setColor(QPalette::WindowText, ui::KitTheme::of(this).dangerRed());
    error_->setPalette(ep);
    bar->addWidget(error_, 1);
    // Said while the earlier vaults sit aside, so they are not taken for lost.
    keptAside_ = new QLabel(platform::EarlierLayout::keptAsideNote(QStringLiteral("The vaults folder"),
                                                                   platform::EarlierLayout::keptAsideVaults()));
    keptAside_->setTextFormat(Qt::PlainText);
    keptAside_->setFont(ui::scaledFont(this, 10));
    keptAside_->setWordWrap(true);
    keptAside_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    keptAside_->setVisible(!keptAside_->text().isEmpty());
    bar->addWidget(keptAside_, 1);
    bar->addStretch();

    PageScaffold::Options o;
    o.minWidth = 800;
    o.minHeight = 600;
    o.horizontalPadding = 12;
    o.verticalPadding = 10;
    PageScaffold::fill(this, top, stack_, bottom, o);

    // Signals tell only of changes, so vaults and error are synced once by hand below; syncVaults
    // takes in the marks and the layout.
    connect(vm_, &VaultsVM::vaultsChanged, this, &VaultsView::syncVaults);
    connect(vm_, &VaultsVM::marksChanged, this, &VaultsView::syncMarks);
    connect(vm_, &VaultsVM::errorTextChanged, this, &VaultsView::syncError);
    connect(vm_, &VaultsVM::sheetsChanged, this, &VaultsView::syncSheets);
    syncVaults();
    syncError();
}

// A widget can be shown many times in its life, so bootstrap is called again on each return to the
// page and has to bear that.
void VaultsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    vm_->bootstrap();
}

// Only listens: the event goes on to the base class, so the viewport still handles its own resize.
bool VaultsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize)
        layoutGrid();
    return QWidget::eventFilter(watched, event);
}

bool VaultsView::showsGrid() const { return stack_->currentWidget() == scroll_; }

// Follows order_, since a hash has no order of its own. Relies on each id in order_ having its
// card in cards_, which syncVaults sees to.
QList<VaultCard*> VaultsView::cards() const {
    QList<VaultCard*> out;
    for (const QUuid& id : order_)
        out << cards_.value(id);
    return out;
}

// Brings the cards in line with the model's list. Each id is expected once in the list, as cards
// are keyed by it.
void VaultsView::syncVaults() {
    const QList<VaultRecord>& list = vm_->vaults();
    QList<QUuid> ids;
    for (const VaultRecord& v : list)
        ids << v.id;
    // With the same ids in the same order no card is added, dropped or replaced; changed names or
    // states reach the cards through setRecord further down.
    if (ids != order_) {
        // Cards are kept by vault, so a card keeps its hover and menu while
        // the list around it changes.
        QHash<QUuid, VaultCard*> kept;
        for (const VaultRecord& v : list) {
            // take() removes the card from cards_, so what is left there after the loop belongs to
            // vaults no longer listed. With cards A, B, C and the list B, D, card B is reused, D
            // is built, and A and C are deleted.
            VaultCard* c = cards_.take(v.id);
            if (!c) {
                // The actions outlive this loop and the list, so they hold a copy of the id and
                // not the record.
                const QUuid id = v.id;
                VaultCard::Actions a;
                a.onRefresh = [this, id] { vm_->refreshVault(id); };
                a.onOpenClose = [this, id] {
                    // The button is greyed while the vault is tried: the
                    // unlock sheet that may follow gives the focus back here.
                    QWidget* focus = QApplication::focusWidget();
                    unlockOpener_ = focus && isAncestorOf(focus) ? focus : nullptr;
                    unlockOpenerRing_ = focus && ui::showsFocusRing(focus);
                    // And once the vault is unlocked or locked, or its sheets
                    // are left, the focus is back on this vault's button.
                    if (focus && isAncestorOf(focus))
                        focusReturn_ = FocusReturn{id, nullptr, unlockOpenerRing_};
                    // Comes after the focus is noted, because the model may mark the vault busy at
                    // once and syncMarks then takes the focus off the card. The note already names
                    // this vault, so syncMarks keeps it, and its null control leads returnFocus to
                    // the Unlock or Lock button.
                    vm_->toggleOpenClose(id);
                };
                a.onReveal = [this, id] { vm_->revealVault(id); };
                a.onMenu = [this, id](VaultMenuAction action) { vm_->handleMenuAction(action, id); };
                c = new VaultCard(v, vm_->refreshingIDs().contains(id), std::move(a), gridHost_);
                c->show();
            }
            kept.insert(v.id, c);
        }
        // Deletion waits for the event loop, so a card whose own click is still being handled is
        // not destroyed under it.
        for (VaultCard* gone : std::as_const(cards_))
            gone->deleteLater();
        cards_ = kept;
        order_ = ids;
    }
    for (const VaultRecord& v : list)
        cards_.value(v.id)->setRecord(v);
    stack_->setCurrentWidget(list.isEmpty() ? empty_ : static_cast<QWidget*>(scroll_));
    // Newly built cards do not know yet whether their vault is busy. The layout comes last, since
    // it reads card heights that the new records may have changed.
    syncMarks();
    layoutGrid();
    // The change-password sheet goes when its vault leaves the list.
    if (vm_->showingChangePasswordSheet() &&
        (!vm_->changePasswordTargetID() || !vm_->vault(*vm_->changePasswordTargetID())))
        vm_->dismissChangePassword();
}

// Applies the busy and refreshing sets to every card, and takes the focus off a control before it
// is greyed.
void VaultsView::syncMarks() {
    for (auto it = cards_.cbegin(); it != cards_.cend(); ++it) {
        const bool busy = vm_->busyIDs().contains(it.key());
        const bool refreshing = vm_->refreshingIDs().contains(it.key());
        // A card greyed while its vault is worked on (or a button of it while
        // it is measured) would send the focus on to whatever follows: the
        // sidebar, out of the page, ringless. It waits on the page until the
        // control it was on, or the vault's button, takes it back.
        QWidget* focus = QApplication::focusWidget();
        const bool greyed = focus && ((busy && it.value()->isAncestorOf(focus)) ||
                                      (refreshing && focus == it.value()->refreshButton()));
        if (greyed) {
            // A note for the same vault stays as it is, so a second pass, or the one made by the
            // Unlock click, is not overwritten. A note for another vault gives way: only one is
            // held.
            if (!focusReturn_ || focusReturn_->vault != it.key())
                focusReturn_ = FocusReturn{it.key(), focus, ui::showsFocusRing(focus)};
            // Has to come before setEnabled(false) below, or Qt would already have moved the focus
            // along by itself.
            setFocus(Qt::OtherFocusReason);
        }
        it.value()->setEnabled(!busy);
        it.value()->setBusy(busy);
        it.value()->setRefreshing(refreshing);
    }
    scheduleFocusReturn();
}

void VaultsView::scheduleFocusReturn() {
    // After the model's whole step: a vault no longer busy may be about to
    // show its unlock sheet.
    if (focusReturn_)
        QMetaObject::invokeMethod(this, &VaultsView::returnFocus, Qt::QueuedConnection);
}

// Gives the focus back once the noted vault is at rest. Several of these calls may be queued; the
// first that gets past the waiting checks takes the note, and the rest find none.
void VaultsView::returnFocus() {
    if (!focusReturn_)
        return;
    const QUuid id = focusReturn_->vault;
    // The note is kept here, so the next change of marks or sheets schedules another try.
    if (vm_->busyIDs().contains(id) || vm_->refreshingIDs().contains(id) || vm_->showingUnlockSheet() ||
        ui::hasOpenSheet(window()))
        return;  // not over yet
    // Taken out before the checks that follow, so there is one real try: if the page is hidden or
    // the focus is elsewhere by then, the note is gone and cannot pull the focus back later.
    const FocusReturn back = *std::exchange(focusReturn_, std::nullopt);
    VaultCard* card = cards_.value(id);
    const auto usable = [](const QWidget* w) { return w && w->isVisible() && w->isEnabled(); };
    // The noted control counts only while it still lives on this vault's present card; otherwise,
    // or when it is hidden or greyed, the open/close button stands in.
    QWidget* control = back.control && card && card->isAncestorOf(back.control) ? back.control.data() : nullptr;
    if (!usable(control))
        control = card ? card->openCloseButton() : nullptr;
    if (!isVisible() || !usable(control))
        return;
    // Only a focus waiting on the page, or lost, goes back: one the person
    // took elsewhere stays there.
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus != this && focus != control)
        return;
    control->setFocus(back.ring ? Qt::ShortcutFocusReason : Qt::OtherFocusReason);
}

// No text and an empty text both hide the label, and its old words are cleared as well.
void VaultsView::syncError() {
    const std::optional<QString>& text = vm_->errorText();
    error_->setVisible(text && !text->isEmpty());
    ui::setStatusText(error_, text.value_or(QString()));
}

// Places the cards by hand, from the viewport's size and the tallest card. Runs on every viewport
// resize and after every change of the list.
void VaultsView::layoutGrid() {
    const QSize offered = scroll_->viewport()->size();
    const VaultGridMetrics m = vaultGridMetrics(offered.width());
    // Rounds up: 7 cards in 3 columns give (7 + 2) / 3 = 3 rows, and no cards give 0.
    const int rows = (order_.size() + m.columns - 1) / m.columns;
    // Cards grow with a large font; a row is as tall as its tallest card.
    qreal cardHeight = VaultCard::height;
    for (VaultCard* c : std::as_const(cards_))
        cardHeight = std::max<qreal>(cardHeight, c->size().height());
    const qreal rowsHeight = rows > 0 ? rows * cardHeight + (rows - 1) * spacing + 2 * outerPadding : 0;
    // Never less than the viewport, so a short grid has room to be centred in. Two rows of cards
    // 100 high need 200 + 16 + 36 = 252; in a viewport of 600 the first row starts at (600 - 252)
    // / 2 + 18 = 192 and the last ends 192 above the bottom.
    const int height = static_cast<int>(std::ceil(std::max<qreal>(offered.height(), rowsHeight)));
    gridHost_->resize(offered.width(), height);
    // A short grid stands in the middle; a tall one scrolls.
    const qreal top = (height - rowsHeight) / 2 + outerPadding;
    for (int r = 0; r < rows; ++r) {
        const int first = r * m.columns;
        const int n = std::min<int>(m.columns, order_.size() - first);
        const qreal rowWidth = n * cardWidth + (n - 1) * spacing;
        const qreal inner = offered.width() - 2 * m.sidePadding;
        // A short last row is centred under the full ones. With cards 240 wide in an offered 800,
        // a row of one starts at 24 + (752 - 240) / 2 = 280. In a viewport narrower than a card
        // the term turns negative and the card overhangs both sides evenly.
        const qreal x0 = m.sidePadding + (inner - rowWidth) / 2;
        for (int i = 0; i < n; ++i) {
            VaultCard* c = cards_.value(order_[first + i]);
            c->move(static_cast<int>(std::round(x0 + i * (cardWidth + spacing))),
                    static_cast<int>(std::round(top + r * (cardHeight + spacing))));
        }
    }
}

// Expects the dialog to be the sheet's direct parent; null for no sheet, or for one already taken
// out of its dialog.
QDialog* VaultsView::dialogOf(QWidget* sheet) { return sheet ? qobject_cast<QDialog*>(sheet->parentWidget()) : nullptr; }

QString VaultsView::vaultName(const std::optional<QUuid>& id) const {
    const VaultRecord* v = id ? vm_->vault(*id) : nullptr;
    return v ? v->name : QString();
}

QDialog* VaultsView::present(QWidget* sheet, int width, std::function<void()> closedByWindow, const QString& vault) {
    QDialog* dialog = ui::presentSheet(this, sheet);
    if (!vault.isEmpty())
        ui::nameSheet(dialog, ui::sheetTitle(dialog), vault);
    dialog->setFixedWidth(width);
    // After the width is fixed, so the height is worked out for that width.
    dialog->adjustSize();
    QPointer<QWidget> guard(sheet);
    connect(dialog, &QDialog::finished, this, [guard, closedByWindow = std::move(closedByWindow)] {
        // Closed by the window (not by the model): only the flag goes.
        if (guard && closedByWindow)
            closedByWindow();
    });
    return dialog;
}

void VaultsView::showCreateSheet() {
    // One create sheet at a time. The pointer empties itself when the sheet is destroyed, which
    // lets the next one open.
    if (createSheet_)
        return;
    auto* sheet = new CreateVaultSheet(
        [this] {
            // Looked up through the member, since this callback is made before the sheet exists.
            if (QDialog* d = dialogOf(createSheet_))
                d->close();
        },
        [this](const QString& name, qint64 size, const QString& password, bool remember) {
            vm_->createVault(name, size, password, remember);
            if (QDialog* d = dialogOf(createSheet_))
                d->close();
        });
    createSheet_ = sheet;
    // The model holds no flag for this sheet, so there is nothing to tell it when the window
    // closes the dialog.
    present(sheet, 520, {});
}

// Compares each of the model's sheet flags with whether that sheet exists, and opens or closes
// where they differ. A run that finds them equal changes no sheet, so it may be called after any
// change.
void VaultsView::syncSheets() {
    auto close = [](auto& sheet) {
        QWidget* s = sheet;
        // Emptied before the dialog closes: if its end leads back into this method, the sheet no
        // longer counts as open and is not closed a second time.
        sheet = nullptr;
        if (QDialog* d = dialogOf(s)) {
            s->setParent(nullptr);  // so the dialog's end is not taken as the window's doing
            s->deleteLater();
            d->close();
        }
    };

    // Unlock.
    if (vm_->showingUnlockSheet() && !unlockSheet_) {
        UnlockVaultSheet::Inputs in;
        // The model's values are read only as the sheet opens; from then on edits flow from the
        // sheet to the model through the two callbacks.
        in.password = vm_->unlockPassword();
        in.saveWithTouchID = vm_->unlockSaveWithTouchID();
        in.passwordChanged = [this](const QString& text) { vm_->setUnlockPassword(text); };
        in.saveChanged = [this](bool on) { vm_->setUnlockSaveWithTouchID(on); };
        in.showsKeyButton = false;
        in.onCancel = [this] { vm_->cancelUnlock(); };
        in.onOpen = [this] { vm_->confirmUnlock(); };
        // Set already when a card's button led here; otherwise the control with the focus now is
        // taken, provided it is on this page.
        if (!unlockOpener_) {
            QWidget* focus = QApplication::focusWidget();
            unlockOpener_ = focus && isAncestorOf(focus) ? focus : nullptr;
            unlockOpenerRing_ = focus && ui::showsFocusRing(focus);
        }
        unlockSheet_ = new UnlockVaultSheet(std::move(in));
        present(unlockSheet_, 480, [this] { vm_->hideSheet(VaultSheet::unlock); }, vaultName(vm_->unlockTargetID()));
    } else if (!vm_->showingUnlockSheet() && unlockSheet_) {
        close(unlockSheet_);
        // The sheet's layer gives the focus back as it goes; the Unlock it
        // came from may be greyed until the vault's state has come back.
        QMetaObject::invokeMethod(
            this,
            [this] {
                QWidget* back = unlockOpener_;
                // Cleared whether or not the focus goes back, so the next unlock sheet finds its
                // own opener.
                unlockOpener_ = nullptr;
                if (!back || !back->isVisible() || !back->isEnabled() || ui::hasOpenSheet(window()))
                    return;
                if (QWidget* focus = QApplication::focusWidget(); focus && focus != this && !isAncestorOf(focus))
                    return;  // the person has moved on elsewhere
                back->setFocus(unlockOpenerRing_ ? Qt::ShortcutFocusReason : Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
    }

    // Change password.
    if (vm_->showingChangePasswordSheet() && !changeSheet_) {
        const std::optional<QUuid> target = vm_->changePasswordTargetID();
        const VaultRecord* v = target ? vm_->vault(*target) : nullptr;
        // The sheet needs the record's id and its saved-password mark, so without a listed vault
        // the request is withdrawn instead of shown.
        if (!v) {
            vm_->dismissChangePassword();
            return;
        }
        changeSheet_ = new ChangePasswordSheet(
            v->id, v->hasSavedPassword,
            [this](const QUuid& id, QObject* context, ChangePasswordSheet::FetchDone done) {
                vm_->fetchSavedPassword(id, context, std::move(done));
            },
            [this] { vm_->dismissChangePassword(); },
            [this](const QString& oldPw, const QString& newPw, bool remember) {
                vm_->confirmChangePassword(oldPw, newPw, remember);
            });
        present(changeSheet_, 520, [this] { vm_->hideSheet(VaultSheet::changePassword); }, v->name);
    } else if (!vm_->showingChangePasswordSheet() && changeSheet_) {
        close(changeSheet_);
    }

    // Expand quota.
    if (vm_->showingExpandQuotaSheet() && !expandSheet_) {
        // Unlike the password sheet, this one opens even when its vault is not listed; its title
        // then goes without the name.
        expandSheet_ = new ExpandQuotaSheet([this] { vm_->dismissExpandQuota(); },
                                            [this](qint64 bytes) { vm_->confirmExpandQuota(bytes); });
        present(expandSheet_, 520, [this] { vm_->hideSheet(VaultSheet::expandQuota); },
                vaultName(vm_->expandQuotaTargetID()));
    } else if (!vm_->showingExpandQuotaSheet() && expandSheet_) {
        close(expandSheet_);
    }

    // Delete.
    if (vm_->showingDeleteSheet() && !deleteSheet_) {
        const std::optional<QUuid> target = vm_->deleteTargetID();
        const VaultRecord* v = target ? vm_->vault(*target) : nullptr;
        // For a vault not in the list the sheet says "Vault", while the dialog's title gets no
        // name added.
        deleteSheet_ = new DeleteVaultSheet(v ? v->name : QStringLiteral("Vault"), [this] { vm_->dismissDelete(); },
                                            [this] { vm_->confirmDelete(); });
        present(deleteSheet_, 520, [this] { vm_->hideSheet(VaultSheet::deleteVault); }, v ? v->name : QString());
    } else if (!vm_->showingDeleteSheet() && deleteSheet_) {
        close(deleteSheet_);
    }
    // A sheet that has just closed may be what returnFocus was waiting for.
    scheduleFocusReturn();
}

// Default options give the page the applications' own backend and sounds. The page has no parent
// yet, so the caller has to place it or delete it.
QWidget* buildVaultsPage(const ModulePageContext& context) { return new VaultsView(context.onBack); }

}  // namespace vaults
