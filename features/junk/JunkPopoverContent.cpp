/*
 * Shows the contents of one junk item in a popover: a header with select and clear buttons above a
 * stack that holds the row list, a busy indicator or a message. Rows come from the detail view
 * model for one-level folders and from the cleanup view model's caches for simulators and
 * languages. Refreshing rebuilds the rows and picks the page, and runs again when either view
 * model reports changed details. Being shown, or a changed entry count while visible, also
 * registers the row paths with the cleanup view model as the item's targets. Clicks on checkboxes
 * and buttons go to that view model, whose signals then repaint the rows.
 */
#include "features/junk/JunkPopoverContent.h"
#include "ui/Announce.h"

#include "platform/Workspace.h"
#include "ui/GradientDivider.h"
#include "ui/KitTheme.h"
#include "ui/StandardButtons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace junk;

namespace {

// Plain text keeps markup characters in a message literal. The colour is read from the parent's
// theme once, when the label is made.
QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, ui::KitTheme::of(parent).secondary);
    l->setPalette(pal);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

}  // namespace

JunkPopoverContent::JunkPopoverContent(const QString& title, const JunkItem& item, JunkCleanupVM* vm,
                                       JunkDetailVM* detailVM, QWidget* parent)
    : QWidget(parent), title_(title), item_(item), vm_(vm), detailVM_(detailVM) {
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    titleLabel_ = new QLabel(title, this);
    // Without this, a title that looks like markup could be rendered as rich text.
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setFont(ui::kitFont(this, 0, QFont::DemiBold));
    titleLabel_->setTextFormat(Qt::PlainText);
    header->addWidget(titleLabel_, 1);
    selectAll_ = new ui::HoverButton(HoverButtonVisualPreset::filledGray, QStringLiteral("Select All"), this);
    clear_ = new ui::HoverButton(HoverButtonVisualPreset::filledGray, QStringLiteral("Clear"), this);
    header->addWidget(selectAll_);
    header->addWidget(clear_);
    column->addLayout(header);
    connect(selectAll_, &QAbstractButton::clicked, this, [this] {
        if (vm_)
            vm_->selectItemFully(item_);
    });
    connect(clear_, &QAbstractButton::clicked, this, [this] {
        if (vm_)
            vm_->deselectItem(item_);
    });
    column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, this));

    auto* body = new QWidget(this);
    stack_ = new QStackedLayout(body);
    list_ = new JunkHoverListView(body);
    model_ = new JunkDetailListModel(list_);
    list_->setModel(model_);
    list_->setItemDelegate(new JunkDetailRowDelegate(vm, item.id, list_));
    list_->setCheckboxRect([](const QRect& r) { return JunkDetailRowDelegate::checkboxRect(r); });
    list_->setUniformItemSizes(true);
    stack_->addWidget(list_);

    preparing_ = new QWidget(body);
    auto* prep = new QVBoxLayout(preparing_);
    prep->setSpacing(10);
    prep->addStretch();
    auto* bar = new QProgressBar(preparing_);
    // An equal minimum and maximum of 0 makes Qt show a busy indicator instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(120);
    prep->addWidget(bar, 0, Qt::AlignHCenter);
    prep->addWidget(secondaryLabel(QStringLiteral("Preparing details\u2026"), preparing_), 0, Qt::AlignHCenter);
    prep->addStretch();
    stack_->addWidget(preparing_);
    messageLabel_ = secondaryLabel(QString(), body);
    stack_->addWidget(messageLabel_);
    column->addWidget(body, 1);

    reveal_ = new RevealButton([this] { reveal(revealRow_); });
    // The last callback stores the row that the shared reveal button currently serves, and a click
    // on the button reads it back. The row is checked again on use, as the list may have become
    // shorter since.
    list_->setRowActions(
        reveal_,
        [this](const QRect& rowRect, int row) {
            if (row < 0 || row >= static_cast<int>(model_->rows().size()))
                return QRect();
            return JunkDetailRowDelegate::revealRect(rowRect, model_->rows()[static_cast<size_t>(row)], list_,
                                                     reveal_->sizeHint());
        },
        [this](int row) { revealRow_ = row; });
    // Sizes are requested as rows are shown, not for the whole list at once. Simulator rows are
    // measured as folders, and language rows request nothing.
    list_->setRowShown([this](int row) {
        if (!vm_ || row < 0 || row >= static_cast<int>(model_->rows().size()))
            return;
        const JunkDetailRow& r = model_->rows()[static_cast<size_t>(row)];
        if (const auto* e = std::get_if<JunkDetailEntry>(&r))
            vm_->ensureDetailSize(e->url, e->kind);
        else if (const auto* d = std::get_if<SimDeviceEntry>(&r))
            vm_->ensureDetailSize(d->deviceDir, JunkItemKind::folder);
    });
    connect(list_, &JunkHoverListView::checkboxClicked, this, [this](int row) {
        if (!vm_ || row < 0 || row >= static_cast<int>(model_->rows().size()))
            return;
        const QByteArray url = JunkDetailListModel::targetURL(model_->rows()[static_cast<size_t>(row)]);
        // The item is looked up afresh by its id, so the change applies to its present state; the
        // item given at construction stands in when the lookup finds none.
        const JunkItem* current = vm_->item(item_.id);
        vm_->setTargetSelected(current ? *current : item_, url, !vm_->isTargetSelected(item_.id, url));
    });

    if (vm) {
        // Selection and size changes leave the set of rows alone, so repainting is enough; changed
        // details need the full refresh.
        connect(vm, &JunkCleanupVM::selectionChanged, model_, &JunkDetailListModel::refreshAll);
        connect(vm, &JunkCleanupVM::detailSizeRevisionChanged, model_, &JunkDetailListModel::refreshAll);
        connect(vm, &JunkCleanupVM::detailsChanged, this, &JunkPopoverContent::refresh);
    }
    if (detailVM)
        connect(detailVM, &JunkDetailVM::entriesChanged, this, [this] {
            refresh();
            // Targets are registered again only when the count differs: going from 0 to 40 entries
            // registers them, a further signal at 40 just refreshes. While hidden the count is
            // left as it was, and showing the popover does the registration.
            const size_t count = detailVM_ ? detailVM_->entries().size() : 0;
            if (count != lastEntryCount_ && isVisible()) {
                lastEntryCount_ = count;
                registerTargets();
            }
        });
    // Taken before any signal arrives, so that entries already present do not count as a change.
    lastEntryCount_ = detailVM ? detailVM->entries().size() : 0;
    // Comes last because it uses the buttons, the model and all three pages of the stack. The
    // widget is not visible yet, so this call does not fill the detail view model from the cache.
    refresh();
}

