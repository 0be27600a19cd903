#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

// The layout of module pages: a top area, a content area taking the remaining
// space and a bottom area, with optional fading dividers between them.
class PageScaffold final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        qreal minWidth = 800;
        qreal minHeight = 600;  // not applied: pages size themselves
        qreal horizontalPadding = 12;
        qreal verticalPadding = 10;
        bool showTopDivider = true;
        bool showBottomDivider = true;
        std::optional<QString> toastMessage;  // not drawn
    };

    // Takes ownership of the three widgets (any may be null).
    PageScaffold(QWidget* top, QWidget* content, QWidget* bottom, Options options, QWidget* parent = nullptr);
    PageScaffold(QWidget* top, QWidget* content, QWidget* bottom, QWidget* parent = nullptr);

    // Lays a scaffold of these pieces into page, edge to edge, and returns it.
    static PageScaffold* fill(QWidget* page, QWidget* top, QWidget* content, QWidget* bottom);
    static PageScaffold* fill(QWidget* page, QWidget* top, QWidget* content, QWidget* bottom, Options options);

    QWidget* top() const { return top_; }
    QWidget* content() const { return content_; }
    QWidget* bottom() const { return bottom_; }

private:
    QWidget* top_;
    QWidget* content_;
    QWidget* bottom_;
};
