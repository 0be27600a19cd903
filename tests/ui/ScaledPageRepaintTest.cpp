// A page drawn at a scale repaints a changed part of itself: what is on
// screen afterwards is what a whole repaint draws, with no stale pixels at
// the edges of the changed part.
#include "ui/ScaledPage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace {

// Paints a rounded, antialiased patch that fills its rectangle.
class Patch final : public QWidget {
public:
    Patch(QColor color, QWidget* parent) : QWidget(parent), color_(color) {}
    void setColor(QColor c) {
        color_ = c;
        // Schedules a repaint of this patch alone, which is the partial repaint the test is about.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        // The fractional radius gives blended edge pixels, where leftovers of an earlier colour
        // would show.
        p.drawRoundedRect(QRectF(rect()), 7.3, 7.3);
    }

private:
    QColor color_;
};

QImage onScreen(QWidget& top) {
    // Reads the pixels from the screen. QWidget::grab() would render the widgets afresh and so
    // hide stale ones.
    return QGuiApplication::primaryScreen()->grabWindow(top.winId()).toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

TEST(ScaledPage, APartRepaintedAtAFractionalScaleLeavesNoStalePixels) {
    // Against the content's 300 by 200 these give ratios of about 0.87, 0.70 and 0.52, so the
    // patch edges fall between device pixels.
    for (const QSize area : {QSize(263, 173), QSize(211, 139), QSize(157, 103)}) {
        QWidget top;
        top.setAutoFillBackground(true);
        QPalette pal = top.palette();
        pal.setColor(QPalette::Window, Qt::white);
        top.setPalette(pal);
        auto* content = new QWidget;
        auto* moving = new Patch(Qt::red, content);
        moving->setGeometry(37, 21, 121, 67);
        auto* still = new Patch(Qt::blue, content);
        // Starts 3 units right of the moving patch, which ends at 158, so a repaint that spills
        // over or falls short meets a neighbour.
        still->setGeometry(161, 21, 101, 67);
        auto* page = new ui::ScaledPage(content, QSizeF(300, 200), 0, &top);
        page->setGeometry(0, 0, area.width(), area.height());
        top.resize(area);
        top.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
        QCoreApplication::processEvents();
        ASSERT_LT(page->currentScale(), 1.0);

        // The translucent colour would blend with any green left under it if the background were
        // not redrawn first.
        for (const QColor c : {QColor(Qt::green), QColor(20, 20, 20, 120), QColor(Qt::yellow)}) {
            moving->setColor(c);
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            const QImage partial = onScreen(top);
            // Repaints the whole window to get the picture the partial repaint has to match, pixel
            // for pixel.
            top.repaint();
            QCoreApplication::processEvents();
            const QImage whole = onScreen(top);
            ASSERT_EQ(partial.size(), whole.size());
            int differing = 0;
            for (int y = 0; y < whole.height(); ++y)
                for (int x = 0; x < whole.width(); ++x)
                    differing += partial.pixel(x, y) != whole.pixel(x, y);
            EXPECT_EQ(differing, 0) << area.width() << "x" << area.height() << " " << c.name().toStdString();
        }
    }
}
