/*
 * Builds the dialogs for creating, unlocking, re-keying, enlarging and deleting a vault, and
 * leaves the work itself to callbacks given by the host. Each sheet gets its frame from makeFrame,
 * fills the column from top to bottom and ends with addActionRow. In the sheets with password
 * fields, an edit runs refresh, which works out again from the fields whether the action button is
 * enabled. The sheets do not close themselves: cancelling and confirming only call the host, and
 * an empty callback is skipped. The remember switch with its fading note is shared by the create,
 * unlock and change-password sheets.
 */
#include "features/vaults/VaultSheets.h"
#include "ui/Announce.h"
#include "features/vaults/TurningSymbolButton.h"
#include "ui/WindowSheets.h"

#include "platform/UserPresence.h"
#include "ui/Alerts.h"
#include "ui/FocusRing.h"
#include "ui/GradientDivider.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PasswordField.h"
#include "ui/SheetChrome.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace vaults {

namespace {

// Also the minimum wrap width of the notes inside the sheets, so their text breaks at the same
// width as the form; change both together through this constant.
constexpr int formWidth = 420;

// Plain text format keeps markup characters in a string visible as typed instead of being
// rendered.
QLabel* textLabel(const QString& text, QWidget* parent, qreal points, bool secondary = true) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(ui::scaledFont(parent, points));
    if (secondary) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, ui::KitTheme::of(parent).secondary);
        l->setPalette(p);
    }
    return l;
}

void paintRed(QLabel* label) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, ui::KitTheme::of(label).dangerRed());
    label->setPalette(p);
}

// The form of a sheet (420 wide) inside the kit's sheet frame, with its
// centred action button at the bottom.
struct Frame {
    SheetChrome* chrome;
    QWidget* form;
    QVBoxLayout* column;
};

// The form and its holder are made without a parent: the holder's layout adopts the form, and the
// holder is handed to the chrome. The stretches on both sides keep the fixed-width form centred
// when the sheet is wider. Callers add their rows to the returned column, which puts 14 between
// them.
Frame makeFrame(QWidget* sheet, const QString& title, std::function<void()> onClose) {
    auto* form = new QWidget;
    form->setFixedWidth(formWidth);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* holder = new QWidget;
    auto* h = new QHBoxLayout(holder);
    h->setContentsMargins(0, 0, 0, 0);
    h->addStretch();
    h->addWidget(form);
    h->addStretch();
    auto* chrome = new SheetChrome(title, std::move(onClose), holder, sheet);
    auto* outer = new QVBoxLayout(sheet);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(chrome);
    return {chrome, form, column};
}

// Call this last on a column: the stretch added first takes up the spare height and so pushes the
// button to the bottom, and anything added later would end up below the button.
void addActionRow(QVBoxLayout* column, QWidget* button) {
    column->addStretch();
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(button);
    row->addStretch();
    column->addLayout(row);
}

// Groups a caption with its fields at a tighter spacing than the column's own. The new layout is
// already in the column when it is returned, so the column owns it and blocks appear in the order
// they are asked for.
QVBoxLayout* block(QVBoxLayout* column, int spacing) {
    auto* b = new QVBoxLayout;
    b->setSpacing(spacing);
    b->setContentsMargins(0, 0, 0, 0);
    column->addLayout(b);
    return b;
}

QString gigabytesText(int gigabytes) { return QString::asprintf("%lld", static_cast<long long>(gigabytes)) + QStringLiteral(" GB"); }

}  // namespace

// Clamping comes before the cast, so a value too large for an int is cut to 500 first. For example
// 2.5 gives 3, 0.4 rounds to 0 and is raised to 1, and 730 gives 500.
int roundedGigabytes(double value) {
    const double r = std::round(value);  // halves away from zero
    return static_cast<int>(std::clamp(r, 1.0, 500.0));
}

// --- switch and keychain block -------------------------------------------------

