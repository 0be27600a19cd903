#pragma once

#include "app/panels/GenericPanelController.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QFileDialog;

namespace panels {

// Keeps the application's floating panels by identifier: opens a panel (or
// the one already registered under the identifier), closes one or all, and
// shows open and save dialogs for a registered panel. A closed controller
// leaves the registry at once but is kept until its close animation has
// ended and its teardown has run; opening its identifier again in the
// meantime takes it back, and its panel stays on screen. GUI thread only.
//
//     panels::PanelPresenter::shared().open(
//         QStringLiteral("inspector"), window, panels::PanelOptions({.minSize = {480, 320}}),
//         std::nullopt, [] { return new InspectorView; });
//     panels::PanelPresenter::shared().close(QStringLiteral("inspector"));
class PanelPresenter final : public QObject {
    Q_OBJECT
public:
    using ContentBuilder = std::function<QWidget*()>;
    using DialogConfiguration = std::function<void(QFileDialog*)>;
    using DialogCompletion = std::function<void(std::optional<QUrl>)>;

    static PanelPresenter& shared();
    PanelPresenter() = default;
    ~PanelPresenter() override;

    // Without a parent: the active window, else the main window. Without a
    // point: the pointer's position.
    KeyPanel* open(const QString& id, QWidget* parent, const PanelOptions& options, std::optional<Point> openingPoint,
                   const ContentBuilder& builder);
    void close(const QString& id, std::optional<Point> target = std::nullopt);
    void closeAll();

    // Shown as a sheet on the panel's host window (or modally when there is
    // none); the completion gets the chosen file, or nothing when cancelled.
    // Nothing at all happens for an identifier that is not registered.
    void presentOpenPanel(const QString& id, const DialogConfiguration& configure, DialogCompletion completion);
    void presentSavePanel(const QString& id, const DialogConfiguration& configure, DialogCompletion completion);

    GenericPanelController* controller(const QString& id) const;
    std::vector<QString> identifiers() const;
    // Controllers out of the registry whose panels are still closing.
    int closingCount() const { return static_cast<int>(closing_.size()); }

private:
    void presentDialog(const QString& id, bool save, const DialogConfiguration& configure,
                       DialogCompletion completion);
    void holdUntilTornDown(GenericPanelController* controller);
    void release(GenericPanelController* controller);

    std::map<QString, GenericPanelController*> controllers_;
    std::vector<GenericPanelController*> closing_;
};

}  // namespace panels
