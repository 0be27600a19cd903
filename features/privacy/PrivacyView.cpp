/*
 * Builds the Privacy page: a wide Recent Items card above two rows of two cards. Clicks on the
 * section cards share one wiring helper, which asks the host for the module's controller and gives
 * a presenter the means to build that module's page; the clipboard card does its work in place.
 * The bars on the top card follow the pointer through an event filter. The first show also hooks
 * the hiding of the photo card, so that its tool can be stopped.
 */
#include "features/privacy/PrivacyView.h"

#include "pages/DockedSidebarController.h"
#include "pages/ModulePresenters.h"
#include "pages/ModuleHost.h"
#include "features/privacy/ClipboardCard.h"
#include "modules/FileToolControl.h"
#include "platform/MainThread.h"
#include "ui/Cards.h"
#include "ui/KitTheme.h"
#include "ui/ScaledPage.h"
#include "ui/Symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>
#include <QVBoxLayout>

RecentItemsBarsOverlay::RecentItemsBarsOverlay(qreal width, qreal height, qreal maxOpacity, qreal minOpacity,
                                               QList<qreal> lengthFactors, QStringList iconNames, QWidget* parent)
    : QWidget(parent), maxOpacity_(maxOpacity), minOpacity_(minOpacity), lengthFactors_(std::move(lengthFactors)),
      iconNames_(std::move(iconNames)), animation_(new QVariantAnimation(this)) {
    setFixedSize(int(width), int(height));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    animation_->setDuration(350);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    // mix_ is the only animated state: 0 is the accent look at rest, 1 the gray look under the
    // pointer. Each step stores it and asks for a repaint.
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        mix_ = v.toReal();
        update();
    });
}

void RecentItemsBarsOverlay::setHovered(bool hovered) {
    if (hovered == hovered_)
        return;
    hovered_ = hovered;
    // Stopped before either path below, so a run still in progress cannot overwrite the mix set
    // for the new state.
    animation_->stop();
    if (!ui::animationsEnabled()) {
        mix_ = hovered ? 1.0 : 0.0;
        update();
        return;
    }
    // Starts from the present mix, not from an end, so turning back midway does not jump: leaving
    // at 0.6 runs from 0.6 down to 0.
    animation_->setStartValue(mix_);
    animation_->setEndValue(hovered ? 1.0 : 0.0);
    animation_->start();
}

// Blends each channel and the opacity by mix_. Halfway, a red of 0 becomes 64 and the opacity is
// 0.7; at 1 the colour is the plain gray at 0.4.
QColor RecentItemsBarsOverlay::currentColour() const {
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor gray(128, 128, 128);
    auto mix = [&](int a, int b) { return int(a + (b - a) * mix_); };
    QColor c(mix(accent.red(), gray.red()), mix(accent.green(), gray.green()), mix(accent.blue(), gray.blue()));
    c.setAlphaF(1.0 + (0.4 - 1.0) * mix_);
    return c;
}

void RecentItemsBarsOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Five equal rows share the height. At 160 x 60 a row is 12 high and its bar 5.4; the longest
    // bar is 160 - 20 = 140, so a factor of 0.45 draws 63.
    const qreal rowHeight = height() / 5.0;
    const qreal barHeight = 0.45 * rowHeight;
    const qreal longest = std::max<qreal>(width() - 14 - 6, 0);
    const QColor colour = currentColour();
    // Stops at the end of the shorter list, so lists of unequal length are never read past their
    // end.
    for (int i = 0; i < 5 && i < lengthFactors_.size() && i < iconNames_.size(); ++i) {
        QColor c = colour;
        // The row's own opacity multiplies the blended one, so both the fading by row and the
        // hover change show.
        c.setAlphaF(colour.alphaF() * rowOpacity(i));
        const qreal y = i * rowHeight;
        ui::Symbols::paint(&p, iconNames_[i], QRectF(0, y + (rowHeight - 10) / 2, 10, 10), c);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // The bar starts at 20, past the 10-point icon and a gap, the same 20 that was taken off
        // the longest length; a factor of 1 thus ends at the right edge.
        p.drawRoundedRect(QRectF(20, y + (rowHeight - barHeight) / 2, lengthFactors_[i] * longest, barHeight), 3, 3);
    }
}

namespace {

// The Recent Items card's label: icon, title and subtitle with the bars at
// the trailing side, 38 points in.
class RecentItemsLabel final : public QWidget {
public:
    // The label lies over the button, so it lets the mouse through for clicks to reach the card.
    RecentItemsLabel(RecentItemsBarsOverlay* bars, QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 0, 38, 0);
        row->addWidget(new CardInnerContent(QStringLiteral("clock.arrow.circlepath"),
                                            QStringLiteral("Recent Items Cleanup"),
                                            QStringLiteral("Remove system and app recent documents list to protect your privacy."),
                                            this),
                       1);
        // The bars are created without a parent; from here on this label owns them.
        bars->setParent(this);
        row->addWidget(bars, 0, Qt::AlignVCenter);
    }
};

}  // namespace

