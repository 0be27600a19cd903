/*
 * Builds the detail popover of one item and runs its two actions: playing a video in place and
 * handing a location to the desktop's map handler. The constructor copies the item and lays out
 * the widgets once, from top to bottom, leaving out the rows that have no value. Playing covers
 * the poster with a pane made on demand, and the pointer to that pane doubles as the playing flag.
 * Hiding the popover drops the pane and brings the poster back, so playing can start afresh after
 * the next show.
 */
#include "features/photometadata/PhotoMetaCells.h"

#include "features/photometadata/MediaMetadataReader.h"
#include "platform/Workspace.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/ThumbnailView.h"
#include "ui/results/PreviewPane.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace photometa {

namespace {

// The grey area that stands where a map picture would be.
class MapPlaceholder final : public QWidget {
public:
    explicit MapPlaceholder(QWidget* parent) : QWidget(parent) { setFixedSize(PhotoMetaDetailPopover::mapSize); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Black at alpha 15 of 255, about 6 %, so the area takes its tone from whatever lies
        // behind it.
        p.setBrush(QColor(0, 0, 0, 15));
        p.drawPath(ui::roundedRect(QRectF(rect()), 12));
    }
};

QLabel* centredLine(const QString& text, const QFont& font, bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Without this, QLabel guesses the format, and a metadata text holding tags would be rendered
    // as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setFont(font);
    if (secondary)
        ui::setSecondaryText(label);
    return label;
}

}  // namespace

// The date needs both the flag and a value. Device "X100" with a date gives "X100 · " and the
// date; with only one of them the dot is left out.
QString detailSubtitle(const PhotoMetaItem& item) {
    const std::optional<QString> device =
        item.deviceText ? MediaMetadataReader::trimmedNonEmpty(*item.deviceText) : std::nullopt;
    std::optional<QString> date;
    if (item.flags.contains(MetadataFlags::dateTaken) && item.dateTaken)
        date = formatDate(item.dateTaken);
    if (device && date)
        return *device + QStringLiteral(" \u00B7 ") + *date;
    return device ? *device : date.value_or(QString());
}

PhotoMetaDetailPopover::PhotoMetaDetailPopover(const PhotoMetaItem& item, const QString& mediaPath, QWidget* parent)
    : QWidget(parent), item_(item), mediaPath_(mediaPath) {
    setAccessibleName(item_.name);
    setFixedWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);

    // This widget has no layout: poster, play button and player are placed by hand on the same 360
    // x 260 area, and a later child lies above an earlier one.
    media_ = new QWidget(this);
    media_->setFixedSize(thumbSize);
    picture_ = new ThumbnailView(mediaPath_, QSizeF(thumbSize), media_);
    picture_->setCornerRadius(12);
    picture_->setMode(ThumbnailView::Mode::fit);
    picture_->setGeometry(QRect(QPoint(0, 0), thumbSize));
    if (item_.isVideo) {
        play_ = new ui::HoverButton(HoverButtonVisualPreset::filledGray, QStringLiteral("Play"), media_);
        play_->setTitleShown(false);
        play_->setSymbol(QStringLiteral("play.fill"));
        play_->setFixedSize(56, 56);
        // Centres the button: (360 - 56) / 2 = 152 across and (260 - 56) / 2 = 102 down.
        play_->move((thumbSize.width() - 56) / 2, (thumbSize.height() - 56) / 2);
        // A video without a local file still shows the button, but greyed out.
        play_->setEnabled(!mediaPath_.isEmpty());
        connect(play_, &QAbstractButton::clicked, this, &PhotoMetaDetailPopover::playInline);
    }
    column->addWidget(media_, 0, Qt::AlignHCenter);

    auto* name = new ui::MiddleElidedLabel(this);
    name->setFullText(item_.name);
    QFont headline = ui::kitFont(this);
    headline.setWeight(QFont::DemiBold);
    name->setFont(headline);
    column->addWidget(name);

    const QString subtitle = detailSubtitle(item_);
    if (!subtitle.isEmpty()) {
        subtitle_ = centredLine(subtitle, ui::kitFont(this), true, this);
        subtitle_->setWordWrap(true);
        subtitle_->setContentsMargins(0, 2, 0, 0);
        column->addWidget(subtitle_);
    }

    // The label is recorded only once the value has passed the check, so metadataLabels() lists
    // just the rows that are shown. The lambda captures by reference and must not outlive the
    // constructor.
    auto addLine = [&](const QString& label, const std::optional<QString>& value) {
        const auto text = value ? MediaMetadataReader::trimmedNonEmpty(*value) : std::nullopt;
        if (!text)
            return;
        metadataLabels_ << label;
        auto* block = new QVBoxLayout;
        block->setSpacing(2);
        block->addWidget(centredLine(label, ui::scaledFont(this, 10), true, this));
        QLabel* v = centredLine(*text, ui::kitFont(this), false, this);
        v->setWordWrap(true);
        block->addWidget(v);
        column->addLayout(block);
    };
    addLine(QStringLiteral("Author"), item_.authorText);
    addLine(QStringLiteral("Texts"), item_.textsText);
    addLine(QStringLiteral("Software"), item_.softwareText);

    // Without a location maps_ stays null, so users of mapsButton() have to check it.
    if (item_.locationCoord) {
        column->addSpacing(8);
        column->addWidget(new MapPlaceholder(this), 0, Qt::AlignHCenter);
        maps_ = new ui::HoverButton(HoverButtonVisualPreset::standard, QStringLiteral("Show in Maps"), this);
        connect(maps_, &QAbstractButton::clicked, this, &PhotoMetaDetailPopover::showInMaps);
        column->addWidget(maps_, 0, Qt::AlignHCenter);
    }
}

