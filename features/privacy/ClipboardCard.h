#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QWidget>

#include <optional>

class CardInnerContent;
class CardSurface;
class QLabel;
namespace ui {
class ChipButton;
}

// What the general clipboard holds, as of the last look. It is read only
// when asked (refresh): when the card comes on screen, when the application
// becomes active and when the pointer enters the card; never polled.
class ClipboardService final : public QObject {
    Q_OBJECT
public:
    explicit ClipboardService(QObject* parent = nullptr);

    QString summary() const { return summary_; }
    const std::optional<QImage>& previewImage() const { return previewImage_; }
    bool hasContent() const { return hasContent_; }

    // Secret content first (hidden), then text (cut to 300 characters with
    // "…"), then an image, then URLs ("Files: " and their last path
    // components), else empty.
    void refresh();
    // Empties the clipboard and the summary.
    void clear();

    static QString emptySummary() { return QStringLiteral("Clipboard is empty"); }
    // What content marked secret by its owner shows instead of itself.
    static QString hiddenSummary() { return QStringLiteral("Hidden (marked secret by its app)"); }
    // The first `limit` user-perceived characters, with "…" when cut.
    static QString truncatedText(const QString& text, int limit = 300);

signals:
    void changed();

private:
    QString summary_ = emptySummary();
    std::optional<QImage> previewImage_;
    bool hasContent_ = false;
};

// The Privacy page's pasteboard card: at rest a hub card with a dot while the
// clipboard holds something; under the pointer the clipboard's summary shows
// under the title in place of the subtitle, with an image's thumbnail and a
// "Clear" button at the trailing end. The icon and the title always show.
class ClipboardCard final : public QWidget {
    Q_OBJECT
public:
    ClipboardCard(const QString& icon, const QString& title, const QString& subtitle,
                  std::optional<qreal> fixedHeight, std::optional<qreal> hoverHeight = std::nullopt,
                  QWidget* parent = nullptr);

    ClipboardService* service() const { return clipboard_; }
    bool isHovering() const { return isHovering_; }
    void setHovering(bool hovering);
    bool showsDot() const;
    bool showsClearButton() const;
    QString previewText() const;
    ui::ChipButton* clearButton() const { return clear_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshView();
    void placeOverlays();

    ClipboardService* clipboard_;
    bool isHovering_ = false;
    CardSurface* surface_;
    CardInnerContent* inner_;
    QWidget* trail_;
    QLabel* image_;
    ui::ChipButton* clear_;
    QWidget* dot_;
};
