#include "ui/ThumbnailProvider.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyle>

#include <cmath>

#include "platform/ConsoleLog.h"
#include "platform/MainThread.h"
#include "platform/SafeFile.h"
#include "ui/ThumbnailGate.h"
#include "ui/Symbols.h"
#include "ui/ThumbnailGenerators.h"

#include <sys/stat.h>

namespace {

std::optional<qint64> wholeNumber(double v) {
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(v) || v >= limit || v < -limit)
        return std::nullopt;
    return static_cast<qint64>(std::trunc(v));
}

int pixelSide(double points, double scale) {
    const double px = std::ceil(points * scale);
    if (!(px >= 1))
        return 1;
    return static_cast<int>(std::min<double>(px, ThumbnailProvider::maxPixelSide));
}

}  // namespace

namespace {
ThumbnailProvider* gShared = nullptr;

// The shared provider is never destroyed, but its workers use Qt's
// process-wide tables (the MIME database, the icon theme), which go at exit:
// they end with the application object, before those tables do.
void stopSharedWorkers() {
    if (gShared)
        gShared->stopWorkers();
}
}  // namespace

ThumbnailProvider& ThumbnailProvider::shared() {
    // Created on first use and kept for the life of the process.
    static auto* provider = [] {
        gShared = new ThumbnailProvider(ThumbnailGate::shared());
        qAddPostRoutine(stopSharedWorkers);
        return gShared;
    }();
    return *provider;
}

void ThumbnailProvider::stopWorkers() {
    // Queued work is dropped, children decoding are ended; what runs is
    // given a bounded time (a stat on a dead mount may never return).
    for (const platform::CancelToken& token : std::as_const(live_))
        token.cancel();
    factsPool_.clear();
    pool_.clear();
    factsPool_.waitForDone(5000);
    pool_.waitForDone(5000);
}

ThumbnailProvider::ThumbnailProvider(ThumbnailGate& gate, QObject* parent) : QObject(parent), gate_(gate) {
    pool_.setMaxThreadCount(ThumbnailGate::maxConcurrent);
    pool_.setExpiryTimeout(30000);
    // A few threads: a path on a dead mount holds one, the others go on.
    factsPool_.setMaxThreadCount(4);
    factsPool_.setExpiryTimeout(30000);
}

ThumbnailProvider::~ThumbnailProvider() {
    factsPool_.waitForDone();
    pool_.waitForDone();
}

std::optional<QString> ThumbnailProvider::cacheKey(const QString& path, double width, double height, double scale) {
    const auto w = wholeNumber(width), h = wholeNumber(height), s = wholeNumber(scale);
    if (!w || !h || !s)
        return std::nullopt;
    return platform::Paths::normalized(QDir::cleanPath(path)) + QStringLiteral("|%1x%2@%3").arg(*w).arg(*h).arg(*s);
}

std::optional<QString> ThumbnailProvider::requestKey(const QString& path, double width, double height, double scale) {
    const auto w = wholeNumber(width), h = wholeNumber(height), s = wholeNumber(scale);
    if (!w || !h || !s)
        return std::nullopt;
    return path + QStringLiteral("|%1x%2@%3").arg(*w).arg(*h).arg(*s);
}

ThumbnailProvider::Facts ThumbnailProvider::resolveFacts(const QString& path, const QMimeType& contentType,
                                                         double width, double height, double scale) {
    Facts facts;
    facts.key = cacheKey(path, width, height, scale);
    facts.kind = contentType.isValid() ? ui::thumbs::kindOf(contentType) : ui::thumbs::resolveKind(path);
    facts.icon = ui::workspaceIconFacts(path);
    return facts;
}

double ThumbnailProvider::scale() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 2.0;
}

QImage ThumbnailProvider::iconFor(const ui::WorkspaceIconFacts& facts, QSizeF size,
                                  const std::optional<ui::ThemeIconImage>& made) const {
    if (made && ui::drawsAs(*made, facts))
        return made->refused ? unreadIcon(facts, size) : made->image;
    return icon(facts, size);
}

