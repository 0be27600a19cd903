/*
 * Declares the page widget, which holds the settings model by value and shows it through switches,
 * a retention slider and confirmation alerts. The pointers it hands out stay owned by the Qt
 * widget tree.
 */
#pragma once

#include "features/settings/MenuSettingsModel.h"

#include <QPointer>
#include <QWidget>

class QLabel;
#include <QMessageBox>
class QSlider;

namespace settings {

class SettingsSwitch;

// The Menu tab: what the menu-bar application offers, and how long the
// clipboard history is kept.
class MenuPage final : public QWidget {
    Q_OBJECT
public:
    MenuPage(const SettingsServices& services, QWidget* parent = nullptr);
    MenuSettingsModel& model() { return model_; }
    QSlider* slider() const { return slider_; }
    QMessageBox* openAlert() const { return alert_; }
    QAbstractButton* eraseButton() const { return erase_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showSettings();
    void showSlider();
    void showAlert();

    MenuSettingsModel model_;
    SettingsSwitch* launchAtLogin_;
    QLabel* launchAtLoginUnknown_;
    SettingsSwitch* showClipboard_;
    SettingsSwitch* showVaults_;
    SettingsSwitch* suggestCleanup_;
    QWidget* retention_;
    QSlider* slider_;
    QLabel* optionTitle_;
    QLabel* optionDescription_;
    QAbstractButton* erase_ = nullptr;
    // True only while showSlider sets the slider, so that valueChanged is not passed to the model.
    bool syncing_ = false;
    // Turns null by itself when the box is destroyed, which lets showAlert open another.
    QPointer<QMessageBox> alert_;
};

}  // namespace settings