VaultSwitch::VaultSwitch(const QString& title, bool on, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setCheckable(true);
    setChecked(on);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The 48 added to the text is a 12 gap, the 32 track and 4 at the right edge for the ring. The
// least height of 26 is the 18 track with 4 above and below. paintEvent uses the same numbers, so
// change them together.
QSize VaultSwitch::sizeHint() const {
    const QFontMetrics fm(font());
    // Room for the keyboard's ring round the track.
    return QSize(fm.horizontalAdvance(text()) + 12 + 32 + 4, std::max(26, fm.height()));
}

// Draws the label in all but the right 48 pixels and the track in the rest. The focus ring lies 4
// outside the track, so its corner radius is the track's 9 plus 4, which is 13.
void VaultSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    p.setPen(theme.primary);
    p.drawText(QRect(0, 0, width() - 48, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    const QRectF track(width() - 36, (height() - 18) / 2.0, 32, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? theme.accent : ui::withOpacity(theme.primary, 0.2));
    p.drawRoundedRect(track, 9, 9);
    // The knob is 14 wide and sits 2 inside the track at either end: off, it starts at left + 2;
    // on, it starts at right - 16 and ends at right - 2.
    const qreal knobX = isChecked() ? track.right() - 16 : track.left() + 2;
    p.setBrush(ui::KitTheme::white());
    p.drawEllipse(QRectF(knobX, track.top() + 2, 14, 14));
    // Reached by Tab, it shows where the keyboard is.
    if (ui::showsFocusRing(this))
        ui::paintFocusRing(&p, track.adjusted(-4, -4, 4, 4), 13, theme);
}

// The starting state is applied directly, without a fade and without calling changed, since the
// signal is connected only at the end. The host therefore has to know the initial value it passed
// in.
KeychainBlock::KeychainBlock(bool on, std::function<void(bool)> changed, QWidget* parent) : QWidget(parent) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    toggle_ = new VaultSwitch(QStringLiteral("Remember password in the keyring"), on, this);
    auto* note = new ui::WrappingLabel(
        QStringLiteral("The vault’s password is kept in your desktop’s keyring; unlocking then asks for your "
                       "account password instead."), this);
    note->setFont(ui::scaledFont(this, 10));
    QPalette p = note->palette();
    p.setColor(QPalette::WindowText, ui::KitTheme::of(this).secondary);
    note->setPalette(p);
    note->setMinimumWrapWidth(formWidth);
    note_ = note;
    // The note owns this effect. fade fetches it back with an unchecked cast, so the note must
    // keep an opacity effect and no other kind.
    auto* effect = new QGraphicsOpacityEffect(note_);
    effect->setOpacity(on ? 1.0 : 0.0);
    note_->setGraphicsEffect(effect);
    note_->setVisible(on);
    l->addWidget(toggle_);
    l->addWidget(note_);
    connect(toggle_, &QAbstractButton::toggled, this, [this, changed = std::move(changed)](bool v) {
        fade(v);
        if (changed)
            changed(v);
    });
}

// Asks whether the note would show if this block were shown, so the answer holds even before the
// sheet is on screen. It stays true during a fade-out, because the note is hidden only at the end.
bool KeychainBlock::isNoteShown() const { return note_->isVisibleTo(const_cast<KeychainBlock*>(this)); }

// Fading in shows the note first, as a hidden one would have nothing to animate. Fading out hides
// it last, so the layout closes the gap only after the text has gone. With animations off, both
// steps happen at once.
void KeychainBlock::fade(bool in) {
    auto* effect = static_cast<QGraphicsOpacityEffect*>(note_->graphicsEffect());
    if (in)
        note_->setVisible(true);
    if (!ui::animationsEnabled()) {
        effect->setOpacity(in ? 1.0 : 0.0);
        note_->setVisible(in);
        return;
    }
    // No start value is set, so the fade begins from the opacity of the moment; switching back
    // halfway continues from there instead of jumping.
    auto* a = new QPropertyAnimation(effect, "opacity", note_);
    a->setDuration(150);
    a->setEasingCurve(QEasingCurve::InOutQuad);
    a->setEndValue(in ? 1.0 : 0.0);
    QPointer<QWidget> note(note_);
    QPointer<VaultSwitch> toggle(toggle_);
    // The switch is asked again at the end, rather than trusting the direction the fade began
    // with: if it has been turned on meanwhile, the note must stay visible.
    connect(a, &QAbstractAnimation::finished, note_, [note, toggle] {
        if (note && toggle && !toggle->isChecked())
            note->setVisible(false);
    });
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

// --- create --------------------------------------------------------------------

CreateVaultSheet::CreateVaultSheet(std::function<void()> onCancel, CreateAction onCreate, QWidget* parent)
    : QWidget(parent), onCancel_(std::move(onCancel)), onCreate_(std::move(onCreate)) {
    // The lambda reads onCancel_ when the sheet is closed, not now, and does nothing when the host
    // gave no callback.
    Frame f = makeFrame(this, QStringLiteral("Create Vault"), [this] {
        if (onCancel_)
            onCancel_();
    });
    chrome_ = f.chrome;
    QWidget* w = f.form;

    QVBoxLayout* nameBlock = block(f.column, 6);
    nameBlock->addWidget(textLabel(QStringLiteral("Name"), w, 10));
    name_ = new QLineEdit(w);
    name_->setPlaceholderText(QStringLiteral("Vault name"));
    name_->setAccessibleName(QStringLiteral("Name"));
    nameBlock->addWidget(name_);

    QVBoxLayout* sizeBlock = block(f.column, 8);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(textLabel(QStringLiteral("Size"), w, 10));
    sizeRow->addStretch();
    sizeLabel_ = textLabel(gigabytesText(sizeGB_), w, 10);
    sizeRow->addWidget(sizeLabel_);
    sizeBlock->addLayout(sizeRow);
    // Range and value are set before valueChanged is connected, so setSizeGB cannot run while the
    // labels and the button are still missing. The limits are the same 1 and 500 that setSizeGB
    // clamps to.
    slider_ = new QSlider(Qt::Horizontal, w);
    slider_->setRange(1, 500);
    slider_->setSingleStep(1);
    slider_->setValue(sizeGB_);
    slider_->setAccessibleName(QStringLiteral("Size"));
    slider_->setAccessibleDescription(QStringLiteral("In gigabytes"));
    sizeBlock->addWidget(slider_);
    sizeBlock->addWidget(textLabel(QStringLiteral("You can expand quota later."), w, 10));
    // The image takes all its blocks when it is made (so a full disk never
    // breaks a write in the vault): the person learns it before choosing.
    QLabel* wholeSize = textLabel(
        QStringLiteral("The vault takes its whole size on this disk at once, however little it holds."), w, 10);
    wholeSize->setWordWrap(true);
    sizeBlock->addWidget(wholeSize);

    f.column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, w));

    QVBoxLayout* pwBlock = block(f.column, 8);
    pwBlock->addWidget(textLabel(QStringLiteral("Password"), w, 10));
    password_ = new ui::PasswordField(QStringLiteral("Password"), w);
    confirm_ = new ui::PasswordField(QStringLiteral("Confirm Password"), w);
    pwBlock->addWidget(password_);
    pwBlock->addWidget(confirm_);
    status_ = textLabel(QString(), w, 10);
    pwBlock->addWidget(status_);

    // The block starts from save_, so the switch and the member agree from the beginning;
    // afterwards each toggle is written back, and create hands the member to the host.
    keychain_ = new KeychainBlock(save_, [this](bool on) { save_ = on; }, w);
    f.column->addWidget(keychain_);

    error_ = textLabel(QString(), w, 10);
    error_->setWordWrap(true);
    paintRed(error_);
    f.column->addWidget(error_);

    createButton_ = new ui::HoverButton(HoverButtonVisualPreset::accent, QStringLiteral("Create"), w);
    connect(createButton_, &QAbstractButton::clicked, this, &CreateVaultSheet::create);
    addActionRow(f.column, createButton_);
    // Return in any of its fields answers as the sheet's button does.
    ui::clickOnReturn(this, createButton_, /*keypadEnterToo=*/true);

    connect(name_, &QLineEdit::textChanged, this, &CreateVaultSheet::edited);
    connect(password_, &QLineEdit::textChanged, this, &CreateVaultSheet::edited);
    connect(confirm_, &QLineEdit::textChanged, this, &CreateVaultSheet::edited);
    connect(slider_, &QSlider::valueChanged, this, [this](int v) { setSizeGB(roundedGigabytes(v)); });
    // refresh touches the size, status and error labels and the button, so it can run only once
    // all of them have been made.
    refresh();
}

