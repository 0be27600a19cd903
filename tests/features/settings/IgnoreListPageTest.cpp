/*
 * Tests the ignore list settings: the table of modules, the editors, the page that swaps them, and
 * how rows are drawn and removed. Each editor is a view of arrays kept in the shared settings: a
 * test writes an array, the editor follows the change without being told to reload, and a removal
 * in the editor is read back from the settings. Most modules have one list, while junk files have
 * one for each subcategory and an editor that combines them. Selection rules differ between the
 * two editors.
 */
#include "features/settings/IgnoreListEditing.h"
#include "features/settings/IgnoreListPage.h"
#include "features/settings/SettingsLayoutKit.h"

#include "SettingsFixture.h"
#include "ui/KitTheme.h"

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

using namespace settings;
using RowID = JunkFilesCombinedIgnoreEditor::RowID;

namespace {

// Must match the key in the module table for "Large & Old Files": the tests write through this
// constant, while the editor finds the list through the module.
const QString largeOldKey = QStringLiteral("settings.ignore.largeOld");

QVariantList array(const QStringList& entries) {
    QVariantList out;
    for (const QString& e : entries)
        out << e;
    return out;
}

class IgnoreListPageTest : public SettingsTest {
protected:
    // The title has to be an exact match, as the result is dereferenced without a check.
    IgnoreModule largeOld() { return *ignoreModuleNamed(QStringLiteral("Large & Old Files")); }
    QString junkKey(const char* title) { return junkSubcategoryNamed(QString::fromUtf8(title))->key; }
};

TEST_F(IgnoreListPageTest, ModulesAndJunkListsInPageOrder) {
    QStringList titles, keys;
    for (const IgnoreModule& m : ignoreModules()) {
        titles << m.title;
        keys << m.storeKey;
    }
    EXPECT_EQ(titles, (QStringList{"Junk Files", "Mail Attachments Cache", "Uninstall Apps", "Leftovers",
                                   "Large & Old Files", "Duplicate Files", "Similar Photos"}));
    // Junk files have no key of their own, because their entries are spread over the keys of the
    // subcategories.
    EXPECT_EQ(keys, (QStringList{"", "settings.ignore.mailAttachments", "settings.ignore.uninstaller",
                                 "settings.ignore.leftovers", "settings.ignore.largeOld", "settings.ignore.duplicates",
                                 "settings.ignore.similarPhotos"}));
    EXPECT_FALSE(ignoreModuleNamed(QStringLiteral("junk files")));
    EXPECT_EQ(junkSubcategories().front().key, QStringLiteral("settings.ignore.junk.xcodeJunk"));
    EXPECT_EQ(junkSubcategories().back().key, QStringLiteral("settings.ignore.junk.iosBackups"));
}

TEST_F(IgnoreListPageTest, EditorShowsEntriesAsStoredAndRemovesOnlyTheFirstCopy) {
    // The sample has a trailing slash, dot segments, a repeated entry and no sorting, so any
    // tidying by the editor would show up as a difference.
    const QStringList stored{"/Users/a/Ünïcode/", "/Users/a/./x/../y", "/b", "/Users/a/Ünïcode/", "/a"};
    group.set(largeOldKey, array(stored));
    IgnoreEditor editor(largeOld());
    EXPECT_EQ(editor.items(), stored) << "not standardized, sorted or de-duplicated";

    // The entry stands at positions 0 and 3. The first copy goes, and the other moves up to
    // position 2 and stays.
    editor.remove(QStringLiteral("/Users/a/Ünïcode/"));
    const QStringList expected{"/Users/a/./x/../y", "/b", "/Users/a/Ünïcode/", "/a"};
    EXPECT_EQ(group.stringArray(largeOldKey).value(), expected);
    EXPECT_EQ(editor.items(), expected);

    // Removing what another writer already removed writes nothing.
    int writes = 0;
    // Connected only now, so the earlier writes are not counted.
    QObject::connect(&group, &platform::Defaults::changed, &editor, [&] { ++writes; });
    editor.select(QStringLiteral("/gone"));
    // The path is not in the list, so nothing is stored, yet the selection that pointed to it is
    // still cleared.
    editor.remove(QStringLiteral("/gone"));
    EXPECT_EQ(writes, 0);
    EXPECT_FALSE(editor.selection());
}

TEST_F(IgnoreListPageTest, EditorFollowsChangesAndKeepsASelectionThatIsStillListed) {
    group.set(largeOldKey, array({"/a", "/b"}));
    IgnoreEditor editor(largeOld());
    editor.select(QStringLiteral("/b"));
    // The selected "/b" moves from second to first place and stays selected: the selection follows
    // the text, not the position. Once "/b" is gone from the list, the selection goes too.
    group.set(largeOldKey, array({"/b", "/c"}));
    EXPECT_EQ(editor.items(), (QStringList{"/b", "/c"}));
    EXPECT_EQ(editor.selection(), QStringLiteral("/b"));
    group.set(largeOldKey, array({"/c"}));
    EXPECT_FALSE(editor.selection());
    // A stored value of the wrong type is shown as an empty list, with the message for no entries.
    group.set(largeOldKey, QStringLiteral("not a list"));
    EXPECT_TRUE(editor.items().isEmpty());
    EXPECT_TRUE(editor.rows().isEmpty());
    EXPECT_FALSE(editor.findChild<QWidget*>(QStringLiteral("emptyMessage")) == nullptr) << "\"No ignored items\"";
}

TEST_F(IgnoreListPageTest, JunkSectionsInOrderAndRemovalLeavesAnEmptyArray) {
    group.set(junkKey("Browser Cache"), array({"/Users/a/Library/Caches/Browsér"}));
    group.set(junkKey("Xcode Junk"), array({"/x1", "/x2"}));
    // A key with an empty array gets no section, just like a missing one. The sections follow the
    // table and not the order of writing, so "Xcode Junk" comes first although it was stored
    // second.
    group.set(junkKey("User Logs"), QVariantList());
    JunkFilesCombinedIgnoreEditor editor;
    EXPECT_EQ(editor.visibleSubcategories(), (QStringList{"Xcode Junk", "Browser Cache"}));

    editor.select({QStringLiteral("Xcode Junk"), QStringLiteral("/x1")});
    editor.select({QStringLiteral("Browser Cache"), QStringLiteral("/Users/a/Library/Caches/Browsér")});
    EXPECT_EQ(editor.selection().size(), 1) << "one row at a time";

    editor.remove({QStringLiteral("Browser Cache"), QStringLiteral("/Users/a/Library/Caches/Browsér")});
    EXPECT_EQ(editor.visibleSubcategories(), QStringList{"Xcode Junk"});
    // Removing the last entry stores an empty array and does not delete the key.
    EXPECT_EQ(group.storedObject(junkKey("Browser Cache")), QVariant(QVariantList())) << "the key stays";
    EXPECT_EQ(group.stringArray(junkKey("Xcode Junk")).value(), (QStringList{"/x1", "/x2"}));

    // Any write clears the junk selection.
    editor.select({QStringLiteral("Xcode Junk"), QStringLiteral("/x2")});
    // The key written here has nothing to do with ignore lists. Unlike the editor for a single
    // list, the combined one does not keep a selection across a write.
    group.set(QStringLiteral("settings.general.playSounds"), false);
    EXPECT_TRUE(editor.selection().isEmpty());
}

TEST_F(IgnoreListPageTest, SystemAppsSwitchDefaultsOnAndWritesAtOnce) {
    // Nothing has been stored yet, so this is the default.
    EXPECT_TRUE(ignoreSystemApps());
    IgnoreEditor editor(*ignoreModuleNamed(QStringLiteral("Uninstall Apps")));
    auto* toggle = editor.findChild<SettingsSwitch*>();
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isChecked());
    toggle->click();
    EXPECT_EQ(group.storedObject(ignoreSystemAppsKey), QVariant(false));
    // The switch belongs to the editor for uninstalling apps; the one for large and old files has
    // none.
    EXPECT_EQ(IgnoreEditor(largeOld()).findChild<SettingsSwitch*>(), nullptr);
}

