/*
 * Builds clipboard records in memory and gives tests a fixture that points the process-wide roots,
 * group defaults and clock at objects of its own. SetUp installs those objects and TearDown takes
 * them out again, so a test sees its own state only between the two. Ages of records count back
 * from the fixture's clock, not from real time.
 */
#pragma once

#include "modules/clipboard/ClipboardDiskStore.h"
#include "modules/clipboard/ClipboardRecord.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "tests/common/TestSupport.h"

#include <QDateTime>
#include <QUuid>

#include <memory>

namespace cliptest {

// A text record made at `created`.
inline clipboard::ClipboardRecordFile textRecordAt(const QString& text, const QDateTime& created) {
    clipboard::ClipboardRecordFile r;
    r.meta.id = QUuid::createUuid();
    r.meta.setCreatedDate(created);
    r.meta.kind = clipboard::ClipboardKind::rich;
    r.meta.plainTextPreview = text;
    r.meta.typeKeys = {QStringLiteral("text/plain")};
    // Derived from the text alone: two records of the same text share the fingerprint while their
    // ids differ.
    r.meta.fingerprint = QStringLiteral("k:rich;;t:") + text;
    clipboard::ClipboardPBItem item;
    item.blobs[QStringLiteral("text/plain")] = {false, text.toUtf8()};
    r.items.push_back(item);
    return r;
}

// A fixture home whose app-group suite is in memory, and a test clock.
class ClipboardFixture : public ::testing::Test {
protected:
    void SetUp() override {
        roots = std::make_unique<tw::test::ScopedRoots>(tree.path(QStringLiteral("Höme")));
        platform::Defaults::setGroupSuiteForTesting(&group);
        platform::Clock::setCurrent(&clock);
    }
    void TearDown() override {
        // The clock and the defaults were handed over by address and die with the fixture, so both
        // are detached here first.
        platform::Clock::setCurrent(nullptr);
        platform::Defaults::resetForTesting();
        roots.reset();
    }

    // A text record `ageSeconds` before the clock's wall time.
    clipboard::ClipboardRecordFile textRecord(const QString& text, double ageSeconds = 0) const {
        // An age of 1.5 shifts by -1500 ms; a negative age gives a record from the future.
        return textRecordAt(text, clock.wallNow().addMSecs(-static_cast<qint64>(ageSeconds * 1000)));
    }

    // Replaces the whole stored list, keeping the order of `ids`.
    void setFavorites(const QList<QUuid>& ids) {
        QVariantList list;
        for (const QUuid& id : ids)
            list.append(clipboard::canonicalIdText(id));
        group.set(clipboard::GroupDefaults::favoritesKey(), list);
    }

    QString historyDir() const {
        return platform::Roots::groupContainer() + QStringLiteral("/ClipboardHistory");
    }

    tw::test::FixtureTree tree{tw::test::FixtureTree::InMemory{}};  // many small synced writes
    std::unique_ptr<tw::test::ScopedRoots> roots;
    platform::MemoryDefaults group{QStringLiteral("group.com.quelvo.Tarnwick")};
    platform::TestClock clock;
};

}  // namespace cliptest
