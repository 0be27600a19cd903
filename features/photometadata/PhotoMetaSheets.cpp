/*
 * Builds the two sheets around a metadata removal: one that asks before it starts and one that
 * follows the run. The first writes its two options straight through pointers the caller passed in
 * and reports the answer through callbacks. The second holds no run state of its own: its model's
 * changed signal leads to update(), which reads title, progress, state and failures afresh and
 * shows either the working part or the finished part. Built once, the widgets are afterwards only
 * shown, hidden and refilled, except the failure cards, which are made on demand.
 */
#include "features/photometadata/PhotoMetaSheets.h"
#include "ui/Announce.h"

#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/WindowSheets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace photometa {

namespace {

// Plain text is forced so that a "<" in a message is shown as typed and not taken for markup. The
// width is only a maximum; a caller that needs a definite height must go on to fitHeight, which
// asks the label how tall it is at that maximum width.
QLabel* wrapped(const QString& text, const QFont& font, bool secondary, int width, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setFont(font);
    label->setMaximumWidth(width);
    if (secondary)
        ui::setSecondaryText(label);
    return label;
}

QFont headline(const QWidget* w) { return ui::kitFont(w, 0, QFont::DemiBold); }

// A centred line that never wraps.
QLabel* line(const QFont& font, bool secondary, QWidget* parent) {
    // Has no width limit of its own, so it suits short texts such as a title or the counts. The
    // text is set later, by update().
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setFont(font);
    if (secondary)
        ui::setSecondaryText(label);
    return label;
}

// A wrapping label of fixed width takes the height its text needs.
void fitHeight(QLabel* label) { label->setFixedHeight(label->heightForWidth(label->maximumWidth())); }

}  // namespace

// ---- confirmation -----------------------------------------------------------------------

RemoveMetadataConfirmSheet::RemoveMetadataConfirmSheet(int totalCount, bool isPhotosLibrary, bool* reencodeVideos,
                                                       bool* createCopies, std::function<void()> onCancel,
                                                       std::function<void()> onConfirm, QWidget* parent)
    : QWidget(parent), isPhotosLibrary_(isPhotosLibrary), createCopies_(createCopies),
      onConfirm_(std::move(onConfirm)) {
    // 560 is the 524 given to the texts plus the two side margins of 18. Both option pointers are
    // read here and written later from the check boxes, so they must be non-null and outlive the
    // sheet. This holds for createCopies with a Photos library too, where no box is shown but the
    // warning text still depends on its value. Both callbacks are called without a check, so
    // neither may be empty.
    setFixedWidth(560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);
    column->addWidget(wrapped(title(), headline(this), false, 524, this), 0, Qt::AlignHCenter);
    warning_ = wrapped(removalWarning(isPhotosLibrary_, *createCopies_), ui::kitFont(this), true, 420, this);
    // Fixing the width sets the maximum to 420 as well, which is the width fitHeight measures
    // with. It has to come before that call.
    warning_->setFixedWidth(420);
    fitHeight(warning_);
    column->addWidget(warning_, 0, Qt::AlignHCenter);
    count_ = wrapped(QStringLiteral("%1 item(s) selected.").arg(totalCount), ui::kitFont(this), true, 524, this);
    column->addWidget(count_, 0, Qt::AlignHCenter);

    auto* options = new QVBoxLayout;
    options->setSpacing(10);
    reencode_ = new QCheckBox(
        QStringLiteral("Re-encode videos for a more thorough cleanup (may reduce file size)."), this);
    // The stored choice is set before the signal is connected, so opening the sheet never writes
    // back to the caller's option. The same order is kept for the copies box.
    reencode_->setChecked(*reencodeVideos);
    connect(reencode_, &QCheckBox::toggled, this, [reencodeVideos](bool on) { *reencodeVideos = on; });
    options->addWidget(reencode_);
    if (!isPhotosLibrary_) {
        // Only made for files. With a Photos library copies_ stays null, so users of
        // copiesToggle() must check it.
        copies_ = new QCheckBox(QStringLiteral("Create cleaned copies instead of modifying originals."), this);
        copies_->setChecked(*createCopies_);
        connect(copies_, &QCheckBox::toggled, this, [this](bool on) {
            *createCopies_ = on;
            // The two choices have different warnings, possibly with another number of lines, so
            // the fixed height is measured again after the text is replaced. Without that a longer
            // warning would be cut off.
            warning_->setText(removalWarning(isPhotosLibrary_, on));
            fitHeight(warning_);
        });
        options->addWidget(copies_);
    }
    column->addLayout(options);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->setContentsMargins(0, 2, 0, 0);
    cancel_ = new ui::HoverButton(HoverButtonVisualPreset::standard, QStringLiteral("Cancel"), this);
    remove_ = new ui::HoverButton(HoverButtonVisualPreset::danger, QStringLiteral("Remove"), this);
    connect(cancel_, &QAbstractButton::clicked, this, [onCancel = std::move(onCancel)] { onCancel(); });
    ui::markSheetExit(cancel_, ui::SheetExit::cancel);
    // Changes the pictures in place: the sheet opens on Cancel.
    ui::markDestructive(remove_);
    connect(remove_, &QAbstractButton::clicked, this, [this] { onConfirm_(); });
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    // Makes the layout hold the sheet at its size hint, so the sheet grows or shrinks when the
    // warning changes height.
    column->setSizeConstraint(QLayout::SetFixedSize);
}