TEST_F(IgnoreListPageTest, LanguageLabelsAndEntryIcons) {
    // The locale is fixed, so the expected names do not depend on the machine's language.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(ignoredLanguageLabel(QStringLiteral(" fr "), english), QStringLiteral("French (fr)"));
    EXPECT_EQ(ignoredLanguageLabel(QStringLiteral("pt-BR"), english), QStringLiteral("Portuguese (Brazil) (pt-BR)"));
    // A code the locale cannot name is returned as it is, without the brackets the known ones get.
    EXPECT_EQ(ignoredLanguageLabel(QStringLiteral("qqq"), english), QStringLiteral("qqq"));

    // Blanks in front are cut off before the entry is judged. A path then gives a file icon, a
    // dotted identifier an application icon and a bare word the generic one.
    EXPECT_EQ(entryIconSource(QStringLiteral("  /Users/a/file")).kind, EntryIconSource::Kind::file);
    EXPECT_EQ(entryIconSource(QStringLiteral("  /Users/a/file")).value, QStringLiteral("/Users/a/file"));
    EXPECT_EQ(entryIconSource(QStringLiteral("com.vendor.App")).kind, EntryIconSource::Kind::application);
    EXPECT_EQ(entryIconSource(QStringLiteral("de")).kind, EntryIconSource::Kind::generic);
}