QWidget* CreateVaultSheet::closeButton() const { return chrome_->closeButton(); }

// A name made only of spaces counts as empty, as it does in create.
bool CreateVaultSheet::isNameValid() const { return !name_->text().trimmed().isEmpty(); }

bool CreateVaultSheet::passwordsMatch() const {
    // Both sides trimmed: the password handed over is the trimmed one, so a
    // confirmation typed exactly like the password always matches it.
    const QString pw = password_->text().trimmed();
    return !pw.isEmpty() && pw == confirm_->text().trimmed();
}

// The size test holds for each value setSizeGB can store, as the smallest is 1 GB, or
// 1,073,741,824 bytes.
bool CreateVaultSheet::canCreate() const { return isNameValid() && passwordsMatch() && sizeBytes() > 0; }

// This tests the raw text, unlike passwordsMatch. A field holding only a space therefore shows the
// mismatch message instead of hiding the line, and so does a password whose confirmation has not
// been typed yet.
QString CreateVaultSheet::passwordStatus() const {
    if (password_->text().isEmpty() && confirm_->text().isEmpty())
        return QString();
    return passwordsMatch() ? QStringLiteral("Password looks good.") : QStringLiteral("Passwords don’t match.");
}

// Works for both the slider and a direct call. Moving the slider emits valueChanged, which enters
// this method again, but by then slider and member agree and the exchange stops. A call with 700
// stores 500 and moves the slider there.
void CreateVaultSheet::setSizeGB(int gigabytes) {
    sizeGB_ = std::clamp(gigabytes, 1, 500);
    if (slider_->value() != sizeGB_)
        slider_->setValue(sizeGB_);
    refresh();
}

