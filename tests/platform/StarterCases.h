#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Entries as each session's starter reads them, shared by the tests that
// ask describe() and those that run the real starters over the same lines.

inline const QStringList kStarterDesktops[] = {
    {QStringLiteral("ubuntu"), QStringLiteral("GNOME")}, {QStringLiteral("KDE")},  {QStringLiteral("LXDE")},
    {QStringLiteral("MATE")},  {QStringLiteral("XFCE")}, {QStringLiteral("openbox")}, {QStringLiteral("i3")},
    {QStringLiteral("LXQt")}};
inline constexpr qsizetype kGnomeColumn = 0;
inline constexpr qsizetype kMateColumn = 3;
inline constexpr qsizetype kOpenboxColumn = 5;
inline constexpr qsizetype kLxqtColumn = 7;

// Lines added to an entry that starts "true", and what each session's
// starter makes of it: on and started at login (S), switched off (o), on and
// not started (n), or started on a condition, without a switch (c).
struct StarterCase {
    const char* lines;
    const char* outcomes;  // GNOME, KDE, LXDE, MATE, XFCE, openbox, i3, LXQt
};
inline const StarterCase kStarterCases[] = {
    {"Hidden=true", "oooooooo"},
    // libqtxdg takes any Hidden but an empty one, 0 or false as hidden.
    {"Hidden=True", "SoSSoooo"},
    // dex reads only "true", "True", "false" and "False": at anything else
    // it stops, and starts no entry at all.
    {"Hidden=1", "ooooSSno"},
    {"Hidden=TRUE", "SoSSoSno"},
    {"Hidden=yes", "SoSSoSno"},
    {"Hidden=false", "SSSSSSSS"},
    {"Hidden=FALSE", "SSSSSSnS"},
    {"Hidden=true\nHidden=false", "SSSSSSSS"},
    // dex takes the key as written: "Hidden " is no Hidden there.
    {"Hidden = true", "ooooooSo"},
    // pyxdg begins a repeated group anew: openbox's starter reads only the
    // last one, where the others add it to the first.
    {"Hidden=true\n[Desktop Entry]\nType=Application\nName=Dienst\nExec=true", "oooooSoo"},
    {"[Desktop Action Quit]\nExec=quit\n[Desktop Entry]\nName=Dienst\nExec=true\nHidden=true", "oooooooo"},
    {"Hidden=false\n[Desktop Entry]\nName=Dienst\nExec=true\nHidden=true", "oooooooo"},
    {"X-GNOME-Autostart-enabled=true", "SSSSSSSS"},
    {"X-GNOME-Autostart-enabled=True", "oSSSSSSS"},
    {"X-GNOME-Autostart-enabled=1", "SSSSSSSS"},
    {"X-GNOME-Autostart-enabled=TRUE", "oSSSSSSS"},
    // mate-session, xfce4-session, lxsession and lxqt-session never read the
    // key.
    {"X-GNOME-Autostart-enabled=false", "ooSSSSSS"},
    {"X-GNOME-Autostart-enabled=0", "ooSSSSSS"},
    {"OnlyShowIn=GNOME;KDE;LXDE;MATE;", "SSSSnnnn"},
    {"OnlyShowIn=XFCE;", "nnnnSnnn"},
    {"OnlyShowIn=xfce;", "nnnnSnnn"},
    {"OnlyShowIn=OPENBOX;", "nnnnnSnn"},
    {"OnlyShowIn=Openbox;", "nnnnnnnn"},
    {"OnlyShowIn=i3;", "nnnnnnSn"},
    {"OnlyShowIn=I3;", "nnnnnnSn"},
    {"OnlyShowIn=lxqt;", "nnnnnnnS"},
    {"OnlyShowIn=mate;", "nnnnnnnn"},
    {"NotShowIn=GNOME;KDE;LXDE;MATE;", "nnnnSSSS"},
    {"NotShowIn=xfce;", "SSSSnSSS"},
    {"NotShowIn=OPENBOX;", "SSSSSnSS"},
    {"NotShowIn=i3;", "SSSSSSnS"},
    {"NotShowIn=LXQT;", "SSSSSSSn"},
    // openbox's starter starts what OnlyShowIn names for it, NotShowIn or not.
    {"OnlyShowIn=OPENBOX;\nNotShowIn=OPENBOX;", "nnnnnSnn"},
    // Xfce's settings run an entry at log-out, suspend... by RunHook, an int
    // read with strtol: the default (login) where that overflows, else its
    // low 32 bits. The other starters start it at login.
    {"RunHook=0", "SSSSSSSS"},
    {"RunHook=00", "SSSSSSSS"},
    {"RunHook=", "SSSSSSSS"},
    {"RunHook=1", "SSSSnSSS"},
    {"RunHook=2", "SSSSnSSS"},
    {"RunHook=1 on log-out", "SSSSnSSS"},
    {"RunHook=x1", "SSSSSSSS"},
    {"RunHook=4294967296", "SSSSSSSS"},
    {"RunHook=-4294967296", "SSSSSSSS"},
    {"RunHook=4294967297", "SSSSnSSS"},
    {"RunHook=99999999999999999999", "SSSSSSSS"},
    // gnome-session and mate-session start an entry on its condition, and
    // never one whose kind of condition they do not know; the others do not
    // read the key.
    {"AutostartCondition=unless-exists tw-no-such-file", "cSScSSSS"},
    {"AutostartCondition=IF-EXISTS autostart", "cSScSSSS"},
    {"AutostartCondition=GSettings org.gnome.desktop.interface enable-animations", "cSScSSSS"},
    {"AutostartCondition=GNOME3 if-session tw-test", "cSSnSSSS"},
    {"AutostartCondition=GNOME3 when tw-test", "nSSnSSSS"},
    {"AutostartCondition=MATE /apps/tw", "nSSnSSSS"},
    {"AutostartCondition=", "SSSSSSSS"},
    {"TryExec=/usr/bin/absent", "nnnnnnnn"},
    {"TryExec=/usr/bin/present", "SSSSSSSS"},
};

inline QByteArray starterCaseEntry(const StarterCase& c, const QByteArray& name) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n" + c.lines + '\n';
}

