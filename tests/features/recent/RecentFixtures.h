/*
 * Builds bookmark lists as bytes and names the places under a home folder where the tests put
 * them. A test describes entries as marks, turns them into a list, writes that at one of the list
 * paths and may read the file back. Equal marks give equal bytes, so tests compare whole files
 * instead of picking them apart.
 */
#pragma once

// Fixture homes for the recent-items cleanup: XBEL lists written the way the
// desktop writes them, with non-ASCII names.
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace tw::test::recent {

struct Mark {
    QString href;
    QString title;  // empty: no <title>
};

// Address and title are escaped on the way in, so a title "A & B" is stored as "A &amp; B". Dates
// and the application entry are fixed, which keeps the output dependent on the marks alone.
inline QByteArray xbel(const QList<Mark>& marks) {
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<xbel version=\"1.0\"\n"
                     "      xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\"\n"
                     "      xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\"\n"
                     ">\n";
    for (const Mark& m : marks) {
        out += "  <bookmark href=\"" + m.href.toHtmlEscaped().toUtf8() +
               "\" added=\"2026-01-02T10:00:00Z\" modified=\"2026-01-02T10:00:00Z\" visited=\"2026-01-02T10:00:00Z\">\n";
        if (!m.title.isEmpty())
            out += "    <title>" + m.title.toHtmlEscaped().toUtf8() + "</title>\n";
        out += "    <info>\n      <metadata owner=\"http://freedesktop.org\">\n"
               "        <mime:mime-type type=\"text/plain\"/>\n"
               "        <bookmark:applications>\n"
               "          <bookmark:application name=\"Editor\" exec=\"&apos;editor %u&apos;\" modified=\"2026-01-02T10:00:00Z\" count=\"1\"/>\n"
               "        </bookmark:applications>\n      </metadata>\n    </info>\n  </bookmark>\n";
    }
    out += "</xbel>\n";
    return out;
}

// Full encoding leaves plain ASCII: a space becomes %20 and "ü" becomes %C3%BC.
inline QString fileUrl(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

inline QString documentsList(const QString& home) { return home + QStringLiteral("/.local/share/recently-used.xbel"); }
inline QString serversList(const QString& home) { return home + QStringLiteral("/.config/gtk-3.0/servers"); }
inline QString applicationsList(const QString& home) {
    return home + QStringLiteral("/Library/Application Support/com.apple.sharedfilelist/"
                                 "com.apple.LSSharedFileList.RecentApplications.xbel");
}

// A file that cannot be opened reads as empty, just like an empty file.
inline QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

}  // namespace tw::test::recent
