#pragma once

#include <QByteArray>
#include <QMimeData>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QClipboard;

namespace clipboard {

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
class SystemPasteboard final : public Pasteboard {
    Q_OBJECT
public:
    SystemPasteboard();
    qint64 changeCount() const override { return changeCount_; }
    QStringList formats() const override;
    std::optional<QByteArray> data(const QString& format) const override;
    void clear() override;
    bool write(std::vector<std::unique_ptr<QMimeData>> items) override;

private:
    QClipboard* clipboard_;
    qint64 changeCount_ = 0;
};

// A clipboard in memory: the test double.
class MemoryPasteboard final : public Pasteboard {
    Q_OBJECT
public:
    qint64 changeCount() const override { return changeCount_; }
    QStringList formats() const override;
    std::optional<QByteArray> data(const QString& format) const override;
    void clear() override;
    bool write(std::vector<std::unique_ptr<QMimeData>> items) override;

    // Sets the content as another application would.
    void setContent(const std::vector<std::pair<QString, QByteArray>>& formats);
    void setText(const QString& text);
    const std::vector<std::pair<QString, QByteArray>>& content() const { return content_; }
    int writes = 0;
    bool failWrites = false;
    // Formats read so far (to check what capture touches).
    mutable QStringList reads;

private:
    std::vector<std::pair<QString, QByteArray>> content_;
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
