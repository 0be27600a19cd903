#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace platform {

// A defaults domain: the application's standard defaults or the app-group
// suite. Values are property-list values held in QVariant:
//   bool, qint64 (integers; quint64 from 2^63 up), double, QString, QByteArray (data),
//   QDateTime (dates), QVariantList (arrays), QVariantMap (dictionaries).
// A read gives the stored value, else the value registered in this process,
// else nothing (an invalid QVariant). Typed reads give nothing on a type
// mismatch. All members are thread-safe.
class Defaults : public QObject {
    Q_OBJECT
public:
    ~Defaults() override = default;

    // The application's standard defaults (domain = the bundle identifier),
    // kept in "<preferences folder>/<bundle identifier>.plist" (see
    // Roots::preferencesFolder).
    static Defaults& standard();
    // A suite, or nullptr when it cannot be opened. Every suite, the app-group
    // suite "group.com.quelvo.Tarnwick" among them, is the file
    // "<preferences folder>/<name>.plist" and cannot be opened when that
    // folder cannot be created (the application's own bundle identifier is
    // no suite). Domains are opened once per process under the roots of that
    // moment (see resetForTesting).
    static Defaults* suite(const QString& name);
    // The app-group suite "group.com.quelvo.Tarnwick", else the standard
    // defaults: what every reader of a shared setting uses.
    static Defaults& group();

    // Tests: replace the process-wide domains. A null suite with
    // suiteAvailable=false makes suite() fail. resetForTesting() drops every
    // replacement and every cached domain so the next call opens them anew.
    static void setStandardForTesting(Defaults* standard);
    static void setGroupSuiteForTesting(Defaults* suite, bool suiteAvailable = true);
    static void resetForTesting();

    // --- reads -------------------------------------------------------------
    QVariant object(const QString& key) const;         // stored, else registered
    virtual QVariant storedObject(const QString& key) const = 0;
    bool hasStoredValue(const QString& key) const { return storedObject(key).isValid(); }
    virtual QStringList storedKeys() const = 0;

    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> integerValue(const QString& key) const;  // nothing from 2^63 up
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    // The one reader of every string list kept in defaults: an array gives
    // its string members in order and drops the others; a value that is no
    // array gives nothing.
    std::optional<QStringList> stringArray(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;
    std::optional<QVariantMap> dictionaryValue(const QString& key) const;
    std::optional<QVariantList> arrayValue(const QString& key) const;
    std::optional<QDateTime> dateValue(const QString& key) const;

    // Like the platform's boolForKey: a Boolean as it is, a number as
    // "not zero", a text as "YES"/"true"/a non-zero number; anything else,
    // and nothing, reads as false.
    bool boolForKey(const QString& key) const;

    // --- writes ------------------------------------------------------------
    virtual void set(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
    // Writes pending changes and re-reads what others wrote. False on failure.
    virtual bool synchronize() = 0;

    // --- registration domain (this process only) ----------------------------
    void registerDefaults(const QVariantMap& values);
    QVariantMap registeredDefaults() const;

    // The domain's name ("com.quelvo.Tarnwick", "group.com.quelvo.Tarnwick").
    virtual QString domainName() const = 0;

signals:
    // Emitted (on the thread of the change) after a write in this process or
    // after a re-read found the file changed by another process.
    void changed();

protected:
    Defaults() = default;

private:
    mutable QMutex registeredMutex_;
    QVariantMap registered_;
};

// Defaults held in memory only: the test double, and the fallback when no
// file can be used at all.
class MemoryDefaults final : public Defaults {
    Q_OBJECT
public:
    explicit MemoryDefaults(QString domain = QStringLiteral("memory"));
    QVariant storedObject(const QString& key) const override;
    QStringList storedKeys() const override;
    void set(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    bool synchronize() override { return true; }
    QString domainName() const override { return domain_; }

private:
    QString domain_;
    mutable QMutex mutex_;
    QVariantMap values_;
};

}  // namespace platform
