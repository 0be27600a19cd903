#pragma once

#include "modules/BarModule.h"

#include <QList>
#include <QObject>

// The ordered list of pinned modules that the shortcut bar shows, shared by
// the whole process and by both applications: it is stored in the app-group
// defaults as the modules' raw values, and every save is announced to the
// other application. Lives on the GUI thread.
class BarShortcutStore final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* appGroupID = "group.com.quelvo.Tarnwick";
    static constexpr const char* defaultsKey = "Tarnwick.ModuleShortcutBarModules.v1";
    static constexpr const char* storageKey = defaultsKey;
    static constexpr const char* changedNotification = "group.com.quelvo.Tarnwick.shortcutChanged";

    // The list a first start shows, and what an unusable stored list leaves.
    static const QList<BarModule>& defaultModules();

    static BarShortcutStore& shared();

    // Starts with the default list, then takes over the stored one when usable.
    explicit BarShortcutStore(QObject* parent = nullptr);
    BarShortcutStore(const BarShortcutStore&) = delete;
    BarShortcutStore& operator=(const BarShortcutStore&) = delete;

    const QList<BarModule>& modules() const { return modules_; }
    bool contains(BarModule module) const { return modules_.contains(module); }

    // Replaces the list by the stored one, unless that is absent, not an
    // array, holds a non-string, or names no module at all (unknown names are
    // dropped, duplicates stay).
    void load();
    // Writes the list and posts the change notification.
    void save();
    // Appends the module when absent, else removes its first occurrence; saves.
    void toggle(BarModule module);
    // Moves the module to `target` (its final index) and saves; does nothing
    // for a module that is absent, a negative or too large target, or the
    // module's own index.
    void move(BarModule module, int target);

signals:
    // Emitted on every assignment of the list.
    void modulesChanged();

private:
    void setModules(QList<BarModule> modules);

    QList<BarModule> modules_;
};
