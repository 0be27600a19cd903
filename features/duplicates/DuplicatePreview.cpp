/*
 * Shows one file large and, for local audio or video, puts a player in the place of the still
 * preview. setPath rebuilds the still pane, play makes a player through a replaceable factory and
 * stop drops it; a change made by any of them ends in showState, which works out from path_,
 * playing_ and player_ what is visible. A player belongs to the file it was started for: it hides
 * while another path is shown and comes back when its own path is set again.
 */
#include "features/duplicates/DuplicatePreview.h"

#include "platform/FileFacts.h"
#include "ui/KitTheme.h"
#include "ui/Symbols.h"
#include "ui/results/PreviewPane.h"

#include <QFile>
#include <QMimeDatabase>
#include <QPainter>

namespace {

// The kit's preview plays local media itself: the player is a preview of the
// file that starts playing as soon as it knows the file is audio or video.
QWidget* makeKitPlayer(const QString& path, QSize size, QWidget* parent) {
    // A null player is a valid answer: play() then leaves the still pane in place.
    if (!ui::results::PreviewPane::playbackAvailable())
        return nullptr;
    auto* pane = new ui::results::PreviewPane(path, size, parent);
    // The file's facts arrive from a worker, never before this connection.
    QObject::connect(pane, &ui::results::PreviewPane::loaded, pane, [pane] { pane->play(); });
    return pane;
}

// One factory serves every box. It is returned by reference so that setPlayerFactory can replace
// it; players already made are not touched.
DuplicatePlayerFactory& factory() {
    static DuplicatePlayerFactory f = &makeKitPlayer;
    return f;
}

// Types that hold references to other media (lists, links, descriptions).
bool isReferenceType(const QMimeType& type) {
    static const QStringList refs{
        QStringLiteral("audio/x-mpegurl"),       QStringLiteral("application/vnd.apple.mpegurl"),
        QStringLiteral("audio/x-scpls"),         QStringLiteral("application/xspf+xml"),
        QStringLiteral("video/x-ms-asf"),        QStringLiteral("audio/x-ms-asx"),
        QStringLiteral("audio/x-ms-wax"),        QStringLiteral("video/x-ms-wvx"),
        QStringLiteral("application/smil+xml"),  QStringLiteral("audio/x-pn-realaudio"),
        QStringLiteral("video/vnd.mpegurl"),     QStringLiteral("application/x-quicktime-media-link"),
        QStringLiteral("audio/x-ms-asx"),        QStringLiteral("video/x-ms-asx"),
        QStringLiteral("application/x-cue"),     QStringLiteral("application/ram"),
    };
    // inherits also matches subtypes and aliases, so the list need not name each variant.
    for (const QString& r : refs)
        if (type.inherits(r))
            return true;
    const QString n = type.name();
    return n.contains(QLatin1String("mpegurl")) || n.contains(QLatin1String("playlist"));
}

// A plain symbol button: the symbol alone, no frame.
class SymbolButton final : public QAbstractButton {
public:
    // The button is 16 larger than its symbol, 8 on each side: a symbol of 56 makes a button of
    // 72. paintEvent takes the same 8 off again, so the two numbers must change together.
    SymbolButton(QString symbol, int side, bool onMedia, QWidget* parent)
        : QAbstractButton(parent), symbol_(std::move(symbol)), side_(side), onMedia_(onMedia) {
        setCursor(Qt::PointingHandCursor);
        setFixedSize(side + 16, side + 16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(8, 8, -8, -8);
        if (onMedia_) {
            // A soft shadow disc under a white symbol, readable on any frame.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 84));
            // The disc keeps the symbol's size and moves 2 right and 3 down, which the margin of 8
            // has room for.
            p.drawEllipse(r.adjusted(2, 3, 2, 3));
            ui::Symbols::paint(&p, symbol_, r, Qt::white);
        } else {
            ui::Symbols::paint(&p, symbol_, r, ui::KitTheme::of(this).secondary, ui::Symbols::Weight::Semibold);
        }
    }

private:
    QString symbol_;
    int side_;
    bool onMedia_;
};

}  // namespace

bool isPlayableMedia(const QByteArray& path) {
    const auto facts = platform::FileFacts::read(path, false);
    if (!facts || !facts->isRegular())
        return false;
    // MatchExtension judges by the name alone, without reading the contents. An unknown extension
    // gives the default type and is refused. Playlists need their own test because a type such as
    // audio/x-mpegurl would pass the audio/ prefix below.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QFile::decodeName(path), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault() || isReferenceType(type))
        return false;
    const QString n = type.name();
    return n.startsWith(QLatin1String("video/")) || n.startsWith(QLatin1String("audio/"));
}

// An empty function turns playing off, since offersPlay and play both test for it. Boxes already
// shown update their button at their next showState.
void DuplicatePreviewBox::setPlayerFactory(DuplicatePlayerFactory f) { factory() = std::move(f); }
const DuplicatePlayerFactory& DuplicatePreviewBox::playerFactory() { return factory(); }

DuplicatePreviewBox::DuplicatePreviewBox(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(previewHeight + 16);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Both buttons are made here and live as long as the box, because showState and layoutChildren
    // use them without a null check.
    play_ = new SymbolButton(QStringLiteral("play.circle.fill"), 56, true, this);
    play_->setToolTip(tr("Play"));
    play_->setAccessibleName(tr("Play"));
    // No Space shortcut: a window-wide one would take Space before the files
    // pane (where it marks the focused file) and the search field see it.
    play_->hide();
    connect(play_, &QAbstractButton::clicked, this, &DuplicatePreviewBox::play);
    close_ = new SymbolButton(QStringLiteral("xmark.circle.fill"), 18, false, this);
    close_->setToolTip(tr("Stop"));
    close_->setAccessibleName(tr("Stop"));
    close_->hide();
    connect(close_, &QAbstractButton::clicked, this, &DuplicatePreviewBox::stop);
}

DuplicatePreviewBox::~DuplicatePreviewBox() = default;

void DuplicatePreviewBox::setPath(const std::optional<QByteArray>& path) {
    // Setting the same path again keeps the existing pane. A path whose pane is gone gets a new
    // one.
    if (path == path_ && (pane_ || !path))
        return;
    path_ = path;
    if (pane_)
        pane_->deleteLater();
    pane_ = nullptr;
    if (path_) {
        pane_ = new ui::results::PreviewPane(QFile::decodeName(*path_), QSize(previewWidth, previewHeight), this);
        // A child added to a parent that is already visible stays hidden until it is shown.
        pane_->show();
    }
    showState();
}

bool DuplicatePreviewBox::offersPlay() const {
    // The file system is read only when there is a path and a factory, so an empty box touches no
    // file.
    return path_ && factory() && isPlayableMedia(*path_) && !isShowingPlayer();
}

// playing_ is tested on its own because two empty optionals compare equal. player_ is a QPointer
// and turns null if the player is deleted elsewhere.
bool DuplicatePreviewBox::isShowingPlayer() const { return player_ && playing_ && path_ == playing_; }

void DuplicatePreviewBox::play() {
    // The file is checked again, as it may have changed since the button appeared. This comes
    // before stop(), so a refused play leaves a running player alone.
    if (!path_ || !factory() || !isPlayableMedia(*path_))
        return;
    stop();
    QWidget* player = factory()(QFile::decodeName(*path_), QSize(previewWidth, previewHeight), this);
    if (!player)
        return;
    // Both are set before showState, which shows the player only when playing_ equals path_.
    player_ = player;
    playing_ = path_;
    showState();
}

void DuplicatePreviewBox::stop() {
    if (player_)
        player_->deleteLater();
    player_ = nullptr;
    playing_.reset();
    showState();
}

void DuplicatePreviewBox::showState() {
    const bool playerShown = isShowingPlayer();
    if (pane_)
        pane_->setVisible(!playerShown);
    if (player_)
        player_->setVisible(playerShown);
    close_->setVisible(playerShown);
    play_->setVisible(offersPlay());
    layoutChildren();
    update();
}

void DuplicatePreviewBox::layoutChildren() {
    // Centred across, 8 from the top. At a width of 400 the area starts at 20; at 300 it starts at
    // -30 and is cut on both sides.
    const QRect area(QPoint((width() - previewWidth) / 2, 8), QSize(previewWidth, previewHeight));
    if (pane_)
        pane_->setGeometry(area);
    if (player_)
        player_->setGeometry(area);
    play_->move(area.center() - QPoint(play_->width() / 2, play_->height() / 2));
    // topRight is the last pixel inside the area, hence the 1: a button 34 wide starts 33 to its
    // left and ends flush with the edge.
    close_->move(area.topRight() - QPoint(close_->width() - 1, 0));
    // Panes and players are created after the buttons and would otherwise lie on top of them.
    play_->raise();
    close_->raise();
}

void DuplicatePreviewBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void DuplicatePreviewBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::withOpacity(ui::KitTheme::of(this).primary, 0.04));
    p.drawPath(ui::roundedRect(QRectF(rect()), 10));
}
