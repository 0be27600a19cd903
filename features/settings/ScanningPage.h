#pragma once

#include "features/settings/SizeThreshold.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace settings {

class SidebarList;
class TwoPaneLayout;

// One minimum-size editor: the title with "Default", the number field, the
// stepper and the unit.
class SizeThresholdEditor final : public QWidget {
    Q_OBJECT
public:
    explicit SizeThresholdEditor(const SizeThresholdSpec& spec, QWidget* parent = nullptr);
    SizeThresholdEditorModel& model() { return model_; }
    QLineEdit* field() const { return field_; }
    QLabel* unit() const { return unit_; }
    QPushButton* defaultButton() const { return default_; }
    QPushButton* upButton() const { return up_; }
    QPushButton* downButton() const { return down_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    SizeThresholdEditorModel model_;
    QLineEdit* field_;
    QLabel* unit_;
    QPushButton* default_;
    QPushButton* up_;
    QPushButton* down_;
};

// The Scan Rules tab: the three finders beside the editor of the chosen one.
class ScanningPage final : public QWidget {
    Q_OBJECT
public:
    explicit ScanningPage(QWidget* parent = nullptr);
    void selectModule(const QString& title);
    SidebarList* sidebar() const { return sidebar_; }
    SizeThresholdEditor* editor() const;

private:
    SidebarList* sidebar_;
    TwoPaneLayout* panes_;
};

}  // namespace settings
