#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The outcome of one startup-item switch, and the reply of every helper
// request. Its JSON form is the one reply format between the main
// application and the helper: "ok" always, "error" and "newPath" only when
// they hold a value (never written as null).
struct StartupToggleResult {
    bool ok = false;
    std::optional<QString> error;
    std::optional<QString> newPath;

    static StartupToggleResult success(std::optional<QString> newPath = std::nullopt);
    static StartupToggleResult failure(const QString& message);

    // Compact JSON, absent values left out.
    QByteArray toJson() const;
    // Strict read: one JSON object whose "ok" is a boolean; "error" and
    // "newPath" may be missing or null, otherwise strings; other keys are
    // ignored. Nothing for anything else.
    static std::optional<StartupToggleResult> fromJson(const QByteArray& data);

    bool operator==(const StartupToggleResult&) const = default;
};
