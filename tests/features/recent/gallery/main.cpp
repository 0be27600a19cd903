// Renders the Recent Items Cleanup page to PNG: the progress page, the empty
// page, the recent documents (light and dark), an application's entries with
// the search field and sort menu, and the clearing sheet over the results.
#include "features/recent/RecentItemsCleanupView.h"
#include "platform/Roots.h"
#include "tests/common/FixedRoot.h"
#include "tests/common/GalleryShots.h"

#include <QApplication>
#include <QPainter>
#include <QDir>
#include <QProcess>
#include <QUrl>

#include <future>

using tw::gallery::paletteFor;
using tw::gallery::savePage;
using tw::gallery::settle;
using tw::gallery::waitFor;

namespace {

RecentItemsServices services(bool granted = true) {
    RecentItemsServices s = RecentItemsServices::standard();
    s.ensureAccess = [granted](const QString& folder) -> std::pair<std::optional<QString>, bool> {
        return {folder, granted};
    };
    return s;
}

bool scanned(RecentItemsCleanupView* v) {
    return waitFor([v] {
        const auto s = v->vm()->stage();
        return s == RecentItemsCleanupVM::Stage::results || s == RecentItemsCleanupVM::Stage::empty;
    });
}

}  // namespace

int main(int argc, char** argv) {
    const tw::gallery::Program program(argc, argv, QStringLiteral("recent-gallery"));
    const QString& out = program.out;
    QApplication::setPalette(paletteFor(false));

    tw::gallery::FixedRoot dir{QStringLiteral("recent")};
    const QString home = dir.path() + QStringLiteral("/home");
    const QString emptyHome = dir.path() + QStringLiteral("/empty home");
    QDir().mkpath(home);
    QDir().mkpath(emptyHome);
    // The sample home of the demo: the same lists and records.
    const QString fragment = QStringLiteral(TW_SOURCE_DIR "/scripts/demo.d/recent.sh");
    if (QProcess::execute(QStringLiteral("bash"), {fragment, home, dir.path() + QStringLiteral("/system")}) != 0)
        return 1;

    {  // scanning: access not granted keeps the progress page
        platform::Roots::setHome(emptyHome);
        RecentItemsCleanupView v(RecentItemsCleanupView::Options(), services(false));
        v.resize(1000, 640);
        v.show();
        settle(&v);
        savePage(&v, out + "/recent-scanning.png");
    }
    {  // nothing to clean
        platform::Roots::setHome(emptyHome);
        platform::Roots::setConfigHome(emptyHome + QStringLiteral("/.config"));
        RecentItemsCleanupView v(RecentItemsCleanupView::Options(), services());
        v.resize(1000, 640);
        v.show();
        if (!scanned(&v))
            return 1;
        settle(&v);
        savePage(&v, out + "/recent-empty.png");
    }
    platform::Roots::setHome(home);
    platform::Roots::setConfigHome(home + QStringLiteral("/.config"));
    for (const bool dark : {false, true}) {
        RecentItemsCleanupView v(RecentItemsCleanupView::Options(), services());
        v.setPalette(paletteFor(dark));
        v.resize(1100, 700);
        v.show();
        if (!scanned(&v))
            return 1;
        const auto docs = v.vm()->systemItems(SystemRecentKind::documents);
        if (docs.size() > 2) {
            v.vm()->toggleItem(docs[0].id);
            v.vm()->toggleItem(docs[2].id);
        }
        settle(&v, 12);
        savePage(&v, out + (dark ? "/recent-documents-dark.png" : "/recent-documents.png"));
        if (dark)
            continue;

        v.vm()->setLeftSelection(RecentLeftNode::system(SystemRecentKind::servers));
        settle(&v, 6);
        savePage(&v, out + "/recent-servers.png");
        const auto apps = v.vm()->visibleAppNodes();
        if (!apps.isEmpty()) {
            v.vm()->setLeftSelection(RecentLeftNode::app(apps.last().id));
            v.vm()->toggleAppNode(apps.last());
            settle(&v, 8);
            savePage(&v, out + "/recent-application.png");
        }

        // The clearing sheet as it stands while the work runs: the page's
        // own sheet count, and a run held until the picture is taken.
        RecentDeletionSheet* shown = nullptr;
        RecentItemsCleanupView sheetPage(
            RecentItemsCleanupView::Options{{}, [&shown](RecentDeletionSheet* s) { shown = s; }}, services());
        sheetPage.resize(1100, 700);
        sheetPage.show();
        if (!scanned(&sheetPage))
            return 1;
        sheetPage.vm()->toggleSystemNode(SystemRecentKind::documents);
        sheetPage.removeSelected();
        if (!shown)
            return 1;
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        RecentDeletionSheet running(sheetPage.pendingDeleteCount(), [released] { released.wait(); }, {});
        running.resize(running.sizeHint().expandedTo(QSize(380, 160)));
        running.start();
        settle(&sheetPage, 6);
        QImage page = sheetPage.grab().toImage();
        const QImage sheet = running.grab().toImage();
        {
            QPainter p(&page);
            p.fillRect(page.rect(), QColor(0, 0, 0, 60));
            p.drawImage(QPoint((page.width() - sheet.width()) / 2, 40), sheet);
        }
        tw::gallery::savePng(page, out + "/recent-clearing-sheet.png");
        release->set_value();
        waitFor([&running] { return running.progress() == 1.0; });
        // The page's own sheet was never started: the sample lists stay.
        delete shown;
    }
    platform::Roots::reset();
    return 0;
}
