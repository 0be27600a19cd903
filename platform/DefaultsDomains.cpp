// The process-wide defaults domains. Until the property-list store lands, the
// domains are held in memory.
#include "platform/Defaults.h"
#include "platform/Roots.h"

#include <QMutexLocker>

#include <memory>

namespace platform {

namespace {
QMutex gDomainsMutex;
Defaults* gStandardOverride = nullptr;
Defaults* gSuiteOverride = nullptr;
bool gSuiteOverrideSet = false;
bool gSuiteAvailable = true;
std::unique_ptr<Defaults> gStandard;
std::unique_ptr<Defaults> gSuite;
}  // namespace

Defaults& Defaults::standard() {
    QMutexLocker lock(&gDomainsMutex);
    if (gStandardOverride)
        return *gStandardOverride;
    if (!gStandard)
        gStandard = std::make_unique<MemoryDefaults>(AppIdentity::bundleIdentifier());
    return *gStandard;
}

Defaults* Defaults::suite(const QString& name) {
    QMutexLocker lock(&gDomainsMutex);
    if (name != Roots::groupIdentifier())
        return nullptr;
    if (gSuiteOverrideSet)
        return gSuiteAvailable ? gSuiteOverride : nullptr;
    if (!gSuite)
        gSuite = std::make_unique<MemoryDefaults>(name);
    return gSuite.get();
}

Defaults& Defaults::group() {
    if (Defaults* s = suite(Roots::groupIdentifier()))
        return *s;
    return standard();
}

void Defaults::setStandardForTesting(Defaults* standard) {
    QMutexLocker lock(&gDomainsMutex);
    gStandardOverride = standard;
}

void Defaults::setGroupSuiteForTesting(Defaults* suite, bool suiteAvailable) {
    QMutexLocker lock(&gDomainsMutex);
    gSuiteOverride = suite;
    gSuiteOverrideSet = true;
    gSuiteAvailable = suiteAvailable && suite;
}

void Defaults::resetForTesting() {
    QMutexLocker lock(&gDomainsMutex);
    gStandardOverride = nullptr;
    gSuiteOverride = nullptr;
    gSuiteOverrideSet = false;
    gSuiteAvailable = true;
    gStandard.reset();
    gSuite.reset();
}

}  // namespace platform
