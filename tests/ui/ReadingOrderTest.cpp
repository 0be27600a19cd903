// Tab in reading order: declared parts come in their order whatever order
// their widgets were made in, a nested container keeps its stops together,
// and the next stop wraps round and passes over what is no stop.
#include "ui/ReadingOrder.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QPushButton* button(const char* name, QWidget* parent) {
    auto* b = new QPushButton(QString::fromLatin1(name), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFocusPolicy(Qt::StrongFocus);
    parent->layout()->addWidget(b);
    return b;
}

QStringList names(const QWidgetList& widgets) {
    QStringList out;
    for (const QWidget* w : widgets)
        out << w->objectName();
    return out;
}

TEST(ReadingOrder, PartsReadInTheirOrderWhateverOrderTheyWereMadeIn) {
    QWidget page;
    new QVBoxLayout(&page);
    // Made bottom up, as pages often are: content first, the top bar last.
    auto* content = new QWidget(&page);
    new QHBoxLayout(content);
    page.layout()->addWidget(content);
    auto* bottom = new QWidget(&page);
    new QHBoxLayout(bottom);
    page.layout()->addWidget(bottom);
    auto* top = new QWidget(&page);
    new QHBoxLayout(top);
    static_cast<QVBoxLayout*>(page.layout())->insertWidget(0, top);
    button("list", content);
    button("delete", bottom);
    // The top bar's centre was made before its sides.
    auto* centre = new QWidget(top);
    new QHBoxLayout(centre);
    top->layout()->addWidget(centre);
    button("refresh", centre);
    auto* leading = new QWidget(top);
    new QHBoxLayout(leading);
    static_cast<QHBoxLayout*>(top->layout())->insertWidget(0, leading);
    button("back", leading);
    auto* search = button("search", top);
    ui::setReadingParts(top, QList<QWidgetList>{{leading}, {centre}, {search}});
    ui::setReadingParts(&page, QWidgetList{top, content, bottom});
    // A control the page makes later (a row of a refresh) joins its part.
    button("details", content);
    // No stop: hidden with its part, or without Tab.
    auto* hidden = button("hidden", content);
    button("clickOnly", bottom)->setFocusPolicy(Qt::ClickFocus);
    page.show();
    hidden->hide();

    const QWidgetList order = ui::readingOrder(&page, [](const QWidget* w) { return ui::isTabStop(w); });
    EXPECT_EQ(names(order), (QStringList{"back", "refresh", "search", "list", "details", "delete"}));

    struct Step {
        const char* from;
        bool forward;
        const char* to;
    } steps[] = {
        {"back", true, "refresh"},  {"search", true, "list"},   {"delete", true, "back"},
        {"back", false, "delete"},  {"list", false, "search"},  {"hidden", true, "delete"},
        {"clickOnly", false, "delete"},
    };
    for (const Step& s : steps) {
        const QWidget* from = page.findChild<QWidget*>(QString::fromLatin1(s.from));
        const QWidget* to = ui::nextInReadingOrder(&page, from, s.forward, ui::isTabStop);
        ASSERT_TRUE(to) << s.from;
        EXPECT_EQ(to->objectName(), QString::fromLatin1(s.to)) << s.from << (s.forward ? " Tab" : " Shift+Tab");
    }
    // A root whose only stop is where the focus is has nowhere to go.
    EXPECT_EQ(ui::nextInReadingOrder(leading, page.findChild<QWidget*>(QStringLiteral("back")), true, ui::isTabStop),
              nullptr);
}

}  // namespace
