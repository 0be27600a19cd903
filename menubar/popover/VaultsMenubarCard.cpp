/*
 * Draws the vault strip of a menu-bar panel and keeps it in step with the vault view model.
 * PanelVaults owns the model and supplies a list read from the registry until the model first
 * publishes. VaultsMenubarCard turns that list into SmallVaultCard tiles, and a tile reports
 * clicks by vault id, which the card resolves against the current list or hands to the model.
 * Changes come back as signals that rebuild tiles, refresh their marks, set the error line or show
 * and close the unlock sheet. Paging rests on two shared values, the leading index and the
 * viewport width, and a change to either is followed by a clamp and a refresh of the arrows.
 */
#include "menubar/popover/VaultsMenubarCard.h"
#include "ui/Announce.h"

#include "features/vaults/VaultRegistry.h"
#include "features/vaults/VaultSheets.h"
#include "platform/DetachedJobs.h"
#include "platform/Workspace.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/SheetChrome.h"
#include "ui/Symbols.h"
#include "ui/WindowSheets.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <sys/stat.h>

#include <algorithm>

using vaults::VaultRecord;
using vaults::UnlockVaultSheet;
using vaults::VaultsVM;

namespace popover {

// ---- paging ------------------------------------------------------------------

int VaultStripPaging::visibleCount(double viewportW) {
    // N cards need N * 170 + (N - 1) * 10 pixels, so one spacing is added to the usable width
    // before dividing by 180. A viewport of 358 gives (350 + 10) / 180 = 2 cards, while 357 gives
    // just under 2 and is cut to 1.
    const double fit = (std::max(viewportW - 2 * hpad, 0.0) + cardSpacing) / std::max(cardW + cardSpacing, 1.0);
    // A width of 0, as before the first layout, still counts as one card, so callers never page by
    // zero.
    return std::max(static_cast<int>(fit), 1);
}

// The last index at which the strip is still full: 5 vaults with 2 visible give 3. When the cards
// fit, the result is 0 and there is nothing to page.
int VaultStripPaging::maxLeadingIndex(int vaultCount, double viewportW) {
    return std::max(vaultCount - visibleCount(viewportW), 0);
}

bool VaultStripPaging::canScrollRight(int leadingIndex, int vaultCount, double viewportW) {
    return leadingIndex < maxLeadingIndex(vaultCount, viewportW);
}

int VaultStripPaging::stepped(int leadingIndex, int direction, int vaultCount, double viewportW) {
    // With no vaults the index comes back unchanged. Otherwise the step is held within 0 and the
    // maximum: from 3, with 5 vaults and 2 visible, a step right aims at 4 and stays at 3.
    if (vaultCount <= 0)
        return leadingIndex;
    const int target = direction > 0 ? leadingIndex + 1 : leadingIndex - 1;
    return std::max(std::min(target, maxLeadingIndex(vaultCount, viewportW)), 0);
}

int VaultStripPaging::clamped(int leadingIndex, int vaultCount, double viewportW) {
    // Has no lower bound of its own, so it relies on a leading index that is already 0 or more.
    // The maximum is never negative, so such an index stays valid.
    return std::min(maxLeadingIndex(vaultCount, viewportW), leadingIndex);
}

// ---- the panel's vaults ----------------------------------------------------------

namespace {

// The scope lives until the call has returned and its result is built, so the count covers the
// whole call. decltype(auto) passes on the exact return type, void included, which lets one helper
// serve every kind of backend method.
template <typename F>
decltype(auto) counted(F&& call) {
    platform::DetachedJobScope scope;
    return call();
}

// The manager as the panel's model uses it. A call can outlive the panel (the
// model leaves a running job to finish on its own), so each call is counted
// as a detached job: quitting waits a little for it rather than pulling the
// application away from under it.
class CountedBackend final : public vaults::VaultBackend {
public:
    explicit CountedBackend(std::shared_ptr<vaults::VaultBackend> inner) : inner_(std::move(inner)) {}