PhotoMetaDetailPopover::~PhotoMetaDetailPopover() = default;

void PhotoMetaDetailPopover::playInline() {
    // The isVideo test also protects play_, which exists only for videos. A second call while the
    // pane exists does nothing.
    if (!item_.isVideo || player_ || mediaPath_.isEmpty())
        return;
    player_ = new ui::results::PreviewPane(mediaPath_, thumbSize, media_);
    player_->setGeometry(QRect(QPoint(0, 0), thumbSize));
    picture_->hide();
    play_->hide();
    player_->show();
    // The callback can be run by a later signal, so it holds the pane through a QPointer, which
    // turns null when the pane is deleted.
    const QPointer<ui::results::PreviewPane> pane(player_);
    auto start = [pane] {
        if (pane && pane->kind() == ui::results::PreviewPane::Kind::video)
            pane->play();
    };
    // A pane that has already loaded may not signal again, so this is asked before connecting.
    if (player_->isLoaded())
        start();
    else
        connect(player_, &ui::results::PreviewPane::loaded, this, start);
}

QUrl PhotoMetaDetailPopover::mapsURL(const platform::GeoCoordinate& coord, const QString& name) {
    // geo:lat,lon?z=15&q=lat,lon(name): centred on the place, titled with the item.
    const QString at = QString::number(coord.latitude, 'f', 6) + QLatin1Char(',') +
                       QString::number(coord.longitude, 'f', 6);
    // Latitude 48.8584, longitude 2.2945 and name "a.jpg" give
    // geo:48.858400,2.294500?z=15&q=48.858400,2.294500(a.jpg). QString::number writes a decimal
    // point in every locale, which keeps the comma free as the separator.
    QUrl url(QStringLiteral("geo:") + at);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("z"), QStringLiteral("15"));
    query.addQueryItem(QStringLiteral("q"), at + QLatin1Char('(') + name + QLatin1Char(')'));
    url.setQuery(query);
    return url;
}

void PhotoMetaDetailPopover::showInMaps() {
    if (item_.locationCoord)
        platform::Workspace::shared().openURL(mapsURL(*item_.locationCoord, item_.name));
}

void PhotoMetaDetailPopover::hideEvent(QHideEvent* event) {
    // The sound stops with the popover; opening it again shows the poster.
    if (player_) {
        player_->pause();
        // Deletion waits for the event loop, so a hide that arrives while the pane is handling an
        // event doesn't destroy it in the middle of its own call. Clearing player_ right away lets
        // playInline() make a new pane.
        player_->deleteLater();
        player_ = nullptr;
        picture_->show();
        if (play_)
            play_->show();
    }
    QWidget::hideEvent(event);
}

}  // namespace photometa
