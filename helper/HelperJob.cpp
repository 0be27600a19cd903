/*
 * Holds the texts that describe the helper to the system that starts it: two property lists placed
 * in sections of the binary, and a systemd unit built on demand. The accessors return copies of
 * the embedded lists. The unit is assembled from a program path and HelperConfig::toArguments,
 * with each argument passed through quoteForUnit so that systemd reads back the same bytes.
 */
#include "helper/HelperJob.h"

// The requirement, written as the platform's code-signing language states it:
// signed through the vendor's anchor as "com.quelvo.Tarnwick", for the Mac App
// Store or with a Developer ID of team R7KQ2M4XZP.
#define TW_AUTHORIZED_CLIENT                                                                                   \
    "anchor apple generic and identifier \"com.quelvo.Tarnwick\" and (certificate "                             \
    "leaf[field.1.2.840.113635.100.6.1.9] /* exists */ or certificate 1[field.1.2.840.113635.100.6.2.6] /* "     \
    "exists */ and certificate leaf[field.1.2.840.113635.100.6.1.13] /* exists */ and certificate "              \
    "leaf[subject.OU] = \"R7KQ2M4XZP\")"

// The same requirement with its quotes written as &quot; for use inside XML. Change both macros
// together, or infoPlist() and authorizedClientRequirement() will state different rules. In this
// language "and" binds tighter than "or": the first leaf field is enough by itself, while the
// other branch needs all three of its conditions.
#define TW_AUTHORIZED_CLIENT_XML                                                                               \
    "anchor apple generic and identifier &quot;com.quelvo.Tarnwick&quot; and (certificate "                     \
    "leaf[field.1.2.840.113635.100.6.1.9] /* exists */ or certificate 1[field.1.2.840.113635.100.6.2.6] /* "     \
    "exists */ and certificate leaf[field.1.2.840.113635.100.6.1.13] /* exists */ and certificate "              \
    "leaf[subject.OU] = &quot;R7KQ2M4XZP&quot;)"

extern "C" {
// `used` keeps the array even where nothing refers to it. The section also holds the literal's
// closing NUL, which infoPlist() drops because QByteArray stops there.
__attribute__((section(".tw_info_plist"), used)) const char twInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>CFBundleIdentifier</key>\n\t<string>com.quelvo.Tarnwick.helper</string>\n"
    "\t<key>CFBundleExecutable</key>\n\t<string>com.quelvo.Tarnwick.helper</string>\n"
    "\t<key>CFBundleInfoDictionaryVersion</key>\n\t<string>6.0</string>\n"
    "\t<key>CFBundlePackageType</key>\n\t<string>BNDL</string>\n"
    "\t<key>CFBundleShortVersionString</key>\n\t<string>1.0</string>\n"
    "\t<key>CFBundleVersion</key>\n\t<string>1</string>\n"
    "\t<key>CFBundleSupportedPlatforms</key>\n\t<array>\n\t\t<string>MacOSX</string>\n\t</array>\n"
    "\t<key>LSMinimumSystemVersion</key>\n\t<string>11.5</string>\n"
    "\t<key>SMAuthorizedClients</key>\n\t<array>\n\t\t<string>" TW_AUTHORIZED_CLIENT_XML "</string>\n\t</array>\n"
    "</dict>\n"
    "</plist>\n";

// The label, the Mach service name and the file name in ProgramArguments all repeat the
// CFBundleIdentifier above, so a rename has to change every one of them.
__attribute__((section(".tw_launchd_plist"), used)) const char twLaunchdPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>Label</key>\n\t<string>com.quelvo.Tarnwick.helper</string>\n"
    "\t<key>MachServices</key>\n\t<dict>\n\t\t<key>com.quelvo.Tarnwick.helper</key>\n\t\t<true/>\n\t</dict>\n"
    "\t<key>ProgramArguments</key>\n\t<array>\n"
    "\t\t<string>/Library/PrivilegedHelperTools/com.quelvo.Tarnwick.helper</string>\n\t</array>\n"
    "\t<key>RunAtLoad</key>\n\t<true/>\n"
    "\t<key>UserName</key>\n\t<string>root</string>\n"
    "</dict>\n"
    "</plist>\n";
}

QByteArray HelperJob::infoPlist() { return QByteArray(twInfoPlist); }

QByteArray HelperJob::launchdPlist() { return QByteArray(twLaunchdPlist); }

QString HelperJob::authorizedClientRequirement() { return QStringLiteral(TW_AUTHORIZED_CLIENT); }

// Returns the address of a two-element pointer array, not of either list. Referring to both arrays
// here gives a linker that discards unreferenced sections a reason to keep them wherever this is
// called.
const void* HelperJob::embeddedSections() {
    static const void* const both[] = {twInfoPlist, twLaunchdPlist};
    return both;
}

// Quotes one argument for ExecStart. The bytes a%b $5 become "a%%b $$5" with the quotes included;
// the space needs no escape inside them.
QByteArray HelperJob::quoteForUnit(const QByteArray& argument) {
    static const char hex[] = "0123456789abcdef";
    QByteArray out = "\"";
    for (char ch : argument) {
        // With a signed char, a byte such as 0xc3 would be negative and index outside hex.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += ch;
        } else if (c == '%') {
            // systemd expands % as a specifier and $ as a variable, and doubling gives the plain
            // character.
            out += "%%";
        } else if (c == '$') {
            out += "$$";
        } else if (c < 0x20 || c >= 0x7f) {
            // A raw newline would end the ExecStart line, so it is written as \x0a. Bytes outside
            // ASCII go one at a time: the two bytes of é become \xc3\xa9.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

// Options and values are quoted separately, so a path with spaces stays one argument.
QByteArray HelperJob::systemdUnit(const QByteArray& program, const HelperConfig& config) {
    QByteArray exec = quoteForUnit(program);
    for (const QByteArray& argument : config.toArguments())
        exec += ' ' + quoteForUnit(argument);
    // The umask leaves the 0755 that HelperImpl asks for on new folders intact, since 0022 removes
    // only write permission for group and others. Restart=always also covers a normal exit, after
    // a pause of one second.
    return "[Unit]\n"
           "Description=Tarnwick privileged helper (com.quelvo.Tarnwick.helper)\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" + exec + "\n"
           "User=root\n"
           "RuntimeDirectory=" + runtimeDirectory() + "\n"
           "RuntimeDirectoryMode=0755\n"
           "UMask=0022\n"
           "Restart=always\n"
           "RestartSec=1\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}