// The host is kept by reference and used again on clicks and on the first show, so it must outlive
// the page.
PrivacyView::PrivacyView(ModuleHost& host, qreal targetWidth, qreal targetHeight, QWidget* parent)
    : QWidget(parent), host_(host) {
    setObjectName(QStringLiteral("privacyHub"));
    QVBoxLayout* column = nullptr;
    QWidget* content = ui::makeHubColumn(QStringLiteral("Privacy"), column);

    // Factors and icons pair up by position, one of each for a bar.
    bars_ = new RecentItemsBarsOverlay(160, 60, 0.25, 0.08, {1.0, 0.8, 0.45, 0.7, 0.55},
                                       {QStringLiteral("doc.text"), QStringLiteral("folder"), QStringLiteral("app"),
                                        QStringLiteral("clock.arrow.circlepath"), QStringLiteral("doc.on.doc")});
    recent_ = new ui::SectionCardButton(SectionCardButtonStyle{}, content);
    recent_->setFace(new RecentItemsLabel(bars_, recent_));
    recent_->setAccessibleName(QStringLiteral("Recent Items Cleanup"));
    recent_->setObjectName(QStringLiteral("privacyCard.recentItems"));
    recent_->setMinimumWidth(800);
    // Lets the page see the card's enter and leave events, which drive the bars in eventFilter.
    recent_->installEventFilter(this);
    column->addWidget(recent_);

    clipboard_ = new ClipboardCard(QStringLiteral("scissors"), QStringLiteral("Clipboard Cleanup"),
                                   QStringLiteral("Clear clipboard data to prevent sensitive info leaks."), 80,
                                   std::nullopt, content);
    shredder_ = new ui::SectionCardButton(QStringLiteral("trash.slash"), QStringLiteral("File Shredder"),
                                          QStringLiteral("Securely overwrite and delete files to reduce recovery chances."),
                                          SectionCardButtonStyle{}, content);
    shredder_->setObjectName(QStringLiteral("privacyCard.fileShredder"));
    photo_ = new ui::SectionCardButton(QStringLiteral("photo.badge.checkmark"), QStringLiteral("Remove Photo Metadata"),
                                       QStringLiteral("Erase EXIF details such as location, camera info, and timestamps before sharing."),
                                       SectionCardButtonStyle{}, content);
    photo_->setObjectName(QStringLiteral("privacyCard.photoMetadata"));
    vault_ = new ui::SectionCardButton(QStringLiteral("lock.square"), QStringLiteral("Secure Vault"),
                                       QStringLiteral("Create encrypted vaults to safely store your private files."),
                                       SectionCardButtonStyle{}, content);
    vault_->setObjectName(QStringLiteral("privacyCard.vaults"));
    ui::addHubCardRow(column, clipboard_, shredder_);
    ui::addHubCardRow(column, photo_, vault_);
    column->addStretch(1);

    using Presenter = void (*)(DockedSidebarController*, const DockedSidebarController::ContentBuilder&);
    // The click handler copies module and present, because the parameters of wire are gone by the
    // time a card is clicked.
    auto wire = [this](ui::SectionCardButton* card, BarModule module, Presenter present) {
        connect(card, &QAbstractButton::clicked, this, [this, module, present] {
            // Looked up at each click rather than while the page is built; without a controller
            // the click does nothing.
            DockedSidebarController* controller = host_.card(module);
            if (!controller)
                return;
            // The builder holds the host and not the page, so it does not need this view to be
            // alive when it runs.
            ModuleHost* host = &host_;
            present(controller, [host, module, controller] { return host->buildModulePage(module, controller); });
        });
    };
    wire(recent_, BarModule::recentItems, &presentRecentItemsInMainWindow);
    wire(shredder_, BarModule::fileShredder, &presentShredderInMainWindow);
    wire(photo_, BarModule::photoMetadata, &presentPhotoMetadataInMainWindow);
    wire(vault_, BarModule::vaults, &presentVaultsInMainWindow);

    scaled_ = ui::ScaledPage::fill(this, content, QSizeF(targetWidth, targetHeight));
}

void PrivacyView::installHideHandler() {
    if (didTriggerInitialScan_)
        return;
    // Set before the lookup, so the handler is tried once only, whether or not there is a card.
    didTriggerInitialScan_ = true;
    DockedSidebarController* card = host_.card(BarModule::photoMetadata);
    if (!card)
        return;
    // The model may be destroyed before the card hides or before the posted call runs; the
    // QPointer then reads as null.
    const QPointer<QObject> model(host_.viewModel(BarModule::photoMetadata));
    card->onHide = [model] {
        // After the hide has begun; a tool showing results keeps them.
        platform::MainThread::post(model.data(), [model] {
            // A cast from null gives null, so the one test below covers both a model that is gone
            // and one that is not a FileToolControl.
            auto* control = dynamic_cast<FileToolControl*>(model.data());
            if (control && control->fileToolStage() != FileToolStage::results)
                control->stopForHiddenCard();
        });
    };
}

// Runs on every show; the flag in installHideHandler keeps the later ones from doing anything.
void PrivacyView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    installHideHandler();
}

// Only watches: the event goes on to the base class, so the card still gets its own enter and
// leave.
bool PrivacyView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == recent_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave))
        bars_->setHovered(event->type() == QEvent::Enter);
    return QWidget::eventFilter(watched, event);
}

// The page has no parent yet, so the caller has to give it one or delete it.
QWidget* buildPrivacyHub(ModuleHost& host) { return new PrivacyView(host); }
