#pragma once

#include "features/uninstaller/UninstallerVM.h"

#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

// The popover a row opens: the application's icon, name, version and vendor,
// and its related files (its bundle first, then the rest largest first), each
// of which can be ticked, unticked and revealed. "Loading…" until the view
// model has the details.
class UninstallDetailPopover final : public QWidget {
    Q_OBJECT
public:
    UninstallDetailPopover(UninstallerVM* vm, UninstallAppItem app, QWidget* parent = nullptr);

    const UninstallAppItem& app() const { return app_; }
    // The file rows shown, in order (tests).
    QList<QWidget*> fileRows() const;
    bool showsLoading() const;

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    UninstallerVM* vm_;
    UninstallAppItem app_;
    QLabel* loading_;
    QScrollArea* scroll_;
    QWidget* list_;
    QVBoxLayout* rows_;
    std::vector<UninstallRelatedFile> shown_;
};