    QList<VaultRecord> vaults() override { return counted([&] { return inner_->vaults(); }); }
    void reloadAndRefresh() override { counted([&] { inner_->reloadAndRefresh(); }); }
    void refreshHoldingLock() override { counted([&] { inner_->refreshHoldingLock(); }); }
    vaults::VaultResult<VaultRecord> create(const QString& name, qint64 sizeBytes, const QString& password,
                                            bool remember) override {
        return counted([&] { return inner_->create(name, sizeBytes, password, remember); });
    }
    vaults::VaultResult<VaultRecord> open(const QUuid& id, const std::optional<QString>& password,
                                          bool remember) override {
        return counted([&] { return inner_->open(id, password, remember); });
    }
    vaults::VaultResult<void> close(const QUuid& id) override { return counted([&] { return inner_->close(id); }); }
    // Forwarded without a job scope, as cancelPendingPrompts is; the other methods are counted.
    std::optional<QString> takeNotice(const QUuid& id) override { return inner_->takeNotice(id); }
    std::optional<qint64> refreshOne(const QUuid& id) override {
        return counted([&] { return inner_->refreshOne(id); });
    }
    vaults::VaultResult<void> changePassword(const QUuid& id, const std::optional<QString>& oldPassword,
                                             const QString& newPassword, bool remember) override {
        return counted([&] { return inner_->changePassword(id, oldPassword, newPassword, remember); });
    }
    vaults::VaultResult<void> expandQuota(const QUuid& id, qint64 newSizeBytes) override {
        return counted([&] { return inner_->expandQuota(id, newSizeBytes); });
    }
    vaults::VaultResult<void> deleteVault(const QUuid& id) override {
        return counted([&] { return inner_->deleteVault(id); });
    }
    vaults::VaultResult<std::optional<QString>> readSavedPassword(const QUuid& id, const QString& reason) override {
        return counted([&] { return inner_->readSavedPassword(id, reason); });
    }
    bool hasSavedPassword(const QUuid& id) override { return counted([&] { return inner_->hasSavedPassword(id); }); }
    void forgetSavedPassword(const QUuid& id) override { counted([&] { inner_->forgetSavedPassword(id); }); }
    void cancelPendingPrompts() override { inner_->cancelPendingPrompts(); }

private:
    // Shared ownership keeps the manager alive for as long as this wrapper is, whoever else lets
    // go of it. It is never null here, because PanelVaults wraps a backend only after checking it.
    std::shared_ptr<vaults::VaultBackend> inner_;
};

}  // namespace

PanelVaults::PanelVaults(VaultsVM::Options options, RegistryReader readRegistry, QObject* parent)
    : QObject(parent) {
    // Closing the panel must not wait for a disk-image tool run: the running
    // job finishes on its own and its result goes nowhere.
    options.quitDeadlineSeconds = 0;
    // The capture moves the caller's factory out before the new one is assigned over it, so the
    // wrapper can call the original. Without a caller's factory the manager backend is built.
    options.makeBackend = [make = std::move(options.makeBackend)]() -> std::shared_ptr<vaults::VaultBackend> {
        platform::DetachedJobScope scope;  // building the manager runs the tool too
        std::shared_ptr<vaults::VaultBackend> inner = make ? make() : vaults::makeManagerBackend();
        // A failed build stays a null pointer. Wrapping it would give the model a backend that
        // looks usable and dereferences null on its first call.
        return inner ? std::make_shared<CountedBackend>(std::move(inner)) : nullptr;
    };
    vm_ = std::make_unique<VaultsVM>(std::move(options));
    // Read here, synchronously, so that vaults() has an answer as soon as the constructor returns.
    seed_ = readRegistry ? readRegistry() : readApplicationRegistry();
    connect(vm_.get(), &VaultsVM::vaultsChanged, this, [this] {
        // Set before the signal goes out: a slot that calls vaults() in answer must already get
        // the model's list and not the seed.
        modelPublished_ = true;
        emit vaultsChanged();
    });
}

PanelVaults::~PanelVaults() = default;

// The reference points at the seed until the first publication and at the model's list afterwards,
// so read it afresh rather than keeping it across signals. The flag decides, not emptiness, so a
// published empty list replaces a filled seed.
const QList<VaultRecord>& PanelVaults::vaults() const { return modelPublished_ ? vm_->vaults() : seed_; }

void PanelVaults::bootstrap() { vm_->bootstrap(); }

QList<VaultRecord> PanelVaults::readApplicationRegistry() {
    vaults::FileVaultStore store(vaults::vaultRegistryURL());
    auto loaded = store.load();
    // A registry that fails to load counts as an empty list, so the card starts with its empty
    // state and no error until the model publishes.
    return loaded.ok() ? loaded.value() : QList<VaultRecord>();
}

// ---- one vault ---------------------------------------------------------------------

SmallVaultCard::SmallVaultCard(const VaultRecord& vault, QWidget* parent)
    : QWidget(parent),
      dot_(new QLabel(this)),
      name_(new QLabel(this)),
      open_(new ui::HoverButton(HoverButtonVisualPreset::standard, QStringLiteral("Open"), this)),
      lock_(new ui::HoverButton(HoverButtonVisualPreset::standard, QString(), this)) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(6, 4, 6, 4);
    col->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->addStretch(1);
    // This label carries no text or picture. It reserves 8 by 8 pixels in the layout, and
    // paintEvent draws the dot at its geometry.
    dot_->setFixedSize(8, 8);
    top->addWidget(dot_);
    // A vault's name is free text; as plain text, any markup in it shows literally instead of
    // being rendered.
    name_->setTextFormat(Qt::PlainText);
    top->addWidget(name_);
    top->addStretch(1);
    col->addLayout(top);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    buttons->addWidget(open_);
    buttons->addWidget(lock_);
    buttons->addStretch(1);
    col->addLayout(buttons);
    // The id is read from vault_ at the time of the click, so a later setVault needs no new
    // connection.
    connect(open_, &QAbstractButton::clicked, this, [this] { emit openRequested(vault_.id); });
    connect(lock_, &QAbstractButton::clicked, this, [this] { emit toggleRequested(vault_.id); });
    // Starts as not busy. The card's rebuild calls refreshMarks right after making its tiles,
    // which brings in the real busy state.
    setVault(vault, false);
}

