#pragma once

#include "scan/DirectoryAccessManager.h"
#include "scan/TWRootChoice.h"
#include "ui/Popover.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

// The compact scan-root control of the file tools: a rounded field showing
// the current choice with its icon, which opens a popover listing Home, the
// Photos library where offered, the recent folder, the mounted volumes and
// "Choose Folder…". The choice belongs to the screen's view model; the picker
// only writes it. Each screen's last choice and recent folder are remembered
// under its persistence id.
//
// Linux has no Photos library: it is offered only where showPhotosLibrary is
// set and a library folder is actually there.
class TWRootPicker final : public QWidget {
    Q_OBJECT
public:
    // The view model's choice: read, and written when the person picks.
    struct Binding {
        std::function<std::optional<TWRootChoice>()> get;
        std::function<void(const TWRootChoice&)> set;
    };
    // The binding to a model with rootChoice() and setRootChoice().
    template <class Model>
    static Binding bindingTo(Model* model) {
        return {[model] { return model->rootChoice(); }, [model](const TWRootChoice& c) { model->setRootChoice(c); }};
    }

    TWRootPicker(Binding binding, QString persistenceID, bool showPhotosLibrary, QWidget* parent = nullptr);
    // A picker that keeps the choice itself (choice(), choiceChanged).
    TWRootPicker(QString persistenceID, bool showPhotosLibrary, QWidget* parent = nullptr);
    ~TWRootPicker() override;

    static constexpr int fixedWidth = 300;
    static constexpr int controlHeight = 22;

    const QString& persistenceID() const { return persistenceID_; }
    std::optional<TWRootChoice> choice() const;
    // What the control shows: the binding's choice, else the stored last
    // choice, validated (existence only).
    TWRootChoice currentChoice() const;
    QList<TWRootChoice> displayedChoices() const;
    const QList<TWRootChoice>& baseChoices() const { return baseChoices_; }
    const std::optional<QString>& recentFolder() const { return recentFolder_; }
    bool offersPhotosLibrary() const;
    bool isOpen() const;
    ui::Popover* popover() const { return popover_; }

    // Each time the control is shown: volumes, the recent folder and the
    // binding are brought up to date. Nothing is stored.
    void restoreOnAppear();
    void reloadBaseChoices();
    // A tap on a row, and on "Choose Folder…".
    void pick(const TWRootChoice& choice);
    void chooseFolder();
    void setOpen(bool open);
    // After the view model changed the choice by itself.
    void refresh();

    // The folder dialog by default; tests answer with a fake.
    void setFolderChooser(std::shared_ptr<FolderPrompter> chooser);

    QSize sizeHint() const override { return {fixedWidth, controlHeight}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void choiceChanged(const TWRootChoice& choice);
    void openChanged(bool open);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void writeBinding(const TWRootChoice& choice);
    void closePopover();

    Binding binding_;
    std::optional<TWRootChoice> ownChoice_;
    QString persistenceID_;
    bool showPhotosLibrary_ = false;
    QList<TWRootChoice> baseChoices_;
    std::optional<QString> recentFolder_;
    bool isHovering_ = false;
    bool pressed_ = false;
    QPointer<ui::Popover> popover_;
    std::shared_ptr<FolderPrompter> chooser_;

    // What the control draws, computed when the choice changes, not on paint.
    TWRootChoice shown_ = TWRootChoice::home();
    QString shownTitle_;
    QIcon shownIcon_;
};

// The landing screen of a file tool: a sentence of what the tool does (when
// given), the picker and a "Scan" button under it, centred, 16 apart.
QWidget* rootPickerLanding(TWRootPicker* picker, std::function<void()> onScan, const QString& whatItDoes = {});
