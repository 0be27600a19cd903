/*
 * Gives the optimizer's value types their texts and hashes. Enum values map to fixed strings, and
 * the reverse lookups search through those same strings, so each text is written in one place
 * only. The hash functions fold an item's fields into the seed, passing optional fields through
 * helpers that keep an absent value apart from a present one.
 */
#include "features/startup/OptimizerModels.h"

#include <QHashFunctions>

namespace {

// The leading 1 marks a present value, so even a time of 0 ms takes another route than an absent
// one. Hashing the milliseconds gives equal moments equal hashes, whatever their time zone.
size_t hashOptional(const std::optional<QDateTime>& d, size_t seed) {
    return d ? qHashMulti(seed, 1, d->toMSecsSinceEpoch()) : qHash(0, seed);
}

size_t hashOptional(const std::optional<QString>& s, size_t seed) {
    return s ? qHashMulti(seed, 1, *s) : qHash(0, seed);
}

}  // namespace

QString rawValue(KextOrigin origin) {
    switch (origin) {
    case KextOrigin::apple: return QStringLiteral("Apple (System)");
    case KextOrigin::thirdParty: return QStringLiteral("Third-Party");
    case KextOrigin::unknown: return QStringLiteral("Unknown");
    }
    return {};
}

// The match is exact, including case: "Third-Party" is found, "third-party" is not. A new origin
// must be added to this list as well as to rawValue, or its text will not be recognised.
std::optional<KextOrigin> kextOriginFromRawValue(const QString& raw) {
    for (KextOrigin o : {KextOrigin::apple, KextOrigin::thirdParty, KextOrigin::unknown})
        if (rawValue(o) == raw)
            return o;
    return std::nullopt;
}

size_t qHash(const KextItem& item, size_t seed) noexcept {
    // The libraries hash independently of their order: a sum of their pairs.
    size_t libraries = 0;
    // Key and value are hashed together, so two libraries that swap versions change the sum. The
    // fixed seed 0 is enough, as the real seed enters with the other fields below.
    for (auto it = item.osBundleLibraries.cbegin(); it != item.osBundleLibraries.cend(); ++it)
        libraries += qHashMulti(0, it.key(), it.value());
    size_t h = qHashMulti(seed, item.id, item.url, item.bundleID, item.name, item.version, item.origin,
                          item.installedPath);
    // Each result seeds the next step, which makes position count: an item with only createdAt set
    // follows a different chain from one with only modifiedAt set to the same time.
    h = hashOptional(item.createdAt, h);
    h = hashOptional(item.modifiedAt, h);
    h = hashOptional(item.osBundleRequired, h);
    h = qHashMulti(h, libraries, item.isLikelyLoaded);
    h = hashOptional(item.teamIdentifier, h);
    return qHashMulti(h, item.size);
}

// Every node has a text of its own, so the text can tell the nodes apart. Two nodes sharing one
// would become indistinguishable by identity.
QString identity(KextLeftNode node) {
    switch (node) {
    case KextLeftNode::all: return QStringLiteral("All KEXTs");
    case KextLeftNode::selected: return QStringLiteral("Selected");
    case KextLeftNode::origins: return QStringLiteral("Origins");
    case KextLeftNode::thirdParty: return QStringLiteral("Third-Party");
    case KextLeftNode::apple: return QStringLiteral("Apple (System)");
    case KextLeftNode::status: return QStringLiteral("Status");
    case KextLeftNode::loaded: return QStringLiteral("Loaded");
    case KextLeftNode::notLoaded: return QStringLiteral("Not Loaded / Unknown");
    case KextLeftNode::risk: return QStringLiteral("Risk Indicators");
    case KextLeftNode::requiresRoot: return QStringLiteral("OSBundleRequired");
    }
    return {};
}

QString SpotlightOptimizerVM::rawValue(Volume::Kind kind) {
    switch (kind) {
    case Volume::Kind::internalDisk: return QStringLiteral("Internal");
    case Volume::Kind::externalDisk: return QStringLiteral("External");
    case Volume::Kind::network: return QStringLiteral("Network");
    }
    return {};
}

// Tries each kind's text in turn; an unknown text gives no value rather than a default kind.
std::optional<SpotlightOptimizerVM::Volume::Kind> SpotlightOptimizerVM::kindFromRawValue(const QString& raw) {
    for (auto k : {Volume::Kind::internalDisk, Volume::Kind::externalDisk, Volume::Kind::network})
        if (rawValue(k) == raw)
            return k;
    return std::nullopt;
}

// The kind goes in as its text, so changing that text also changes the hash.
size_t qHash(const SpotlightOptimizerVM::Volume& v, size_t seed) noexcept {
    return qHashMulti(seed, v.id, v.name, v.mountPoint, v.isIndexed, v.freeSpaceGB,
                      SpotlightOptimizerVM::rawValue(v.kind));
}

size_t qHash(const SpotlightOptimizerVM::HotPath& p, size_t seed) noexcept {
    const size_t h = qHashMulti(seed, p.id, p.path, p.sizeGB, p.recentChanges);
    // An absent suggestion hashes apart from every present one.
    return p.suggested ? qHashMulti(h, 1, static_cast<int>(*p.suggested)) : qHashMulti(h, 0, -1);
}

size_t qHash(const SpotlightOptimizerVM::ExcludeTemplate& t, size_t seed) noexcept {
    return qHashMulti(seed, t.id, t.label, t.path, t.isSelected, t.hint);
}