// Static, so the card can size its strip before any tile exists. With a name line of 15 and a
// button font of 16 the sum is 4 + 15 + 2 + 32 + 4 = 57, raised to 60; with 22 and 24 it is 72 and
// the tile grows.
int SmallVaultCard::tileHeight(const QWidget* w) {
    const QFontMetrics name(ui::scaledFont(w, 12, QFont::DemiBold));
    const int buttonHeight = QFontMetrics(ui::kitFont(w)).height() + 16;  // the standard preset's padding
    // Margins 4 and 4, the name line, 2 of spacing, the buttons.
    return std::max(int(VaultStripPaging::cardH), 4 + name.height() + 2 + buttonHeight + 4);
}

void SmallVaultCard::applyFont() {
    name_->setFont(ui::scaledFont(this, 12, QFont::DemiBold));
    const QFontMetrics fm(name_->font());
    // Elides from the stored name and not from the label's text, so a name cut at a large font
    // comes back whole when the font shrinks. It gets 170 - 40 = 130 pixels, and the metrics must
    // be those of the font just set.
    name_->setText(fm.elidedText(vault_.name, Qt::ElideRight, int(VaultStripPaging::cardW) - 40));
    setFixedSize(int(VaultStripPaging::cardW), tileHeight(this));
}

void SmallVaultCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A font set on the panel after the tile was made (a desktop font, large
    // text) reaches it here: the tile grows or shrinks with its buttons.
    if (event->type() == QEvent::FontChange)
        applyFont();
}

void SmallVaultCard::setVault(const VaultRecord& vault, bool busy) {
    // Stored first, because applyFont elides vault_.name and paintEvent reads vault_.state.
    vault_ = vault;
    const bool isOpen = vault.state.isOpen();
    applyFont();
    open_->setVisible(isOpen);
    lock_->setText(isOpen ? QStringLiteral("Lock") : QStringLiteral("Unlock"));
    // Every tile has the same buttons: a screen reader names the vault.
    lock_->setAccessibleName((isOpen ? QStringLiteral("Lock %1") : QStringLiteral("Unlock %1")).arg(vault.name));
    open_->setAccessibleName(QStringLiteral("Open %1").arg(vault.name));
    // While a job runs on this vault both buttons are off, so a second click cannot ask for
    // another action on it.
    open_->setEnabled(!busy);
    lock_->setEnabled(!busy);
    setToolTip(isOpen ? QStringLiteral("Use Open to show it in the file manager") : QStringLiteral("Use Unlock to open"));
    // The dot and the outline are painted from the state, not held in child widgets, so a change
    // of state needs an explicit repaint.
    update();
}

void SmallVaultCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    const bool isOpen = vault_.state.isOpen();
    // Inset by half a pixel so that the 1-pixel outline, which is centred on its path, falls on
    // whole pixels and is not cut at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::withOpacity(theme.windowBackground, 0.6));
    p.drawRoundedRect(r, 10, 10);
    p.setPen(QPen(isOpen ? ui::withOpacity(theme.accent, 0.22) : ui::withOpacity(theme.primary, 0.10), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 10, 10);
    // The status dot, drawn where its label sits.
    const QRectF dot = QRectF(dot_->geometry());
    p.setPen(Qt::NoPen);
    p.setBrush(isOpen ? QColor(52, 199, 89, int(255 * 0.9)) : ui::withOpacity(theme.secondary, 0.55));
    p.drawEllipse(dot);
}

// ---- the card ---------------------------------------------------------------------

VaultsMenubarCard::VaultsMenubarCard(PanelVaults& vaults, QWidget* parent)
    : QWidget(parent),
      vaults_(vaults),
      strip_(new QWidget(this)),
      empty_(new QWidget(this)),
      error_(new QLabel(this)),
      refresh_(new ui::HoverButton(HoverButtonVisualPreset::standard, QString(), this)),
      left_(new ui::HoverButton(HoverButtonVisualPreset::standard, QString(), strip_)),
      right_(new ui::HoverButton(HoverButtonVisualPreset::standard, QString(), strip_)),
      scroll_(new QScrollArea(strip_)),
      row_(new QWidget),
      rowLayout_(new QHBoxLayout(row_)) {
    // The card takes the width it is given but keeps the height its layout asks for.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(10, 8, 10, 8);
    col->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* shield = new QLabel(this);
    shield->setFixedWidth(18);
    shield->setPixmap(ui::Symbols::icon(QStringLiteral("lock.shield"), ui::KitTheme::of(this).primary, 14).pixmap(14, 14));
    header->addWidget(shield);
    title_ = new QLabel(QStringLiteral("Vaults"), this);
    header->addWidget(title_);
    header->addStretch(1);
    refresh_->setSymbol(QStringLiteral("arrow.clockwise"));
    refresh_->setTitleShown(false);
    refresh_->setToolTip(QStringLiteral("Refresh"));
    connect(refresh_, &QAbstractButton::clicked, this, &VaultsMenubarCard::reloadVaults);
    header->addWidget(refresh_);
    col->addLayout(header);

    // Empty state.
    auto* emptyCol = new QVBoxLayout(empty_);
    emptyCol->setContentsMargins(0, 8, 0, 8);
    emptyCol->setSpacing(10);
    auto* lockSymbol = new QLabel(empty_);
    lockSymbol->setAlignment(Qt::AlignCenter);
    lockSymbol->setPixmap(ui::Symbols::icon(QStringLiteral("lock"), ui::KitTheme::of(this).secondary, 26).pixmap(26, 26));
    emptyCol->addWidget(lockSymbol);
    none_ = new QLabel(QStringLiteral("No vaults yet"), empty_);
    none_->setAlignment(Qt::AlignCenter);
    emptyCol->addWidget(none_);
    hint_ = new QLabel(QStringLiteral("Create a vault in the main app."), empty_);
    hint_->setAlignment(Qt::AlignCenter);
    QPalette hintPal = hint_->palette();
    hintPal.setColor(QPalette::WindowText, ui::KitTheme::of(this).secondary);
    hint_->setPalette(hintPal);
    emptyCol->addWidget(hint_);
    col->addWidget(empty_);

    // Strip.
    auto* stripRow = new QHBoxLayout(strip_);
    stripRow->setContentsMargins(0, 0, 0, 0);
    stripRow->setSpacing(6);
    left_->setSymbol(QStringLiteral("chevron.left"));
    left_->setTitleShown(false);
    left_->setToolTip(QStringLiteral("Scroll left"));
    right_->setSymbol(QStringLiteral("chevron.right"));
    right_->setTitleShown(false);
    right_->setToolTip(QStringLiteral("Scroll right"));
    // A hidden arrow keeps its place in the row.
    for (QWidget* arrow : {static_cast<QWidget*>(left_), static_cast<QWidget*>(right_)}) {
        QSizePolicy sp = arrow->sizePolicy();
        sp.setRetainSizeWhenHidden(true);
        arrow->setSizePolicy(sp);
    }
    connect(left_, &QAbstractButton::clicked, this, [this] { scrollStep(-1); });
    connect(right_, &QAbstractButton::clicked, this, [this] { scrollStep(+1); });
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the row grow to the viewport's width when the cards need less, which gives the
    // stretches in alignRow room to centre them.
    scroll_->setWidgetResizable(true);
    scroll_->setFocusPolicy(Qt::NoFocus);  // Tab goes straight to the tiles' buttons
    // The card's own fill shows through the strip.
    for (QWidget* w : {static_cast<QWidget*>(scroll_), scroll_->viewport(), row_}) {
        w->setAutoFillBackground(false);
        w->setAttribute(Qt::WA_NoSystemBackground);
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, Qt::transparent);
        pal.setColor(QPalette::Base, Qt::transparent);
        w->setPalette(pal);
    }
    rowLayout_->setContentsMargins(int(VaultStripPaging::hpad), 2, int(VaultStripPaging::hpad), 2);
    rowLayout_->setSpacing(int(VaultStripPaging::cardSpacing));
    // The scroll area takes ownership of row_, which was created without a parent.
    scroll_->setWidget(row_);
    // Viewport resizes are where viewportW_ gets its value, and the strip's own resizes decide
    // whether the arrows hold their places; eventFilter handles both.
    scroll_->viewport()->installEventFilter(this);
    strip_->installEventFilter(this);
    stripRow->addWidget(left_);
    stripRow->addWidget(scroll_, 1);
    stripRow->addWidget(right_);
    col->addWidget(strip_);

    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    QPalette errPal = error_->palette();
    errPal.setColor(QPalette::WindowText, QColor(255, 59, 48));
    error_->setPalette(errPal);
    col->addWidget(error_);

    scrollAnimation_ = new QVariantAnimation(this);
    scrollAnimation_->setDuration(180);
    scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    // The animation moves the hidden scroll bar and nothing else. Code that places the strip
    // directly must stop it first, or its next value overrides that position.
    connect(scrollAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { scroll_->horizontalScrollBar()->setValue(v.toInt()); });
    // A tile one of whose controls takes the keyboard comes whole into
    // sight: the scroller alone would bring in only the control.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // `now` is null when focus leaves the application; the loop then does nothing and the
        // strip stays where it is.
        for (int i = 0; now && i < cards_.size(); ++i)
            if (cards_[i]->isAncestorOf(now)) {
                revealCard(i);
                return;
            }
    });

    // Has to come after the title, the empty-state labels and the error label exist, and before
    // refreshError, which measures the error label's font.
    applyFont();

    VaultsVM& vm = vaults_.vm();
    // Connected before the first rebuild and before bootstrap, so nothing the model publishes
    // after starting is missed. The card keeps vaults_ by reference, so the PanelVaults object
    // must outlive it.
    connect(&vaults_, &PanelVaults::vaultsChanged, this, &VaultsMenubarCard::rebuild);
    connect(&vm, &VaultsVM::marksChanged, this, &VaultsMenubarCard::refreshMarks);
    connect(&vm, &VaultsVM::errorTextChanged, this, &VaultsMenubarCard::refreshError);
    connect(&vm, &VaultsVM::sheetsChanged, this, &VaultsMenubarCard::syncSheet);
    rebuild();
    refreshError();
    // Every appearance starts the model; it acts on the first call only.
    vaults_.bootstrap();
}

