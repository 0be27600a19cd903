#include "ui/PagePieces.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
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
