/*
 * Checks that scan size limits, stored as bytes, are shown, stepped and typed as whole KB or MB
 * numbers. The first three tests drive the editor's model from tables: a case builds a fresh model
 * on the fixture's settings group and compares text, unit and stored bytes. The last test goes
 * through the page's widgets, where clicks and key presses must end in the same store. The group
 * is shared by the cases of one loop, so a case that depends on an unset value has to clear it
 * first.
 */
#include "features/settings/ScanningPage.h"
#include "features/settings/SizeThreshold.h"

#include "SettingsFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace settings;

namespace {

// The index follows the order of scanThresholds(), so the enum below must keep that order or a
// case would test another editor's limits.
const SizeThresholdSpec& spec(int i) { return scanThresholds().at(i); }
enum { largeOld, similar, duplicate };

class SizeThresholdTest : public SettingsTest {
protected:
    // Gives -1 when the key holds nothing; stepping down stops at 0, so the two cannot be
    // confused.
    qint64 stored(int i) { return group.integerValue(spec(i).key).value_or(-1); }
};

TEST_F(SizeThresholdTest, DefaultsShowInTheirUnit) {
    const struct {
        int editor;
        const char* text;
        const char* unit;
    } cases[] = {{largeOld, "50", "MB"}, {similar, "40", "KB"}, {duplicate, "200", "KB"}};
    for (const auto& c : cases) {
        SizeThresholdEditorModel m(spec(c.editor));
        m.syncText();
        EXPECT_EQ(m.text(), QLatin1String(c.text)) << c.editor;
        EXPECT_EQ(m.unitText(), QLatin1String(c.unit)) << c.editor;
        EXPECT_TRUE(m.isAtDefault());
        EXPECT_FALSE(group.hasStoredValue(spec(c.editor).key)) << "showing stores nothing";
    }
}

TEST_F(SizeThresholdTest, StepsAndClampsAcrossTheUnitSwitch) {
    const struct {
        int editor;
        qint64 from;
        bool up;
        qint64 to;
        const char* text;
        const char* unit;
    } cases[] = {
        {largeOld, 52428800, true, 62914560, "60", "MB"},
        {similar, 1044480, true, 1054720, "1", "MB"},        // 1020 KB + 10 KB reaches the switch
        {duplicate, 1048576, false, 946176, "924", "KB"},    // at the switch a decrement steps in KB
        {duplicate, 1048576, true, 2097152, "2", "MB"},      // ... and an increment in MB
        {duplicate, 1572864, false, 1470464, "1", "MB"},     // 1 MB down would cross: one 100 KB step
        {duplicate, 3145728, false, 2097152, "2", "MB"},
        {duplicate, 0, false, 0, "0", "KB"},
        {largeOld, 1048576, false, 0, "0", "MB"},
        {largeOld, 10485760000 - 1048576, true, 10485760000, "10000", "MB"},  // capped at the range
        {similar, 10485760000, true, 10485760000, "10000", "MB"},
    };
    for (const auto& c : cases) {
        group.set(spec(c.editor).key, c.from);
        // The model starts from the stored value, so the set has to come first. For the case from
        // 1572864, one MB less would be 524288, under the 1048576 switch, so 102400 is taken off
        // instead and 1470464 is stored.
        SizeThresholdEditorModel m(spec(c.editor));
        c.up ? m.increment() : m.decrement();
        EXPECT_EQ(stored(c.editor), c.to) << c.editor << " from " << c.from;
        EXPECT_EQ(m.text(), QLatin1String(c.text)) << c.editor << " from " << c.from;
        EXPECT_EQ(m.unitText(), QLatin1String(c.unit)) << c.editor << " from " << c.from;
    }
}

TEST_F(SizeThresholdTest, TypedTextIsFilteredClampedAndRewritten) {
    const struct {
        int editor;
        const char* typed;
        const char* shown;
        qint64 bytes;  // -1: unchanged (nothing stored)
    } cases[] = {
        {similar, "abc12", "12", 12288},
        {largeOld, "20000", "10000", 10485760000},
        {largeOld, "7.", "7", 7340032},
        {largeOld, "2.5", "3", 2621440},  // the field shows whole units; the bytes keep the half
        {similar, "2048", "2", 2097152},  // 2048 KB moves the editor to MB
        {similar, "", "", -1},
        {similar, ".", ".", -1},
        {similar, "1.2.3", "1.2.3", -1},
    };
    for (const auto& c : cases) {
        // Clears what the case before stored; without it the rows expecting -1 would find older
        // bytes.
        group.remove(spec(c.editor).key);
        SizeThresholdEditorModel m(spec(c.editor));
        m.applyTypedText(QString::fromUtf8(c.typed));
        EXPECT_EQ(m.text(), QLatin1String(c.shown)) << c.typed;
        EXPECT_EQ(stored(c.editor), c.bytes) << c.typed;
    }
}

TEST_F(SizeThresholdTest, EditorFieldButtonsAndDefault) {
    ScanningPage page;
    SizeThresholdEditor* editor = page.editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->field()->text(), QStringLiteral("50"));
    EXPECT_FALSE(editor->defaultButton()->isEnabled());
    editor->upButton()->click();
    EXPECT_EQ(editor->field()->text(), QStringLiteral("60"));
    EXPECT_TRUE(editor->defaultButton()->isEnabled());
    editor->defaultButton()->click();
    // The button writes the default as a value of its own, 50 * 1048576 bytes; a removed key would
    // read as -1 here.
    EXPECT_EQ(stored(largeOld), 52428800);
    EXPECT_EQ(editor->field()->text(), QStringLiteral("50"));

    page.selectModule(QStringLiteral("Similar Photos"));
    editor = page.editor();
    editor->field()->clear();
    QTest::keyClicks(editor->field(), QStringLiteral("x3"));
    EXPECT_EQ(editor->field()->text(), QStringLiteral("3"));
    // The x is dropped and 3 is taken in KB, 3 * 1024 bytes.
    EXPECT_EQ(stored(similar), 3072);
    EXPECT_EQ(editor->unit()->text(), QStringLiteral("KB"));
}

}  // namespace
