/*
 * Checks that a password sheet hands its callback a single answer, then optionally renders sample
 * sheets to image files. The first sheet is submitted and then cancelled, the second only
 * cancelled, and both callbacks append to one vector, so its size shows how often a sheet
 * answered. The rendering part asserts nothing and runs only when an environment variable names a
 * folder.
 */
#include "ui/SheetChrome.h"
#include "ui/UserPresencePrompt.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

using ui::UserPresenceSheet;

TEST(UserPresenceSheet, AnswersOnceAndForgetsTheField) {
    std::vector<std::optional<QByteArray>> answers;
    UserPresenceSheet sheet(QStringLiteral("Unlock \u201CTaxes\u201D"), QStringLiteral("Password: "), {}, false,
                            [&](std::optional<QByteArray> a) { answers.push_back(std::move(a)); });
    EXPECT_EQ(sheet.field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(sheet.field()->placeholderText(), QStringLiteral("Password"));
    sheet.field()->setText(QStringLiteral("pä ss"));
    QTest::keyClick(sheet.field(), Qt::Key_Return);
    // Return has already answered, so this late click must not add a second entry.
    static_cast<QAbstractButton*>(sheet.cancelButton())->click();
    ASSERT_EQ(answers.size(), 1u);
    // The answer is UTF-8: five typed characters become six bytes, as ä takes two.
    EXPECT_EQ(answers[0], std::optional<QByteArray>("p\xc3\xa4 ss"));
    EXPECT_TRUE(sheet.field()->text().isEmpty());

    answers.clear();
    UserPresenceSheet declined(QStringLiteral("r"), {}, QStringLiteral("Authentication failure"), true,
                               [&](std::optional<QByteArray> a) { answers.push_back(std::move(a)); });
    EXPECT_EQ(declined.field()->echoMode(), QLineEdit::Normal);
    declined.field()->setText(QStringLiteral("typed"));
    static_cast<QAbstractButton*>(declined.cancelButton())->click();
    ASSERT_EQ(answers.size(), 1u);
    // Cancelling yields nullopt even with text in the field, which keeps it distinct from an empty
    // password.
    EXPECT_FALSE(answers[0]);

    // Looked at by a person: TW_RENDER_DIR=<folder> writes the sheet as PNG.
    const QByteArray dir = qgetenv("TW_RENDER_DIR");
    if (!dir.isEmpty()) {
        // The braced list needs tuples of one identical type, hence QString() for no problem. Size
        // 0 keeps the current font.
        for (const auto& [name, problem, fontSize] :
             {std::tuple{"presence-sheet", QString(), 0}, std::tuple{"presence-sheet-error", QStringLiteral("Authentication failure"), 0},
              std::tuple{"presence-sheet-11pt", QString(), 11}}) {
            const QFont before = QApplication::font();
            if (fontSize) {
                QFont f = before;
                f.setPointSize(fontSize);
                QApplication::setFont(f);
            }
            auto* content = new UserPresenceSheet(QStringLiteral("Unlock \u201CTax Documents 2025 and receipts\u201D"),
                                                  QStringLiteral("Password: "), problem, false, {});
            SheetChrome chrome(std::nullopt, [] {}, content);
            chrome.adjustSize();
            chrome.grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
            // The font is application-wide, so it is put back before the next sheet or test.
            QApplication::setFont(before);
        }
    }
}