QImage ThumbnailProvider::unreadIcon(const ui::WorkspaceIconFacts& facts, QSizeF size) const {
    // The theme's file is not drawn: the kit's own symbol stands for it.
    const double s = scale();
    QImage image(QSize(pixelSide(size.width(), s), pixelSide(size.height(), s)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(s);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const bool folder = facts.kind == ui::WorkspaceIconFacts::Kind::folder;
    ui::Symbols::paint(&p, folder ? QStringLiteral("folder") : QStringLiteral("doc"), QRectF(QPointF(), size),
                       QColor(128, 128, 128));
    return image;
}

QImage ThumbnailProvider::icon(const ui::WorkspaceIconFacts& facts, QSizeF size) const {
    QIcon icon = ui::workspaceIcon(facts);
    if (icon.isNull()) {
        const bool folder = facts.kind == ui::WorkspaceIconFacts::Kind::folder;
        icon = QApplication::style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    }
    const double s = scale();
    const QSize px(pixelSide(size.width(), s), pixelSide(size.height(), s));
    QImage image = icon.pixmap(px).toImage();
    if (image.size() != px && !image.isNull())
        image = image.scaled(px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(s);
    return image;
}

std::optional<ui::ThemeIconImage> ThumbnailProvider::iconOnWorker(const ui::IconThemeSettings& theme, double scale,
                                                                   const ui::WorkspaceIconFacts& facts, QSizeF size) {
    const QSize px(pixelSide(size.width(), scale), pixelSide(size.height(), scale));
    std::optional<ui::ThemeIconImage> made = ui::themeIconImage(theme, facts, px);
    if (!made || made->refused)
        return made;
    if (made->image.size() != px)
        made->image = made->image.scaled(px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    made->image.setDevicePixelRatio(scale);
    return made;
}

QImage ThumbnailProvider::placeholderIcon(const QString& path, QSizeF size) const {
    static const QMimeDatabase db;
    ui::WorkspaceIconFacts facts;
    facts.kind = ui::WorkspaceIconFacts::Kind::file;
    facts.mimeName = db.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    return icon(facts, size);
}

std::optional<QImage> ThumbnailProvider::cached(const QString& path, QSizeF size) {
    const auto request = requestKey(path, size.width(), size.height(), scale());
    if (!request)
        return std::nullopt;
    const auto it = aliases_.constFind(*request);
    return it == aliases_.cend() ? std::nullopt : cache_.find(*it);
}

void ThumbnailProvider::store(const QString& key, const QImage& image, qint64 cost) {
    cache_.insert(key, image, cost);
    emit thumbnailReady(key);
}

void ThumbnailProvider::thumbnail(const QString& path, const QMimeType& contentType, QSizeF size, QObject* context,
                                  Done done) {
    // A load runs to its end even when the view that asked goes: its result
    // is cached for the view's next appearance and its slot is released.
    // Every decode is bounded in memory and time, so nothing waits for long;
    // only stopWorkers, at the process's end, cancels.
    const platform::CancelToken cancel;
    const quint64 id = nextRequest_++;
    live_.insert(id, cancel);
    QPointer<QObject> ctx(context);
    const bool hasContext = context != nullptr;
    // Every way a request ends comes here once, on the GUI thread.
    Done deliver = [this, id, ctx, hasContext, done, cancel](const QImage& image) {
        live_.remove(id);
        if (done && !cancel.isCancelled() && (!hasContext || ctx))
            done(image);
    };
    const double s = scale();
    const FactsResolver resolver = resolver_ ? resolver_ : FactsResolver(&ThumbnailProvider::resolveFacts);
    // Decoding and scaling the theme's picture of a file type took a
    // millisecond or more of the GUI thread for each type first shown: the
    // icon is made beside the facts, from the theme as the GUI thread sees
    // it now, and used only if QIcon would draw the same.
    const ui::IconThemeSettings theme = ui::iconThemeSettings();
    // The destructor waits for this pool, so `this` outlives the job.
    factsPool_.start([this, resolver, path, contentType, size, s, theme, deliver, cancel] {
        const Facts facts = resolver(path, contentType, size.width(), size.height(), s);
        std::optional<ui::ThemeIconImage> made;
        if (!facts.key)
            made = iconOnWorker(theme, s, facts.icon, QSizeF(defaultIconSide, defaultIconSide));
        else if (facts.kind == ui::thumbs::ContentKind::none)
            made = iconOnWorker(theme, s, facts.icon, size);
        // The answer may draw an icon on the GUI thread: its first-use
        // loading is done here.
        ui::prepareIconDrawing();
        platform::MainThread::post(this, [this, path, size, s, facts, made, deliver, cancel] {
            answerLater([this, path, size, s, facts, made, deliver, cancel] {
                answer(path, size, s, facts, made, deliver, cancel);
            });
        });
    });
}

void ThumbnailProvider::answerLater(std::function<void()> step) {
    answers_.push_back(std::move(step));
    if (answering_)
        return;
    answering_ = true;
    platform::MainThread::post(this, [this] { answerSome(); });
}

void ThumbnailProvider::answerSome() {
    for (int i = 0; i < answersPerTurn && !answers_.empty(); ++i) {
        std::function<void()> step = std::move(answers_.front());
        answers_.pop_front();
        step();
    }
    if (answers_.empty()) {
        answering_ = false;
        return;
    }
    platform::MainThread::post(this, [this] { answerSome(); });
}

void ThumbnailProvider::answer(const QString& path, QSizeF size, double s, const Facts& facts,
                               const std::optional<ui::ThemeIconImage>& madeIcon, const Done& deliver,
                               const platform::CancelToken& cancel) {
    if (cancel.isCancelled()) {
        deliver(QImage());
        return;
    }
    if (!facts.key) {
        // No key, no cache: the icon at a sensible size.
        deliver(iconFor(facts.icon, QSizeF(defaultIconSide, defaultIconSide), madeIcon));
        return;
    }
    const QString key = *facts.key;
    if (const auto request = requestKey(path, size.width(), size.height(), s)) {
        if (aliases_.size() >= 4 * ThumbnailCache::defaultCountLimit)
            aliases_.clear();
        aliases_.insert(*request, key);
    }
    if (auto hit = cache_.find(key)) {
        deliver(*hit);
        return;
    }
    if (facts.kind == ui::thumbs::ContentKind::none) {
        const QImage image = iconFor(facts.icon, size, madeIcon);
        store(key, image, 0);
        deliver(image);
        return;
    }

    const QSize maxPixels(pixelSide(size.width(), s), pixelSide(size.height(), s));
    const auto kind = facts.kind;
    const ui::WorkspaceIconFacts iconFacts = facts.icon;
    QPointer<ThumbnailProvider> self(this);
    ThumbnailGate* gate = &gate_;
    const ui::IconThemeSettings theme = ui::iconThemeSettings();
    const ThumbnailGate::Kind slot =
        kind == ui::thumbs::ContentKind::image ? ThumbnailGate::Kind::picture : ThumbnailGate::Kind::child;
    const ui::thumbs::GenerateOptions options{cancel, gate, childDeadlineSeconds_};
    gate_.acquire([=] {
        if (!self) {
            gate->release(slot);
            return;
        }
        if (cancel.isCancelled()) {
            // Granted on the GUI thread, inside a release: the slot goes back
            // on a later turn.
            platform::MainThread::post(nullptr, [gate, slot] { gate->release(slot); });
            deliver(QImage());
            return;
        }
        ThumbnailProvider* provider = self.data();
        provider->pool_.start([=] {
            const ui::thumbs::Generated generated = ui::thumbs::generate(kind, path, maxPixels, options);
            QImage image = generated.image;
            const QString refusal = generated.refusal;
            // A file the generator cannot read shows its icon.
            const std::optional<ui::ThemeIconImage> made =
                image.isNull() && !cancel.isCancelled() ? iconOnWorker(theme, s, iconFacts, size) : std::nullopt;
            // The result goes to the provider on the GUI thread; the provider
            // waits for this pool before it goes, so it is still there to name.
            platform::MainThread::post(provider, [=]() mutable {
                provider->answerLater([=]() mutable {
                    if (cancel.isCancelled()) {
                        deliver(QImage());  // nothing is kept of work nobody waits for
                        return;
                    }
                    if (!refusal.isEmpty()) {
                        qCWarning(twLibraries).noquote() << "[thumbnails]" << path << refusal;
                        emit provider->refused(path, refusal);
                    }
                    qint64 cost = 0;
                    if (image.isNull()) {
                        // ... and caches it.
                        image = provider->iconFor(iconFacts, size, made);
                    } else {
                        image.setDevicePixelRatio(s);
                        cost = qint64(image.width()) * image.height() * 4;
                    }
                    provider->store(key, image, cost);
                    deliver(image);
                });
            });
            platform::MainThread::post(nullptr, [gate, slot] { gate->release(slot); });
        });
    }, slot);
}
