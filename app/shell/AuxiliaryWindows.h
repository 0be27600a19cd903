#pragma once

#include <QString>
#include <QUrl>

class QDialog;

// The settings and About windows as the main window opens them. Each runs
// modally: show returns when the window closes; a window that is already open
// is brought to the front and show returns at once.
class AuxiliaryWindows {
public:
    virtual ~AuxiliaryWindows() = default;
    virtual void showSettings() = 0;
    virtual void showAbout() = 0;

    static AuxiliaryWindows& shared();
    // Tests put a recording one in place; nullptr restores the real one.
    static void setShared(AuxiliaryWindows* windows);
};

// Until the settings issue lands: small windows that name what they will
// hold ("settings", 720 x 520; "about", 360 x 260).
class StandInAuxiliaryWindows final : public AuxiliaryWindows {
public:
    void showSettings() override;
    void showAbout() override;

private:
    void runModal(QDialog*& window, const QString& identifier, int width, int height);
    QDialog* settings_ = nullptr;
    QDialog* about_ = nullptr;
};

// An address on the maker's web site, e.g. makerURL("/contact-us/").
QUrl makerURL(const QString& path);