// An error from the last attempt no longer fits once a field has changed, so it is dropped before
// the redraw. Moving the size slider does not pass through here and leaves the error standing.
void CreateVaultSheet::edited() {
    errorText_.reset();
    refresh();
}

// The one place where the members are carried over to the widgets; call it after any change to
// sizeGB_ or errorText_. With both password fields empty the status colour becomes red, but the
// line is hidden then.
void CreateVaultSheet::refresh() {
    sizeLabel_->setText(gigabytesText(sizeGB_));
    const QString status = passwordStatus();
    status_->setVisible(!status.isEmpty());
    ui::setStatusText(status_, status);
    QPalette p = status_->palette();
    const ui::KitTheme theme = ui::KitTheme::of(this);
    p.setColor(QPalette::WindowText, passwordsMatch() ? theme.secondary : theme.dangerRed());
    status_->setPalette(p);
    error_->setVisible(errorText_ && !errorText_->isEmpty());
    ui::setStatusText(error_, errorText_.value_or(QString()), createButton_);
    createButton_->setEnabled(canCreate());
}

// Repeats the checks behind canCreate, since this can be called without the button. Only the first
// failing check is reported, in the order name, password, confirmation, size. The host receives
// the trimmed name and password.
void CreateVaultSheet::create() {
    const QString name = name_->text().trimmed();
    QString pw = password_->text().trimmed();
    QString confirm = confirm_->text().trimmed();
    if (name.isEmpty())
        errorText_ = QStringLiteral("Name is empty.");
    else if (pw.isEmpty())
        errorText_ = QStringLiteral("Password is empty.");
    else if (pw != confirm)
        errorText_ = QStringLiteral("Passwords don’t match.");
    else if (sizeBytes() <= 0)
        errorText_ = QStringLiteral("Invalid size.");
    else if (onCreate_)
        onCreate_(name, sizeBytes(), pw, save_);
    // The local copies are wiped whichever branch ran, and only after onCreate_ has returned, so
    // the password is whole during the call. The callback must leave the sheet alive until then,
    // because refresh still uses its widgets.
    platform::wipeSecret(pw);
    platform::wipeSecret(confirm);
    refresh();
}

// --- unlock --------------------------------------------------------------------

