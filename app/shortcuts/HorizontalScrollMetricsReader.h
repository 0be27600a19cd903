#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QAbstractScrollArea;

// How a horizontally scrolling strip stands: its offset, visible and content
// widths, whether it overflows and whether it can still scroll towards its
// start or its end. The first offset seen while the content overflows counts
// as the strip's start (the bias), and an overflow is reported only when the
// content is wider than the visible width by more than the edge zone plus
// 1.5 points and that bias.
class HorizontalScrollMetricsReader final : public QObject {
    Q_OBJECT
public:
    struct Result {
        double offsetX = 0, viewportW = 0, contentW = 0;
        bool isOverflowing = false, canLeft = false, canRight = false;
        friend bool operator==(const Result&, const Result&) = default;
    };

    // The measuring rule with its bias state, apart from any widget.
    struct Measure {
        double edgeZoneW = 18;
        double leftBias = 0;
        bool didInitLeftBias = false;
        // raw: the visible area's left edge in the content; vp: its width;
        // content: the content's width.
        Result measure(double raw, double vp, double content);
    };

    HorizontalScrollMetricsReader(double edgeZoneW, std::function<void(const Result&)> onChange,
                                  QObject* parent = nullptr);
    ~HorizontalScrollMetricsReader() override;

    // Starts measuring the scroll area on every change of its offset, its
    // visible width or its content width: at once, and again 0.02 s later.
    void attachToScrollView(QAbstractScrollArea* scroll);
    void detachFromScrollView();
    void emitMetrics();

    const Measure& state() const { return measure_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Measure measure_;
    std::function<void(const Result&)> onChange_;
    QPointer<QAbstractScrollArea> scroll_;
    QList<QMetaObject::Connection> connections_;
};
