/*
 * Shows a sidebar of modules beside an editor for the chosen module's size threshold. In the
 * editor, typing, the step buttons, the arrow keys and the Default button all change the threshold
 * model first and then call refresh, the one place that copies the model back into the widgets.
 * Choosing another module replaces the right pane with a newly built editor.
 */
#include "features/settings/ScanningPage.h"

#include "features/settings/SettingsLayoutKit.h"
#include "ui/Accessibility.h"
#include "ui/KitTheme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace settings {

namespace {
QPushButton* stepButton(const QString& text, const QString& name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setAccessibleName(name);
    b->setFixedSize(16, 12);
    b->setFlat(true);
    b->setFont(ui::scaledFont(parent, 8));
    // Holding the button down repeats its click, so the value keeps stepping.
    b->setAutoRepeat(true);
    return b;
}
}  // namespace

SizeThresholdEditor::SizeThresholdEditor(const SizeThresholdSpec& spec, QWidget* parent)
    : QWidget(parent), model_(spec) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(new QLabel(spec.title, this));
    titleRow->addStretch(1);
    default_ = new QPushButton(QStringLiteral("Default"), this);
    default_->setFont(ui::scaledFont(this, 11));
    titleRow->addWidget(default_);
    column->addLayout(titleRow);

    auto* valueRow = new QHBoxLayout;
    valueRow->setSpacing(8);
    field_ = new QLineEdit(this);
    field_->setFixedWidth(70);
    field_->setAccessibleName(spec.title);
    // A number with steps: heard as a spin box with the value and unit it
    // shows; Up and Down step it as the arrows beside it do.
    ui::setAccessibleRole(field_, QAccessible::SpinBox);
    ui::setAccessibleValueText(field_, [this] { return field_->text() + QLatin1Char(' ') + unit_->text(); });
    // Lets this widget see the field's key presses before the field handles them.
    field_->installEventFilter(this);
    valueRow->addWidget(field_);
    auto* stepper = new QWidget(this);
    auto* s = new QVBoxLayout(stepper);
    s->setContentsMargins(0, 0, 0, 0);
    s->setSpacing(0);
    up_ = stepButton(QStringLiteral("▲"), QStringLiteral("Increment"), stepper);
    down_ = stepButton(QStringLiteral("▼"), QStringLiteral("Decrement"), stepper);
    s->addWidget(up_);
    s->addWidget(down_);
    valueRow->addWidget(stepper);
    unit_ = new QLabel(this);
    QPalette pal = unit_->palette();
    pal.setColor(QPalette::WindowText, ui::KitTheme::of(this).secondary);
    unit_->setPalette(pal);
    valueRow->addWidget(unit_);
    valueRow->addStretch(1);
    column->addLayout(valueRow);
    column->addStretch(1);

    connect(default_, &QPushButton::clicked, this, [this] {
        model_.resetToDefault();
        refresh();
    });
    connect(up_, &QPushButton::clicked, this, [this] {
        model_.increment();
        refresh();
    });
    connect(down_, &QPushButton::clicked, this, [this] {
        model_.decrement();
        refresh();
    });
    // textEdited is emitted for the person's edits but not for setText, so the refresh that
    // follows cannot start another round.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.applyTypedText(text);
        refresh();
    });
    // Comes before refresh, which shows whatever text the model holds.
    model_.syncText();
    refresh();
}

// Turns plain Up and Down in the field into clicks on the step buttons, so keys and mouse share
// one path. Returning true keeps the key from the field; combinations with a modifier and other
// keys go on as usual.
bool SizeThresholdEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            (key->key() == Qt::Key_Up ? up_ : down_)->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SizeThresholdEditor::refresh() {
    const QString before = field_->text() + unit_->text();
    // setText moves the cursor to the end, so the field is left alone when it already shows the
    // model's text. Someone typing in the middle of a number then keeps their place.
    if (field_->text() != model_.text()) {
        const QSignalBlocker block(field_);
        field_->setText(model_.text());
    }
    unit_->setText(model_.unitText());
    // Value and unit are compared together because both are read out: a change of the unit alone
    // is announced too.
    if (field_->text() + unit_->text() != before)
        ui::valueTextChanged(field_);
    default_->setEnabled(!model_.isAtDefault());
}

ScanningPage::ScanningPage(QWidget* parent) : QWidget(parent) {
    sidebar_ = new SidebarList(this);
    for (const SizeThresholdSpec& spec : scanThresholds()) {
        auto* label = new IconTextLabel(spec.moduleTitle);
        label->setSymbol(spec.symbol, 1.0, 14);
        label->setSpacing(10);
        sidebar_->addRow(spec.moduleTitle, label);
    }
    // front() needs at least one entry, so the list of thresholds must not be empty.
    const SizeThresholdSpec& first = scanThresholds().front();
    // Selected before selectionChanged is connected, so this first choice does not build a second
    // editor beside the one made just below.
    sidebar_->setSelection(first.moduleTitle);
    panes_ = new TwoPaneLayout(sidebar_, new SizeThresholdEditor(first), this);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(panes_);
    connect(sidebar_, &SidebarList::selectionChanged, this, &ScanningPage::selectModule);
}

// An unknown title matches no entry and leaves both the selection and the editor as they are.
// Setting the selection here keeps the sidebar in step when the call comes from elsewhere than the
// sidebar itself.
void ScanningPage::selectModule(const QString& title) {
    for (const SizeThresholdSpec& spec : scanThresholds())
        if (spec.moduleTitle == title) {
            sidebar_->setSelection(title);
            panes_->setRight(new SizeThresholdEditor(spec));
            return;
        }
}

// Gives null if the right pane holds something other than a threshold editor. The pointer should
// not be kept across a change of module, since selectModule puts a new editor in place.
SizeThresholdEditor* ScanningPage::editor() const { return qobject_cast<SizeThresholdEditor*>(panes_->right()); }

}  // namespace settings
