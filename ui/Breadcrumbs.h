#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVector>
#include <QWidget>

#include <cstring>
#include <functional>
#include <optional>
#include <type_traits>

class QVariantAnimation;

// Sizes and texts of a breadcrumb row; the defaults are the space analyzer's.
struct BreadcrumbConfig {
    qreal fontSize = 12;
    qreal chipHPad = 8;
    qreal chipVPad = 4;
    qreal chipCorner = 12;  // chips are capsules; kept for callers that set it
    QString sepText = QStringLiteral("\u203A");
    qreal gap = 4;
    qreal collapsedMaxWidth = 120;
    qreal rowHeight = 24;
    double expandAnim = 0.12;
};

// A path as one row of capsule chips with separators. When the row is too
// narrow the middle chips are narrowed (their titles fade out at the end)
// while the first, the last and the hovered chip keep their full width;
// hovering a narrowed chip expands it. A click on a chip reports its index.
class HoverExpandableBreadcrumbView final : public QWidget {
    Q_OBJECT
public:
    using Config = BreadcrumbConfig;

    struct Crumb {
        QUuid id;
        QString title;
        bool isTail = false;  // the current location; drawn with the accent tint
    };

    explicit HoverExpandableBreadcrumbView(Config config = Config(), QWidget* parent = nullptr);

    void setItems(const QList<Crumb>& items);
    // From any list of elements: id(e) gives an identifier (a QUuid is used
    // as it is), title(e) the chip text, isTail(e) the accent marking.
    template <class T, class IdFn, class TitleFn, class TailFn>
    void setItems(const QList<T>& elements, IdFn id, TitleFn title, TailFn isTail) {
        QList<Crumb> crumbs;
        crumbs.reserve(elements.size());
        for (const T& e : elements)
            crumbs.push_back({crumbID(id(e)), title(e), static_cast<bool>(isTail(e))});
        setItems(crumbs);
    }
    const QList<Crumb>& items() const { return items_; }
    const Config& config() const { return cfg_; }

    // Called with the index of a clicked chip (also emitted as tapped()).
    std::function<void(int index)> onTap;

    // A chip's identity: the identifier itself when it is a UUID, else a
    // UUID whose first eight bytes are the identifier's hash (least
    // significant first) and the rest zero. Stable within one run.
    template <class Id>
    static QUuid crumbID(const Id& id) {
        if constexpr (std::is_same_v<Id, QUuid>) {
            return id;
        } else {
            return uuidFromHash(static_cast<quint64>(qHash(id, 0)));
        }
    }
    static QUuid uuidFromHash(quint64 hash);

    // Width of text in the system font at fontSize, rounded up; 0 when empty.
    static qreal measureTextWidth(const QString& text, qreal fontSize);
    // The narrowing rule. full: natural chip widths (title plus padding);
    // separatorsTotal: width of all separators with their gaps; available:
    // the row's width. The result may still be wider than available; the
    // row then scrolls.
    static QVector<qreal> displayWidths(bool fits, const QVector<qreal>& full, std::optional<int> hovered,
                                        qreal separatorsTotal, qreal available, const Config& config);

    // Pointer entry and exit of a chip. Leaving clears the hover only if it
    // is still that chip's, so the order of exit and entry does not matter.
    void updateHover(const QUuid& id, bool entering);
    std::optional<QUuid> hoveredID() const { return hovered_; }

    // Layout facts for the current width (after any running animation).
    QVector<qreal> fullWidths() const;
    QVector<qreal> targetWidths() const { return target_; }
    bool fits() const { return fits_; }
    bool fades(int index) const;
    qreal contentWidth() const;
    qreal scrollOffset() const { return scroll_; }
    // The chip's rectangle in widget coordinates (scrolling applied).
    QRectF chipRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void tapped(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    qreal separatorWidth() const;
    qreal separatorsTotal() const;
    std::optional<int> hoveredIndex() const;
    void relayout(bool animated);
    int chipAt(QPointF pos) const;
    void setScroll(qreal offset);
    void ensureVisible(int index);
    void paintChip(QPainter& p, int index, const QRectF& r, qreal hover);
    // "Path: " and the chip the arrows reach (the last one otherwise); the
    // whole path as the description.
    void updateAccessibleText();

    Config cfg_;
    QList<Crumb> items_;
    QHash<QUuid, qreal> measured_;  // title widths by chip identity; only grows
    std::optional<QUuid> hovered_;
    std::optional<QUuid> previousHovered_;
    QVector<qreal> from_, target_, shown_;
    bool fits_ = true;
    qreal progress_ = 1.0;
    qreal scroll_ = 0;
    int pressed_ = -1;
    int focusIndex_ = -1;
    QVariantAnimation* anim_;
};
