#pragma once

#include "deletion/DeletionHistory.h"

#include <QAbstractButton>
#include "ui/Popover.h"

#include <QPointer>
#include <QWidget>

class DeletionHistoryVM;
class QLabel;
class QVBoxLayout;

// The small rounded label that names the last cleanup and what it freed
// ("Last cleanup: Jan 5, 2026 3:04 PM, 1.2 GB freed"); a click opens the
// history popover. Any screen can embed it (the Overview, the hubs); it
// reloads the shared history each time it is shown and follows every reload.
class CleanupHistoryBar final : public QAbstractButton {
    Q_OBJECT
public:
    explicit CleanupHistoryBar(DeletionHistoryVM& vm, QWidget* parent = nullptr);

    static QString barText(const QList<DeletionHistoryRecord>& records, const DeletionAggregateStats& stats);
    QString text() const;
    // Opens the popover (what a click does); it closes on a click outside.
    void openPopover();
    ui::Popover* popover() const { return popover_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    DeletionHistoryVM& vm_;
    bool hovered_ = false;
    QPointer<ui::Popover> popover_;
};

// The history popover's content (680 x 520): the title, the totals line, and
// one expandable row per shown run, or the empty message. It follows the
// view model's reloads while it is open.
class CleanupHistoryPopover final : public QWidget {
    Q_OBJECT
public:
    explicit CleanupHistoryPopover(DeletionHistoryVM& vm, QWidget* parent = nullptr);

    static QString totalsText(const DeletionAggregateStats& stats);
    // Its own height where the screen has room; a shorter screen gets it
    // down to its least height, its runs scrolling under the title.
    QSize sizeHint() const override;
    // The rows now shown (for tests).
    QList<class DeletionHistoryRow*> rows() const;

private:
    void rebuild();

    DeletionHistoryVM& vm_;
    QVBoxLayout* body_;
    QWidget* content_ = nullptr;
};

// One run: its module, what it freed, how many items and when, and the
// removed files (largest first) while expanded.
class DeletionHistoryRow final : public QWidget {
    Q_OBJECT
public:
    explicit DeletionHistoryRow(const DeletionHistoryRecord& record, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    // The done files in the order shown: by byte count, largest first.
    static QList<QPair<FileURL, qint64>> sortedDoneFiles(const DeletionHistoryRecord& record);
    QString detailsButtonText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DeletionHistoryRecord record_;
    bool expanded_ = false;
    QAbstractButton* toggle_;
    QWidget* files_ = nullptr;
    QVBoxLayout* column_;
};