// Empty while the list is on top; otherwise the text of the page being shown.
QString JunkPopoverContent::message() const {
    if (stack_->currentWidget() == list_)
        return QString();
    if (stack_->currentWidget() == preparing_)
        return QStringLiteral("Preparing details\u2026");
    return messageLabel_->text();
}

// Asks for the explicit hidden state, so the answer is right even before the popover itself is on
// screen, when isVisible would be false.
bool JunkPopoverContent::offersSelectAll() const { return !selectAll_->isHidden(); }

// Leaves the popover as it stands once the cleanup view model is gone.
void JunkPopoverContent::refresh() {
    if (!vm_)
        return;
    // Either the paths registered by this popover or the targets the item came with are enough to
    // offer the buttons.
    const bool hasTargets = !vm_->popoverTargets().value(item_.id).isEmpty() || !item_.targets.isEmpty();
    selectAll_->setVisible(hasTargets);
    clear_->setVisible(hasTargets);

    std::vector<JunkDetailRow> rows;
    QString empty;
    bool preparing = false;
    if (!item_.payload) {
        empty = QStringLiteral("No details.");
    } else {
        switch (item_.payload->kind) {
        case JunkPayload::Kind::oneLevel: {
            // Only a popover on screen fills its rows from the cache; one
            // being closed leaves the shared rows alone.
            if (detailVM_ && detailVM_->entries().empty() && isVisible()) {
                const std::vector<JunkDetailEntry> cached = vm_->detailCache().value(item_.id);
                if (!cached.empty()) {
                    // setEntries calls back into refresh with the rows.
                    QSignalBlocker block(detailVM_);
                    detailVM_->setEntries(cached);
                }
            }
            if (detailVM_)
                for (const JunkDetailEntry& e : detailVM_->entries())
                    rows.emplace_back(e);
            preparing = rows.empty();
            break;
        }
        case JunkPayload::Kind::xcodeSimulators:
            for (const SimDeviceEntry& d : vm_->simulatorCache().value(item_.id))
                rows.emplace_back(d);
            empty = QStringLiteral("No simulators found.");
            break;
        case JunkPayload::Kind::languages:
            for (const LangAppEntry& a : vm_->langApps().value(item_.payload->langCode))
                rows.emplace_back(a);
            empty = QStringLiteral("No apps found.");
            break;
        }
    }
    // Rows are compared by target path and order alone. When these match, the model keeps the rows
    // it has and repaints them instead of being reset.
    const bool same = rows.size() == model_->rows().size() &&
                      std::equal(rows.begin(), rows.end(), model_->rows().begin(),
                                 [](const JunkDetailRow& a, const JunkDetailRow& b) {
                                     return JunkDetailListModel::targetURL(a) == JunkDetailListModel::targetURL(b);
                                 });
    if (!same)
        model_->setRows(std::move(rows));
    else
        model_->refreshAll();
    // The model is asked, not the local vector, which may have been moved from above.
    if (!model_->rows().empty()) {
        stack_->setCurrentWidget(list_);
    } else if (preparing) {
        stack_->setCurrentWidget(preparing_);
    } else {
        stack_->setCurrentWidget(messageLabel_);
        ui::setStatusText(messageLabel_, empty);
    }
}