TEST_F(IgnoreListPageTest, PageStartsAtJunkFilesAndSwapsEditors) {
    IgnoreListPage page;
    EXPECT_NE(qobject_cast<JunkFilesCombinedIgnoreEditor*>(page.editor()), nullptr);
    page.selectModule(QStringLiteral("Leftovers"));
    EXPECT_NE(qobject_cast<IgnoreEditor*>(page.editor()), nullptr);
    EXPECT_EQ(page.sidebar()->selection(), QStringLiteral("Leftovers"));
}

TEST_F(IgnoreListPageTest, RowPaintAndSelectionForeground) {
    const QColor selection(0, 100, 220), accent(0, 122, 255), separator(0, 0, 0, 26);
    // Selected wins over hover.
    const RowPaint both = rowPaint(true, true, false, selection, accent, separator);
    EXPECT_EQ(both.fill, selection);
    // The outline has a quarter of the separator's opacity: 26 / 255 is about 0.10, so about 0.025
    // is expected.
    EXPECT_NEAR(both.stroke.alphaF(), separator.alphaF() * 0.25, 0.01);
    // For a row that is hovered but not selected, the third argument raises the opacity of the
    // fill from 0.10 to 0.18.
    EXPECT_NEAR(rowPaint(false, true, true, selection, accent, separator).fill.alphaF(), 0.18, 0.01);
    EXPECT_NEAR(rowPaint(false, true, false, selection, accent, separator).fill.alphaF(), 0.10, 0.01);
    EXPECT_EQ(rowPaint(false, false, false, selection, accent, separator).fill.alpha(), 0);
    // The text colour follows the brightness behind it: white on the dark blue, black on the pale
    // one.
    EXPECT_EQ(selectedForeground(QColor(0, 90, 200)), QColor(Qt::white));
    EXPECT_EQ(selectedForeground(QColor(200, 220, 255)), QColor(Qt::black));
}

}  // namespace

// Without a pointer: Tab reaches an entry, Delete (or Backspace) removes it,
// and the keyboard stays in the list, on the entry that took its place, then
// on the one before, until the list is empty.
TEST_F(IgnoreListPageTest, AnEntryReachedByTheKeyboardIsRemovedByDeleteAndTheFocusStaysInTheList) {
    group.set(largeOldKey, array({"/a", "/b", "/c"}));
    IgnoreEditor editor(largeOld());
    editor.resize(500, 560);
    editor.show();
    // Qt reports a focus widget only for an active window, so the editor is made active before the
    // focus is checked.
    QApplication::setActiveWindow(&editor);
    ASSERT_EQ(editor.rows().size(), 3);
    // The reason given is Tab, so the row takes the focus the way it would from the keyboard and
    // not from a click.
    editor.rows()[1]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(editor.rows()[1], Qt::Key_Delete);
    QApplication::processEvents();
    EXPECT_EQ(group.stringArray(largeOldKey).value(), (QStringList{"/a", "/c"}));
    // The rows are asked for again after each removal, as a pointer from before may belong to a
    // row that is gone. "/c" has moved up to position 1 and has the focus; when it goes too, only
    // "/a" at position 0 is left to take it.
    ASSERT_EQ(editor.rows().size(), 2);
    EXPECT_EQ(QApplication::focusWidget(), editor.rows()[1]);
    EXPECT_TRUE(ui::showsFocusRing(editor.rows()[1]));
    QTest::keyClick(editor.rows()[1], Qt::Key_Backspace);
    QApplication::processEvents();
    EXPECT_EQ(group.stringArray(largeOldKey).value(), (QStringList{"/a"}));
    ASSERT_EQ(editor.rows().size(), 1);
    EXPECT_EQ(QApplication::focusWidget(), editor.rows()[0]);
}

namespace {

TEST(DeletableSelectableRow, TheRemoveButtonExistsOnlyUnderThePointerAndDoesNotSelect) {
    DeletableSelectableRow row(new IconTextLabel(QStringLiteral("/Users/ä/x")));
    row.resize(300, 30);
    row.show();
    EXPECT_EQ(row.deleteButton(), nullptr);
    // The enter and leave events are sent by hand, so the test does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&row, &enter);
    ASSERT_NE(row.deleteButton(), nullptr);
    EXPECT_EQ(row.deleteButton()->toolTip(), QStringLiteral("Remove"));
    int taps = 0, deletes = 0;
    QObject::connect(&row, &QAbstractButton::clicked, [&] { ++taps; });
    QObject::connect(&row, &DeletableSelectableRow::deleteRequested, [&] { ++deletes; });
    // The button lies on a row that can itself be clicked; the click must ask for the removal
    // without also counting as a click on the row.
    row.deleteButton()->click();
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(taps, 0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&row, &leave);
    // The button goes away when the pointer leaves, so a pointer to it must not be kept across
    // that event.
    EXPECT_EQ(row.deleteButton(), nullptr);
}

}  // namespace
