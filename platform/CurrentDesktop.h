#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// The desktop the session runs, as $XDG_CURRENT_DESKTOP names it: a list
// separated by ":" ("ubuntu:GNOME", "KDE"), most specific first. Desktop
// entries' OnlyShowIn and NotShowIn lines are compared with these names, and
// the desktop's own tools (its screenshot tool) are chosen by them.
class CurrentDesktop final {
public:
    CurrentDesktop() = delete;

    static QStringList names();
    // Whether one of the names is `name` (compared as written, as the
    // desktop-entry rules compare them).
    static bool is(const QString& name);
    // Tests: the names to answer instead of the environment's; nothing puts
    // the environment back.
    static void setNamesForTesting(std::optional<QStringList> names);
};

}  // namespace platform
