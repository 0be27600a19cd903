// Renders the settings window's tabs and the About window to PNG: every tab
// light and dark and with an 11-point font, the Ignore List with entries in
// each kind of section, the other Scan Rules editors, and the trim alert.
#include "features/settings/AboutWindow.h"
#include "features/settings/GeneralPage.h"
#include "features/settings/IgnoreListPage.h"
#include "features/settings/MenuPage.h"
#include "features/settings/ScanningPage.h"
#include "features/settings/SettingsLayoutKit.h"
#include "features/settings/SettingsWindow.h"
#include "platform/Defaults.h"
#include "ui/Symbols.h"
#include "assets/icons/Icons.h"
#include "tests/common/GalleryShots.h"

#include <QTimer>

using namespace settings;

namespace {

// Answers with fixed values and ignores writes, so the update section looks the same on each run
// and no check is started.
class SampleUpdates final : public UpdateChannel {
public:
    std::optional<QDateTime> lastCheckedAt() const override {
        // A set date and time, since the current one would change the picture from run to run.
        return QDateTime(QDate(2026, 3, 14), QTime(9, 41));
    }
    void setLastCheckedAt(const QDateTime&) override {}
    std::optional<QString> remoteNewerVersion() const override { return QStringLiteral("2.5"); }
    bool autoCheckEnabled() const override { return true; }
    bool autoInstallEnabled() const override { return false; }
    bool autoInstallSupported() const override { return false; }
    void setAutoCheckEnabled(bool) override {}
    void setAutoInstallEnabled(bool) override {}
    void refreshRemoteHint() override {}
    void backgroundCheckIfEnabled() override {}
    void check(bool) override {}
};

QVariantList list(const QStringList& entries) {
    QVariantList out;
    for (const QString& e : entries)
        out << e;
    return out;
}

// Writes straight into the group that the pages read later, so it has to run before the first
// window is built. The entries mix accents, a dash, a trailing slash, a ".." step and codes such
// as qqq, so the rows show more than plain names.
void fillSample(platform::Defaults& group) {
    group.set(QStringLiteral("settings.ignore.junk.userCache"),
              list({"/Users/anna/Library/Caches/com.vendor.Édition", "/Users/anna/Library/Caches/Ünïcode Cache"}));
    group.set(QStringLiteral("settings.ignore.junk.languages"), list({"fr", "pt-br", "qqq"}));
    group.set(QStringLiteral("settings.ignore.junk.browserCache"), list({"com.vendor.browser"}));
    group.set(QStringLiteral("settings.ignore.largeOld"),
              list({"/Users/anna/Movies/Hochzeit – Schnitt 2019 final final.mov", "/Users/anna/Downloads/ISOs/",
                    "/Users/anna/Documents/../Archive/Übersicht 2020.zip"}));
    group.set(QStringLiteral("settings.menu.retentionOption"), QStringLiteral("Keep 1 week"));
}

}  // namespace

