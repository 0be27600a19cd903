// Times one capture of the clipboard and its save (record file, index
// change, retention) with 1,000 and 10,000 records already in the history,
// the history store's loading of its index (the GUI thread's share and the
// whole), the memory the loaded list takes per record, the folding of the
// index's journal, and the filtering of 10,000 records per keystroke of a
// search. The history lives in a fresh temporary home (in memory where the
// machine has it, so the disk's flush time does not drown the work; pass
// "disk" to use /var/tmp). --baseline OLD_PROGRAM runs an earlier build's
// benchmark first and prints its lines. Last, the peak memory of recording a
// copy of 60 MB kept whole ("large" runs that alone).
#include "features/clipboard/ClipboardHistoryStore.h"
#include "modules/clipboard/ClipboardCapture.h"
#include "modules/clipboard/ClipboardDiskStore.h"
#include "modules/clipboard/ClipboardRecorder.h"
#include "modules/clipboard/ClipboardRetention.h"
#include "modules/clipboard/Pasteboard.h"
#include "platform/Defaults.h"
#include "platform/ProcessMemory.h"
#include "platform/AtomicFile.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <malloc.h>

using namespace clipboard;

namespace {

ClipboardRecordFile sample(int i, const QDateTime& now) {
    ClipboardRecordFile r;
    r.meta.id = QUuid::createUuid();
    r.meta.setCreatedDate(now.addSecs(-i));
    r.meta.kind = ClipboardKind::rich;
    const QString text = QStringLiteral("Entry %1: meeting notes, invoice %2, Straße %3 ").arg(i).arg(i * 7).arg(i % 97).repeated(4);
    r.meta.plainTextPreview = ClipboardCapture::snippet(text);
    r.meta.sourceAppName = (i % 3) ? QStringLiteral("Editor") : QStringLiteral("Browser");
    r.meta.typeKeys = {QStringLiteral("text/plain")};
    ClipboardPBItem item;
    item.blobs[QStringLiteral("text/plain")] = {false, text.toUtf8()};
    r.items.push_back(item);
    r.meta.fingerprint = ClipboardCapture::fingerprint({r.meta.kind, {}, {}, {}, r.meta.plainTextPreview, {}, false},
                                                       r.items[0].blobs);
    return r;
}

// The heap in use, in KB (what is live, not what the allocator kept).
qint64 heapKb() { return qint64(mallinfo2().uordblks / 1024); }


// One capture of a large copy kept whole, as the menu-bar app's worker runs
// it: the peak resident memory above what the process held before, and the
// time. The copy is read in pieces as from another process.
void largeCopy(QTextStream& out, platform::MemoryDefaults& group, bool onDisk, const QString& format, qint64 size) {
    QTemporaryDir home(onDisk || !QDir(QStringLiteral("/dev/shm")).exists() ? QDir::tempPath() + "/tw-bench-clip-XXXXXX"
                                                                         : QStringLiteral("/dev/shm/tw-bench-clip-XXXXXX"));
    platform::Roots::setHome(home.path());
    group.set(GroupDefaults::recordingKey(), false);
    MemoryPasteboard pb;
    ClipboardRecorder recorder(pb, nullptr, ClipboardRecorder::inlineRunner());
    recorder.setRecording(true);
    pb.addStreamedFormat(format, size, 'x');
    malloc_trim(0);
    if (!platform::ProcessMemory::resetPeak()) {
        out << "large copy: the peak memory cannot be reset here (/proc/self/clear_refs)\n";
        return;
    }
    const qint64 before = platform::ProcessMemory::statusBytes("VmRSS:");
    QElapsedTimer t;
    t.start();
    recorder.pollPasteboard(false);
    const double ms = t.nsecsElapsed() / 1e6;
    const qint64 peak = platform::ProcessMemory::statusBytes("VmHWM:") - before;
    const bool kept = !recorder.disk().loadIndex().empty() && !recorder.disk().loadIndex().front().typeKeys.isEmpty();
    out << "recording a copy of " << (size >> 20) << " MB (" << format << (kept ? ", kept whole" : ", NOT kept")
        << "): peak " << QString::number(double(peak) / (1 << 20), 'f', 1) << " MB above before = "
        << QString::number(double(peak) / double(size), 'f', 2) << "x its size, " << QString::number(ms, 'f', 0)
        << " ms\n";
    out << "SUMMARY clipboard-large-copy bytes=" << size << " peak_bytes=" << peak
        << " ratio=" << QString::number(double(peak) / double(size), 'f', 2) << " ms=" << QString::number(ms, 'f', 0)
        << "\n";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made before the application object, so it outlives the quit's wait for
    // the history's queued writes, which still use it.
    platform::MemoryDefaults group(QStringLiteral("group.com.quelvo.Tarnwick"));
    QApplication app(argc, argv);
    bool onDisk = false;
    for (int i = 1; i < argc; ++i)
        onDisk = onDisk || QString::fromLocal8Bit(argv[i]) == QLatin1String("disk");
    QTextStream out(stdout);
    std::optional<QString> baseline;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--baseline")
            baseline = QString::fromLocal8Bit(argv[i + 1]);
    if (baseline) {
        out << "-- baseline: " << *baseline << Qt::endl;
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(*baseline, onDisk ? QStringList{QStringLiteral("disk")} : QStringList{});
        p.waitForFinished(-1);
        for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                out << "   before | " << QString::fromLocal8Bit(line) << Qt::endl;
        out << "-- this build:" << Qt::endl;
    }
    platform::Defaults::setGroupSuiteForTesting(&group);
    group.set(GroupDefaults::retentionKey(), retentionTitle(ClipboardRetentionOption::keepForever));
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]) == "large") {  // the large copy alone
            largeCopy(out, group, onDisk, QStringLiteral("text/plain;charset=utf-8"), 60LL << 20);
            platform::Defaults::resetForTesting();
            return 0;
        }

    for (int count : {1000, 10000}) {
        QTemporaryDir home(onDisk || !QDir(QStringLiteral("/dev/shm")).exists() ? QDir::tempPath() + "/tw-bench-clip-XXXXXX"
                                                                             : QStringLiteral("/dev/shm/tw-bench-clip-XXXXXX"));
        platform::Roots::setHome(home.path());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        {
            // Fill the history directly: one index write at the end.
            ClipboardDiskStore disk;
            std::vector<ClipboardRecordMeta> metas;
            for (int i = 0; i < count; ++i) {
                ClipboardRecordFile r = sample(i + 10, now);
                QFile f(disk.recordPath(r.meta.id));
                f.open(QIODevice::WriteOnly);
                f.write(codec::encodeRecord(r));
                metas.push_back(r.meta);
            }
            disk.saveIndex(metas);
        }
        if (qEnvironmentVariableIsSet("TW_BENCH_PARTS")) {
            ClipboardDiskStore disk;
            QElapsedTimer t;
            t.start();
            auto bytes = platform::SafeFile::read(QFile::encodeName(disk.indexPath()), 1 << 30);
            const double read = t.nsecsElapsed() / 1e6;
            t.restart();
            auto metas = codec::decodeIndex(*bytes);
            const double decode = t.nsecsElapsed() / 1e6;
            t.restart();
            QByteArray enc = codec::encodeIndex(*metas);
            const double encode = t.nsecsElapsed() / 1e6;
            t.restart();
            platform::AtomicFile::write(QFile::encodeName(disk.indexPath()), enc, 0600);
            const double write = t.nsecsElapsed() / 1e6;
            out << "read " << read << " decode " << decode << " encode " << encode << " write " << write << "\n";
        }
        MemoryPasteboard pb;
        if (count == 10000) {
            // Loading: what the GUI thread spends in the constructor, and the
            // time until the list is in; the memory of the loaded list.
            const qint64 before = heapKb();
            QElapsedTimer t;
            t.start();
            auto store = std::make_unique<ClipboardHistoryStore>(pb);
            const double gui = t.nsecsElapsed() / 1e6;
            QEventLoop wait;
            QObject::connect(store.get(), &ClipboardHistoryStore::loaded, &wait, &QEventLoop::quit);
            if (!store->isLoaded())
                wait.exec();
            const double whole = t.nsecsElapsed() / 1e6;
            const qint64 after = heapKb();
            qint64 shown = 0;  // the preview texts the tiles show
            for (const ClipboardRecordMeta& m : store->allMetas())
                shown += (m.plainTextPreview ? m.plainTextPreview->size() : 0) * 2;
            out << "loading " << store->allMetas().size() << " records: GUI thread "
                << QString::number(gui, 'f', 2) << " ms, loaded after " << QString::number(whole, 'f', 1)
                << " ms; memory " << QString::number((after - before) / 1024.0, 'f', 1) << " MB ("
                << QString::number(double(after - before) * 1024 / count, 'f', 0) << " bytes a record, "
                << QString::number(double(shown) / count, 'f', 0) << " of them preview text)\n";
            // One line for scripts (bench/round.py).
            out << "SUMMARY clipboard-memory records=" << count << " bytes_per_record="
                << QString::number(double(after - before) * 1024 / count, 'f', 0) << " shown_bytes_per_record="
                << QString::number(double(shown) / count, 'f', 0) << " beyond_shown_bytes_per_record="
                << QString::number((double(after - before) * 1024 - double(shown)) / count, 'f', 0) << "\n";
        }
        // Capture and save through the recorder, as the menu-bar app does
        // (its worker's whole job, run here on this thread).
        group.set(GroupDefaults::recordingKey(), true);
        ClipboardRecorder recorder(pb, nullptr, ClipboardRecorder::inlineRunner());
        std::vector<double> times;
        for (int i = 0; i < 30; ++i) {
            pb.setText(QStringLiteral("Copied text number %1 with some words in it").arg(i));
            QElapsedTimer t;
            t.start();
            recorder.pollPasteboard(false);
            times.push_back(t.nsecsElapsed() / 1e6);
        }
        out << "capture and save with " << count << " records: median " << QString::number(median(times), 'f', 2)
            << " ms, worst " << QString::number(*std::max_element(times.begin(), times.end()), 'f', 2) << " ms\n";
        out << "SUMMARY clipboard-capture records=" << count << " on=" << (onDisk ? "disk" : "memory")
            << " median_ms=" << QString::number(median(times), 'f', 2)
            << " worst_ms=" << QString::number(*std::max_element(times.begin(), times.end()), 'f', 2) << "\n";
        {
            // Folding a journal of the size that triggers it, as a worker does.
            ClipboardDiskStore disk;
            for (int i = 0; i < ClipboardDiskStore::compactAfterEntries; ++i)
                disk.save(sample(count + 100 + i, now));
            QElapsedTimer t;
            t.start();
            disk.compact();
            out << "folding " << ClipboardDiskStore::compactAfterEntries << " journal entries into " << count
                << " records (worker): " << QString::number(t.nsecsElapsed() / 1e6, 'f', 1) << " ms\n";
        }

        if (count == 10000) {
            ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::inlineRunner());
            const QString query = QStringLiteral("invoice 7");
            std::vector<double> keys;
            for (int n = 1; n <= query.size(); ++n) {
                QElapsedTimer t;
                t.start();
                store.setSearchText(query.left(n));
                store.resetPage();
                keys.push_back(t.nsecsElapsed() / 1e6);
            }
            out << "filtering " << store.allMetas().size() << " records per keystroke: median "
                << QString::number(median(keys), 'f', 2) << " ms, worst "
                << QString::number(*std::max_element(keys.begin(), keys.end()), 'f', 2) << " ms\n";
        }
        out.flush();
    }
    largeCopy(out, group, onDisk, QStringLiteral("text/plain;charset=utf-8"), 60LL << 20);
    out.flush();
    platform::Defaults::resetForTesting();
    return 0;
}
