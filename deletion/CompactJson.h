#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// Writes compact JSON with members in the order they are written: no
// whitespace, "/" written as "\/", numbers in their shortest exact form.
// Qt's JSON writer orders object members by name and keeps "/" as it is, so
// stored formats that fix both use this one.
class CompactJsonWriter final {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(const char* name);
    void string(const QString& value);
    void integer(qint64 value);
    // A number that is not finite cannot be written: the writer fails.
    void number(double value);
    void boolean(bool value);

    // Marks the output as unusable, with the reason (the first one is kept).
    void fail(const QString& reason) {
        if (error_.isEmpty())
            error_ = reason;
    }
    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    const QByteArray& data() const { return out_; }

    static QByteArray quoted(const QString& value);

private:
    void separate();

    QByteArray out_;
    std::vector<bool> first_;  // per open container: nothing written yet
    bool afterKey_ = false;
    QString error_;
};
