/*
 * Reads the clipboard into a short summary and shows it on a card while the pointer is over it.
 * Each refresh or clear of the service ends in changed(), and the card answers by redrawing itself
 * from the service's state. The hover flag and the content flag together decide what appears: the
 * dot needs content alone, the summary needs hover, and the preview strip needs both.
 */
#include "features/privacy/ClipboardCard.h"

#include "modules/clipboard/ClipboardCapture.h"
#include "modules/clipboard/Pasteboard.h"
#include "ui/Cards.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/Sound.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <algorithm>

ClipboardService::ClipboardService(QObject* parent) : QObject(parent) {}

// Cuts only at a grapheme boundary, so a surrogate pair or a letter with combining marks is never
// split. With limit 3, "abcd" reaches its third boundary at 3, short of its size 4, and becomes
// "abc…"; "abc" ends exactly there and comes back whole. A limit of 0 or less never matches the
// count, so nothing is cut.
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
    // Dropped first because only the image branch sets it again; an old picture would otherwise
    // show beside a new text.
    previewImage_.reset();
    // The same test the history recorder applies: a password manager's copy
    // is never shown, only that something is there.
    if (clipboard::ClipboardCapture::isSecret(clipboard::Pasteboard::general())) {
        summary_ = hiddenSummary();
        hasContent_ = true;
        emit changed();
        // Leaves before the branches below can copy the content into the summary or the preview.
        return;
    }
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // Only text put there as text: Qt would otherwise offer copied URLs as text.
    const QStringList formats = data ? data->formats() : QStringList();
    // A prefix test, so that formats with a parameter such as "text/plain;charset=utf-8" count
    // too.
    const bool hasPlainText = std::any_of(formats.cbegin(), formats.cend(), [](const QString& f) {
        return f.startsWith(QLatin1String("text/plain"));
    });
    // hasPlainText also implies that data is not null, since null data gives no formats. Empty
    // text falls through to the image and URL branches.
    if (hasPlainText && !data->text().isEmpty()) {
        summary_ = truncatedText(data->text());
        hasContent_ = true;
    } else if (QImage image; data && data->hasImage() &&
                             !(image = qvariant_cast<QImage>(data->imageData())).isNull()) {
        // The condition has already decoded the image, so data that offers one but yields a null
        // image moves on to the URLs.
        previewImage_ = image;
        summary_ = QStringLiteral("Image");
        hasContent_ = true;
    } else if (data && data->hasUrls() && !data->urls().isEmpty()) {
        QStringList names;
        for (const QUrl& url : data->urls()) {
            QString path = url.path();
            // A trailing slash would make the last section empty: "/a/b/" is cut to "/a/b" and
            // gives "b". The size test stops the loop at a bare "/".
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
    // Hover comes from this outer widget instead: setHovering passes it on through
    // setExternalHover.
    options.enableHover = false;
    surface_ = new CardSurface(options, this);
    inner_ = new CardInnerContent(icon, title, subtitle, surface_);
    surface_->contentLayout()->addWidget(inner_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(surface_);
    // The card draws inside a shadow margin, so the widget is taller than the face by that margin
    // at the top and the bottom.
    if (fixedHeight)
        setFixedHeight(int(*fixedHeight) + 2 * kCardShadowMargin);

    // What the clipboard holds shows in the subtitle's place and its controls
    // at the trailing end, over the card: the icon and the title stay as they
    // are while the content changes under them.
    trail_ = new QWidget(this);
    trail_->setObjectName(QStringLiteral("clipboardPreview"));
    auto* row = new QHBoxLayout(trail_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    image_ = new QLabel(trail_);
    row->addWidget(image_);
    clear_ = new ui::ChipButton(ChipButtonStyle::hubCard(), QStringLiteral("Clear"), trail_);
    clear_->setLeadingSymbol(QStringLiteral("eraser"));
    clear_->setObjectName(QStringLiteral("clearClipboard"));
    connect(clear_, &QAbstractButton::clicked, this, [this] {
        clipboard_->clear();
        playSound(SoundCue::removalFinished);
    });
    row->addWidget(clear_);
    trail_->hide();
    dot_ = new AccentDot(this);

    connect(clipboard_, &ClipboardService::changed, this, &ClipboardCard::refreshView);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            clipboard_->refresh();
    });
    // The service has not emitted anything yet, so the first state, without dot or strip, is set
    // by hand.
    refreshView();
}

// Shows the last known summary at once, then reads the clipboard, whose changed() redraws the
// card. A repeated state returns early, and leaving reads nothing.
void ClipboardCard::setHovering(bool hovering) {
    if (hovering == isHovering_)
        return;
    isHovering_ = hovering;
    surface_->setExternalHover(hovering);
    refreshView();
    if (hovering)
        clipboard_->refresh();
}

// isHidden() tells whether the widget itself was hidden, so the answer holds even while the card
// is off screen.
bool ClipboardCard::showsDot() const { return !dot_->isHidden(); }
bool ClipboardCard::showsClearButton() const { return !trail_->isHidden() && !clear_->isHidden(); }
QString ClipboardCard::previewText() const { return isHovering_ ? inner_->subtitle() : QString(); }

void ClipboardCard::refreshView() {
    const bool content = clipboard_->hasContent();
    const bool image = content && clipboard_->previewImage().has_value();
    image_->setVisible(image);
    if (image) {
        // Within the card's padded 52 points, and no wider than twice that.
        constexpr int side = 48;
        // Fits the image into 96 x 48 with its proportions kept: 200 x 100 becomes 96 x 48, and
        // 100 x 100 becomes 48 x 48. Smaller images are enlarged.
        image_->setPixmap(QPixmap::fromImage(
            clipboard_->previewImage()->scaled(2 * side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    clear_->setVisible(content);
    trail_->setVisible(isHovering_ && content);
    dot_->setVisible(content);
    // Must come before the room is worked out, because it gives the strip its current width.
    placeOverlays();
    const qreal room = trail_->isVisible() ? trail_->width() + 12 : 0;
    inner_->setSubtitle(isHovering_ ? singleLine(clipboard_->summary()) : QString(), room);
}

// QRect::right() is the last pixel inside, hence the + 1. On a face 300 wide starting at 0, a
// strip 100 wide moves to 299 - 14 - 100 + 1 = 186 and ends at 285, which leaves 14 pixels free.
void ClipboardCard::placeOverlays() {
    const QRect face = rect().adjusted(kCardShadowMargin, kCardShadowMargin, -kCardShadowMargin, -kCardShadowMargin);
    trail_->adjustSize();
    // Inside the surface's padding, at the right, centred top to bottom.
    trail_->move(face.right() - 14 - trail_->width() + 1, face.center().y() - trail_->height() / 2 + 1);
    trail_->raise();
    dot_->move(face.right() - 10 - dot_->width() + 1, face.top() + 10);
    dot_->raise();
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
    // The strip and the dot are in no layout of the card, so they have to be placed again after a
    // resize.
    refreshView();
}
