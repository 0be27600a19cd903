/*
 * Gives tests a photo library whose contents they set directly, and a gate for holding a worker at
 * a known point. The library returns the assets it was given and answers requests for resources
 * and edits with empty results. With the gate, the worker calls wait(), the test polls reached()
 * until it has arrived, acts while it is held, and then calls open().
 */
#pragma once

// A Photos library in memory for the model's tests, and the model's services
// wired to it.

#include "features/photometadata/PhotoMetadataVM.h"
#include "platform/PhotoLibrary.h"

#include <QTimeZone>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace phototest {

// The assets have no lock, so a test fills them before it starts the scan that reads them.
class MemoryLibrary final : public platform::PhotoLibrary {
public:
    platform::PhotoAuthorization answer = platform::PhotoAuthorization::authorized;
    std::vector<platform::PhotoAsset> assets;
    // Counts calls of fetchAsset, including those that find nothing. Atomic, so a test can read it
    // while a worker counts.
    std::atomic<int> detailReads{0};

    // n assets, newest first, every one with a date and a location.
    static std::vector<platform::PhotoAsset> located(int n) {
        std::vector<platform::PhotoAsset> out;
        for (int i = 0; i < n; ++i) {
            platform::PhotoAsset a;
            a.localIdentifier = QStringLiteral("ASSET-%1/L0/001").arg(i);
            a.mediaType = platform::PhotoMediaType::image;
            // Each asset is a day older than the one before: number 0 is from 1 January 2025,
            // number 1 from 31 December 2024. UTC keeps the dates the same on every machine.
            a.creationDate = QDateTime(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc()).addDays(-i);
            a.location = platform::GeoCoordinate{48.85, 2.29};
            out.push_back(a);
        }
        return out;
    }

    platform::PhotoAuthorization requestReadWriteAuthorization() override { return answer; }
    std::vector<platform::PhotoAsset> fetchAllAssetsByCreationDate() override { return assets; }
    std::optional<platform::PhotoAsset> fetchAsset(const QString& id) override {
        ++detailReads;
        for (const auto& a : assets)
            if (a.localIdentifier == id)
                return a;
        return std::nullopt;
    }
    std::vector<platform::PhotoAssetResource> resources(const QString&) override {
        return {};
    }
    std::optional<platform::ContentEditingInput> requestContentEditingInput(const QString&, bool) override {
        return std::nullopt;
    }
    platform::ContentEditingOutput makeContentEditingOutput(const platform::ContentEditingInput&) override {
        return {};
    }
    // Here nullopt means that no error occurred, so an edit counts as a success although nothing
    // is stored.
    std::optional<platform::PhotoLibraryError> applyContentEdit(const platform::ContentEditingOutput&, bool) override {
        return std::nullopt;
    }
    std::optional<platform::PhotoLibraryError> createLivePhoto(const QString&, const QString&, const QString&,
                                                               const QString&, const QString&) override {
        return std::nullopt;
    }
};

// A gate a worker waits at until the test opens it.
class Gate {
public:
    // The gate never closes again: later calls of wait() return at once, so one call is enough for
    // a scan that waits at each item.
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    // Arrival is noted under the lock before blocking. The predicate handles a gate opened
    // beforehand as well as spurious wake-ups.
    void wait() {
        std::unique_lock lock(m_);
        reached_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    // Returns without waiting for the worker, so pumpUntil can ask again and again while the event
    // loop keeps turning.
    bool reached() {
        std::lock_guard lock(m_);
        return reached_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    bool reached_ = false;
};

}  // namespace phototest
