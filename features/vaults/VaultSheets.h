#pragma once

#include "features/vaults/VaultRecord.h"

#include <QAbstractButton>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
#include <QMessageBox>
class QSlider;
class SheetChrome;

namespace ui {
class HoverButton;
}

namespace vaults {

// A switch-style toggle with its label on the left.
class VaultSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    VaultSwitch(const QString& title, bool on, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// "Remember password in Keychain" with the note that appears while it is on.
class KeychainBlock final : public QWidget {
    Q_OBJECT
public:
    KeychainBlock(bool on, std::function<void(bool)> changed, QWidget* parent = nullptr);
    VaultSwitch* toggle() const { return toggle_; }
    QWidget* note() const { return note_; }
    bool isNoteShown() const;

private:
    void fade(bool in);
    VaultSwitch* toggle_;
    QWidget* note_;
};

// A whole number of gigabytes from 1 to 500, and its bytes.
constexpr qint64 gibibyte = qint64(1) << 30;
inline qint64 gigabytesToBytes(int gigabytes) { return qint64(gigabytes) * gibibyte; }
// The slider's value rounded to the nearest whole number, halves away from
// zero, within 1 ... 500.
int roundedGigabytes(double value);

// Creating a vault: name, size, password typed twice, remember switch.
class CreateVaultSheet final : public QWidget {
    Q_OBJECT
public:
    using CreateAction = std::function<void(const QString& name, qint64 sizeBytes, const QString& password, bool remember)>;
    CreateVaultSheet(std::function<void()> onCancel, CreateAction onCreate, QWidget* parent = nullptr);

    // Derived state.
    bool isNameValid() const;
    bool passwordsMatch() const;
    qint64 sizeBytes() const { return gigabytesToBytes(sizeGB_); }
    bool canCreate() const;
    // The status line under the password fields; empty when hidden.
    QString passwordStatus() const;
    const std::optional<QString>& errorText() const { return errorText_; }

    void setSizeGB(int gigabytes);
    int sizeGB() const { return sizeGB_; }
    void create();

    QLineEdit* nameField() const { return name_; }
    QLineEdit* passwordField() const { return password_; }
    QLineEdit* confirmField() const { return confirm_; }
    QSlider* slider() const { return slider_; }
    KeychainBlock* keychain() const { return keychain_; }
    ui::HoverButton* createButton() const { return createButton_; }
    QWidget* closeButton() const;
    QLabel* sizeLabel() const { return sizeLabel_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* errorLabel() const { return error_; }

private:
    void edited();
    void refresh();

    std::function<void()> onCancel_;
    CreateAction onCreate_;
    int sizeGB_ = 10;
    bool save_ = true;
    std::optional<QString> errorText_;
    SheetChrome* chrome_;
    QLineEdit* name_;
    QLineEdit* password_;
    QLineEdit* confirm_;
    QSlider* slider_;
    QLabel* sizeLabel_;
    QLabel* status_;
    QLabel* error_;
    KeychainBlock* keychain_;
    ui::HoverButton* createButton_;
};

// The password of a vault to unlock. The password and the switch belong to
// the host: the sheet reports their changes and reads them back.
class UnlockVaultSheet final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString password;
        bool saveWithTouchID = true;
        std::function<void(const QString&)> passwordChanged;
        std::function<void(bool)> saveChanged;
        bool showsKeyButton = false;
        std::function<void()> onFetchFromKeychain;
        std::function<void()> onCancel;
        std::function<void()> onOpen;
    };
    explicit UnlockVaultSheet(Inputs inputs, QWidget* parent = nullptr);

    bool canUnlock() const;
    QLineEdit* passwordField() const { return password_; }
    QWidget* keyButton() const { return keyButton_; }
    KeychainBlock* keychain() const { return keychain_; }
    ui::HoverButton* unlockButton() const { return unlock_; }
    QWidget* closeButton() const;

private:
    void refresh();
    Inputs inputs_;
    SheetChrome* chrome_;
    QLineEdit* password_;
    QWidget* keyButton_ = nullptr;
    KeychainBlock* keychain_;
    ui::HoverButton* unlock_;
};

// Current password (typed or read from the keychain), new password twice,
// and the remember switch.
class ChangePasswordSheet final : public QWidget {
    Q_OBJECT
public:
    using FetchDone = std::function<void(const VaultResult<std::optional<QString>>&)>;
    // Reads the saved password; done runs on the GUI thread while context lives.
    using FetchOldPassword = std::function<void(const QUuid& id, QObject* context, FetchDone done)>;
    using ConfirmAction = std::function<void(const QString& oldPassword, const QString& newPassword, bool remember)>;

