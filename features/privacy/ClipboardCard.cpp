#include "features/privacy/ClipboardCard.h"

#include "modules/clipboard/ClipboardCapture.h"
#include "modules/clipboard/Pasteboard.h"
#include "ui/Cards.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/Sound.h"

#include <QClipboard>
#include <QGraphicsBlurEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <algorithm>

ClipboardService::ClipboardService(QObject* parent) : QObject(parent) {}

QString ClipboardService::truncatedText(const QString& text, int limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++count == limit) {
            const qsizetype cut = finder.position();
            return cut < text.size() ? text.left(cut) + QChar(0x2026) : text;
        }
    }
    return text;
}

void ClipboardService::refresh() {
    previewImage_.reset();
    // The same test the history recorder applies: a password manager's copy
    // is never shown, only that something is there.
    if (clipboard::ClipboardCapture::isSecret(clipboard::Pasteboard::general())) {
        summary_ = hiddenSummary();
        hasContent_ = true;
        emit changed();
        return;
    }
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // Only text put there as text: Qt would otherwise offer copied URLs as text.
    const QStringList formats = data ? data->formats() : QStringList();
    const bool hasPlainText = std::any_of(formats.cbegin(), formats.cend(), [](const QString& f) {
        return f.startsWith(QLatin1String("text/plain"));
    });
    if (hasPlainText && !data->text().isEmpty()) {
        summary_ = truncatedText(data->text());
        hasContent_ = true;
    } else if (QImage image; data && data->hasImage() &&
                             !(image = qvariant_cast<QImage>(data->imageData())).isNull()) {
        previewImage_ = image;
        summary_ = QStringLiteral("Image");
        hasContent_ = true;
    } else if (data && data->hasUrls() && !data->urls().isEmpty()) {
        QStringList names;
        for (const QUrl& url : data->urls()) {
            QString path = url.path();
            while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
                path.chop(1);
            names << path.section(QLatin1Char('/'), -1);
        }
        summary_ = QStringLiteral("Files: ") + names.join(QStringLiteral(", "));
        hasContent_ = true;
    } else {
        summary_ = emptySummary();
        hasContent_ = false;
    }
    emit changed();
}

void ClipboardService::clear() {
    QGuiApplication::clipboard()->clear();
    summary_ = emptySummary();
    previewImage_.reset();
    hasContent_ = false;
    emit changed();
}

namespace {

class AccentDot final : public QWidget {
public:
    explicit AccentDot(QWidget* parent) : QWidget(parent) {
        setFixedSize(8, 8);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Highlight));
        p.drawEllipse(rect());
    }
};

// The translucent window-colour panel behind the preview.
class PreviewPanel final : public QWidget {
public:
    explicit PreviewPanel(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = palette().color(QPalette::Window);
        c.setAlphaF(0.55);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

}  // namespace

ClipboardCard::ClipboardCard(const QString& icon, const QString& title, const QString& subtitle,
                             std::optional<qreal> fixedHeight, std::optional<qreal>, QWidget* parent)
    : QWidget(parent), clipboard_(new ClipboardService(this)) {
    setObjectName(QStringLiteral("clipboardCard"));
    CardSurface::Options options;
    options.cornerRadius = 12;
    options.padding = QMargins(14, 14, 14, 14);
    options.fixedHeight = fixedHeight;
    options.hoverHeight = fixedHeight;
    options.hoverScale = 1.01;
    options.theme = CardTheme{12};
    options.enableHover = false;
    surface_ = new CardSurface(options, this);
    inner_ = new CardInnerContent(icon, title, subtitle, surface_);
    surface_->contentLayout()->addWidget(inner_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(surface_);
    if (fixedHeight)
        setFixedHeight(int(*fixedHeight) + 2 * kCardShadowMargin);

    panel_ = new PreviewPanel(this);
    auto* row = new QHBoxLayout(panel_);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    image_ = new QLabel(panel_);
    image_->setMaximumHeight(56);
    row->addWidget(image_);
    text_ = new QLabel(panel_);
    text_->setObjectName(QStringLiteral("clipboardSummary"));
    text_->setWordWrap(true);
    text_->setFont(ui::scaledFont(this, 13));
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    row->addWidget(text_, 1);
    empty_ = new QLabel(ClipboardService::emptySummary(), panel_);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setFont(ui::scaledFont(this, 13));
    ui::setSecondaryText(empty_);
    row->addWidget(empty_, 1);
    clear_ = new ui::ChipButton(ChipButtonStyle::hubCard(), QStringLiteral("Clear"), panel_);
    clear_->setLeadingSymbol(QStringLiteral("eraser"));
    clear_->setObjectName(QStringLiteral("clearClipboard"));
    connect(clear_, &QAbstractButton::clicked, this, [this] {
        clipboard_->clear();
        playSound(SoundCue::removalFinished);
    });
    row->addWidget(clear_);
    panel_->hide();
    dot_ = new AccentDot(this);

    connect(clipboard_, &ClipboardService::changed, this, &ClipboardCard::refreshView);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            clipboard_->refresh();
    });
    refreshView();
}

void ClipboardCard::setHovering(bool hovering) {
    if (hovering == isHovering_)
        return;
    isHovering_ = hovering;
    if (hovering) {
        auto* blur = new QGraphicsBlurEffect(inner_);
        blur->setBlurRadius(5);
        inner_->setGraphicsEffect(blur);
    } else {
        inner_->setGraphicsEffect(nullptr);
    }
    surface_->setExternalHover(hovering);
    panel_->setVisible(hovering);
    panel_->raise();
    dot_->raise();
    if (hovering)
        clipboard_->refresh();
}

bool ClipboardCard::showsDot() const { return !dot_->isHidden(); }
bool ClipboardCard::showsClearButton() const { return !panel_->isHidden() && !clear_->isHidden(); }
QString ClipboardCard::previewText() const {
    if (panel_->isHidden())
        return {};
    return clipboard_->hasContent() ? text_->text() : empty_->text();
}

void ClipboardCard::refreshView() {
    const bool content = clipboard_->hasContent();
    const bool image = content && clipboard_->previewImage().has_value();
    image_->setVisible(image);
    if (image)
        image_->setPixmap(QPixmap::fromImage(clipboard_->previewImage()->scaledToHeight(56, Qt::SmoothTransformation)));
    text_->setVisible(content && !image);
    text_->setText(clipboard_->summary());
    empty_->setVisible(!content);
    clear_->setVisible(content);
    dot_->setVisible(content);
}

void ClipboardCard::enterEvent(QEnterEvent* event) {
    setHovering(true);
    QWidget::enterEvent(event);
}

void ClipboardCard::leaveEvent(QEvent* event) {
    setHovering(false);
    QWidget::leaveEvent(event);
}

void ClipboardCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    clipboard_->refresh();
}

void ClipboardCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QRect face = rect().adjusted(kCardShadowMargin, kCardShadowMargin, -kCardShadowMargin, -kCardShadowMargin);
    panel_->setGeometry(face.adjusted(1, 1, -1, -1));
    dot_->move(face.right() - 10 - dot_->width() + 1, face.top() + 10);
}
