/*
 * Builds the Menu tab and binds its controls to a MenuSettingsModel. Input from the person goes
 * into the model, and the model's signals lead back to showSettings, showSlider and showAlert,
 * which redraw from its getters, so the widgets are only a view of its state. The slider works in
 * both directions, and syncing_ tells the page's own updates from a move by the person.
 * Confirmations open from a queued signal, and their answer returns to the model only if the page
 * still exists.
 */
#include "features/settings/MenuPage.h"

#include "features/settings/SettingsLayoutKit.h"
#include "ui/Alerts.h"
#include "ui/KitTheme.h"
#include "ui/Symbols.h"
#include "ui/Accessibility.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace settings {

namespace {
QLabel* textLabel(const QString& text, QWidget* parent, qreal points, QFont::Weight weight, bool secondary,
                  bool wrap = false) {
    QLabel* l = wrap ? new ui::WrappingLabel(text, parent) : new QLabel(text, parent);
    // Qt's default format guesses, and would show a string that looks like markup as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setFont(ui::scaledFont(parent, points, weight));
    if (secondary) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, ui::KitTheme::of(parent).secondary);
        l->setPalette(pal);
    }
    return l;
}

// Draws one symbol in the theme's secondary colour, asked for at each paint. The widget is 8
// larger than the symbol and the drawing is inset by 4 on each side: a size of 28 gives a 36 by 36
// widget with a 28 by 28 symbol in the middle.
class SymbolView final : public QWidget {
public:
    SymbolView(const QString& symbol, int size, QWidget* parent) : QWidget(parent), symbol_(symbol) {
        setFixedSize(size + 8, size + 8);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        ui::Symbols::paint(&p, symbol_, QRectF(rect()).adjusted(4, 4, -4, -4), ui::KitTheme::of(this).secondary,
                           ui::Symbols::Weight::Semibold);
    }

private:
    QString symbol_;
};

// The values are matched by position, so they must stay in the order in which Services declares
// its fields.
MenuSettingsModel::Services modelServices(const SettingsServices& services) {
    return {services.setLoginItemEnabled, services.clipboard, services.center, services.loginItemEnabled,
            services.loginItemUnknown};
}
}  // namespace

