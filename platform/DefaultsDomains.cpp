// The process-wide defaults domains, kept in property-list files named
// "<domain>.plist" in our own configuration folder (Roots::preferencesFolder),
// the app-group suite among them, so both applications open the same files.
#include "platform/Defaults.h"
#include "platform/DefaultsTesting.h"
#include "platform/PlistDefaults.h"
#include "platform/Roots.h"

#include <QDebug>
#include <QMap>
#include <QMutexLocker>

#include <functional>
#include <map>
#include <memory>

namespace platform {

namespace {
QMutex gDomainsMutex;
Defaults* gStandardOverride = nullptr;
Defaults* gSuiteOverride = nullptr;
bool gSuiteOverrideSet = false;
bool gSuiteAvailable = true;
std::unique_ptr<Defaults> gStandard;
std::map<QString, std::unique_ptr<Defaults>> gSuites;
std::function<void()> gBeforeTestingSwap;

// Writers that run on their own threads finish with the domains they
// started with before a test swaps them.
void beforeTestingSwap() {
    std::function<void()> wait;
    {
        QMutexLocker lock(&gDomainsMutex);
        wait = gBeforeTestingSwap;
    }
    if (wait)
        wait();
}

QString preferencesFile(const QString& domain) {
    return Roots::preferencesFolder() + QLatin1Char('/') + domain + QStringLiteral(".plist");
}

bool isUsableSuiteName(const QString& name) {
    // A name becomes a file name: nothing that could leave the folder.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.')) &&
           !name.contains(QChar(0)) && name != QLatin1String("NSGlobalDomain") &&
           name != AppIdentity::bundleIdentifier();
}
}  // namespace

Defaults& Defaults::standard() {
    QMutexLocker lock(&gDomainsMutex);
    if (gStandardOverride)
        return *gStandardOverride;
    if (!gStandard) {
        const QString id = AppIdentity::bundleIdentifier();
        gStandard = PlistDefaults::open(id, preferencesFile(id));
        if (!gStandard) {
            qWarning().noquote() << QStringLiteral("[Defaults] Cannot create %1; settings of %2 stay in memory.")
                                        .arg(Roots::preferencesFolder(), id);
            gStandard = std::make_unique<MemoryDefaults>(id);
        }
    }
    return *gStandard;
}

Defaults* Defaults::suite(const QString& name) {
    QMutexLocker lock(&gDomainsMutex);
    const bool isGroup = name == Roots::groupIdentifier();
    if (isGroup && gSuiteOverrideSet)
        return gSuiteAvailable ? gSuiteOverride : nullptr;
    if (!isUsableSuiteName(name))
        return nullptr;
    auto it = gSuites.find(name);
    if (it != gSuites.end())
        return it->second.get();
    // Not cached on failure: a container that appears later is used then.
    std::unique_ptr<PlistDefaults> opened = PlistDefaults::open(name, preferencesFile(name));
    if (!opened)
        return nullptr;
    Defaults* out = opened.get();
    gSuites.emplace(name, std::move(opened));
    return out;
}

Defaults& Defaults::group() {
    if (Defaults* s = suite(Roots::groupIdentifier()))
        return *s;
    return standard();
}

void Defaults::setStandardForTesting(Defaults* standard) {
    beforeTestingSwap();
    QMutexLocker lock(&gDomainsMutex);
    gStandardOverride = standard;
}

void Defaults::setGroupSuiteForTesting(Defaults* suite, bool suiteAvailable) {
    beforeTestingSwap();
    QMutexLocker lock(&gDomainsMutex);
    gSuiteOverride = suite;
    gSuiteOverrideSet = true;
    gSuiteAvailable = suiteAvailable && suite;
}

void setBeforeDefaultsTestingSwap(std::function<void()> wait) {
    QMutexLocker lock(&gDomainsMutex);
    gBeforeTestingSwap = std::move(wait);
}

void Defaults::resetForTesting() {
    beforeTestingSwap();
    std::unique_ptr<Defaults> standard;
    std::map<QString, std::unique_ptr<Defaults>> suites;
    {
        QMutexLocker lock(&gDomainsMutex);
        gStandardOverride = nullptr;
        gSuiteOverride = nullptr;
        gSuiteOverrideSet = false;
        gSuiteAvailable = true;
        standard = std::move(gStandard);
        suites.swap(gSuites);
    }
    // Destroyed outside the lock: a domain writes what it still holds.
}

}  // namespace platform