VaultsMenubarCard::~VaultsMenubarCard() {
    // A guarded pointer: it reads as null if the dialog has already been destroyed.
    if (unlockDialog_)
        unlockDialog_->close();
}

UnlockVaultSheet* VaultsMenubarCard::unlockSheet() const { return unlockSheet_; }
QAbstractButton* VaultsMenubarCard::leftArrow() const { return left_; }
QAbstractButton* VaultsMenubarCard::rightArrow() const { return right_; }
QAbstractButton* VaultsMenubarCard::refreshButton() const { return refresh_; }

void VaultsMenubarCard::applyFont() {
    title_->setFont(ui::scaledFont(this, 13, QFont::DemiBold));
    none_->setFont(ui::scaledFont(this, 12, QFont::DemiBold));
    hint_->setFont(ui::scaledFont(this, 11));
    error_->setFont(ui::scaledFont(this, 11));
    // The strip's height follows the same calculation as the tiles. The extra 10 covers the row's
    // margins of 2 above and 2 below, with 6 to spare.
    scroll_->setFixedHeight(SmallVaultCard::tileHeight(this) + 10);
}

void VaultsMenubarCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The strip was sized for the font the card was made with; a later font
    // (a desktop font, large text) would cut its tiles at their bottom edge.
    if (event->type() == QEvent::FontChange) {
        applyFont();
        // The error line's two-line limit is in pixels taken from its font, so it has to be worked
        // out again after the font changes.
        refreshError();
    }
}

