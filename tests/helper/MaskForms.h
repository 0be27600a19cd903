#pragma once

#include "tests/common/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <functional>
#include <string>

namespace tw::test::helper_ {

inline const QString kUnitName = QStringLiteral("com.quelvo.Tarnwick.helper.service");

// Every way an administrator can mask the helper's unit that systemd
// honours, laid out below a system root (a path in the tree), with what
// systemd reads it as.
// `inUnitsPlace` marks a mask that takes the place of the unit the helper's
// installer writes ("/etc/systemd/system"), as "systemctl mask --force" does;
// the others leave it there and win over it from a folder systemd reads
// first ("/run/systemd/system" only once the unit there is gone).
struct MaskForm {
    const char* name;
    std::function<void(FixtureTree&, const QString& root)> lay;
    bool inUnitsPlace;
    const char* state;  // as "systemctl is-enabled" says once the mask is all there is
};

inline QList<MaskForm> maskForms() {
    const auto linkIn = [](const char* folder, const char* target) {
        return [folder, target](FixtureTree& t, const QString& root) {
            t.symlink(root + QLatin1Char('/') + QLatin1String(folder) + QLatin1Char('/') + kUnitName, QString::fromUtf8(target));
        };
    };
    return {
        {"a link to /dev/null", linkIn("etc/systemd/system", "/dev/null"), true, "masked"},
        {"a relative link to /dev/null", linkIn("etc/systemd/system", "../../../dev/null"), true, "masked"},
        {"a link to //dev/null", linkIn("etc/systemd/system", "//dev/null"), true, "masked"},
        {"a link to another mask",
         [](FixtureTree& t, const QString& root) {
             t.symlink(root + QStringLiteral("/etc/systemd/system/") + kUnitName,
                       QStringLiteral("/etc/systemd/system/other.service"));
             t.symlink(root + QStringLiteral("/etc/systemd/system/other.service"), QStringLiteral("/dev/null"));
         },
         true, "masked"},
        {"an empty unit",
         [](FixtureTree& t, const QString& root) { t.file(root + QStringLiteral("/etc/systemd/system/") + kUnitName); },
         true, "masked"},
        {"a mask in system.control", linkIn("etc/systemd/system.control", "/dev/null"), false, "masked"},
        {"a mask for this boot", linkIn("run/systemd/system", "/dev/null"), false, "masked-runtime"},
        {"a runtime mask in system.control", linkIn("run/systemd/system.control", "/dev/null"), false, "masked-runtime"},
        {"a transient mask", linkIn("run/systemd/transient", "/dev/null"), false, "masked-runtime"},
        {"an early generator's mask", linkIn("run/systemd/generator.early", "/dev/null"), false, "masked-runtime"},
    };
}

// systemd's own program, or empty where it is not installed.
inline QString systemctlProgram() { return QStandardPaths::findExecutable(QStringLiteral("systemctl")); }

// What the real systemctl says of the helper's unit below this system root.
inline std::string unitStateBelow(const QString& root) {
    QProcess p;
    p.start(systemctlProgram(), {QStringLiteral("--root=") + root, QStringLiteral("is-enabled"), QStringLiteral("--"), kUnitName});
    if (!p.waitForFinished(120000))
        return "(no answer)";
    const QByteArray out = p.readAllStandardOutput().trimmed();
    return (out.isEmpty() ? p.readAllStandardError().trimmed() : out).toStdString();
}

}  // namespace tw::test::helper_