UnlockVaultSheet::UnlockVaultSheet(Inputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
    // Unlike the other password sheets, this one keeps no state of its own beyond the inputs: text
    // and switch changes are passed to the host as they happen, and the host is expected to hold
    // them.
    Frame f = makeFrame(this, QStringLiteral("Unlock Vault"), [this] {
        if (inputs_.onCancel)
            inputs_.onCancel();
    });
    chrome_ = f.chrome;
    QWidget* w = f.form;
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    password_ = new ui::PasswordField(QStringLiteral("Vault Password"), w);
    // Filled before textChanged is connected, so the host's own password is not reported back to
    // it as an edit.
    password_->setText(inputs_.password);
    row->addWidget(password_);
    // Both the flag and the callback are needed; without either one no button is made and
    // keyButton_ stays null. The click only tells the host to fetch: a password it obtains has to
    // be put into the password field from outside.
    if (inputs_.showsKeyButton && inputs_.onFetchFromKeychain) {
        auto* key = new ui::HoverButton(HoverButtonVisualPreset::standard, QString(), w);
        key->setSymbol(QStringLiteral("key.fill"));
        key->setTitleShown(false);
        key->setToolTip(QStringLiteral("Fill from the keyring"));
        connect(key, &QAbstractButton::clicked, this, [this] { inputs_.onFetchFromKeychain(); });
        row->addWidget(key);
        keyButton_ = key;
    }
    f.column->addLayout(row);
    keychain_ = new KeychainBlock(inputs_.saveWithTouchID, [this](bool on) {
        if (inputs_.saveChanged)
            inputs_.saveChanged(on);
    }, w);
    f.column->addWidget(keychain_);
    unlock_ = new ui::HoverButton(HoverButtonVisualPreset::ok, QStringLiteral("  Unlock  "), w);
    // onOpen carries no password: the host uses the text it last received through passwordChanged.
    // The check is made again here in case the click comes from somewhere other than an enabled
    // button.
    connect(unlock_, &QAbstractButton::clicked, this, [this] {
        if (canUnlock() && inputs_.onOpen)
            inputs_.onOpen();
    });
    addActionRow(f.column, unlock_);
    // Return in any of its fields answers as the sheet's button does.
    ui::clickOnReturn(this, unlock_, /*keypadEnterToo=*/true);
    // The host gets the text exactly as typed, spaces included; trimming is used only to decide
    // whether the button is enabled.
    connect(password_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (inputs_.passwordChanged)
            inputs_.passwordChanged(text);
        refresh();
    });
    refresh();
}

QWidget* UnlockVaultSheet::closeButton() const { return chrome_->closeButton(); }

bool UnlockVaultSheet::canUnlock() const { return !password_->text().trimmed().isEmpty(); }

void UnlockVaultSheet::refresh() { unlock_->setEnabled(canUnlock()); }

// --- change password -------------------------------------------------------------

ChangePasswordSheet::ChangePasswordSheet(QUuid vaultID, bool hasSavedPassword, FetchOldPassword onFetchOldPassword,
                                         std::function<void()> onCancel, ConfirmAction onConfirm, QWidget* parent)
    : QWidget(parent),
      vaultID_(vaultID),
      onFetch_(std::move(onFetchOldPassword)),
      onCancel_(std::move(onCancel)),
      onConfirm_(std::move(onConfirm)) {
    // remember_ starts as true whether or not a password is saved now; hasSavedPassword decides
    // only whether the key button exists.
    Frame f = makeFrame(this, QStringLiteral("Change Password"), [this] {
        if (onCancel_)
            onCancel_();
    });
    chrome_ = f.chrome;
    QWidget* w = f.form;
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    old_ = new ui::PasswordField(QStringLiteral("Current Password"), w);
    row->addWidget(old_);
    // refresh casts keyButton_ back to TurningSymbolButton without a check, so a button of another
    // type must not be stored here.
    if (hasSavedPassword) {
        auto* key = new TurningSymbolButton(QStringLiteral("key"), {.disabledInk = 0.6}, w);
        key->setToolTip(QStringLiteral("Use saved password (asks for your account password)"));
        connect(key, &QAbstractButton::clicked, this, &ChangePasswordSheet::useSavedPassword);
        row->addWidget(key);
        keyButton_ = key;
    }
    f.column->addLayout(row);
    fetchErrorLabel_ = textLabel(QString(), w, 10, false);
    paintRed(fetchErrorLabel_);
    fetchErrorLabel_->setWordWrap(true);
    f.column->addWidget(fetchErrorLabel_);
    new_ = new ui::PasswordField(QStringLiteral("New Password"), w);
    confirm_ = new ui::PasswordField(QStringLiteral("Confirm New Password"), w);
    f.column->addWidget(new_);
    f.column->addWidget(confirm_);
    keychain_ = new KeychainBlock(remember_, [this](bool on) { remember_ = on; }, w);
    f.column->addWidget(keychain_);
    save_ = new ui::HoverButton(HoverButtonVisualPreset::ok, QStringLiteral("  Save  "), w);
    connect(save_, &QAbstractButton::clicked, this, &ChangePasswordSheet::save);
    addActionRow(f.column, save_);
    // Return in any of its fields answers as the sheet's button does.
    ui::clickOnReturn(this, save_, /*keypadEnterToo=*/true);
    // The three fields share one slot because canSave depends on all of them. Typing does not
    // clear a fetch error; that happens when the next fetch starts.
    for (QLineEdit* e : {old_, new_, confirm_})
        connect(e, &QLineEdit::textChanged, this, &ChangePasswordSheet::refresh);
    refresh();
}

