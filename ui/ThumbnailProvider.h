#pragma once

#include <QImage>
#include <QMimeType>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QHash>
#include <QThreadPool>

#include <deque>
#include <functional>
#include <optional>

#include "platform/Process.h"
#include "ui/FileIcons.h"
#include "ui/ThumbnailCache.h"
#include "ui/ThumbnailGenerators.h"

class ThumbnailGate;

// The process's one thumbnail provider: answers from its cache, else has a
// generator make a thumbnail for images, videos and PDFs (at most six at once,
// and within the gate's memory budget together), else gives the file-type
// icon. Lives on the GUI thread;
// everything that touches the file (resolving the cache key, its kind, what
// its icon depends on) and generation run on worker pools, so a slow or dead
// disk never holds the GUI thread.
class ThumbnailProvider final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const QImage&)>;

    // Side of the icon given for a request whose size cannot form a cache key.
    static constexpr int defaultIconSide = 32;
    // Decoding is capped at this many pixels a side, whatever is asked.
    static constexpr int maxPixelSide = 4096;
    // Answers handed to their requesters in one turn of the event loop, at
    // most: the rows that come into view ask at once, and a turn that drew
    // the icons of a screenful of new file types held the screen.
    static constexpr int answersPerTurn = 4;

    static ThumbnailProvider& shared();

    explicit ThumbnailProvider(ThumbnailGate& gate, QObject* parent = nullptr);
    ~ThumbnailProvider() override;

    // Delivers an image, never a null one, on the GUI thread on a later turn
    // of the main loop, unless context is gone by then (a null context always
    // gets the answer). contentType may be invalid: the type is then taken
    // from the file's name.
    void thumbnail(const QString& path, const QMimeType& contentType, QSizeF size, QObject* context, Done done);
    void thumbnail(const QString& path, QSizeF size, QObject* context, Done done) {
        thumbnail(path, QMimeType(), size, context, std::move(done));
    }

    // The cached thumbnail for a request, if any (for painted delegates).
    // Touches no file: it knows a path's key from an earlier request.
    std::optional<QImage> cached(const QString& path, QSizeF size);

    // "<resolved path>|<w>x<h>@<scale>", each number truncated toward zero;
    // none when a number is not finite or does not fit a 64-bit integer.
    // Resolving reads the file system: workers only.
    static std::optional<QString> cacheKey(const QString& path, double width, double height, double scale);

    // What a request learns about its file, on a worker.
    struct Facts {
        std::optional<QString> key;
        ui::thumbs::ContentKind kind = ui::thumbs::ContentKind::none;
        ui::WorkspaceIconFacts icon;
    };
    static Facts resolveFacts(const QString& path, const QMimeType& contentType, double width, double height,
                              double scale);
    // Tests: replaces resolveFacts (it still runs on a worker).
    using FactsResolver = std::function<Facts(const QString& path, const QMimeType& contentType, double width,
                                              double height, double scale)>;
    void setFactsResolverForTesting(FactsResolver resolver) { resolver_ = std::move(resolver); }
    // Tests that measure something other than the deadline: how long a
    // child may decode (see GenerateOptions::childDeadlineSeconds).
    void setChildDeadlineForTesting(double seconds) { childDeadlineSeconds_ = seconds; }

    // The file-type icon for known facts at size (in points); touches
    // nothing but the icon theme.
    QImage icon(const ui::WorkspaceIconFacts& facts, QSizeF size) const;
    // icon() made on a worker from what the GUI thread read before (the
    // icon theme and scale()), for a caller to check with ui::drawsAs on the
    // GUI thread; none where only icon() can make it.
    static std::optional<ui::ThemeIconImage> iconOnWorker(const ui::IconThemeSettings& theme, double scale,
                                                          const ui::WorkspaceIconFacts& facts, QSizeF size);
    // An icon from the file's name alone, for a placeholder drawn before the
    // facts are known; never touches the file.
    QImage placeholderIcon(const QString& path, QSizeF size) const;

    // Drops queued work, cancels what runs and waits a bounded time for it
    // (the shared provider does this when the application object goes).
    void stopWorkers();

    // The main screen's scale; 2 without a screen.
    double scale() const;
    ThumbnailCache& cache() { return cache_; }
    ThumbnailGate& gate() { return gate_; }

signals:
    // A thumbnail was stored under key; views that show it can repaint.
    void thumbnailReady(const QString& key);
    // A generator refused the file or gave up on it, for the reason given
    // ("Too large to decode safely."); the file shows its icon.
    void refused(const QString& path, const QString& reason);

public:
    // The file-type icon for facts: the one a worker made when QIcon draws
    // the same, the kit's symbol where the worker found the theme's file
    // unfit to draw, else drawn here.
    QImage iconFor(const ui::WorkspaceIconFacts& facts, QSizeF size, const std::optional<ui::ThemeIconImage>& made) const;

private:
    QImage unreadIcon(const ui::WorkspaceIconFacts& facts, QSizeF size) const;
    // Runs step on a later turn, answersPerTurn a turn, in the order asked.
    void answerLater(std::function<void()> step);
    void answerSome();
    void store(const QString& key, const QImage& image, qint64 cost);
    // The rest of a request, on the GUI thread, once the facts are known
    // (and the icon, where a worker could make it).
    void answer(const QString& path, QSizeF size, double scale, const Facts& facts,
                const std::optional<ui::ThemeIconImage>& madeIcon, const Done& deliver,
                const platform::CancelToken& cancel);
    static std::optional<QString> requestKey(const QString& path, double width, double height, double scale);

    ThumbnailGate& gate_;
    ThumbnailCache cache_;
    // The key each request last resolved to, for cached(); bounded.
    QHash<QString, QString> aliases_;
    FactsResolver resolver_;
    double childDeadlineSeconds_ = ui::thumbs::childDeadlineSeconds;
    QThreadPool factsPool_;
    QThreadPool pool_;
    std::deque<std::function<void()>> answers_;
    bool answering_ = false;
    // Every request that has not answered yet, for stopWorkers to cancel;
    // GUI thread only.
    QHash<quint64, platform::CancelToken> live_;
    quint64 nextRequest_ = 0;
};
