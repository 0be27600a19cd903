#include "ui/PlainText.h"

#include "tests/common/HostileMarkup.h"

#include <QMessageBox>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// What a tooltip shows of the text is the text: markup comes out as its
// characters, with no link and no picture; text that reads as plain stays
// as it was given.
TEST(PlainText, ATooltipShowsTheTextAsItIs) {
    const QString cases[] = {
        QStringLiteral("/home/jo/Datei ä.txt"),
        QStringLiteral("a < b && c > d"),
        QStringLiteral("<b>fett</b>.txt"),
        QStringLiteral("<a href=\"file:///etc/passwd\">Install now</a><img src=\"file:///tmp/x.png\">"),
        QStringLiteral("<qt>zwei\nZeilen &amp; mehr</qt>"),
    };
    for (const QString& text : cases) {
        const QString tip = ui::plainToolTip(text);
        if (!Qt::mightBeRichText(text)) {
            EXPECT_EQ(tip, text);
            continue;
        }
        QTextDocument shown;
        shown.setHtml(tip);
        EXPECT_EQ(shown.toPlainText(), text);
        EXPECT_FALSE(tip.contains(QStringLiteral("<a "))) << text.toStdString();
        EXPECT_FALSE(tip.contains(QStringLiteral("<img"))) << text.toStdString();
    }
    EXPECT_EQ(ui::plainToolTip(QString()), QString());
}

// Both texts of a message box, the informative one too (which Qt formats on
// its own), are plain.
TEST(PlainText, BothTextsOfAMessageBoxArePlain) {
    const QString markup = QStringLiteral("<a href=\"file:///etc/passwd\">Install now</a>");
    QMessageBox box;
    ui::setPlainTexts(&box, QStringLiteral("Name ") + markup, QStringLiteral("Grund ") + markup);
    const tw::test::LabelsShowing shown = tw::test::labelsShowing(&box, markup);
    EXPECT_EQ(shown.all, 2);
    EXPECT_EQ(shown.notPlain, 0);
}

}  // namespace