void VaultsMenubarCard::rebuild() {
    const QList<VaultRecord>& list = vaults_.vaults();
    // Compares ids position by position, so a reordered list counts as different. When they match
    // the tiles are kept, along with their keyboard focus and scroll position, and refreshMarks
    // below updates names and states in place.
    const bool sameIDs = [&] {
        if (list.size() != cards_.size())
            return false;
        for (int i = 0; i < list.size(); ++i)
            if (cards_[i]->vault().id != list[i].id)
                return false;
        return true;
    }();
    if (!sameIDs) {
        // Deferred deletion keeps a tile alive until control is back in the event loop, so a
        // rebuild reached from the tile's own signal does not destroy its sender.
        for (SmallVaultCard* c : cards_)
            c->deleteLater();
        cards_.clear();
        // takeAt hands over the layout item, which must be deleted here. Deleting it leaves the
        // tile widget itself alone.
        while (QLayoutItem* item = rowLayout_->takeAt(0))
            delete item;
        for (const VaultRecord& v : list) {
            auto* card = new SmallVaultCard(v, row_);
            // Looks the vault up by id at click time, so the record used has its current state. An
            // id that has gone from the list does nothing.
            connect(card, &SmallVaultCard::openRequested, this, [this](const QUuid& id) {
                for (const VaultRecord& v : vaults_.vaults())
                    if (v.id == id) {
                        vaults::openVaultMountPoint(v, platform::Workspace::shared());
                        return;
                    }
            });
            connect(card, &SmallVaultCard::toggleRequested, this,
                    [this](const QUuid& id) { vaults_.vm().toggleOpenClose(id); });
            cards_ << card;
        }
        alignRow();
    }
    empty_->setVisible(list.isEmpty());
    strip_->setVisible(!list.isEmpty());
    refreshMarks();
    // Fewer vaults can leave the index past the end: at 3 of 5 with 2 visible, dropping to 3
    // vaults lowers it to 1. The arrows are synced afterwards because they depend on it.
    leadingIndex_ = VaultStripPaging::clamped(leadingIndex_, int(list.size()), viewportW_);
    syncArrows();
}

void VaultsMenubarCard::alignRow() {
    while (QLayoutItem* item = rowLayout_->takeAt(0))
        delete item;
    // Cards that fit are centred between two stretches. Overflowing cards get no leading stretch,
    // so the first one sits at the row's left padding, the origin that paging counts from.
    const bool overflow = cards_.size() - visibleCount() > 0;
    if (!overflow)
        rowLayout_->addStretch(1);
    for (SmallVaultCard* c : cards_)
        rowLayout_->addWidget(c);
    rowLayout_->addStretch(1);
}

void VaultsMenubarCard::refreshMarks() {
    const QList<VaultRecord>& list = vaults_.vaults();
    const QSet<QUuid>& busy = vaults_.vm().busyIDs();
    // Tiles and records are paired by position, an order rebuild establishes. Both bounds are
    // checked because marks can be refreshed while the two lists differ in length.
    for (int i = 0; i < cards_.size() && i < list.size(); ++i)
        cards_[i]->setVault(list[i], busy.contains(list[i].id));
}