// The widgets are made first, then the connections, and only then is the stored state shown,
// because the option's title and description are filled in by the model's sliderChanged signal.
MenuPage::MenuPage(const SettingsServices& services, QWidget* parent)
    : QWidget(parent), model_(modelServices(services)) {
    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(18);

    auto* left = new QWidget(this);
    left->setFixedWidth(190);
    auto* l = new QVBoxLayout(left);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new SymbolView(QStringLiteral("menubar.rectangle"), 28, left), 0, Qt::AlignHCenter);
    l->addStretch(1);
    columns->addWidget(left, 0, Qt::AlignTop);
    columns->addWidget(makeDivider(true, 0.6, this));

    auto* right = new QWidget(this);
    auto* r = new QVBoxLayout(right);
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(10);
    r->addWidget(textLabel(QStringLiteral("Tarnwick Menu"), right, 16, QFont::DemiBold, false));
    r->addWidget(textLabel(QStringLiteral("Quick access to key features from the menu bar. Preview system "
                                          "information, open common modules faster, keep clipboard history, and find "
                                          "leftover files after apps are removed."),
                           right, 12, QFont::Normal, true, true));
    r->addWidget(makeDivider(false, 0.6, right));
    // Every switch of the page in one column, read top to bottom.
    launchAtLogin_ = new SettingsSwitch(QStringLiteral("Open at login"), right);
    launchAtLogin_->setObjectName(QStringLiteral("launchAtLogin"));
    r->addWidget(launchAtLogin_);
    // Where the session will neither start the entry nor leave it out in a
    // way that can be told, the switch shows neither and this says why.
    launchAtLoginUnknown_ = textLabel(QString(), right, 11, QFont::Normal, true, true);
    launchAtLoginUnknown_->setObjectName(QStringLiteral("launchAtLoginUnknown"));
    // A hidden widget takes no room in the layout, so the empty reason leaves no gap. showSettings
    // brings it up when there is something to say.
    launchAtLoginUnknown_->hide();
    r->addWidget(launchAtLoginUnknown_);
    showClipboard_ = new SettingsSwitch(QStringLiteral("Show Clipboard"), right);
    r->addWidget(showClipboard_);

    // One container for the slider, the option text and the erase button, so that showSettings can
    // disable and fade them together.
    retention_ = new QWidget(right);
    auto* ret = new QVBoxLayout(retention_);
    ret->setContentsMargins(0, 0, 0, 0);
    ret->setSpacing(6);
    ret->addWidget(textLabel(QStringLiteral("Clipboard History retention"), retention_, 13, QFont::DemiBold, false));
    slider_ = new QSlider(Qt::Horizontal, retention_);
    // A slider position is the number of a RetentionOption: with six options it runs from 0 to 5.
    slider_->setRange(0, retentionOptionCount - 1);
    // Qt's default page step of 10 would jump from one end of this short range to the other.
    slider_->setPageStep(1);
    slider_->setTickPosition(QSlider::TicksBelow);
    slider_->setTickInterval(1);
    slider_->setAccessibleName(QStringLiteral("Clipboard History retention"));
    ret->addWidget(slider_);
    auto* optionRow = new QHBoxLayout;
    optionRow->setSpacing(8);
    optionTitle_ = textLabel(QString(), retention_, 13, QFont::Normal, false);
    // The slider is heard with the choice it shows ("Keep 100 items"), not
    // its place among the choices.
    ui::setAccessibleValueText(slider_, [this] { return optionTitle_->text(); });
    // The option's description wraps where a larger font leaves the row too
    // narrow, so the button beside it stays whole.
    optionDescription_ = textLabel(QString(), retention_, 10, QFont::Normal, true, true);
    auto* erase = new QPushButton(QStringLiteral("Erase History…"), retention_);
    // Kept as a member because the erase confirmation is later opened over this button.
    erase_ = erase;
    connect(erase, &QPushButton::clicked, this, [this] { model_.requestErase(); });
    optionRow->addWidget(optionTitle_);
    optionRow->addWidget(optionDescription_, 1);
    optionRow->addWidget(erase);
    ret->addLayout(optionRow);
    r->addWidget(retention_);

    showVaults_ = new SettingsSwitch(QStringLiteral("Show Vaults"), right);
    suggestCleanup_ = new SettingsSwitch(QStringLiteral("Suggest cleanup after app removal"), right);
    r->addWidget(showVaults_);
    r->addWidget(suggestCleanup_);
    r->addStretch(1);
    columns->addWidget(right, 1);

    // The switches are connected through clicked, which setChecked does not emit, so showing a
    // stored value cannot write it back.
    connect(launchAtLogin_, &QAbstractButton::clicked, this, [this](bool on) { model_.setLaunchAtLogin(on); });
    connect(showClipboard_, &QAbstractButton::clicked, this, [this](bool on) { model_.setShowClipboard(on); });
    connect(showVaults_, &QAbstractButton::clicked, this, [this](bool on) { model_.setShowVaults(on); });
    connect(suggestCleanup_, &QAbstractButton::clicked, this, [this](bool on) { model_.setSuggestCleanup(on); });

    // A drag stores where it ends; keys and clicks store once the slider
    // settles; the page's own updates store nothing.
    connect(slider_, &QSlider::sliderPressed, this, [this] { model_.sliderDragStarted(); });
    connect(slider_, &QSlider::sliderReleased, this, [this] { model_.sliderDragEnded(); });
    // With Qt's default tracking, valueChanged arrives during a drag as well. sliderPressed has
    // come before it, so the model then only updates the option shown and leaves storing to the
    // release.
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        if (!syncing_)
            model_.sliderMoved(value);
    });
    connect(&model_, &MenuSettingsModel::settingsChanged, this, &MenuPage::showSettings);
    connect(&model_, &MenuSettingsModel::sliderChanged, this, &MenuPage::showSlider);
    // The model emits alertChanged from inside its own methods. Queued, the alert opens after they
    // have returned, and showAlert then reads the state as it is by that time, so an alert already
    // withdrawn does not open.
    connect(&model_, &MenuSettingsModel::alertChanged, this, &MenuPage::showAlert, Qt::QueuedConnection);

    // The signals are connected by now, so this call also fills the option's title and description
    // through showSlider. It does not emit settingsChanged, hence the direct call to showSettings
    // after it.
    model_.syncSliderToStoredOption();
    showSettings();
}

void MenuPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.fillMissingMenuSettings();
    // The login item may have been changed outside the app meanwhile.
    showSettings();
    // While a confirmation is open the slider stays on the option being asked about. Going back to
    // the stored one would make the question and the slider disagree.
    if (!model_.activeAlert())
        model_.syncSliderToStoredOption();
}

// Shows the switches as the model has them, safe to repeat since it stores nothing. The blockers
// keep setChecked from announcing these updates to listeners as toggles.
void MenuPage::showSettings() {
    const QSignalBlocker b1(launchAtLogin_), b2(showClipboard_), b3(showVaults_), b4(suggestCleanup_);
    const QString unknown = model_.launchAtLoginUnknown();
    // A reason in unknown means neither on nor off can be claimed: the switch is then unchecked
    // and disabled, with the reason under it. Otherwise it shows the model's value and can be
    // used.
    launchAtLogin_->setChecked(unknown.isEmpty() && model_.launchAtLogin());
    launchAtLogin_->setEnabled(unknown.isEmpty());
    launchAtLoginUnknown_->setText(unknown);
    launchAtLoginUnknown_->setVisible(!unknown.isEmpty());
    showClipboard_->setChecked(model_.showClipboard());
    showVaults_->setChecked(model_.showVaults());
    suggestCleanup_->setChecked(model_.suggestCleanup());
    const bool on = model_.showClipboard();
    retention_->setEnabled(on);
    // The effect is made on the first call and found again on later ones, so only its opacity
    // changes. The widget owns it once it is set.
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(retention_->graphicsEffect());
    if (!fade) {
        fade = new QGraphicsOpacityEffect(retention_);
        retention_->setGraphicsEffect(fade);
    }
    fade->setOpacity(on ? 1.0 : 0.45);
}

void MenuPage::showSlider() {
    // setValue emits valueChanged before it returns. With the flag up the handler ignores it, so a
    // choice made in the menu-bar application is not taken for a move by the person.
    syncing_ = true;
    // While the handle is held, its position belongs to the person and is not set from here.
    if (!slider_->isSliderDown())
        slider_->setValue(model_.sliderIndex());
    syncing_ = false;
    const QString shown = retentionTitle(model_.selectedOption());
    // Compared before the label is overwritten, so the slider's value is announced only when the
    // option really changes, and not again for repeated signals with the same choice.
    const bool changed = optionTitle_->text() != shown;
    optionTitle_->setText(shown);
    optionDescription_->setText(retentionDescription(model_.selectedOption()));
    if (changed)
        ui::valueTextChanged(slider_);
}

// Also runs when an alert is cleared, and then returns at once. The check of alert_ keeps a second
// box from opening over one that still exists.
void MenuPage::showAlert() {
    const std::optional<MenuSettingsModel::Alert> alert = model_.activeAlert();
    if (!alert || alert_)
        return;
    const bool trim = *alert == MenuSettingsModel::Alert::trim;
    // Both remove clipboard items: the alert opens on Cancel, over the
    // control that asked.
    ui::AlertChoice choice;
    choice.title = trim ? QStringLiteral("Trim clipboard history?") : QStringLiteral("Erase clipboard history?");
    choice.message = trim ? QStringLiteral("Clipboard items outside the new retention setting will be removed.\nItems "
                                           "in Favorites will be kept.")
                          : QStringLiteral("This will remove all clipboard history.\nItems in Favorites will be kept.");
    choice.action = trim ? QStringLiteral("Trim") : QStringLiteral("Erase");
    // The page can be destroyed while the box is open. The pointer then turns null and the answer
    // is dropped instead of reaching a deleted page.
    const QPointer<MenuPage> self(this);
    alert_ = ui::askInAlert(trim ? static_cast<QWidget*>(slider_) : erase_, choice, [self, trim](bool confirmed) {
        if (!self)
            return;
        // The kind was captured when the box opened, so the answer goes to the question that was
        // shown. Declining an erase only clears the alert, while declining a trim must also bring
        // the slider back.
        if (trim)
            confirmed ? self->model_.confirmTrim() : self->model_.cancelTrim();
        else
            confirmed ? self->model_.confirmErase() : self->model_.dismissAlert();
    });
}

}  // namespace settings
