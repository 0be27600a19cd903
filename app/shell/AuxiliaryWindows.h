#pragma once

#include <QString>
#include <QUrl>

#include <memory>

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

// The real windows: the settings window over the shared settings and the
// About window, each built on first use and kept.
class SettingsAuxiliaryWindows final : public AuxiliaryWindows {
public:
    SettingsAuxiliaryWindows();
    ~SettingsAuxiliaryWindows() override;
    void showSettings() override;
    void showAbout() override;

private:
    struct Windows;
    std::unique_ptr<Windows> windows_;
};

// An address on the maker's web site, e.g. makerURL("/contact-us/").
QUrl makerURL(const QString& path);
