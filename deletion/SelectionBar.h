#pragma once

#include "modules/BarModule.h"

#include <QWidget>

#include <functional>

class FavoriteButton;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
namespace ui {
class HoverButton;
}

// The bottom bar of a module page that deletes through the review sheet:
// the favourite button of the module, "<n> selected", " | <size>" and the
// Delete button. With nothing selected only the favourite button shows; the
// texts and the button fade out (keeping their space) and the button cannot
// be clicked. The page places and frames the bar and sets new counts
// whenever its selection changes.
class SelectionBar final : public QWidget {
    Q_OBJECT
public:
    SelectionBar(BarModule module, bool permanentlyDelete, std::function<void()> onDelete, QWidget* parent = nullptr);

    void setSelection(qint64 selectedCount, qint64 selectedBytes);
    void setPermanentlyDelete(bool permanently);
    void setOnDelete(std::function<void()> onDelete) { onDelete_ = std::move(onDelete); }

    qint64 selectedCount() const { return count_; }
    QString countText() const;
    QString bytesText() const;
    ui::HoverButton* deleteButton() const { return delete_; }
    FavoriteButton* favoriteButton() const { return favorite_; }
    // The opacity the texts and the button are heading to (0 or 1).
    qreal targetOpacity() const;

private:
    BarModule module_;
    qint64 count_ = 0;
    qint64 bytes_ = 0;
    std::function<void()> onDelete_;
    FavoriteButton* favorite_;
    QWidget* fading_;
    QLabel* countLabel_;
    QLabel* bytesLabel_;
    ui::HoverButton* delete_;
    QGraphicsOpacityEffect* opacity_;
    QPropertyAnimation* fade_;
};
