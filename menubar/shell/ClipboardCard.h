#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedWidget;
namespace ui {
class HoverButton;
class OverviewTileButton;
}  // namespace ui

// What the clipboard card reads from and asks of the clipboard history store.
// The store lives for the whole process; the card only reflects it.
class ClipboardCardSource : public QObject {
    Q_OBJECT
public:
    enum class Kind { text, image, files, rich, empty };

    using QObject::QObject;
    ~ClipboardCardSource() override = default;

    virtual bool isRecording() const = 0;
    virtual QString retentionTitle() const = 0;
    virtual Kind currentKind() const = 0;
    virtual QString currentTitle() const = 0;
    virtual QString currentDetail() const = 0;
    virtual QImage currentImage() const = 0;
    virtual int entryCount() const = 0;

    // Saves the choice, turns recording on and records the pasteboard now.
    virtual void enableRecording(const QString& retentionTitle) = 0;
    virtual void setRecording(bool on) = 0;
    // The history browser shown in the card's popover; onClose hides it.
    virtual QWidget* makeHistoryView(std::function<void()> onClose, QWidget* parent) = 0;

    // The six retention choices, in menu order.
    static QStringList retentionTitles();
    static QString symbolFor(Kind kind);

signals:
    void changed();
};

// The clipboard's place in the panel: whether history is recorded, what the
// pasteboard holds now, the retention menu that turns recording on, the
// button that turns it off, and the history in a popover under the card.
class ClipboardCardView final : public QWidget {
    Q_OBJECT
public:
    explicit ClipboardCardView(ClipboardCardSource& source, QWidget* parent = nullptr);
    ~ClipboardCardView() override;

    bool isPopoverShown() const { return popover_ && popover_->isVisible(); }
    // What a click on the card does.
    void cardClicked();
    void turnOff();
    void pickRetention(const QString& title);

    // Rows the tests and pictures look at.
    enum class Row { enableControl, thumbnail, iconRow };
    Row currentRow() const;
    QString shownTitle() const;
    QString shownDetail() const;
    QString shownSymbol() const { return shownSymbol_; }
    bool turnOffVisible() const;

    // The detail as the card shows it: line feeds become ", ", and every
    // character that lays text out rather than showing (a direction
    // override, a zero-width character) "?"; the title alike.
    static QString detailText(const QString& detail);
    static QString titleText(const QString& title);
    // Where the history's window goes for the card (global coordinates): its
    // wanted size, cut to the screen's visible frame, under the card or over
    // it, and covering it where neither side holds it, always inside.
    static QRect historyGeometry(const QRect& card, QSize wanted, const QRect& visible);
    QWidget* historyWindow() const { return popover_; }

protected:
    // The detail's lines and the thumbnail follow the card's width.
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void setPopoverShown(bool shown);

    ClipboardCardSource& source_;
    ui::OverviewTileButton* tile_;
    ui::HoverButton* turnOffButton_;
    QStackedWidget* rows_;
    ui::HoverButton* enableButton_;
    QLabel* thumbnail_;
    QLabel* kindIcon_;
    QLabel* title_;
    QLabel* detail_;
    QString shownSymbol_;
    QPointer<QWidget> popover_;
};
