/*
 * Decides whether a path falls under a list of rules, and holds the built-in allow list.
 * LeftoverRule::matches checks the domain first and then makes one comparison chosen by the rule's
 * kind; anyLeftoverRuleMatches tries a list until one rule hits. LeftoverRuleManager turns its
 * text fragments into rules once, in its constructor, and hands out that one constant instance.
 */
#include "features/leftovers/engine/LeftoverRules.h"

// A rule for `any` passes both domain checks whatever the text says. A text other than "user" or
// "system", such as an empty one, fails the rules bound to a domain.
bool LeftoverRule::matches(const FileURL& url, const QString& domainText) const {
    if (domain == LeftoverDomainConstraint::user && domainText.toLower() != QLatin1String("user"))
        return false;
    if (domain == LeftoverDomainConstraint::system && domainText.toLower() != QLatin1String("system"))
        return false;
    const QString path = url.displayPath();
    using K = LeftoverRuleMatch::Kind;
    switch (match.kind) {
    case K::namePrefix:
        return QString::fromUtf8(url.lastPathComponent()).toLower().startsWith(match.value.toLower());
    case K::nameEquals:
        return QString::fromUtf8(url.lastPathComponent()).toLower() == match.value.toLower();
    case K::pathContains:
        return path.toLower().contains(match.value.toLower());
    case K::pathPrefix:
        return path.toLower().startsWith(match.value.toLower());
    case K::pathRegex:
        // An invalid expression matches nothing. A valid one may match anywhere in the path unless
        // its pattern carries anchors.
        return match.regex.isValid() && match.regex.match(path).hasMatch();
    }
    return false;
}

bool anyLeftoverRuleMatches(const QList<LeftoverRule>& rules, const FileURL& url, const QString& domain) {
    for (const LeftoverRule& rule : rules) {
        if (rule.matches(url, domain))
            return true;
    }
    return false;
}

const QStringList& LeftoverRuleManager::builtInFragments() {
    // Fragments are found anywhere in the lower-cased path, so a short one hides a lot. A leading
    // slash ties a fragment to the start of a component but not to its end: "/npm" matches
    // "/npm-cache" and not "/pnpm".
    static const QStringList fragments{
        QStringLiteral("kingfisher"),
        QStringLiteral("com.morvish"),  // where the image-cache kit above keeps its data
        QStringLiteral("sdimagecache"),
        QStringLiteral("sdwebimage"),
        QStringLiteral("yycache"),
        QStringLiteral("pincache"),
        QStringLiteral("/library/caches/nuke"),
        QStringLiteral("com.datadoghq"),
        QStringLiteral("/datadog"),
        QStringLiteral("com.firebase"),
        QStringLiteral("firinstallations"),
        QStringLiteral("crashlytics"),
        QStringLiteral("com.crashlytics.data"),
        QStringLiteral("/fabric"),
        QStringLiteral("/sentry"),
        QStringLiteral("bugsnag"),
        QStringLiteral("mixpanel"),
        QStringLiteral("amplitude"),
        QStringLiteral("flurry"),
        QStringLiteral("segment.io"),  // the analytics service of "/segment/" and "com.segment"
        QStringLiteral("/segment/"),
        QStringLiteral("appcenter"),
        QStringLiteral("hockeyapp"),
        QStringLiteral("adjust"),
        QStringLiteral("appsflyer"),
        QStringLiteral("facebook.sdk"),
        QStringLiteral("fb_sdk"),
        QStringLiteral("react native"),
        QStringLiteral("react-native"),
        QStringLiteral("/expo"),
        QStringLiteral("/node_modules"),
        QStringLiteral("/npm"),
        QStringLiteral("/yarn"),
        QStringLiteral("/.pnpm"),
        QStringLiteral("/.cache/webpack"),
        QStringLiteral("/.metro-cache"),
        QStringLiteral("google/analytics"),
        QStringLiteral("google/admob"),
        QStringLiteral("com.google.analytics"),
        QStringLiteral("com.google.admob"),
        QStringLiteral("com.google.tagmanager"),
        QStringLiteral("systempreferences.imagecache"),
        QStringLiteral("corespotlight"),
        QStringLiteral("/library/logs/diagnostic"),
        QStringLiteral("com.segment"),
        QStringLiteral("plausiblelabs"),
        QStringLiteral("crashreporter"),
    };
    return fragments;
}

LeftoverRuleManager::LeftoverRuleManager() {
    // Each fragment applies to both domains. The block list gets nothing here, and the global scan
    // relies on that: it then reports no "com.apple." token and no name without a token.
    for (const QString& fragment : builtInFragments())
        whitelist_.append(LeftoverRule{LeftoverRuleMatch::pathContains(fragment), LeftoverDomainConstraint::any});
}

const LeftoverRuleManager& LeftoverRuleManager::shared() {
    static const LeftoverRuleManager instance;  // thread-safe one-time initialization
    return instance;
}
