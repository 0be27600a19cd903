#include "ui/PagePieces.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

// A centre piece that grows after the row was laid out (a button shown
// later) is placed again at its new size, still centred, never cut.
TEST(CentredHeaderRow, PlacesTheCentreAgainWhenItGrows) {
    auto* centre = new QWidget;
    auto* layout = new QHBoxLayout(centre);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("A fairly long page title"));
    auto* button = new QPushButton(QStringLiteral("Refresh"));
    button->hide();
    layout->addWidget(title);
    layout->addWidget(button);
    ui::CentredHeaderRow row(new QLabel(QStringLiteral("Back")), new QLabel(QStringLiteral("Sort")), centre);
    row.resize(900, 40);
    row.show();
    QApplication::processEvents();
    button->show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_EQ(centre->width(), centre->sizeHint().width());
    EXPECT_GE(title->width(), title->sizeHint().width());
    EXPECT_NEAR(centre->geometry().center().x(), row.width() / 2, 1);
}

// A row laid out by its page asks for room for its layout and the centre side
// by side; the line under the centre sits at its offset and lets clicks through.
TEST(CentredHeaderRow, OverThePagesLayoutWithALineBelowTheCentre) {
    auto* centre = new QLabel(QStringLiteral("Uninstall Apps"));
    ui::CentredHeaderRow row(centre);
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QPushButton(QStringLiteral("Back")));
    layout->addStretch(1);
    layout->addWidget(new QPushButton(QStringLiteral("Sort")));
    auto* dots = new QLabel(QStringLiteral("……"));
    row.setBelowCentre(dots, 14);
    EXPECT_EQ(row.sizeHint().width(), layout->sizeHint().width() + centre->sizeHint().width() + 24);
    EXPECT_EQ(row.minimumSizeHint().width(), layout->minimumSize().width() + centre->sizeHint().width() + 24);
    row.resize(800, 40);
    row.show();
    QApplication::processEvents();
    EXPECT_NEAR(centre->geometry().center().x(), 400, 1);
    EXPECT_EQ(dots->geometry().top(), (40 - dots->sizeHint().height()) / 2 + 14);
    EXPECT_TRUE(dots->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(centre->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// A side that grows into the centre (an open search field on a narrow page)
// moves the centre over instead of drawing under it; when it shrinks back the
// centre returns to the middle.
TEST(CentredHeaderRow, MovesTheCentreClearOfAGrowingSide) {
    auto* title = new QLabel(QStringLiteral("Duplicate Files Finder"));
    auto* trailing = new QWidget;
    trailing->setFixedWidth(60);
    ui::CentredHeaderRow row(new QLabel(QStringLiteral("Back")), trailing, title);
    row.resize(500, 40);
    row.show();
    QApplication::processEvents();
    EXPECT_NEAR(title->geometry().center().x(), row.width() / 2, 1);
    trailing->setFixedWidth(220);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_LE(title->geometry().right(), trailing->geometry().left());
    trailing->setFixedWidth(60);
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_NEAR(title->geometry().center().x(), row.width() / 2, 1);
}

TEST(MiddleElidedLabel, APathWithLineBreaksIsDrawnOnOneLineAsWithSpaces) {
    auto image = [](const QString& text) {
        ui::MiddleElidedLabel label;
        label.resize(420, 24);
        label.setFullText(text);
        return label.grab().toImage();
    };
    EXPECT_TRUE(image(QStringLiteral("/Users/sample/Downloads/Invoice\n2026\r\nfinal.pdf")) ==
                image(QStringLiteral("/Users/sample/Downloads/Invoice 2026  final.pdf")));
}

// A new value is painted with the window's next paint, never inside the call
// (a repaint there paints every dirty part of the window); a bar whose
// updates are off keeps them off.
TEST(SetProgressValue, PaintsOnTheNextPaintOnly) {
    struct Counter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } counter;
    QWidget window;
    auto* bar = new QProgressBar(&window);
    bar->setRange(0, 1000);
    bar->setGeometry(10, 10, 480, 8);
    window.resize(500, 40);
    window.show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    bar->installEventFilter(&counter);

    ui::setProgressValue(bar, 500);
    EXPECT_EQ(bar->value(), 500);
    EXPECT_EQ(counter.paints, 0);
    for (int i = 0; i < 5 && counter.paints == 0; ++i)
        QApplication::processEvents();
    EXPECT_GE(counter.paints, 1);
    EXPECT_TRUE(bar->updatesEnabled());

    window.setUpdatesEnabled(false);
    ui::setProgressValue(bar, 900);
    EXPECT_EQ(bar->value(), 900);
    EXPECT_FALSE(bar->updatesEnabled());
}
