#pragma once

// Fixtures of the downloads tests: quarantine records written as extended
// attributes, a browser's History database made with SQLite, and a wait on
// the event loop.
#include "features/downloads/DownloadsVM.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <sqlite3.h>
#include <sys/xattr.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tw::test::downloads {

// Writes the quarantine record "0083;<hex time>;<agent>;<id>" on the file.
// False when the file system takes no user attributes.
inline bool setQuarantine(const QString& path, const QByteArray& value) {
    const QByteArray p = QFile::encodeName(path);
    return setxattr(p.constData(), kQuarantineAttribute, value.constData(), size_t(value.size()), 0) == 0;
}
inline bool setAgent(const QString& path, const QByteArray& agent) {
    return setQuarantine(path, "0083;5f8e1a2b;" + agent + ";A1B2C3D4-0000");
}

// Whether the file system of `folder` takes user attributes (tests that need
// them skip otherwise).
inline bool userAttributesWork(const QString& folder) {
    const QString probe = folder + QStringLiteral("/.xattr-probe");
    QFile f(probe);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.close();
    const bool ok = setAgent(probe, "probe");
    QFile::remove(probe);
    return ok;
}

inline void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

// A History database with a downloads table holding these target paths.
inline void makeHistory(const QString& file, const QList<QByteArray>& targets) {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(file).constData(), &db);
    exec(db, "CREATE TABLE downloads (id INTEGER PRIMARY KEY, target_path LONGVARCHAR NOT NULL)");
    exec(db, "BEGIN");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO downloads (target_path) VALUES (?1)", -1, &stmt, nullptr);
    for (const QByteArray& t : targets) {
        sqlite3_bind_text(stmt, 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

// Runs the event loop until done (at most 20 s), checking often.
inline bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

inline QStringList names(const QList<DownloadItem>& items) {
    QStringList out;
    for (const DownloadItem& i : items)
        out << i.name;
    return out;
}

}  // namespace tw::test::downloads
