#pragma once

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <functional>

#include <QDialog>

namespace settings {

// The name and version the About window shows, from an information
// dictionary: "CFBundleDisplayName", else "CFBundleName", else "App";
// "CFBundleShortVersionString", else "1.0". Empty strings are used as they
// are; values that are not strings count as absent.
QString aboutApplicationName(const QVariantMap& info);
QString aboutApplicationVersion(const QVariantMap& info);
// This application's dictionary, from the application object.
QVariantMap applicationInfo();
// "© 2026 Quelvo" for the given year.
QString ownershipLine(int year);

// The About window: modal, built once and kept. Like the settings window,
// a show while it is open only brings it forward, so closing it always ends
// the one modal loop.
class AboutWindowController final : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::function<void(const QUrl&)> openURL;
        std::function<QUrl(const QString& path)> makerURL;  // "/terms-of-use/" -> its address
        std::function<QVariantMap()> info;                 // empty: applicationInfo
    };
    explicit AboutWindowController(Services services, QObject* parent = nullptr);
    ~AboutWindowController() override;

    void show();
    bool isRunningModal() const { return isRunningModal_; }
    QDialog* window() const { return window_; }

private:
    void build();
    Services services_;
    QPointer<QDialog> window_;
    bool isRunningModal_ = false;
};

}  // namespace settings
