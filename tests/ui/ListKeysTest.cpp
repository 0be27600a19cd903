// The keyboard of a list whose rows are widgets of a scroll area (the pages'
// category lists): rows asked for afresh, each key acting on the row it
// reaches, the ring on the part of the row that carries it.
#include "tests/common/GalleryShots.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/KitTheme.h"
#include "ui/ListKeys.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

TEST(ListKeys, WidgetRowsOfAScrollArea) {
    QScrollArea area;
    area.resize(240, 150);
    area.setWidgetResizable(true);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    QList<QWidget*> lines;
    for (int i = 0; i < 20; ++i) {
        // A line of a box and a title, as Recent Items' categories are.
        auto* line = new QWidget(column);
        line->setObjectName(QStringLiteral("line%1").arg(i));
        auto* parts = new QHBoxLayout(line);
        parts->addWidget(new QLabel(QStringLiteral("[ ]"), line));
        auto* title = new QLabel(QStringLiteral("Catégorie %1").arg(i), line);
        title->setObjectName(QStringLiteral("title"));
        parts->addWidget(title, 1);
        line->setFixedHeight(30);
        layout->addWidget(line);
        lines << line;
    }
    area.setWidget(column);

    QStringList acted;
    ui::ListKeys::WidgetRows rows;
    rows.rows = [&lines] {
        QList<QWidget*> shown;
        for (QWidget* line : lines)
            if (!line->isHidden())
                shown << line;
        return shown;
    };
    rows.ringOn = [](QWidget* line) { return line->findChild<QLabel*>(QStringLiteral("title")); };
    rows.toggle = [&acted](QWidget* line) { acted << QStringLiteral("toggle ") + line->objectName(); };
    rows.activate = [&acted](QWidget* line) { acted << QStringLiteral("activate ") + line->objectName(); };
    ui::ListKeys* keys = ui::ListKeys::forWidgetRows(&area, std::move(rows));
    ASSERT_EQ(ui::ListKeys::of(&area), keys);
    EXPECT_EQ(area.focusPolicy(), Qt::StrongFocus);

    area.show();
    QApplication::setActiveWindow(&area);
    area.setFocus(Qt::TabFocusReason);
    ui::showFocusRing(&area);
    QApplication::processEvents();
    ASSERT_EQ(keys->current(), 0);

    // A row hidden since the list was made is no row of it.
    lines[1]->hide();
    QApplication::processEvents();
    QTest::keyClick(&area, Qt::Key_Down);
    QTest::keyClick(&area, Qt::Key_Return);
    QTest::keyClick(&area, Qt::Key_Space);
    EXPECT_EQ(acted, (QStringList{QStringLiteral("activate line2"), QStringLiteral("toggle line2")}));

    // The last row is scrolled into view.
    acted.clear();
    QTest::keyClick(&area, Qt::Key_End);
    EXPECT_EQ(keys->current(), 18);
    EXPECT_GT(area.verticalScrollBar()->value(), 0);
    const QRect last(lines[19]->mapTo(area.viewport(), QPoint(0, 0)), lines[19]->size());
    EXPECT_TRUE(area.viewport()->rect().contains(last));
    QTest::keyClick(&area, Qt::Key_Return);
    EXPECT_EQ(acted, QStringList{QStringLiteral("activate line19")});

    // The ring is drawn on the title of the current row, not on its box.
    QWidget* title = lines[19]->findChild<QLabel*>(QStringLiteral("title"));
    QWidget* box = lines[19]->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(keys->showsRing());
    const QImage titleWithRing = title->grab().toImage(), boxBefore = box->grab().toImage();
    QTest::keyClick(&area, Qt::Key_Up);
    QApplication::processEvents();
    EXPECT_GT(tw::gallery::differingPixels(titleWithRing, title->grab().toImage()), 20);
    EXPECT_EQ(tw::gallery::differingPixels(boxBefore, box->grab().toImage()), 0);
}
