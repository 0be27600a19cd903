#pragma once

#include "features/overview/TopAppsScanner.h"
#include "system/SystemPollingController.h"
#include "ui/Popover.h"

#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;
class QVBoxLayout;

// The memory figures of the card, from the sampler's memory snapshots; the
// pressure approaches each new reading smoothly.
class MemoryVM final : public QObject {
    Q_OBJECT
public:
    explicit MemoryVM(SystemPollingController& polling, QObject* parent = nullptr);

    std::int64_t totalBytes = 1;
    std::int64_t usedBytes = 0;
    std::int64_t cachedBytes = 0;
    std::int64_t swapUsedBytes = 0;
    std::int64_t appBytes = 0;
    std::int64_t wiredBytes = 0;
    std::int64_t compressedBytes = 0;
    double pressure01 = 0;
    QString pressureText = QStringLiteral("Low");
    QString pressureValueText = QStringLiteral("0%");

    void apply(const MemorySnapshot& snapshot);
    // usedBytes over totalBytes, within 0...1.
    double usedRatio() const;

signals:
    void changed();
};

// The wavy surface of the fill: its level, and a sine wave along it sampled
// every `step` points (never finer than 4).
struct WaveShape {
    double level = 0;
    double amplitude = 0.6;
    double wavelength = 90;
    double phase = 0;
    double step = 12;
    QPainterPath path(const QRectF& rect) const;
    // The card's shape for a size, used share and pressure.
    static WaveShape forCard(QSizeF size, double usedRatio, double pressure01, double phase);
};

// The ten applications with the most memory, each with a Quit button.
class TopAppsPopover final : public QWidget {
    Q_OBJECT
public:
    using Scan = std::function<QList<TopAppRow>()>;
    using Quit = std::function<TopAppsScanner::QuitOutcome(const TopAppRow&)>;
    // The jobs that kept a Quit from asking (TopAppsScanner::terminalJobs).
    using Jobs = std::function<QStringList(const TopAppRow&)>;
    explicit TopAppsPopover(Scan scan = {}, Quit quit = {}, QWidget* parent = nullptr, Jobs jobs = {});

    void reload();
    void quit(const TopAppRow& row);
    const QList<TopAppRow>& items() const { return items_; }
    // What a Quit refused for the jobs in a terminal says: "rsync is running
    // in XTerm, so Tarnwick did not quit it: …".
    static QString jobsRunningNotice(const QString& terminal, const QStringList& jobs);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    Scan scan_;
    Quit quit_;
    Jobs jobs_;
    QList<TopAppRow> items_;
    // Why the last Quit could ask nothing, or which jobs kept a terminal
    // from being asked, shown under the list; empty when it asked.
    QString quitNotice_;
    QVBoxLayout* list_;
    QWidget* content_ = nullptr;
};

// The memory card: six figures, the smoothed pressure, and a bottle-like fill
// whose level is the used share and whose surface roughens with pressure. A
// click opens the top applications.
class MemoryOptimizeCard final : public QWidget {
    Q_OBJECT
public:
    explicit MemoryOptimizeCard(qreal height, SystemPollingController* polling = nullptr, QWidget* parent = nullptr);

    MemoryVM& vm() const { return *vm_; }
    double phase() const { return phase_; }
    int phaseRate() const { return rate_; }
    void advancePhase();
    void startPhaseTimer(int rate);
    void stopPhaseTimer();
    ui::Popover* popover() const { return popover_; }
    void togglePopover();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void refresh();

    MemoryVM* vm_;
    double phase_ = 0;
    int rate_ = 0;
    QTimer* timer_;
    QLabel* pressure_;
    static constexpr int kFigures = 5;
    QLabel* figures_[kFigures];
    QPointer<ui::Popover> popover_;
};
