#pragma once

#include <QObject>

// Which page the menu-bar panel shows. The application shell owns the one
// router of the process; the panel's content only reads and switches it.
class PopoverRouter : public QObject {
    Q_OBJECT
public:
    enum class Route { overview, uninstallInbox };

    using QObject::QObject;
    ~PopoverRouter() override = default;

    virtual Route route() const = 0;
    virtual void setRoute(Route route) = 0;

signals:
    void routeChanged();
};

// A router that only keeps the route (tests, pictures, and the shell until
// it brings its own).
class PlainPopoverRouter final : public PopoverRouter {
    Q_OBJECT
public:
    using PopoverRouter::PopoverRouter;
    Route route() const override { return route_; }
    void setRoute(Route route) override {
        if (route == route_)
            return;
        route_ = route;
        emit routeChanged();
    }

private:
    Route route_ = Route::overview;
};
