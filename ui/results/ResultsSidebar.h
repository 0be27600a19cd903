#pragma once

#include <QAbstractButton>
#include <QHash>
#include <QScrollArea>

#include <optional>

class QVBoxLayout;

class QHBoxLayout;

namespace ui::results {

// A sidebar row: the title filling the width and, when there is one, a
// trailing text in the secondary colour; the HoverHighlight look (corner
// radius 8) with the accent fill while active. The whole row is clickable.
class SidebarRow final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Emphasis { headline, body };

    SidebarRow(const QString& id, const QString& title, Emphasis emphasis = Emphasis::body, int indent = 0,
               QWidget* parent = nullptr);
    QString id() const { return id_; }
    bool isActive() const { return active_; }
    void setActive(bool active);
    std::optional<QString> trailingText() const { return trailing_; }
    void setTrailingText(const std::optional<QString>& text);
    // A symbol in a 16-point frame before the title (none by default).
    void setSymbol(const QString& symbolName);
    QString symbol() const { return symbol_; }
    // Where a title too long for the row is cut: at its end unless set.
    void setElideMode(Qt::TextElideMode mode);
    bool isHovering() const { return hovering_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QFont titleFont() const;

    QString id_;
    Emphasis emphasis_;
    int indent_;
    bool active_ = false;
    bool hovering_ = false;
    std::optional<QString> trailing_;
    QString symbol_;
    Qt::TextElideMode elideMode_ = Qt::ElideRight;
};

// The sidebar of the results pages: a scrolling column 300 wide on the
// control background, rows and captions added in order.
class ResultsSidebar final : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int width = 300;

    explicit ResultsSidebar(QWidget* parent = nullptr);

    // Removes every row and caption.
    void clear();
    SidebarRow* addRow(const QString& id, const QString& title, SidebarRow::Emphasis emphasis = SidebarRow::Emphasis::body,
                       int indent = 0);
    // A small secondary caption, `spaceAbove` more points below the previous item.
    void addCaption(const QString& text, int spaceAbove = 8);
    SidebarRow* row(const QString& id) const { return rows_.value(id); }
    QList<SidebarRow*> rows() const;
    // Exactly this row is active (none: no row).
    void setActiveId(const QString& id);

signals:
    void rowClicked(const QString& id);

private:
    QWidget* column_;
    QVBoxLayout* layout_;
    QHash<QString, SidebarRow*> rows_;
    QList<QWidget*> items_;
};

// Lays `sidebar` and a vertical divider into `page` and returns the row, for
// the page to add its list after them (stretched).
QHBoxLayout* sidebarRow(QWidget* page, QWidget* sidebar);

}  // namespace ui::results
