#pragma once

#include "app/panels/PanelOptions.h"
#include "app/panels/PanelViews.h"

#include "platform/MainThread.h"

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <optional>

class QKeyEvent;

namespace panels {

class PanelFade;

// The controller of one floating panel: builds the panel window and its
// views, sizes, places and shows it, follows the main window, closes it with
// Escape, snaps it to edges after a move, animates it in and out, and tears
// it down. GUI thread only.
//
// Every present raises the controller's generation. A close animation, the
// focus hand-back and the teardown they lead to belong to the generation
// that started them and do nothing once a later present has come: a panel
// opened again while it is closing stays on screen.
class GenericPanelController final : public QObject {
    Q_OBJECT
public:
    GenericPanelController(QString panelId, double cornerRadius, bool useUtilityMask);
    ~GenericPanelController() override;
    GenericPanelController(const GenericPanelController&) = delete;
    GenericPanelController& operator=(const GenericPanelController&) = delete;

    // Creates the panel (or replaces the content of the one on screen),
    // sizes and places it, attaches it to the parent, shows it and starts
    // the show animation. The panel takes ownership of `content`.
    KeyPanel* present(QWidget* content, QWidget* parent, const PanelOptions& options,
                      std::optional<Point> openingPoint);
    // Hands the focus back and animates the panel out towards the target
    // (else where it was opened, else the pointer); the teardown follows.
    void close(std::optional<Point> target = std::nullopt);

    FirstMouseVisualEffectView* buildContent(KeyPanel* panel, QWidget* hosting, double cornerRadius);
    void installMainObserver(const PanelOptions& options);
    void removeMainObserver();
    void followMainWindow();
    void installKeyMonitor();
    void removeKeyMonitor();
    // True when the key closed the panel and must go no further.
    bool handleKeyDown(const QKeyEvent* event);
    void focusContent(KeyPanel* panel);
    void restoreFocus();
    void runShowAnimation(KeyPanel* panel, QWidget* material, const PanelAnimation& animation,
                          std::optional<Point> openingPoint);
    void runCloseAnimation(KeyPanel* panel, QWidget* material, const PanelAnimation& animation, Point closingPoint);
    void teardown();
    void snapAfterMove();
    // Where a file dialog of this panel shows as a sheet.
    QWidget* sheetHost() const;

    // The remembered content size under "PanelPresenter.size." + identifier
    // in the standard defaults: {"w": width, "h": height}.
    static QString sizeKey(const QString& panelId);
    // A stored value as a size: a dictionary of numbers only, with finite,
    // positive "w" and "h"; else nothing.
    static std::optional<QSizeF> sizeFromStored(const QVariant& stored);
    std::optional<QSizeF> rememberedSize() const;
    void saveSize();

    KeyPanel* panel() const { return panel_; }
    QWidget* hosting() const { return hosting_; }
    FirstMouseVisualEffectView* materialView() const { return materialView_; }
    const QString& panelId() const { return panelId_; }
    double cornerRadius() const { return cornerRadius_; }
    bool useUtilityMask() const { return useUtilityMask_; }
    const PanelOptions& lastOptions() const { return lastOptions_; }
    std::optional<Point> openFromScreenPoint() const { return openFromScreenPoint_; }
    bool isFirstShow() const { return isFirstShow_; }
    bool hasMainObserver() const { return static_cast<bool>(mainObserver_); }
    bool hasKeyMonitor() const { return keyMonitor_; }
    bool isClosing() const { return closing_; }
    quint64 generation() const { return generation_; }
    // After a reveal with clearMaskAfterReveal off the mask stays, uncovering
    // the whole view, until a conceal takes it off.
    bool hasRevealMask() const { return revealMask_; }

    // How long a window the window system moves must rest before the move
    // counts as ended.
    static constexpr double moveSettleSeconds = 0.25;

signals:
    // The panel has been torn down (ordered out, released).
    void tornDown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowDidMove();
    void stopAnimations();
    void replaceContent(QWidget* content);

    QPointer<KeyPanel> panel_;
    QPointer<QWidget> hosting_;
    QString panelId_;
    double cornerRadius_;
    bool useUtilityMask_;
    QMetaObject::Connection mainObserver_;
    bool keyMonitor_ = false;
    QPointer<FirstMouseVisualEffectView> materialView_;
    PanelOptions lastOptions_;
    std::optional<Point> openFromScreenPoint_;
    bool isFirstShow_ = true;

    quint64 generation_ = 0;
    bool closing_ = false;
    bool revealMask_ = false;
    PanelFade* fade_ = nullptr;
    platform::Cancellable moveSettle_;
    platform::Cancellable revealEnd_;
    // The frame the last snap set, so its own move does not snap again.
    std::optional<QRect> snappedGeometry_;
};

}  // namespace panels
