/*
 * Puts the consent sheet into a real dialog and counts the calls of its two callbacks, first for
 * the Return key and then for a click on Cancel. With a render folder set it also saves pictures
 * of the sheet.
 */
#include "features/startup/SystemControlInstallSheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

TEST(SystemControlInstallSheet, EachButtonAnswersOnceAndReturnMeansContinue) {
    int continued = 0;
    int cancelled = 0;
    QDialog dialog;
    auto* sheet = new SystemControlInstallSheet([&] { ++continued; }, [&] { ++cancelled; });
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sheet);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    EXPECT_EQ(sheet->width(), 520);
    EXPECT_TRUE(sheet->continueButton()->isDefault());
    EXPECT_FALSE(sheet->cancelButton()->isDefault());

    // Sent to the dialog, not to the button, so it reaches Continue only because that is the
    // default button.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(continued, 1);
    EXPECT_EQ(cancelled, 0);
    sheet->cancelButton()->click();
    EXPECT_EQ(continued, 1);
    EXPECT_EQ(cancelled, 1);

    // Looked at by a person: TW_RENDER_DIR=<folder> writes the sheet as PNG.
    const QByteArray dir = qgetenv("TW_RENDER_DIR");
    if (!dir.isEmpty()) {
        // 0 keeps the application's font and 11 sets that size; the font is put back after each
        // picture.
        for (int points : {0, 11}) {
            const QFont before = QApplication::font();
            if (points) {
                QFont f = before;
                f.setPointSize(points);
                QApplication::setFont(f);
            }
            SystemControlInstallSheet shown({}, {});
            shown.adjustSize();
            shown.grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/system-control-sheet-%1.png")
                                                                .arg(points ? QStringLiteral("11pt") : QStringLiteral("default")));
            QApplication::setFont(before);
        }
    }
}