QString RemoveMetadataConfirmSheet::warningText() const { return warning_->text(); }
QString RemoveMetadataConfirmSheet::countText() const { return count_->text(); }

// Works for both Return and the keypad's Enter, and goes through click() so the key takes the same
// path as the mouse. Other keys keep the default handling.
void RemoveMetadataConfirmSheet::keyPressEvent(QKeyEvent* event) {
    // Return is the safe choice's: Remove acts only once moved to.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        cancel_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- progress ------------------------------------------------------------------------------

MetadataRemovalProgressSheet::MetadataRemovalProgressSheet(MetadataRemovalProgressVM* vm,
                                                           std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), vm_(vm), onClose_(std::move(onClose)) {
    // 520 less the two margins of 18 leaves 484, the width given to the error message below.
    // update() sets the size again, taller when the failure list is asked for.
    setFixedSize(520, 260);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    title_ = line(headline(this), false, this);
    column->addWidget(title_, 0, Qt::AlignHCenter);
    bar_ = new QProgressBar(this);
    // A thousand steps let the bar move in tenths of a percent; update() scales the model's 0 to 1
    // into this range.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(420);
    column->addWidget(bar_, 0, Qt::AlignHCenter);
    detail_ = new ui::MiddleElidedLabel(this);
    detail_->setFont(ui::scaledFont(this, 10));
    detail_->setFixedWidth(420);
    ui::setSecondaryText(detail_);
    column->addWidget(detail_, 0, Qt::AlignHCenter);

    working_ = new QWidget(this);
    auto* workingRow = new QHBoxLayout(working_);
    workingRow->setContentsMargins(0, 6, 0, 0);
    cancel_ = new ui::HoverButton(HoverButtonVisualPreset::standard, QStringLiteral("Cancel"), working_);
    // The click only passes the request on. The sheet keeps its present look until the model next
    // reports a change. The model is held by a guarded pointer, so a click after it is gone does
    // nothing.
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        if (vm_ && vm_->cancelHandler)
            vm_->cancelHandler();
    });
    ui::markSheetExit(cancel_, ui::SheetExit::cancel);
    workingRow->addStretch(1);
    workingRow->addWidget(cancel_);
    workingRow->addStretch(1);

    finished_ = new QWidget(this);
    auto* summary = new QVBoxLayout(finished_);
    summary->setContentsMargins(0, 4, 0, 0);
    summary->setSpacing(8);
    message_ = wrapped(QString(), ui::scaledFont(this, 10), true, 484, finished_);
    summary->addWidget(message_, 0, Qt::AlignHCenter);
    summary_ = line(ui::kitFont(this), true, finished_);
    summary->addWidget(summary_, 0, Qt::AlignHCenter);
    listButton_ = new ui::HoverButton(HoverButtonVisualPreset::none, QString(), finished_);
    connect(listButton_, &QAbstractButton::clicked, this, [this] { setShowFailedList(!showFailedList_); });
    summary->addWidget(listButton_, 0, Qt::AlignHCenter);
    list_ = new QScrollArea(finished_);
    list_->setFixedSize(440, 88);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    auto* listContent = new QWidget;
    // The layout is put on the content widget before setWidget, as QScrollArea requires for the
    // content to be shown. setWidget then takes ownership of it.
    listColumn_ = new QVBoxLayout(listContent);
    listColumn_->setContentsMargins(0, 4, 0, 0);
    listColumn_->setSpacing(8);
    list_->setWidget(listContent);
    summary->addWidget(list_, 0, Qt::AlignHCenter);
    done_ = new ui::HoverButton(HoverButtonVisualPreset::ok, QStringLiteral("Done"), finished_);
    connect(done_, &QAbstractButton::clicked, this, [this] {
        if (onClose_)
            onClose_();
    });
    ui::markSheetExit(done_, ui::SheetExit::close);
    summary->addWidget(done_, 0, Qt::AlignHCenter);

    column->addWidget(working_);
    column->addWidget(finished_);
    column->addStretch(1);
    // Connected before the first update(), which fills in whatever state the model already has, so
    // a run that began or even ended earlier is shown correctly.
    if (vm_)
        connect(vm_, &MetadataRemovalProgressVM::changed, this, &MetadataRemovalProgressSheet::update);
    update();
}

