#include "ui/UserPresencePrompt.h"

#include "ui/WindowSheets.h"

#include "assets/icons/Icons.h"
#include "ui/KitTheme.h"
#include "ui/PasswordField.h"
#include "ui/SheetChrome.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace ui {

namespace {

// The vault symbol in the accent colour, 40 points.
class LockBadge final : public QWidget {
public:
    explicit LockBadge(QWidget* parent) : QWidget(parent) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QString name = QStringLiteral("lock.square");
        const QColor accent = KitTheme::of(this).accent;
        if (tw::icons::hasSymbol(name))
            p.drawPixmap(rect(), tw::icons::symbolPixmap(name, size(), accent, devicePixelRatioF()));
        else
            Symbols::paint(&p, name, QRectF(rect()), accent, Symbols::Weight::Medium);
    }
};

// The sheet chrome is 520 wide with 24 of margin on each side.
constexpr int kSheetWidth = 520;
constexpr int kFieldWidth = 300;

}  // namespace

UserPresenceSheet::UserPresenceSheet(const QString& reason, const QString& prompt, const QString& problem, bool echo,
                                     std::function<void(std::optional<QByteArray>)> done, QWidget* parent)
    : QWidget(parent), done_(std::move(done)) {
    const int textWidth = kSheetWidth - 48;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* badge = new LockBadge(this);
    column->addWidget(badge, 0, Qt::AlignHCenter);

    auto* heading = new WrappingLabel(reason, this);
    heading->setFont(kitFont(this, 0, QFont::DemiBold));
    heading->setAlignment(Qt::AlignHCenter);
    heading->fixToWidth(textWidth);
    column->addWidget(heading);

    auto* explanation = new WrappingLabel(QStringLiteral("Enter your account password to allow this."), this);
    explanation->setAlignment(Qt::AlignHCenter);
    QPalette pal = explanation->palette();
    pal.setColor(QPalette::WindowText, KitTheme::of(this).secondary);
    explanation->setPalette(pal);
    explanation->fixToWidth(textWidth);
    column->addWidget(explanation);

    // PAM's own prompt ("Password: ") without its colon reads as a placeholder.
    QString placeholder = prompt.trimmed();
    if (placeholder.endsWith(QLatin1Char(':')))
        placeholder.chop(1);
    if (placeholder.isEmpty())
        placeholder = QStringLiteral("Password");
    // Heard by what it asks for: a hidden answer is the account password; a
    // shown one (PAM may ask for a name) is what PAM's prompt names.
    if (echo) {
        field_ = new QLineEdit(this);
        field_->setAccessibleName(placeholder);
    } else {
        field_ = new PasswordField(QStringLiteral("Account password"), this);
    }
    field_->setPlaceholderText(placeholder);
    field_->setMinimumHeight(28);
    field_->setFixedWidth(kFieldWidth);
    column->addSpacing(4);
    column->addWidget(field_, 0, Qt::AlignHCenter);

    if (!problem.trimmed().isEmpty()) {
        auto* error = new WrappingLabel(problem.trimmed(), this);
        error->setAlignment(Qt::AlignHCenter);
        QPalette ep = error->palette();
        ep.setColor(QPalette::WindowText, KitTheme::of(this).dangerRed());
        error->setPalette(ep);
        error->fixToWidth(textWidth);
        column->addWidget(error);
    }

    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    row->addStretch(1);
    cancel_ = new CancelButton([this] { finish(false); }, this);
    allow_ = new ConfirmButton(QStringLiteral("Allow"), [this] { finish(true); }, this);
    row->addWidget(cancel_);
    row->addWidget(allow_);
    column->addSpacing(6);
    column->addLayout(row);

    connect(field_, &QLineEdit::returnPressed, this, [this] { finish(true); });
    setFixedWidth(textWidth);
    field_->setFocus();
}

void UserPresenceSheet::finish(bool allowed) {
    if (finished_)
        return;
    finished_ = true;
    std::optional<QByteArray> answer;
    if (allowed)
        answer = field_->text().toUtf8();
    // The field's own copy goes at once.
    field_->clear();
    if (done_)
        done_(std::move(answer));
}

std::optional<QByteArray> UserPresencePrompt::askSecret(const QString& reason, const QString& message, bool echo) {
    QWidget* parent = QApplication::activeWindow();
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Tarnwick"));
    if (!parent)
        dialog.setWindowModality(Qt::ApplicationModal);
    std::optional<QByteArray> answer;
    QPointer<QDialog> guard(&dialog);
    auto* sheet = new UserPresenceSheet(
        reason, message, pendingProblem_, echo,
        [&](std::optional<QByteArray> a) {
            answer = std::move(a);
            if (guard)
                guard->accept();
        },
        nullptr);
    pendingProblem_.clear();
    auto* chrome = new SheetChrome(std::nullopt, [&] { if (guard) guard->reject(); }, sheet, &dialog);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(chrome);
    // Heard by what it allows ("Unlock “Taxes”"), not by the application.
    ui::nameSheet(&dialog, reason);
    // Over the window that asked, as its sheet; alone when no window is active.
    ui::execInWindow(parent, &dialog);
    return answer;
}

void UserPresencePrompt::showMessage(const QString&, const QString& message, bool isError) {
    // Shown under the field of the next question (PAM says why a try failed
    // before it asks again).
    if (isError)
        pendingProblem_ = message;
}

void UserPresencePrompt::install() {
    static UserPresencePrompt prompt;
    platform::PamUserPresenceGate::setPrompter(&prompt);
}

}  // namespace ui
