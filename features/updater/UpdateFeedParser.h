#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QXmlStreamAttributes;

// The namespace prefix that update feeds give their versioning elements and
// attributes ("<prefix>:version", "<prefix>:shortVersionString"); matched
// literally, the namespace's address is never consulted.
inline constexpr char kFeedNamespacePrefix[] = "sparkle";

// Reads the release that an update feed (RSS with versioning extensions)
// lists first; nothing after the first item is read. Release notes and their
// link are chosen by the preferred languages.
class UpdateFeedParser final {
public:
    struct Item {
        QString title;
        std::optional<QDateTime> pubDate;
        std::optional<QUrl> enclosureURL;
        std::optional<qint64> enclosureLength;
        std::optional<QString> shortVersion;
        std::optional<QString> version;
        std::optional<QUrl> releaseNotesLink;
        QString releaseNotesHTML;
    };

    // Language tags, most preferred first ("en-US", "zh-Hans-CN").
    explicit UpdateFeedParser(QStringList preferredLanguages);

    // Reads the document (namespaces processed). Malformed XML ends the
    // reading; what was complete by then is kept.
    void parse(const QByteArray& document);

    const std::optional<Item>& firstItem() const { return firstItem_; }

    // For "en-US", "de-DE": "en-us", "en", "de-de", "de".
    static QStringList languageCandidates(const QStringList& preferredLanguages);
    // The four date forms of feeds: RFC 822 with and without seconds, ISO
    // 8601 with and without fractions.
    static std::optional<QDateTime> parseDate(const QString& text);

private:
    struct LangText {
        std::optional<QString> lang;
        QString html;
    };
    struct LangLink {
        std::optional<QString> lang;
        QUrl url;
    };

    bool startElement(const QString& name, const QXmlStreamAttributes& attributes);
    void endElement(const QString& name);
    int rank(const std::optional<QString>& lang, const QStringList& candidates) const;
    QString pickDescription() const;
    QUrl pickLink() const;

    QStringList preferredLangs_;
    QString currentElement_;
    bool captureText_ = false;
    QString textBuffer_;
    Item currentItem_;
    bool foundFirst_ = false;
    std::optional<QString> currentDescriptionLang_;
    std::optional<QString> currentLinkLang_;
    QList<LangText> descriptions_;
    QList<LangLink> links_;
    std::optional<Item> firstItem_;
};
