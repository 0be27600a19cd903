// Renders the File Shredder page to PNG: empty, a queue, a run under way, a
// finished run with a failure, the confirmation sheet, and the queue in the
// dark look.
#include "features/shredder/ShredderView.h"
#include "features/shredder/ShredderViewModel.h"
#include "tests/common/FixedRoot.h"
#include "tests/common/GalleryShots.h"

#include <QApplication>
#include <QDialog>

#include <condition_variable>
#include <mutex>

using tw::gallery::paletteFor;
using tw::gallery::savePage;
using tw::gallery::settle;

namespace {

// Writes five files below root and returns their paths as encoded bytes. Only the 4 MiB photo
// exceeds 1 MiB; the held run further down depends on that, because its random source counts
// requests of exactly 1 MiB.
QList<QByteArray> sampleFiles(const QString& root) {
    QList<QByteArray> paths;
    const QList<std::pair<QString, int>> files{{QStringLiteral("Steuererklärung 2025.pdf"), 240000},
                                               {QStringLiteral("Passwörter alt.txt"), 1800},
                                               {QStringLiteral("Kontoauszüge/März.csv"), 52000},
                                               {QStringLiteral("Kontoauszüge/April.csv"), 61000},
                                               {QStringLiteral("Bewerbung Foto.jpg"), 4 * 1024 * 1024}};
    for (const auto& [name, size] : files) {
        tw::gallery::writeFile(root + QLatin1Char('/') + name, QByteArray(size, 'x'));
        paths << QFile::encodeName(root + QLatin1Char('/') + name);
    }
    return paths;
}

void fill(ShredderView& view, const QList<QByteArray>& paths) {
    // Adding goes on after this call returns, so the wait below keeps a half-filled queue out of
    // the picture.
    view.viewModel()->addURLs(paths);
    tw::gallery::waitFor([&] { return !view.viewModel()->isAdding(); });
    settle(&view);
}

}  // namespace

int main(int argc, char** argv) {
    const tw::gallery::Program program(argc, argv, QStringLiteral("shredder-gallery"));
    const QString& out = program.out;
    QApplication::setPalette(paletteFor(false));
    tw::gallery::FixedRoot dir{QStringLiteral("shredder")};

    {
        ShredderView view;
        view.resize(960, 640);
        view.show();
        settle(&view);
        savePage(&view, out + "/shredder-empty.png");
        fill(view, sampleFiles(dir.path() + "/queue"));
        savePage(&view, out + "/shredder-queue.png");
        view.showShredConfirm();
        settle(&view);
        savePage(&view, out + "/shredder-confirm.png", {view.confirmSheet()});
        view.confirmSheet()->close();
        QApplication::setPalette(paletteFor(true));
        settle(&view);
        savePage(&view, out + "/shredder-queue-dark.png");
        // The palette belongs to the application, not the view, so it would otherwise carry over
        // into the next block.
        QApplication::setPalette(paletteFor(false));
    }
    {  // a run held at the second chunk of the largest file
        // These locals are declared before the view, so they are destroyed after it; the random
        // source captures them by reference.
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        std::atomic<int> bigChunks{0};
        auto random = [&](unsigned char* b, size_t n) {
            // The && counts full 1 MiB requests only: the first passes, the second waits, and
            // later ones pass because the count has moved beyond 2.
            if (n == 1024 * 1024 && ++bigChunks == 2) {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return open; });
            }
            return kernelRandomBytes(b, n);
        };
        ShredderView view;
        view.resize(960, 640);
        view.show();
        fill(view, sampleFiles(dir.path() + "/run"));
        view.viewModel()->setShredderForTesting(FileShredder(1024 * 1024, random));
        view.viewModel()->startShredding();
        tw::gallery::waitFor([&] { return bigChunks >= 2; });
        // The held file cannot finish, so four of the five is the settled state. Waiting for it
        // gives the same picture whatever order the files are taken in.
        tw::gallery::waitFor([&] {
            int done = 0;
            for (const ShredItem& i : view.viewModel()->items())
                done += i.status == ShredStatus::done;
            return done == 4;
        });
        settle(&view, 8, true);
        savePage(&view, out + "/shredder-running.png");
        // Cancelled while the chunk is still held; opening first would let the large file run on
        // before the cancel arrives.
        view.viewModel()->cancel();
        {
            // Setting the flag under the mutex keeps the change from falling between the waiter's
            // check and its sleep, where the notification would be lost.
            std::lock_guard lock(m);
            open = true;
        }
        cv.notify_all();
        // The run has to end inside this block, since its random source uses the block's locals.
        tw::gallery::waitFor([&] { return !view.viewModel()->isShredding(); });
        settle(&view, 8, true);
        savePage(&view, out + "/shredder-finished.png");
    }
    return 0;
}