// Hands the row paths to the cleanup view model as the item's targets and marks its details ready.
// With no rows yet it returns before doing either, so an unfinished listing is not marked ready.
void JunkPopoverContent::registerTargets() {
    if (!vm_ || !item_.payload)
        return;
    QList<QByteArray> urls;
    switch (item_.payload->kind) {
    case JunkPayload::Kind::oneLevel: {
        std::vector<JunkDetailEntry> list = detailVM_ ? detailVM_->entries() : std::vector<JunkDetailEntry>();
        // An empty detail view model is filled from the cached listing of an earlier run, if there
        // is one.
        if (list.empty()) {
            list = vm_->detailCache().value(item_.id);
            if (list.empty())
                return;
            if (detailVM_) {
                // Signals are blocked because entriesChanged would come back into this method
                // through the constructor's handler.
                QSignalBlocker block(detailVM_);
                detailVM_->setEntries(list);
                // Recorded here since the blocked handler cannot do it; a later signal with the
                // same count then does not register again.
                lastEntryCount_ = list.size();
            }
        }
        for (const JunkDetailEntry& e : list)
            urls << e.url;
        break;
    }
    case JunkPayload::Kind::xcodeSimulators:
        for (const SimDeviceEntry& d : vm_->simulatorCache().value(item_.id))
            urls << d.deviceDir;
        if (urls.isEmpty())
            return;
        break;
    case JunkPayload::Kind::languages:
        for (const LangAppEntry& a : vm_->langApps().value(item_.payload->langCode))
            urls << a.lprojURL;
        if (urls.isEmpty())
            return;
        break;
    }
    vm_->setPopoverTargets(item_.id, urls);
    vm_->markDetailReady(item_.id);
    // Runs after the targets are handed over, because refresh reads them to decide whether the
    // buttons show.
    refresh();
}

void JunkPopoverContent::showEvent(QShowEvent* e) {
    // The base class goes first. Qt already reports the widget as visible here, so the refresh at
    // the end of registration may use the cache.
    QWidget::showEvent(e);
    registerTargets();
}

void JunkPopoverContent::reveal(int row) {
    if (row < 0 || row >= static_cast<int>(model_->rows().size()))
        return;
    const JunkDetailRow& r = model_->rows()[static_cast<size_t>(row)];
    QByteArray path;
    if (const auto* e = std::get_if<JunkDetailEntry>(&r))
        path = e->url;
    else if (const auto* d = std::get_if<SimDeviceEntry>(&r))
        path = d->deviceDir;
    else
        path = std::get<LangAppEntry>(r).appURL;  // the application, not its language folder
    platform::Workspace::shared().revealInFileManager(displayText(path));
}