QWidget* ChangePasswordSheet::closeButton() const { return chrome_->closeButton(); }

bool ChangePasswordSheet::canSave() const {
    // Trimmed as the change itself trims, so Save is never offered for a
    // password that would be refused as empty or unconfirmed.
    const QString fresh = new_->text().trimmed();
    return !old_->text().trimmed().isEmpty() && !fresh.isEmpty() && fresh == confirm_->text().trimmed();
}

// Besides the Save button, this shows the state of a running fetch: the key is disabled, dimmed
// and turning until fetching_ is false again. The null check covers a sheet made without a saved
// password.
void ChangePasswordSheet::refresh() {
    save_->setEnabled(canSave());
    fetchErrorLabel_->setVisible(fetchError_.has_value());
    ui::setStatusText(fetchErrorLabel_, fetchError_.value_or(QString()));
    if (keyButton_) {
        keyButton_->setEnabled(!fetching_);
        auto* key = static_cast<TurningSymbolButton*>(keyButton_);
        key->setDrawnOpacity(fetching_ ? 0.6 : 1.0);
        key->setTurning(fetching_);
    }
}

// One fetch at a time: a further call while one is running returns at once. The flag is set before
// onFetch_ is called, so a callback that answered immediately would still leave it cleared.
void ChangePasswordSheet::useSavedPassword() {
    if (fetching_ || !onFetch_)
        return;
    fetching_ = true;
    fetchError_.reset();
    refresh();
    // The sheet is passed as the context, and the FetchOldPassword contract runs the callback only
    // while that lives, which is what makes capturing this possible.
    onFetch_(vaultID_, this, [this](const VaultResult<std::optional<QString>>& read) {
        // A failed read shows its own description, while an absent or empty password shows the
        // fixed message; both leave the typed text alone. On success setText already triggers a
        // refresh while fetching_ is true, so the flag is cleared and refresh run once more
        // afterwards.
        if (!read.ok())
            fetchError_ = read.error().errorDescription();
        else if (!read.value() || read.value()->isEmpty())
            fetchError_ = QStringLiteral("No saved password found.");
        else
            old_->setText(*read.value());
        fetching_ = false;
        refresh();
    });
}

// The texts go out as typed, while canSave judged them trimmed: with a new password of " abc " and
// a confirmation of "abc" the host receives the spaces too.
void ChangePasswordSheet::save() {
    if (canSave() && onConfirm_)
        onConfirm_(old_->text(), new_->text(), remember_);
}

// --- expand quota ----------------------------------------------------------------

ExpandQuotaSheet::ExpandQuotaSheet(std::function<void()> onCancel, std::function<void(qint64)> onConfirm, QWidget* parent)
    : QWidget(parent), onCancel_(std::move(onCancel)), onConfirm_(std::move(onConfirm)) {
    // There is nothing to validate in this sheet, as the amount is always within 1 to 500, so the
    // button is never disabled and no refresh is needed.
    Frame f = makeFrame(this, QStringLiteral("Expand Quota"), [this] {
        if (onCancel_)
            onCancel_();
    });
    chrome_ = f.chrome;
    QWidget* w = f.form;
    f.column->addWidget(textLabel(QStringLiteral("Additional size"), w, 10));
    auto* row = new QHBoxLayout;
    slider_ = new QSlider(Qt::Horizontal, w);
    slider_->setRange(1, 500);
    slider_->setValue(addGB_);
    slider_->setAccessibleName(QStringLiteral("Additional size"));
    slider_->setAccessibleDescription(QStringLiteral("In gigabytes"));
    row->addWidget(slider_);
    // The fixed width keeps the slider from changing length as the text grows from "1 GB" to "500
    // GB".
    value_ = textLabel(gigabytesText(addGB_), w, 13);
    value_->setFixedWidth(72);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value_);
    f.column->addLayout(row);
    auto* note = new ui::WrappingLabel(
        QStringLiteral("This increases the vault’s maximum capacity, allowing it to store more files."), w);
    note->setFont(ui::scaledFont(w, 10));
    QPalette p = note->palette();
    p.setColor(QPalette::WindowText, ui::KitTheme::of(w).secondary);
    note->setPalette(p);
    note->setMinimumWrapWidth(formWidth);
    f.column->addWidget(note);
    expand_ = new ui::HoverButton(HoverButtonVisualPreset::ok, QStringLiteral(" Expand "), w);
    connect(expand_, &QAbstractButton::clicked, this, &ExpandQuotaSheet::expand);
    addActionRow(f.column, expand_);
    // Connected after the label exists, since setAddGB writes to it.
    connect(slider_, &QSlider::valueChanged, this, [this](int v) { setAddGB(roundedGigabytes(v)); });
}

