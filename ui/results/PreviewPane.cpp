/*
 * Shows one file as text, picture, media or icon with name and kind. The constructor lays out an
 * empty area and starts a worker, which gathers the facts and posts them back; apply() then builds
 * the widgets that kind needs, asks for a thumbnail and emits loaded(). The player is made on the
 * first play(), and its change callback keeps the controls in step. paintEvent() draws whatever
 * has arrived so far: nothing, the icon block or the picture.
 */
#include "ui/results/PreviewPane.h"

#include "platform/DetachedJobs.h"
#include "platform/FileFacts.h"
#include "platform/MainThread.h"
#include "platform/SafeFile.h"
#include "ui/FileIcons.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/MediaModule.h"
#include "ui/ThumbnailProvider.h"
#include "ui/ThumbnailView.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSlider>
#include <QThreadPool>
#include <QUrl>
#include <QVBoxLayout>

namespace ui::results {

namespace {

bool isTextType(const QMimeType& type) {
    // inherits() also accepts types derived from plain text, such as source code; the name tests
    // catch text types by their prefix and YAML under two names.
    return type.inherits(QStringLiteral("text/plain")) || type.name().startsWith(QLatin1String("text/")) ||
           type.inherits(QStringLiteral("application/json")) || type.inherits(QStringLiteral("application/xml")) ||
           type.name() == QLatin1String("application/x-yaml") || type.name() == QLatin1String("application/yaml");
}

bool isPictureType(const QMimeType& type) {
    const QString n = type.name();
    // A PDF counts as a picture, so it takes the thumbnail path in apply().
    return n.startsWith(QLatin1String("image/")) || n == QLatin1String("application/pdf");
}

// Facts are read on these threads: a slow or hung file system holds one of
// them, never the GUI thread or the shared pool.
QThreadPool& factsPool() {
    // Made on first use and kept for the whole run. At most two reads run at once, further ones
    // queue, and a thread idle for ten seconds ends.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        p->setExpiryTimeout(10000);
        return p;
    }();
    return *pool;
}

QString clockText(qint64 ms) {
    // Negative times count as zero. 65000 ms gives 65 s and "1:05"; 3725000 ms gives 3725 s and
    // "1:02:05", since 3725 / 60 % 60 is 2 and 3725 % 60 is 5.
    const qint64 s = std::max<qint64>(0, ms / 1000);
    return s >= 3600 ? QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'))
                     : QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

constexpr int kControlsHeight = 32;
constexpr qreal kIconSide = 96;

}  // namespace

// What the worker hands to the GUI thread. It is copied into the posted call, so the two threads
// share no pane member.
struct PreviewPane::Facts {
    Kind kind = Kind::info;
    QString kindText;
    ui::WorkspaceIconFacts icon;
    // The icon made on the facts' worker, where it can be.
    std::optional<ui::ThemeIconImage> iconImage;
    // Filled only for Kind::text; an empty file leaves it empty and is still shown as text.
    QString text;
};

bool PreviewPane::isPlaylistType(const QMimeType& type) {
    static const QStringList playlists = {
        QStringLiteral("audio/x-mpegurl"),       QStringLiteral("application/vnd.apple.mpegurl"),
        QStringLiteral("application/x-mpegurl"), QStringLiteral("audio/x-scpls"),
        QStringLiteral("application/xspf+xml"),  QStringLiteral("video/x-ms-asf"),
        QStringLiteral("audio/x-ms-asx"),        QStringLiteral("application/smil+xml"),
        QStringLiteral("application/x-cue"),     QStringLiteral("application/x-quicktime-media-link"),
        QStringLiteral("audio/x-ms-wax"),        QStringLiteral("video/x-ms-wvx"),
        QStringLiteral("application/dash+xml"),
    };
    // inherits() is asked rather than the name, so aliases and derived playlist types are caught
    // too.
    for (const QString& p : playlists)
        if (type.inherits(p))
            return true;
    return false;
}

bool PreviewPane::playbackAvailable() {
    // Asked when a media preview shows its controls: the media module opens then.
    static const bool available = [] {
        // Worked out once, and the answer holds for the rest of the run. A missing module counts
        // as no playback.
        ui::MediaModule* media = ui::mediaModule();
        return media && media->canDecode();
    }();
    return available;
}

// Only a regular file gets past the first test; a missing item, a folder, a link or a device is
// info. The type comes from the file's name alone (MatchExtension), so the content is not opened
// to decide.
PreviewPane::Kind PreviewPane::kindFor(const QString& path) {
    const auto facts = platform::FileFacts::read(QFile::encodeName(path), false);
    if (!facts || !facts->isRegular())
        return Kind::info;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    // Must come before the audio and video tests: "audio/x-mpegurl" or "video/x-ms-asf" would pass
    // those by its prefix and be offered for playback.
    if (isPlaylistType(type))
        return Kind::info;
    if (isPictureType(type))
        return Kind::picture;
    if (type.name().startsWith(QLatin1String("video/")))
        return Kind::video;
    if (type.name().startsWith(QLatin1String("audio/")))
        return Kind::audio;
    if (isTextType(type))
        return Kind::text;
    return Kind::info;
}

PreviewPane::Facts PreviewPane::readFacts(const QString& path) {
    // Runs on the worker. The method is static, so it cannot touch a pane that may be gone by
    // then.
    Facts f;
    f.icon = ui::workspaceIconFacts(path);
    const auto facts = platform::FileFacts::read(QFile::encodeName(path), false);
    if (!facts)
        f.kindText = tr("This item is no longer there.");
    else if (facts->isSymlink())
        f.kindText = tr("Link to %1").arg(QFile::decodeName(QFile::encodeName(QFile::symLinkTarget(path))));
    else if (facts->isDirectory())
        f.kindText = tr("Folder");
    else
        f.kindText = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).comment() +
                     QStringLiteral(" \u2013 ") + formatByteCount(facts->logicalSize.value_or(0));
    // kindFor() reads the status again on its own, so a file that vanished since the text above
    // was chosen simply becomes info.
    f.kind = kindFor(path);
    if (f.kind == Kind::text) {
        const auto bytes = platform::SafeFile::read(QFile::encodeName(path), textCap, true, false);
        // A zero byte is no text's (a database or a sparse file under a
        // text's name): shown as text it is one line of boxes that takes
        // seconds to lay out.
        if (bytes && !bytes->contains('\0'))
            f.text = QString::fromUtf8(*bytes);
        else
            f.kind = Kind::info;
    }
    return f;
}

