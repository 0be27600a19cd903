#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// A rule set: where applications keep their own recent-items records and how
// each record is cleared. Decoded from JSON, never written back.
struct PathNode {
    QString path;
    std::optional<bool> glob;
};

struct JSONPreviewNode {
    std::optional<QString> pointer;
};
struct PlistPreviewNode {
    std::optional<QStringList> keys;
};
struct SQLitePreviewNode {
    std::optional<QString> sql;
};
struct PreviewNode {
    std::optional<JSONPreviewNode> json;
    std::optional<PlistPreviewNode> plist;
    std::optional<SQLitePreviewNode> sqlite;
};

struct DeleteNode {
    QString strategy;
    std::optional<QStringList> keys;
    std::optional<QStringList> sql;
};

struct RuleNode {
    QString label;
    QString kind;
    QList<PathNode> paths;
    std::optional<PreviewNode> preview;
    DeleteNode deleteNode;  // the "delete" key
    std::optional<bool> requires_quit;
    std::optional<bool> show_in_ui;
    std::optional<QString> macos;
};

struct AppNode {
    QString id;
    QString name;
    std::optional<QStringList> bundle_ids;
    std::optional<QStringList> categories;
    QList<RuleNode> rules;
    std::optional<QString> notes;
};

struct RulesRoot {
    qint64 version = 1;
    std::optional<QMap<QString, QString>> variables;
    QList<AppNode> apps;

    // "version" 1, "variables" present and empty, no applications.
    static RulesRoot defaults();
};

// Decodes a rule set. A required key that is missing, null or of the wrong
// type, or an optional key of the wrong type, fails the whole document; the
// error names the key's coding path.
struct RulesDecodeError {
    QString message;
};
std::variant<RulesRoot, RulesDecodeError> decodeRules(const QByteArray& json);

// HOME, LIB, APP_SUPPORT, CONTAINERS and GROUP_CONTAINERS for the home root.
QMap<QString, QString> defaultRecentVariables();
