#pragma once

#include "features/settings/SettingsServices.h"

#include <QAbstractButton>
#include <QObject>
#include <QPointer>

#include <optional>

#include <QDialog>
class QLabel;
class QScrollArea;

namespace settings {

enum class SettingsTopTab { general, menu, scanning, ignore };
inline constexpr SettingsTopTab allSettingsTabs[] = {SettingsTopTab::general, SettingsTopTab::menu,
                                                     SettingsTopTab::scanning, SettingsTopTab::ignore};
QString tabTitle(SettingsTopTab tab);
QString tabSymbol(SettingsTopTab tab);
std::optional<SettingsTopTab> tabNamed(const QString& title);

// Centres window over the main window (else the active one, else the
// screen).
void centreOverMainWindow(QWidget* window);

// One square tab button: the symbol over the title.
class SquareTabButton final : public QAbstractButton {
    Q_OBJECT
public:
    SquareTabButton(SettingsTopTab tab, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override { return {88, 56}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    SettingsTopTab tab_;
    bool selected_ = false;
    bool hovering_ = false;
};

// The settings window: modal, built once and kept, with the tab it showed
// last. show returns when the person closes it; called again while it is
// open, it only brings the window forward.
class SettingsWindowController final : public QObject {
    Q_OBJECT
public:
    static constexpr int width = 720;
    static constexpr int minimumHeight = 520;

    explicit SettingsWindowController(SettingsServices services, QObject* parent = nullptr);
    ~SettingsWindowController() override;

    void show();
    bool isRunningModal() const { return isRunningModal_; }
    QDialog* window() const { return window_; }

    SettingsTopTab tab() const { return tab_; }
    void setTab(SettingsTopTab tab);
    // The page of the selected tab (only that one exists).
    QWidget* page() const { return page_; }
    QString headerTitle() const;
    QList<SquareTabButton*> tabButtons() const { return buttons_; }

private:
    void build();
    void showPage();
    void fitToScreen();

    SettingsServices services_;
    QPointer<QDialog> window_;
    SettingsTopTab tab_ = SettingsTopTab::general;
    bool isRunningModal_ = false;
    QLabel* title_ = nullptr;
    QList<SquareTabButton*> buttons_;
    QScrollArea* pageHolder_ = nullptr;
    QPointer<QWidget> page_;
};

}  // namespace settings