PreviewPane::PreviewPane(const QString& path, QSize size, QWidget* parent)
    : QWidget(parent), path_(path), size_(size) {
    setFixedSize(size);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    // Stands for the space where paintEvent() draws the icon or picture. It lets the mouse through
    // to the pane, and is hidden once a text or video widget takes its place.
    area_ = new QWidget(this);
    area_->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->addWidget(area_, 1);

    const QPointer<PreviewPane> self(this);
    // Counted until it has run: quitting waits for a read still going before
    // the shared objects it uses (the type database) are taken down.
    auto counted = std::make_shared<platform::DetachedJobScope>();
    // The first draw of a large icon decodes and scales the theme's biggest
    // picture: the icon is made beside the facts, from the theme as the GUI
    // thread sees it now.
    const ui::IconThemeSettings theme = ui::iconThemeSettings();
    const double scale = ThumbnailProvider::shared().scale();
    // The path, theme and scale are captured by value, so the job can finish even when the pane is
    // closed meanwhile. The QPointer is tested in the posted call, on the GUI thread where the
    // pane is deleted.
    factsPool().start([self, path, counted, theme, scale] {
        Facts facts = readFacts(path);
        if (facts.kind != Kind::text)
            facts.iconImage = ThumbnailProvider::iconOnWorker(theme, scale, facts.icon, QSizeF(kIconSide, kIconSide));
        // The answer draws an icon on the GUI thread: its first-use loading
        // is done here.
        ui::prepareIconDrawing();
        platform::MainThread::post(self, [self, facts] {
            if (self)
                self->apply(facts);
        });
    });
}

