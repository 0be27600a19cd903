#pragma once

#include <QByteArray>
#include <QMimeData>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QClipboard;

namespace clipboard {

// One format read with a byte cap.
struct FormatRead {
    enum class Status { data, tooLarge, none };
    Status status = Status::none;
    // data: the whole representation. tooLarge: its first bytes, up to the
    // head asked for (empty when none was asked).
    QByteArray data;
    // tooLarge: the size, when the owner told it before sending it.
    std::optional<qint64> size;
};

// Appends a piece of a transfer whose total is not known. The buffer grows
// by doubling (up to maxBytes + 1, where a reading gives up): grown by each
// piece, a large copy would be copied over and over, twice its size at a time.
void appendPiece(QByteArray& data, QByteArrayView piece, qint64 maxBytes);

// A look at the clipboard's content that runs on a worker thread, so a slow
// or huge owner never holds the GUI thread: the owner's formats, and each
// format read with a byte cap that is never exceeded by more than one chunk
// of the transfer. Made on the GUI thread, then used on one thread only.
class PasteboardReader {
public:
    virtual ~PasteboardReader() = default;
    virtual QStringList formats() = 0;
    // More than maxBytes gives tooLarge with the first headBytes kept.
    virtual FormatRead read(const QString& format, qint64 maxBytes, qint64 headBytes) = 0;

protected:
    PasteboardReader() = default;
};

// The general clipboard as the history sees it: a change counter, the MIME
// formats of the current content and their bytes, clearing and writing.
// A Linux clipboard holds one item; writing several merges them in order
// (the first item that offers a format gives it).
class Pasteboard : public QObject {
    Q_OBJECT
public:
    ~Pasteboard() override = default;

    // Grows by one on every change of the content, ours included.
    virtual qint64 changeCount() const = 0;
    virtual QStringList formats() const = 0;
    // Nothing when the owner gives no data for the format.
    virtual std::optional<QByteArray> data(const QString& format) const = 0;
    virtual void clear() = 0;
    // False when nothing could be written.
    virtual bool write(std::vector<std::unique_ptr<QMimeData>> items) = 0;
    bool writeText(const QString& text);
    // A reader of the content as it is now, for a worker thread.
    virtual std::unique_ptr<PasteboardReader> reader() const = 0;

    // The system clipboard, made on first use (needs the GUI application).
    static Pasteboard& general();
    // Tests: replace the general clipboard (nullptr puts the real one back).
    static void setGeneralForTesting(Pasteboard* pasteboard);

    // Merges items into one payload: the first item offering a format wins.
    static std::unique_ptr<QMimeData> merged(std::vector<std::unique_ptr<QMimeData>> items);

signals:
    void changed();

protected:
    Pasteboard() = default;
};

// The system clipboard through Qt. The counter follows Qt's change signal.
// On X11 its reader talks to the owner over a connection of its own, so the
// selection is read off the GUI thread and never past the byte cap. Where
// Qt is not on X11 the reader takes Qt's reading, made on the GUI thread
// when the reader is made (the cap then applies after the transfer).
class SystemPasteboard final : public Pasteboard {
    Q_OBJECT
public:
    SystemPasteboard();
    qint64 changeCount() const override { return changeCount_; }
    QStringList formats() const override;
    std::optional<QByteArray> data(const QString& format) const override;
    void clear() override;
    bool write(std::vector<std::unique_ptr<QMimeData>> items) override;
    std::unique_ptr<PasteboardReader> reader() const override;

private:
    QClipboard* clipboard_;
    qint64 changeCount_ = 0;
};

// A clipboard in memory: the test double. Its reader can play a slow owner
// (a gate each read waits at) and a huge one (a format made on the fly as it
// is read, which records the most it ever held).
class MemoryPasteboard final : public Pasteboard {
    Q_OBJECT
public:
    qint64 changeCount() const override { return changeCount_; }
    QStringList formats() const override;
    std::optional<QByteArray> data(const QString& format) const override;
    void clear() override;
    bool write(std::vector<std::unique_ptr<QMimeData>> items) override;
    std::unique_ptr<PasteboardReader> reader() const override;

    // Reads from a reader call this first, on the reader's thread.
    std::function<void()> readGate;
    // A format of `size` bytes, `head` and then `fill`, streamed in chunks
    // of `chunk` bytes with no size told in advance; added to the content.
    void addStreamedFormat(const QString& format, qint64 size, char fill, qint64 chunk = 1 << 20,
                           const QByteArray& head = {});
    // The most bytes a reader held for one format (shared by all readers).
    qint64 peakHeldBytes() const { return *peakHeld_; }

    // Sets the content as another application would.
    void setContent(const std::vector<std::pair<QString, QByteArray>>& formats);
    void setText(const QString& text);
    const std::vector<std::pair<QString, QByteArray>>& content() const { return content_; }
    int writes = 0;
    bool failWrites = false;
    // Formats read so far (to check what capture touches).
    mutable QStringList reads;

private:
    struct Streamed {
        QString format;
        qint64 size = 0;
        char fill = 0;
        qint64 chunk = 0;
        QByteArray head;
    };
    friend class MemoryReader;
    std::vector<std::pair<QString, QByteArray>> content_;
    std::vector<Streamed> streamed_;
    std::shared_ptr<std::atomic<qint64>> peakHeld_ = std::make_shared<std::atomic<qint64>>(0);
    qint64 changeCount_ = 0;
};

// Linux has no security-scoped bookmarks. A file bookmark here records the
// path, device and inode of a file as property-list data: it resolves while
// the path exists, and is stale when another item (a new inode) took its place.
class FileBookmark final {
public:
    FileBookmark() = delete;
    struct Resolved {
        QString path;
        bool stale = false;
    };
    static std::optional<QByteArray> make(const QString& path);
    // Nothing when the data is no bookmark or nothing is at the path.
    static std::optional<Resolved> resolve(const QByteArray& data);
};

}  // namespace clipboard
