#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

// The identifier of a tool module. Both applications carry the same table;
// the raw values cross the process boundary and are written into stored data.
class BarModule final {
public:
    enum Case : int {
        spaceAnalyzer,
        largeOldFiles,
        duplicateFinder,
        similarPhotos,
        downloads,
        screenshots,
        uninstallApps,
        leftovers,
        updater,
        pluginManager,
        installers,
        recentItems,
        fileShredder,
        photoMetadata,
        vaults,
        startupItems,
        junkFiles,
        mailAttachments,
        trash,
        systemUpdateCache,
        browser,
    };
    static constexpr int caseCount = 21;

    constexpr BarModule(Case c = spaceAnalyzer) : case_(c) {}

    // Exact match against the 21 identifiers: case matters, no trimming.
    static std::optional<BarModule> initRawValue(const QString& rawValue);
    static const QList<BarModule>& allCases();

    Case value() const { return case_; }
    int index() const { return static_cast<int>(case_); }
    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString title() const;
    QString symbolName() const;

    // JSON: a single string, the raw value. Decoding a string that names no
    // module fails (nullopt), as a data-corrupted error would.
    QString encode() const { return rawValue(); }
    static std::optional<BarModule> decode(const QString& encoded) { return initRawValue(encoded); }

    friend bool operator==(BarModule a, BarModule b) { return a.case_ == b.case_; }
    friend bool operator!=(BarModule a, BarModule b) { return a.case_ != b.case_; }

private:
    Case case_;
};

inline size_t qHash(BarModule m, size_t seed = 0) { return ::qHash(m.rawValue(), seed); }

Q_DECLARE_METATYPE(BarModule)