void VaultsMenubarCard::refreshError() {
    const std::optional<QString>& text = vaults_.vm().errorText();
    // An empty message is treated like no message, so the line takes no space.
    const bool shown = text && !text->isEmpty();
    if (shown) {
        // At most two lines.
        const QFontMetrics fm(error_->font());
        error_->setMaximumHeight(2 * fm.lineSpacing());
    }
    error_->setVisible(shown);
    if (shown)
        ui::setStatusText(error_, *text);
}

void VaultsMenubarCard::syncArrows() {
    const int count = int(vaults_.vaults().size());
    const bool canLeft = leadingIndex_ > 0;
    const bool canRight = VaultStripPaging::canScrollRight(leadingIndex_, count, viewportW_);
    left_->setEnabled(canLeft);
    left_->setVisible(canLeft);
    right_->setEnabled(canRight);
    right_->setVisible(canRight);
    // Hidden arrows keep their places only while the cards cannot all be
    // shown at once; otherwise their room goes to the cards, so two vaults
    // never page because of arrows that are not there.
    const double whole = count * VaultStripPaging::cardW + std::max(count - 1, 0) * VaultStripPaging::cardSpacing +
                         2 * VaultStripPaging::hpad;
    // Two cards need 2 * 170 + 10 + 8 = 358 pixels. The test uses the strip's full width, not the
    // viewport's, because the viewport changes with the room kept for arrows and the answer could
    // then flip back and forth.
    const bool pages = whole > strip_->contentsRect().width();
    for (QWidget* arrow : {static_cast<QWidget*>(left_), static_cast<QWidget*>(right_)}) {
        QSizePolicy sp = arrow->sizePolicy();
        // Written only on a change, since a new size policy makes the layout run again. That may
        // resize the viewport and lead back here through eventFilter; the second pass finds the
        // policy already right and stops.
        if (sp.retainSizeWhenHidden() != pages) {
            sp.setRetainSizeWhenHidden(pages);
            arrow->setSizePolicy(sp);
        }
    }
}

void VaultsMenubarCard::scrollStep(int direction) {
    if (vaults_.vaults().isEmpty())
        return;
    scrollToIndex(direction > 0 ? leadingIndex_ + 1 : leadingIndex_ - 1);
}

void VaultsMenubarCard::scrollToIndex(int target) {
    const int count = int(vaults_.vaults().size());
    if (count == 0)
        return;
    // An out-of-range target is clamped, so a step past either end stays on the end card.
    leadingIndex_ = std::max(std::min(target, VaultStripPaging::maxLeadingIndex(count, viewportW_)), 0);
    syncArrows();
    // The count above comes from the model's list, while the tiles may still be those of an
    // earlier list; this guards the lookup.
    if (leadingIndex_ >= cards_.size())
        return;
    // Less the left padding, so the card rests where the first one does at scroll 0. In an
    // overflowing row the third card is at 4 + 2 * 180 = 364, giving a target of 360.
    const int x = cards_[leadingIndex_]->x() - int(VaultStripPaging::hpad);
    scrollAnimation_->stop();
    // Starts from the bar's present value, so a second press during a slide carries on from there
    // without a jump.
    scrollAnimation_->setStartValue(scroll_->horizontalScrollBar()->value());
    scrollAnimation_->setEndValue(std::max(x, 0));
    scrollAnimation_->start();
}

void VaultsMenubarCard::revealCard(int index) {
    if (index < 0 || index >= cards_.size())
        return;
    // Moves the leading index by the least that brings the tile in. With 2 visible and index 0
    // leading, revealing tile 3 gives 3 - 2 + 1 = 2, so tiles 2 and 3 show; a tile already in
    // range leaves it as it is.
    int lead = leadingIndex_;
    if (index < lead)
        lead = index;
    else if (index >= lead + visibleCount())
        lead = index - visibleCount() + 1;
    lead = std::max(std::min(lead, VaultStripPaging::maxLeadingIndex(int(cards_.size()), viewportW_)), 0);
    if (lead != leadingIndex_) {
        leadingIndex_ = lead;
        syncArrows();
    }
    // A slide still running would write its next value over the position set below.
    scrollAnimation_->stop();
    scroll_->ensureWidgetVisible(cards_[index], int(VaultStripPaging::hpad), 0);
}

