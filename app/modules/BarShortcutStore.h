#pragma once

#include "app/modules/BarModule.h"

#include <QList>
#include <QObject>

// The ordered list of module shortcuts of the shortcut bar, shared by the
// whole process. Saved as the modules' raw values in the app-group defaults;
// every save is announced to the other application.
class BarShortcutStore final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* storageKey = "Tarnwick.ModuleShortcutBarModules.v1";
    static constexpr const char* changedNotification = "group.com.quelvo.Tarnwick.shortcutChanged";

    static BarShortcutStore& shared();

    // Loads the stored list once; names of no module are dropped.
    explicit BarShortcutStore(QObject* parent = nullptr);

    const QList<BarModule>& modules() const { return modules_; }
    bool contains(BarModule module) const { return modules_.contains(module); }

    // Appends the module when absent, else removes it; then saves.
    void toggle(BarModule module);

signals:
    // The list was published anew.
    void modulesChanged();

private:
    void save();

    QList<BarModule> modules_;
};