int main(int argc, char** argv) {
    const tw::gallery::Program program(argc, argv, QStringLiteral("settings-gallery"));
    const QString& out = program.out;
    // A null icon is returned for names that Symbols draws itself and for names the icon set
    // lacks; only the rest get a black icon from the set.
    ui::Symbols::setProvider([](const QString& name) {
        if (ui::Symbols::isDrawn(name) || !tw::icons::hasSymbol(name))
            return QIcon();
        return tw::icons::symbolIcon(name, QColor(Qt::black));
    });
    platform::MemoryDefaults group(QStringLiteral("group.com.quelvo.Tarnwick"));
    // Puts the in-memory group in place of the shared settings before a page can read them. The
    // group is handed over by address, so it lives in main and outlasts the windows built below.
    platform::Defaults::setGroupSuiteForTesting(&group);
    fillSample(group);
    FullDiskAccessRow::setProbeForTesting([] { return false; });
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.4.1"));

    SampleUpdates updates;
    SettingsServices services;
    // Only the address is kept, so updates is declared before services and outlives it.
    services.updates = &updates;
    // Answering true for any option makes a changed retention ask first, which brings up the trim
    // alert drawn below.
    services.clipboard.retentionWouldRemoveRecords = [](RetentionOption) { return true; };
    // Taken once before a look is applied, so that each look starts from the same font.
    const QFont baseFont = QApplication::font();

    const struct {
        const char* name;
        bool dark;
        qreal points;
    } looks[] = {{"light", false, 0}, {"dark", true, 0}, {"11pt", false, 11}};
    for (const auto& look : looks) {
        tw::gallery::applyLook(look.dark, look.points, baseFont);
        SettingsWindowController controller(services);
        // Queued before show() and run from the event loop, when the window can be laid out and
        // drawn. The controller is the context object, so the call is dropped if the controller is
        // destroyed first.
        QTimer::singleShot(0, &controller, [&] {
            for (SettingsTopTab tab : allSettingsTabs) {
                controller.setTab(tab);
                tw::gallery::settle(controller.window(), 10, true);
                // The ignore lists' rows get their file icons from workers.
                if (tab == SettingsTopTab::ignore)
                    tw::gallery::settleUntilStill(controller.window());
                // A title such as Ignore List becomes ignore-list, giving
                // settings-ignore-list-dark.png for the dark look.
                tw::gallery::savePng(controller.window()->grab(),
                                     QStringLiteral("%1/settings-%2-%3.png")
                                         .arg(out, tabTitle(tab).toLower().replace(QLatin1Char(' '), QLatin1Char('-')),
                                              QLatin1String(look.name)));
            }
            // Of the three looks only light has both dark false and points 0, so these extra
            // pictures are made once.
            if (!look.dark && look.points == 0) {
                controller.setTab(SettingsTopTab::ignore);
                auto* page = qobject_cast<IgnoreListPage*>(controller.page());
                page->selectModule(QStringLiteral("Large & Old Files"));
                tw::gallery::settle(controller.window(), 10, true);
                if (auto* editor = qobject_cast<IgnoreEditor*>(page->editor()); editor && !editor->rows().isEmpty()) {
                    editor->select(editor->items().at(1));
                    // The pointer rests on row 0 while item 1 is selected, so one picture holds
                    // both a hovered row and a selection.
                    tw::gallery::moveMouse(editor->rows().at(0), editor->rows().at(0)->rect().center());
                }
                tw::gallery::settle(controller.window(), 10, true);
                tw::gallery::savePng(controller.window()->grab(), out + QStringLiteral("/settings-ignore-largeold.png"));

                controller.setTab(SettingsTopTab::scanning);
                auto* scanning = qobject_cast<ScanningPage*>(controller.page());
                scanning->selectModule(QStringLiteral("Duplicate Files"));
                tw::gallery::settle(controller.window(), 10, true);
                tw::gallery::savePng(controller.window()->grab(), out + QStringLiteral("/settings-scan-duplicates.png"));

                controller.setTab(SettingsTopTab::menu);
                auto* menu = qobject_cast<MenuPage*>(controller.page());
                // Plays a whole drag, start, move and end, to position 0; the alert is then waited
                // for, as it need not be open when the last call returns.
                menu->model().sliderDragStarted();
                menu->model().sliderMoved(0);
                menu->model().sliderDragEnded();
                tw::gallery::waitFor([&] { return menu->openAlert() != nullptr; }, 5000);
                tw::gallery::settle(controller.window(), 10, true);
                // The alert is a sheet of the window, drawn with it.
                tw::gallery::savePng(controller.window()->grab(), out + QStringLiteral("/settings-menu-trim-alert.png"));
                // Asked again, because the wait may have run out without an alert. Cancel closes
                // the sheet before the window itself is closed.
                if (menu->openAlert())
                    menu->openAlert()->button(QMessageBox::Cancel)->click();
            }
            controller.window()->close();
        });
        controller.show();

        AboutWindowController about({});
        QTimer::singleShot(0, &about, [&] {
            tw::gallery::settle(about.window(), 10, true);
            tw::gallery::savePng(about.window()->grab(),
                                 QStringLiteral("%1/about-%2.png").arg(out, QLatin1String(look.name)));
            about.window()->close();
        });
        about.show();
    }
    return 0;
}
