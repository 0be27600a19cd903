#pragma once

#include <QObject>

// Which page the menu-bar panel shows. One instance, owned by the app
// delegate; read and written on the GUI thread only. The route is not stored:
// every process starts at the overview, and it survives closing the panel.
class PanelRouter final : public QObject {
    Q_OBJECT
public:
    enum class Route { overview, uninstallInbox };

    explicit PanelRouter(QObject* parent = nullptr) : QObject(parent) {}

    Route route() const { return route_; }
    void setRoute(Route route) {
        if (route_ == route)
            return;
        route_ = route;
        emit routeChanged(route);
    }

signals:
    void routeChanged(PanelRouter::Route route);

private:
    Route route_ = Route::overview;
};
