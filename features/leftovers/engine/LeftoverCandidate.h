#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What a file or folder name says about the application it belongs to: a
// bundle token (a reverse-DNS identifier whose first part is or begins with
// "com", followed by one or two further parts; ASCII letters, digits, hyphens
// and full stops only) and a display name.
struct LeftoverCandidate {
    std::optional<QString> token;
    QString name;
    friend bool operator==(const LeftoverCandidate&, const LeftoverCandidate&) = default;
};

// From the last component of a path: ".savedState" (exact case) or a final
// ".plist" extension (any case) goes; a token keeps "com" and at most the two
// parts after it (its name is the last of them); without a token the name is
// the base name.
LeftoverCandidate leftoverCandidate(const QString& lastPathComponent);
LeftoverCandidate leftoverCandidateForPath(const QByteArray& path);

// The parts of a base name from the first one that is or begins with "com"
// (case-sensitive), when at least two remain and each is made of ASCII
// letters, digits and hyphens; joined with ".". Nothing otherwise.
std::optional<QString> extractBundleToken(const QString& baseName);
