#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Quick keeps only the rules that are cheap and certain; deep keeps all.
enum class ResidueScanMode { quick, deep };

QString rawValue(ResidueScanMode mode);  // "quick", "deep"
std::optional<ResidueScanMode> residueScanModeFromRawValue(const QString& raw);

// One place where an application leaves files outside its bundle: a path or
// glob template with the placeholders "$HOME", "$LIBRARY", "$SYS_LIBRARY",
// "{BUNDLE_ID}", "{APP_NAME}" and "{APP_PATH}", and the reason the person
// sees beside each file it finds.
struct ResidueRule {
    QString id;
    QString domain;  // only "system" has an effect
    std::optional<QString> path;
    std::optional<QString> glob;
    QString reason;
    std::optional<bool> file;  // carried along; nothing depends on it
    std::optional<QStringList> match;
    std::optional<bool> sensitive;

    // Rules that look into containers, walk Library folders or test file
    // contents only run in deep mode, unless `sensitive` says otherwise.
    bool isDeepOnly() const;
    bool isSystemDomain() const { return domain == QLatin1String("system"); }

    // Strict: a missing required key or a wrongly typed value gives nothing.
    // Unknown keys are ignored; a JSON null counts as an absent optional.
    static std::optional<ResidueRule> fromJson(const QJsonObject& object);
    // Absent optionals are left out.
    QJsonObject toJson() const;

    friend bool operator==(const ResidueRule&, const ResidueRule&) = default;
};

struct ResidueRules {
    qint64 version = 1;
    std::vector<ResidueRule> rules;

    // Deep: every rule. Quick: the rules that are not deep-only, in order.
    ResidueRules filtered(ResidueScanMode mode) const;

    // The in-code table (35 rules) and the three extra rules after it.
    static std::vector<ResidueRule> builtInRules();
    static std::vector<ResidueRule> extraRules();
    // builtInRules followed by extraRules, version 1: what applies when no
    // rules file can be read.
    static ResidueRules fallback();

    // A rules file: one JSON object {"version": integer, "rules": [...]}. A
    // file that lacks a required key or has a value of the wrong type
    // anywhere is unusable as a whole (nothing).
    static std::optional<ResidueRules> decode(const QByteArray& json);
    QByteArray encode() const;

    friend bool operator==(const ResidueRules&, const ResidueRules&) = default;
};

// The process-wide rule set: the bundled rules resource merged by rule id with
// the user's "ResidueRules.json" in our own configuration folder, or the
// built-in rules when neither can be read. Loaded once, on first use, from any
// thread; every later call returns the same set and ignores its arguments.
class ResidueRulesStore final {
public:
    ResidueRulesStore() = delete;

    // resourceName is looked up among the application's resources with the
    // extension "json" (":/<name>.json"); userFile is an absolute path, or
    // empty for none.
    static ResidueRules load(const QString& resourceName, const QString& userFile);

    // The user file of the current home ("ResidueRules.json" in
    // Roots::ownConfigFolder()).
    static QString defaultUserFile();
    // load("ResidueRules", defaultUserFile()).
    static ResidueRules loadDefault();

    // The uncached merge of two sources; a path that is empty, missing,
    // unreadable or undecodable is an absent source. The user file is read
    // as outside input (regular files only, without blocking, at most 4 MiB).
    static ResidueRules loadFrom(const QString& resourcePath, const QString& userFile);

    static constexpr qint64 kUserFileCap = 4 * 1024 * 1024;

    // Tests: forget the cached set.
    static void resetForTesting();
};