PreviewPane::~PreviewPane() {
    // Stopped while the pane's members still exist, since the player's change callback reaches
    // them.
    if (player_)
        player_->stop();
}

QString PreviewPane::text() const { return text_ ? text_->toPlainText() : QString(); }

// Runs once per pane, on the GUI thread: it adds widgets to the layout, so a second call would add
// them again.
void PreviewPane::apply(const Facts& facts) {
    kind_ = facts.kind;
    kindText_ = facts.kindText;
    ThumbnailProvider& provider = ThumbnailProvider::shared();
    // A text shows no icon.
    if (kind_ != Kind::text)
        icon_ = provider.iconFor(facts.icon, QSizeF(kIconSide, kIconSide), facts.iconImage);
    // The cast holds because the constructor installs a QVBoxLayout.
    auto* l = static_cast<QVBoxLayout*>(layout());
    switch (kind_) {
    case Kind::text:
        text_ = new QPlainTextEdit(this);
        text_->setReadOnly(true);
        text_->setFrameShape(QFrame::NoFrame);
        text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        text_->setPlainText(facts.text);
        // Goes in above the hidden area_ with stretch, so the text fills the pane.
        l->insertWidget(0, text_, 1);
        area_->hide();
        break;
    case Kind::video:
    case Kind::audio:
        // Both media kinds get controls and then fall through; the test below keeps audio from
        // asking for a thumbnail, while a video asks for a frame.
        buildMediaControls();
        [[fallthrough]];
    case Kind::picture:
        if (kind_ != Kind::audio) {
            // The picture comes separately from the facts, so loaded() does not promise one. Until
            // it is there, paintEvent() shows the icon block instead.
            provider.thumbnail(path_, QSizeF(size_), this, [this](const QImage& image) {
                picture_ = image;
                update();
            });
        }
        break;
    case Kind::info: break;
    }
    // Set before the signal, so a slot that asks isLoaded() gets true.
    loaded_ = true;
    update();
    emit loaded();
}

// The controls are added after area_, so they sit under the picture and contentRect() leaves them
// out.
void PreviewPane::buildMediaControls() {
    controls_ = new QWidget(this);
    controls_->setFixedHeight(kControlsHeight);
    auto* row = new QHBoxLayout(controls_);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(8);
    playButton_ = new ui::HoverButton(HoverButtonVisualPreset::compact, QString(), controls_);
    playButton_->setSymbol(QStringLiteral("play.fill"));
    playButton_->setToolTip(tr("Play"));
    connect(playButton_, &QAbstractButton::clicked, this, [this] {
        // On the first click there is no player yet, so the click goes to play(), which makes one.
        if (player_ && player_->playing())
            pause();
        else
            play();
    });
    position_ = new QSlider(Qt::Horizontal, controls_);
    // Stays disabled until updateMediaControls() learns a duration above zero.
    position_->setEnabled(false);
    time_ = new QLabel(QStringLiteral("0:00"), controls_);
    if (!playbackAvailable()) {
        playButton_->setEnabled(false);
        time_->setText(tr("Playback is not available"));
    }
    time_->setFont(ui::scaledFont(this, 10));
    row->addWidget(playButton_);
    row->addWidget(position_, 1);
    row->addWidget(time_);
    layout()->addWidget(controls_);
}

void PreviewPane::play() {
    if ((kind_ != Kind::audio && kind_ != Kind::video) || !playbackAvailable())
        return;
    // The player is made only when playback is first asked for. Later calls reuse it, which is how
    // play() resumes after a pause.
    if (!player_) {
        // Only ever the local file itself.
        player_ = ui::mediaModule()->playback(path_, kind_ == Kind::video ? this : nullptr);
        // The player may have no video widget, as with audio. Where there is one it replaces
        // area_, and paintEvent() stops drawing.
        if ((video_ = player_->video())) {
            auto* l = static_cast<QVBoxLayout*>(layout());
            l->insertWidget(0, video_, 1);
            area_->hide();
        }
        player_->onChange = [this] { updateMediaControls(); };
        // sliderMoved comes from the user's dragging and not from setValue(), so the position
        // updates below do not seek the player.
        connect(position_, &QSlider::sliderMoved, this, [this](int ms) {
            if (player_)
                player_->setPosition(ms);
        });
    }
    player_->play();
}

