#pragma once

#include "menubar/inbox/RemovedApps.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class UninstallInboxVM;

// The panel's page of just-removed applications: a back button and the title
// "Apps Removed", a grid of icons (up to three columns, newest first), and
// the one action, which hands the whole list to onOpenMainAndScan (Return
// presses it). Reads the view model only; rebuilds when its list changes.
class UninstallInboxQuickView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 466;
    static constexpr int kMinimumHeight = 180;
    static constexpr int kMaximumHeight = 380;
    static constexpr int kGridMaximumHeight = 320;

    UninstallInboxQuickView(UninstallInboxVM& vm, std::function<void()> onBack, std::function<void()> onClose,
                            std::function<void(const QList<PendingApp>&)> onOpenMainAndScan,
                            QWidget* parent = nullptr);

    // For tests and the screenshot harness.
    QPushButton* actionButton() const { return action_; }
    QWidget* backButton() const { return back_; }
    QGridLayout* grid() const { return grid_; }
    bool showsEmptyText() const;

private:
    void rebuild();
    void settle();

    QPointer<UninstallInboxVM> vm_;
    std::function<void()> onBack_;
    std::function<void()> onClose_;  // handed in by the panel; no control here calls it
    std::function<void(const QList<PendingApp>&)> onOpenMainAndScan_;
    QWidget* back_ = nullptr;
    QLabel* empty_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* gridHost_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QPushButton* action_ = nullptr;
};

// One cell of the grid: the icon (64 points, rounded) and a caption of at most
// two centred lines, ending in an ellipsis when longer.
class UninstallInboxCell final : public QWidget {
    Q_OBJECT
public:
    UninstallInboxCell(const QImage& icon, const QString& caption, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    QString caption() const { return caption_; }
    // The caption as drawn at this width (at most two lines).
    QStringList captionLines(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage icon_;
    QString caption_;
};