// Stores the wish even when there is nothing to list; update() decides whether the list is really
// visible.
void MetadataRemovalProgressSheet::setShowFailedList(bool show) {
    showFailedList_ = show;
    update();
}

// Rebuilds every card when the number of failures differs from the number last listed. The
// starting value -1 matches no count, so the first call builds. The count stands for the content,
// which relies on failures being added and not swapped during a run.
void MetadataRemovalProgressSheet::fillFailedList() {
    if (!vm_ || listedFailures_ == int(vm_->failedItems().size()))
        return;
    // takeAt only detaches an entry from the layout, so both the card and the layout item must be
    // deleted here. The closing stretch has no widget, and deleting null is harmless.
    while (QLayoutItem* item = listColumn_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& failure : vm_->failedItems()) {
        // Made without a parent; adding it to the column hands it to the list's content widget.
        auto* card = new QWidget;
        card->setAutoFillBackground(true);
        card->setBackgroundRole(QPalette::Base);
        auto* lines = new QVBoxLayout(card);
        lines->setContentsMargins(8, 8, 8, 8);
        lines->setSpacing(2);
        auto* name = new ui::MiddleElidedLabel(card);
        name->setFullText(failure.name);
        name->setFont(ui::scaledFont(this, 10));
        name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        lines->addWidget(name);
        // An absent path and an empty one are treated alike: the card goes straight from name to
        // reason.
        if (failure.path && !failure.path->isEmpty()) {
            auto* path = new ui::MiddleElidedLabel(card);
            path->setFullText(*failure.path);
            path->setFont(ui::scaledFont(this, 9));
            path->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            ui::setSecondaryText(path);
            lines->addWidget(path);
        }
        auto* reason = new QLabel(failure.reason, card);
        reason->setTextFormat(Qt::PlainText);
        reason->setWordWrap(true);
        reason->setFont(ui::scaledFont(this, 9));
        // At most two lines.
        reason->setMaximumHeight(2 * reason->fontMetrics().lineSpacing());
        ui::setSecondaryText(reason);
        lines->addWidget(reason);
        listColumn_->addWidget(card);
    }
    listColumn_->addStretch(1);
    listedFailures_ = int(vm_->failedItems().size());
}