void PreviewPane::pause() {
    if (player_)
        player_->pause();
}

void PreviewPane::updateMediaControls() {
    if (!player_ || !controls_)
        return;
    const bool playing = player_->playing();
    playButton_->setSymbol(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    playButton_->setToolTip(playing ? tr("Pause") : tr("Play"));
    const qint64 duration = player_->duration();
    position_->setEnabled(duration > 0);
    // The slider counts milliseconds in an int, so longer values are held at the int maximum,
    // about 24.8 days.
    position_->setRange(0, int(std::min<qint64>(duration, std::numeric_limits<int>::max())));
    // While the user holds the handle, playback must not pull it away.
    if (!position_->isSliderDown())
        position_->setValue(int(std::min<qint64>(player_->position(), std::numeric_limits<int>::max())));
    time_->setText(clockText(player_->position()) + QStringLiteral(" / ") + clockText(duration));
}

// With area_ hidden, or the pane itself not shown, the whole pane is the answer.
QRect PreviewPane::contentRect() const { return area_->isVisible() ? area_->geometry() : rect(); }

void PreviewPane::paintEvent(QPaintEvent*) {
    if (kind_ == Kind::text || video_)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    const QRect area = contentRect();
    // For a video this is the still frame shown before playback starts.
    if ((kind_ == Kind::picture || kind_ == Kind::video) && !picture_.isNull()) {
        ThumbnailView::paint(p, QRectF(area), picture_, ThumbnailView::Mode::fit, 6);
        return;
    }
    if (!loaded_)
        return;
    const QFont nameFont = ui::kitFont(this, 0, QFont::DemiBold);
    const QFont small = ui::scaledFont(this, 11);
    const qreal iconSide = kIconSide;
    // The block is icon, gap, name, gap and kind, centred as one. With text heights 18 and 14 it
    // is 96 + 12 + 18 + 4 + 14 = 144, so in an area 360 high it starts at 108.
    const qreal block = iconSide + 12 + QFontMetrics(nameFont).height() + 4 + QFontMetrics(small).height();
    const qreal top = area.top() + area.height() / 2.0 - block / 2;
    const qreal w = area.width();
    if (!icon_.isNull()) {
        // The icon keeps its shape inside the 96 square: one of 48 by 24 is drawn at 96 by 48 and
        // moved down by 24.
        const QSizeF s = icon_.deviceIndependentSize().scaled(QSizeF(iconSide, iconSide), Qt::KeepAspectRatio);
        p.drawImage(QRectF(QPointF(w / 2.0 - s.width() / 2, top + (iconSide - s.height()) / 2), s), icon_);
    }
    qreal y = top + iconSide + 12;
    p.setFont(nameFont);
    p.setPen(theme.primary);
    // The text lines keep 16 free on both sides, hence the width less 32 here and in the cut.
    const QString name = singleLine(QFileInfo(path_).fileName());
    p.drawText(QRectF(16, y, w - 32, QFontMetrics(nameFont).height()), Qt::AlignCenter,
               QFontMetrics(nameFont).elidedText(name, Qt::ElideMiddle, int(w) - 32));
    y += QFontMetrics(nameFont).height() + 4;
    p.setFont(small);
    p.setPen(theme.secondary);
    p.drawText(QRectF(16, y, w - 32, QFontMetrics(small).height()), Qt::AlignCenter,
               QFontMetrics(small).elidedText(kindText_, Qt::ElideMiddle, int(w) - 32));
}

}  // namespace ui::results
