#pragma once

// A view model with fake services: the scan is held until the test answers
// it, the preparation can be held on a gate, sizes come from a table.
#include "features/installers/InstallersVM.h"
#include "platform/MainThread.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QDir>
#include <QPointer>
#include <QSemaphore>
#include <QTimeZone>

#include "platform/SafeFile.h"

#include <algorithm>
#include <functional>

namespace tw::test::installers_ {

using namespace ::installers;

// Runs the event loop until `done` holds (bounded, generous).
inline bool waitUntil(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        platform::MainThread::drain();
    }
    return done();
}

inline QString fixtureFile(const char* name) {
    return QString::fromUtf8(TW_INSTALLERS_FIXTURES "/") + QString::fromUtf8(name);
}

struct ScanRequest {
    QByteArray root;
    InstallersServices::ProgressFn progress;
    InstallersServices::OutcomeFn done;
    QPointer<QObject> context;
};

struct Harness {
    std::vector<ScanRequest> scans;
    int cancelsPosted = 0;
    std::vector<std::vector<QByteArray>> marked;
    QHash<QByteArray, qint64> sizes;  // allocated sizes; absent: 0
    int sizeQueries = 0;
    QSet<QString> apps;
    QSet<QByteArray> attached;
    std::shared_ptr<QSemaphore> gate;  // when set, the preparation waits for one release
    std::optional<QByteArray> root = QByteArray("/scan/root");
    std::unique_ptr<InstallersVM> vm;

    explicit Harness(const std::function<void(InstallersServices&)>& adjust = {}) {
        InstallersServices s;
        s.rootPath = [this](const TWRootChoice& c) -> std::optional<QByteArray> {
            if (c.kind() == TWRootChoice::Kind::chooseFolderPlaceholder)
                return std::nullopt;
            return root;
        };
        s.installedAppIndex = [this](const platform::CancelToken&) {
            if (gate)
                gate->acquire();
            return apps;
        };
        s.attachedImagePaths = [this] { return attached; };
        s.scan = [this](const QByteArray& r, InstallersServices::ProgressFn p, InstallersServices::OutcomeFn d,
                        QObject* ctx) { scans.push_back({r, std::move(p), std::move(d), ctx}); };
        s.postCancel = [this] { ++cancelsPosted; };
        s.markDeleted = [this](const std::vector<QByteArray>& paths) { marked.push_back(paths); };
        s.allocatedSize = [this](const QByteArray& p) {
            ++sizeQueries;
            return sizes.value(p, 0);
        };
        s.resolvePath = [](const QByteArray& p) { return platform::Paths::normalized(p); };
        if (adjust)
            adjust(s);
        vm = std::make_unique<InstallersVM>(std::move(s));
    }
    ~Harness() {
        if (gate)
            gate->release(100);
    }

    // Starts a scan and waits until the walk is asked for.
    void startAndWaitForWalk() {
        const size_t before = scans.size();
        vm->startScan();
        ASSERT_TRUE(waitUntil([&] { return scans.size() > before; }));
    }
    // Answers the last walk with these files and waits for the results.
    void finishWalk(std::vector<InstallerScanNode> nodes) {
        InstallerScanOutcome o;
        o.nodes = [nodes] { return nodes; };
        scans.back().done(o);
        ASSERT_TRUE(waitUntil([&] { return vm->stage() != InstallersVM::Stage::scanning; }));
    }
};

inline InstallerItem item(const char* name, qint64 size, std::optional<QDateTime> date = std::nullopt,
                          InstallerKind kind = InstallerKind::diskImage, QByteArray folder = "/d") {
    InstallerItem i;
    i.id = QUuid::createUuid();
    i.name = QString::fromUtf8(name);
    i.url = folder + "/" + QByteArray(name);
    i.kind = kind;
    i.ext = lowerExtensionOf(i.name);
    i.size = size;
    i.modifiedAt = date;
    i.normName = normalizeInstallerName(i.name);
    return i;
}

// The first bytes of this desktop's installers, padded to `size`: a Debian
// package as dpkg-deb writes it, an RPM lead, an AppImage of type 2, and a
// plain ELF program that is no AppImage.
inline QByteArray padded(QByteArray head, qint64 size) {
    head.append(QByteArray(std::max<qint64>(0, size - head.size()), '\0'));
    return head;
}
inline QByteArray debBytes(qint64 size = 4096) {
    return padded("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n", size);
}
inline QByteArray rpmBytes(qint64 size = 4096) { return padded(QByteArray("\xed\xab\xee\xdb\x03\x00\x00\x00", 8), size); }
inline QByteArray elfBytes(qint64 size = 4096, const QByteArray& mark = QByteArray(3, '\0')) {
    return padded(QByteArray("\x7f" "ELF\x02\x01\x01\x00", 8) + mark, size);
}
inline QByteArray appImageBytes(qint64 size = 4096) { return elfBytes(size, QByteArray("AI\x02", 3)); }

inline QDateTime day(int d) { return QDateTime(QDate(2026, 1, d), QTime(12, 0), QTimeZone::utc()); }

inline QStringList visibleNames(const InstallersVM& vm) {
    QStringList out;
    for (const InstallerItem* i : vm.visibleItems())
        out << i->name;
    return out;
}

}  // namespace tw::test::installers_