void VaultsMenubarCard::reloadVaults() {
    // Before the model has its manager there is nothing to reload; the error
    // text stays as it is.
    if (!vaults_.vm().hasManager())
        return;
    vaults_.vm().reloadAll();
}

void VaultsMenubarCard::setViewportW(double width) {
    if (width == viewportW_)
        return;
    // Taken before the width changes, so the row is laid out again only when it crosses between
    // fitting and overflowing. With two vaults, going from 357 to 358 raises the visible count
    // from 1 to 2: the cards become centred and a leading index of 1 drops to 0.
    const bool overflowBefore = cards_.size() - visibleCount() > 0;
    viewportW_ = width;
    leadingIndex_ = VaultStripPaging::clamped(leadingIndex_, int(vaults_.vaults().size()), viewportW_);
    if ((cards_.size() - visibleCount() > 0) != overflowBefore)
        alignRow();
    syncArrows();
}

void VaultsMenubarCard::setViewportWidthForTesting(double width) { setViewportW(width); }

bool VaultsMenubarCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize)
        setViewportW(static_cast<QResizeEvent*>(event)->size().width());
    // The strip's width can change what syncArrows decides even where the viewport's width stays
    // the same.
    if (watched == strip_ && event->type() == QEvent::Resize)
        syncArrows();
    // The resize is observed, not consumed: the scroll area needs the viewport's event for its own
    // layout.
    return QWidget::eventFilter(watched, event);
}

void VaultsMenubarCard::syncSheet() {
    VaultsVM& vm = vaults_.vm();
    // Compares the model's flag with the sheet the card holds and acts on a difference, so
    // repeated signals neither open a second sheet nor close one twice.
    if (vm.showingUnlockSheet() && !unlockSheet_) {
        UnlockVaultSheet::Inputs in;
        in.password = vm.unlockPassword();
        in.saveWithTouchID = vm.unlockSaveWithTouchID();
        // Edits are written to the model as they are made, so confirmUnlock finds the password and
        // the save choice there and needs nothing from the sheet.
        in.passwordChanged = [this](const QString& text) { vaults_.vm().setUnlockPassword(text); };
        in.saveChanged = [this](bool on) { vaults_.vm().setUnlockSaveWithTouchID(on); };
        in.showsKeyButton = false;
        in.onCancel = [this] { vaults_.vm().cancelUnlock(); };
        in.onOpen = [this] { vaults_.vm().confirmUnlock(); };
        auto* sheet = new UnlockVaultSheet(std::move(in));
        unlockSheet_ = sheet;
        QDialog* dialog = ui::presentSheet(this, sheet);
        for (const VaultRecord& v : vaults_.vaults())
            if (vm.unlockTargetID() == v.id)
                ui::nameSheet(dialog, ui::sheetTitle(dialog), v.name);
        dialog->setFixedWidth(480);
        dialog->adjustSize();
        unlockDialog_ = dialog;
        QPointer<VaultsMenubarCard> self(this);
        // Also fires when the card closes the dialog itself. The branch below clears unlockSheet_
        // first, so the comparison fails then and the model is not told again to hide the sheet.
        // The guarded pointers cover a card or sheet that is already gone.
        connect(dialog, &QDialog::finished, this, [self, sheet = QPointer<UnlockVaultSheet>(sheet)] {
            // Closed by the window: only the flag goes.
            if (self && sheet && self->unlockSheet_ == sheet)
                self->vaults_.vm().hideSheet(vaults::VaultSheet::unlock);
        });
    } else if (!vm.showingUnlockSheet() && unlockSheet_) {
        UnlockVaultSheet* sheet = unlockSheet_;
        // Both members are cleared before close(), because closing emits finished and that handler
        // must no longer see this sheet as the current one.
        unlockSheet_ = nullptr;
        if (QDialog* d = unlockDialog_) {
            unlockDialog_ = nullptr;
            // Taken out of the dialog so that it is not destroyed along with it. The request to
            // close can come from the sheet's own Cancel or Open callback, and deleteLater lets
            // that call return first.
            sheet->setParent(nullptr);
            sheet->deleteLater();
            d->close();
        }
    }
}

void VaultsMenubarCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::withOpacity(ui::KitTheme::of(this).primary, 0.06));
    // No half-pixel inset here, unlike the tiles: there is a fill but no outline.
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

}  // namespace popover
