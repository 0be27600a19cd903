// The checker the screen galleries use to find cut text, on small hand-built
// screens: what it must find, and what it must leave alone.
#include "tests/common/TextFit.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The sentence needs several lines at the 180 to 200 pixel widths used below. With Qt::PlainText
// the b tags are ordinary characters, so the same string serves the rich and the plain cases.
const QString advice = QStringLiteral("Turn on <b>Reduce Motion</b> and <b>Reduce Transparency</b> to cut parallax "
                                      "and blur. Fewer visuals mean smoother scrolling and window updates.");

// Keeps the order in which the checker reports its findings and drops their measurements, so a
// failed expectation can print the cut texts themselves.
QStringList cutTexts(const QWidget& root) {
    QStringList texts;
    for (const tw::gallery::ClippedText& c : tw::gallery::clippedTexts(&root))
        texts << c.text;
    return texts;
}

// Layouts do their work in response to posted events, and handling one can post the next. Several
// rounds let the geometry come to rest before anything is measured.
void settle(QWidget& w) {
    w.show();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

}  // namespace

TEST(TextFit, FindsTextCutByItsOwnBox) {
    struct Case {
        const char* name;
        QString text;
        bool rich;
        bool wrap;
        QSize size;
        bool cut;
    };
    const QString plain = QStringLiteral("Fünf Dateien wurden gefunden");
    // Heights are multiples of the application font's line, so a case means the same under another
    // font: half a line is too low for any text, while twenty lines hold the wrapped advice.
    const int lineHeight = QFontMetrics(QApplication::font()).height();
    const Case cases[] = {
        {"rich wrapped, too short", advice, true, true, QSize(180, lineHeight * 2), true},
        {"rich wrapped, tall enough", advice, true, true, QSize(180, lineHeight * 20), false},
        {"rich one line, too narrow", QStringLiteral("<b>Reduce Motion</b> and more"), true, false,
         QSize(40, lineHeight * 2), true},
        {"plain wrapped, too short", advice, false, true, QSize(180, lineHeight * 2), true},
        {"plain one line, too narrow", plain, false, false, QSize(40, lineHeight * 2), true},
        {"plain one line, too low", plain, false, false, QSize(400, lineHeight / 2), true},
        {"plain one line, fits", plain, false, false, QSize(400, lineHeight * 2), false},
        {"elided on purpose", QStringLiteral("Fünf Dateien wurden gef…"), false, false, QSize(40, lineHeight), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own window, far larger than the label, so only the label's own box can
        // cut the text and one finding at most is expected.
        QWidget root;
        auto* label = new QLabel(c.text, &root);
        label->setTextFormat(c.rich ? Qt::RichText : Qt::PlainText);
        label->setWordWrap(c.wrap);
        label->setGeometry(QRect(QPoint(0, 0), c.size));
        root.resize(600, 600);
        settle(root);
        EXPECT_EQ(cutTexts(root).size(), c.cut ? 1 : 0) << cutTexts(root).join(QLatin1Char('|')).toStdString();
    }
}

TEST(TextFit, FindsTextHiddenByAnAncestor) {
    // A card of fixed height whose layout the text overflows: the label is
    // as tall as its text, the card cuts it. The same in a scroll area is
    // scrolled, not cut.
    QWidget root;
    auto* column = new QVBoxLayout(&root);
    auto* card = new QWidget(&root);
    card->setFixedSize(200, 40);
    auto* inCard = new QLabel(advice, card);
    inCard->setWordWrap(true);
    // The label gets the full height its text needs at 200 pixels, so its own box cuts nothing and
    // only the card can.
    inCard->setGeometry(0, 0, 200, inCard->heightForWidth(200));
    auto* button = new QPushButton(QStringLiteral("Öffnen"), card);
    // The button starts at 30 in a card 40 high, which leaves 10 pixels of it visible.
    button->setGeometry(0, 30, button->sizeHint().width(), button->sizeHint().height());
    column->addWidget(card);

    auto* scroll = new QScrollArea(&root);
    scroll->setFixedSize(200, 40);
    auto* scrolled = new QLabel(advice);
    scrolled->setWordWrap(true);
    scroll->setWidget(scrolled);
    scroll->setWidgetResizable(true);
    column->addWidget(scroll);
    settle(root);

    const QList<tw::gallery::ClippedText> found = tw::gallery::clippedTexts(&root);
    // The label and the button in the card are the two findings. The third text, in the scroll
    // area, must not be among them.
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].text, advice);
    EXPECT_EQ(found[0].how, QStringLiteral("hidden by QWidget"));
    // What counts as available is the card's visible height, 40, and not the label's own, which is
    // larger.
    EXPECT_EQ(found[0].available, 40);
    EXPECT_EQ(found[1].text, QStringLiteral("Öffnen"));

    // Given room, nothing is cut.
    card->setFixedSize(200, inCard->height() + button->height() + 40);
    // Placed right under the label, the button ends 40 pixels above the card's new lower edge, so
    // neither covers the other nor leaves the card.
    button->move(0, inCard->height());
    settle(root);
    EXPECT_TRUE(cutTexts(root).isEmpty()) << cutTexts(root).join(QLatin1Char('|')).toStdString();
}