    ChangePasswordSheet(QUuid vaultID, bool hasSavedPassword, FetchOldPassword onFetchOldPassword,
                        std::function<void()> onCancel, ConfirmAction onConfirm, QWidget* parent = nullptr);

    bool canSave() const;
    bool isFetchingOld() const { return fetching_; }
    const std::optional<QString>& fetchErrorText() const { return fetchError_; }
    void useSavedPassword();
    void save();

    QLineEdit* oldField() const { return old_; }
    QLineEdit* newField() const { return new_; }
    QLineEdit* confirmField() const { return confirm_; }
    QWidget* savedPasswordButton() const { return keyButton_; }
    KeychainBlock* keychain() const { return keychain_; }
    ui::HoverButton* saveButton() const { return save_; }
    QLabel* fetchErrorLabel() const { return fetchErrorLabel_; }
    QWidget* closeButton() const;

private:
    void refresh();
    QUuid vaultID_;
    FetchOldPassword onFetch_;
    std::function<void()> onCancel_;
    ConfirmAction onConfirm_;
    bool remember_ = true;
    bool fetching_ = false;
    std::optional<QString> fetchError_;
    SheetChrome* chrome_;
    QLineEdit* old_;
    QLineEdit* new_;
    QLineEdit* confirm_;
    QAbstractButton* keyButton_ = nullptr;
    QLabel* fetchErrorLabel_;
    KeychainBlock* keychain_;
    ui::HoverButton* save_;
};

// How many gigabytes to add to a vault's maximum size.
class ExpandQuotaSheet final : public QWidget {
    Q_OBJECT
public:
    ExpandQuotaSheet(std::function<void()> onCancel, std::function<void(qint64 additionalBytes)> onConfirm,
                     QWidget* parent = nullptr);
    int addGB() const { return addGB_; }
    void setAddGB(int gigabytes);
    void expand();
    QSlider* slider() const { return slider_; }
    QLabel* valueLabel() const { return value_; }
    ui::HoverButton* expandButton() const { return expand_; }
    QWidget* closeButton() const;

private:
    std::function<void()> onCancel_;
    std::function<void(qint64)> onConfirm_;
    int addGB_ = 10;
    SheetChrome* chrome_;
    QSlider* slider_;
    QLabel* value_;
    ui::HoverButton* expand_;
};

// What deleting destroys, and the second confirmation.
class DeleteVaultSheet final : public QWidget {
    Q_OBJECT
public:
    DeleteVaultSheet(const QString& vaultName, std::function<void()> onCancel, std::function<void()> onDelete,
                     QWidget* parent = nullptr);
    static QString title(const QString& vaultName);
    static QString message(const QString& vaultName);

    // The Delete button: shows the alert.
    void askToConfirm();
    QMessageBox* confirmAlert() const { return alert_; }
    bool isShowingConfirmAlert() const;
    ui::HoverButton* deleteButton() const { return delete_; }
    QLabel* messageLabel() const { return message_; }
    QWidget* closeButton() const;

private:
    QString name_;
    std::function<void()> onCancel_;
    std::function<void()> onDelete_;
    SheetChrome* chrome_;
    QLabel* message_;
    ui::HoverButton* delete_;
    QPointer<QMessageBox> alert_;
};

}  // namespace vaults