// Hides QWidget::update(), so a call inside this class refreshes the contents and does not merely
// schedule a repaint. It may run any number of times; only the announcement at the end is limited
// to once.
void MetadataRemovalProgressSheet::update() {
    if (!vm_)
        return;
    title_->setText(vm_->title());
    // Values outside 0 to 1 are clamped first, and the product is cut to a whole number: 0.4257
    // becomes 425, and 1.2 becomes 1000.
    bar_->setValue(int(std::clamp(vm_->progress(), 0.0, 1.0) * 1000));
    detail_->setFullText(vm_->detail().isEmpty() ? QStringLiteral("Preparing\u2026") : vm_->detail());
    const auto kind = vm_->state().kind;
    working_->setVisible(kind == MetadataRemovalProgressVM::StateKind::working);
    finished_->setVisible(kind != MetadataRemovalProgressVM::StateKind::working);
    // Only a run that failed as a whole shows the message and a plain Close button. A run that
    // finished with some failed items still shows Done, with the failures counted below.
    message_->setVisible(kind == MetadataRemovalProgressVM::StateKind::failed);
    message_->setText(vm_->state().message);
    done_->setText(kind == MetadataRemovalProgressVM::StateKind::failed ? QStringLiteral("Close")
                                                                       : QStringLiteral("Done"));
    done_->setPreset(kind == MetadataRemovalProgressVM::StateKind::failed ? HoverButtonVisualPreset::standard
                                                                         : HoverButtonVisualPreset::ok);
    summary_->setText(QStringLiteral("Success: %1    Failed: %2")
                          .arg(vm_->successCount())
                          .arg(vm_->failedItems().size()));
    const bool anyFailed = !vm_->failedItems().empty();
    listButton_->setVisible(anyFailed);
    listButton_->setText(showFailedList_ ? QStringLiteral("Hide failed items") : QStringLiteral("Show failed items"));
    // Cards are built only when they are about to be seen, so a run with many failures costs
    // nothing here until the list is opened.
    const bool listed = anyFailed && showFailedList_;
    if (listed)
        fillFailedList();
    list_->setVisible(listed);
    setFixedSize(520, showFailedList_ ? 320 : 260);
    // Once the run is over, what it came to is said once, and the button
    // that ends the sheet holds the focus and reads it again.
    if (kind != MetadataRemovalProgressVM::StateKind::working) {
        QString outcome = vm_->title() + QStringLiteral(": %1 cleaned, %2 failed.")
                                             .arg(vm_->successCount())
                                             .arg(vm_->failedItems().size());
        if (!vm_->state().message.isEmpty())
            outcome += QLatin1Char(' ') + vm_->state().message;
        // The spoken text names at most the first three failures: with five, it still gives the
        // full count but the reasons of three.
        QStringList reasons;
        for (const auto& failure : vm_->failedItems()) {
            if (reasons.size() == 3)
                break;
            reasons << failure.name + QStringLiteral(", ") + failure.reason;
        }
        if (!reasons.isEmpty())
            outcome += QLatin1Char(' ') + reasons.join(QStringLiteral("; "));
        // Setting the description notifies assistive tools, so an unchanged text is not set again.
        if (done_->accessibleDescription() != outcome)
            done_->setAccessibleDescription(outcome);
        if (!outcomeTold_) {
            // Set before the focus moves and the text is spoken, so an update reached from either
            // cannot announce twice.
            outcomeTold_ = true;
            if (isVisible() && !done_->hasFocus())
                done_->setFocus(Qt::OtherFocusReason);
            ui::announce(this, outcome);
        }
    }
}

void MetadataRemovalProgressSheet::keyPressEvent(QKeyEvent* event) {
    // While the run works, the part holding this button is hidden, so isVisibleTo is false and
    // Return does nothing special. Once finished, it closes the sheet through the button's own
    // path.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && done_->isVisibleTo(this)) {
        done_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace photometa