QWidget* ExpandQuotaSheet::closeButton() const { return chrome_->closeButton(); }

// Follows the same pattern as CreateVaultSheet::setSizeGB: the slider is moved only when it
// differs, which ends the round trip through valueChanged.
void ExpandQuotaSheet::setAddGB(int gigabytes) {
    addGB_ = std::clamp(gigabytes, 1, 500);
    if (slider_->value() != addGB_)
        slider_->setValue(addGB_);
    value_->setText(gigabytesText(addGB_));
}

// Hands over the amount to add, not the new total. The starting 10 becomes 10,737,418,240 bytes,
// which is more than 32 bits hold, hence the qint64.
void ExpandQuotaSheet::expand() {
    if (onConfirm_)
        onConfirm_(gigabytesToBytes(addGB_));
}

// --- delete ----------------------------------------------------------------------

QString DeleteVaultSheet::title(const QString& vaultName) {
    return QStringLiteral("Delete “") + vaultName + QStringLiteral("”");
}

QString DeleteVaultSheet::message(const QString& vaultName) {
    return QStringLiteral("This will permanently delete the vault “") + vaultName +
           QStringLiteral("”, all files stored inside it, and its saved password from the keyring.\n\n"
                          "This action cannot be undone.");
}

DeleteVaultSheet::DeleteVaultSheet(const QString& vaultName, std::function<void()> onCancel,
                                   std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent), name_(vaultName), onCancel_(std::move(onCancel)), onDelete_(std::move(onDelete)) {
    Frame f = makeFrame(this, title(vaultName), [this] {
        if (onCancel_)
            onCancel_();
    });
    chrome_ = f.chrome;
    QWidget* w = f.form;
    auto* message = new ui::WrappingLabel(DeleteVaultSheet::message(vaultName), w);
    // The message contains the vault's name, so markup in a name has to appear as plain
    // characters.
    message->setTextFormat(Qt::PlainText);
    message->setFont(ui::scaledFont(w, 12));
    QPalette p = message->palette();
    p.setColor(QPalette::WindowText, ui::KitTheme::of(w).secondary);
    message->setPalette(p);
    message->setMinimumWrapWidth(formWidth);
    message_ = message;
    f.column->addWidget(message_);
    delete_ = new ui::HoverButton(HoverButtonVisualPreset::danger, QStringLiteral("Delete"), w);
    // The sheet opens on its close button: Delete acts only once moved to.
    ui::markDestructive(delete_);
    connect(delete_, &QAbstractButton::clicked, this, &DeleteVaultSheet::askToConfirm);
    addActionRow(f.column, delete_);
}

QWidget* DeleteVaultSheet::closeButton() const { return chrome_->closeButton(); }

// The pointer empties itself when the alert is destroyed, so this can be asked at any time, before
// the first alert as well as after it.
bool DeleteVaultSheet::isShowingConfirmAlert() const { return alert_ && alert_->isVisible(); }

// Only one alert at a time: while the earlier one exists, another click does nothing. Nothing is
// deleted here; that waits for the answer.
void DeleteVaultSheet::askToConfirm() {
    if (alert_)
        return;
    // The vault's name is the person's, and may hold anything: the alert's
    // texts are plain.
    const QPointer<DeleteVaultSheet> self(this);
    alert_ = ui::askInAlert(delete_,
                            {title(name_) + QStringLiteral("?"),
                             QStringLiteral("All data in this vault will be permanently deleted and cannot be recovered."),
                             QStringLiteral("Delete")},
                            [self](bool chosen) {
                                // The sheet may be gone by the time the alert is answered, so it
                                // is reached through the guarded pointer. Declining leaves the
                                // sheet as it was, ready to ask again once the alert has been
                                // destroyed.
                                if (chosen && self && self->onDelete_)
                                    self->onDelete_();
                            });
}

}  // namespace vaults
