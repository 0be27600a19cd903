#pragma once

#include "deletion/FileURL.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

// Where a rule applies: everywhere, or only to entries of the user's or of
// the system's Library.
enum class LeftoverDomainConstraint { any, user, system };

// What a rule compares, and with what.
struct LeftoverRuleMatch {
    enum class Kind { namePrefix, nameEquals, pathContains, pathPrefix, pathRegex };
    Kind kind = Kind::pathContains;
    QString value;             // every kind but pathRegex
    QRegularExpression regex;  // pathRegex only

    static LeftoverRuleMatch namePrefix(const QString& v) { return {Kind::namePrefix, v, {}}; }
    static LeftoverRuleMatch nameEquals(const QString& v) { return {Kind::nameEquals, v, {}}; }
    static LeftoverRuleMatch pathContains(const QString& v) { return {Kind::pathContains, v, {}}; }
    static LeftoverRuleMatch pathPrefix(const QString& v) { return {Kind::pathPrefix, v, {}}; }
    static LeftoverRuleMatch pathRegex(const QRegularExpression& r) { return {Kind::pathRegex, {}, r}; }
};

// One path rule of the Leftovers allow or block list.
struct LeftoverRule {
    LeftoverRuleMatch match;
    LeftoverDomainConstraint domain = LeftoverDomainConstraint::any;

    // The entry's name is the URL's last component and its path the URL's
    // path, both as the caller passes the URL (not resolved). Names and paths
    // are compared lower-cased, except by a regular expression, which sees
    // the path as it is. `domain` is "user" or "system" in any letter case.
    bool matches(const FileURL& url, const QString& domain) const;
};

// True when a rule of the list matches (rules asked in order, first match wins).
bool anyLeftoverRuleMatches(const QList<LeftoverRule>& rules, const FileURL& url, const QString& domain);

// The rules of the Leftovers feature: the allow list of paths written by
// embedded kits, build tools and the system (never leftovers), and the block
// list, which is empty. Neither changes after the instance is made, so any
// thread may read them.
class LeftoverRuleManager final {
public:
    static const LeftoverRuleManager& shared();

    const QList<LeftoverRule>& whitelist() const { return whitelist_; }
    const QList<LeftoverRule>& blacklist() const { return blacklist_; }

    // The 47 built-in fragments of the allow list, in order.
    static const QStringList& builtInFragments();

private:
    LeftoverRuleManager();
    QList<LeftoverRule> whitelist_;
    QList<LeftoverRule> blacklist_;
};
