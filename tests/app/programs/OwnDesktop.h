#pragma once

// A desktop of a test program's own: an X server (Xvfb, on a display it picks
// itself), a window manager (openbox) and a session bus on which the program
// can start the accessibility bus. The program runs itself again there, on
// the xcb platform with Qt's accessibility bridge switched on, and the first
// run returns what the second did.

#include <QString>
#include <QStringList>

namespace owndesktop {

struct Options {
    QString tag;                  // the console lines' tag, "[keyboard-walk]"
    QString screen;               // "1440x900x24"
    QString marker;               // set in the environment of the second run
    QStringList arguments;        // of the second run
    int limitMs = 480000;         // the second run's time
};

// Called from main() of a program whose second run is told apart by
// `options.marker` in its environment.
int runOnOwnDesktop(int argc, char** argv, const Options& options);

}  // namespace owndesktop
