#pragma once

#include <QStringList>
#include <QWidget>

class ClipboardCard;
class ModuleHost;
class QVariantAnimation;

namespace ui {
class ScaledPage;
class SectionCardButton;
}  // namespace ui

// The five bars with symbols at the trailing side of the Recent Items card;
// accent-coloured at rest, gray while the card is hovered.
class RecentItemsBarsOverlay final : public QWidget {
    Q_OBJECT
public:
    RecentItemsBarsOverlay(qreal width, qreal height, qreal maxOpacity, qreal minOpacity, QList<qreal> lengthFactors,
                           QStringList iconNames, QWidget* parent = nullptr);
    void setHovered(bool hovered);
    bool isHovered() const { return hovered_; }
    // Row i's opacity: maxOpacity - 0.25 i (maxOpacity - minOpacity).
    qreal rowOpacity(int row) const { return maxOpacity_ - 0.25 * row * (maxOpacity_ - minOpacity_); }
    // The bar colour as drawn now (moving over 0.35 s after a change).
    QColor currentColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal maxOpacity_, minOpacity_;
    QList<qreal> lengthFactors_;
    QStringList iconNames_;
    bool hovered_ = false;
    qreal mix_ = 0;  // 0 accent, 1 gray
    QVariantAnimation* animation_;
};

// The Privacy section page: the recent-items, pasteboard, shredder, photo
// metadata and vault cards, laid out at a 960 x 600 design size and scaled
// down to fit. Four cards open their tool in its docked card; the pasteboard
// card works in place. Once, when first shown, it installs the photo
// metadata card's hide handler: a tool not showing results goes back to its
// start.
class PrivacyView final : public QWidget {
    Q_OBJECT
public:
    explicit PrivacyView(ModuleHost& host, qreal targetWidth = 960, qreal targetHeight = 600, QWidget* parent = nullptr);

    bool didTriggerInitialScan() const { return didTriggerInitialScan_; }
    void installHideHandler();
    ui::ScaledPage* scaledPage() const { return scaled_; }
    ui::SectionCardButton* recentItemsCard() const { return recent_; }
    ui::SectionCardButton* shredderCard() const { return shredder_; }
    ui::SectionCardButton* photoMetadataCard() const { return photo_; }
    ui::SectionCardButton* vaultCard() const { return vault_; }
    ClipboardCard* clipboardCard() const { return clipboard_; }
    RecentItemsBarsOverlay* bars() const { return bars_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ModuleHost& host_;
    ui::ScaledPage* scaled_;
    ui::SectionCardButton* recent_;
    ui::SectionCardButton* shredder_;
    ui::SectionCardButton* photo_;
    ui::SectionCardButton* vault_;
    ClipboardCard* clipboard_;
    RecentItemsBarsOverlay* bars_;
    bool didTriggerInitialScan_ = false;
};

// The section page builder of the window's page table.
QWidget* buildPrivacyHub(ModuleHost& host);
