#pragma once

#include <QString>

#include <functional>
#include <vector>

// The minimum-size editor of the scan rules: a byte value shown as a whole
// number of KB (1024 bytes) or MB (1048576 bytes), typed or stepped, clamped
// to the unit's range, and written through at every change.
namespace settings {

struct UnitPolicy {
    enum class Kind { autoKBMB, fixedMB, fixedKB };
    Kind kind = Kind::fixedMB;
    qint64 switchAtBytes = 0;  // autoKBMB: KB below this many bytes, MB from it
    static UnitPolicy autoKBMB(qint64 switchAt) { return {Kind::autoKBMB, switchAt}; }
    static UnitPolicy fixedMB() { return {Kind::fixedMB, 0}; }
    static UnitPolicy fixedKB() { return {Kind::fixedKB, 0}; }
};

struct SizeThresholdSpec {
    QString moduleTitle;  // sidebar text
    QString symbol;
    QString key;
    qint64 defaultBytes = 0;
    QString title;  // the editor's label
    UnitPolicy policy;
    double minKB = 0, maxKB = 100000;
    double minMB = 0, maxMB = 10000;
    double stepKB = 10, stepMB = 1;
};
// Large & Old Files, Similar Photos, Duplicate Files.
const std::vector<SizeThresholdSpec>& scanThresholds();

// The stored threshold: the integer under key, else the default.
qint64 storedThreshold(const SizeThresholdSpec& spec);

class SizeThresholdEditorModel final {
public:
    using Read = std::function<qint64()>;
    using Write = std::function<void(qint64)>;
    // Bound to the threshold's key in the app-group suite.
    explicit SizeThresholdEditorModel(const SizeThresholdSpec& spec);
    SizeThresholdEditorModel(const SizeThresholdSpec& spec, Read read, Write write);

    qint64 bytes() const { return read_(); }
    bool isKBMode() const;
    QString unitText() const { return isKBMode() ? QStringLiteral("KB") : QStringLiteral("MB"); }
    double displayValue() const;
    qint64 maxBytes() const;
    bool isAtDefault() const { return bytes() == spec_.defaultBytes; }

    const QString& text() const { return text_; }
    // The field's text after the person edited it to `typed`: filtered,
    // applied when it parses, and rewritten to the clamped whole number.
    void applyTypedText(const QString& typed);
    void increment();
    void decrement();
    void resetToDefault();
    void syncText();

    const SizeThresholdSpec& spec() const { return spec_; }

private:
    void setBytes(qint64 value) { write_(value); }
    void clampBytes();
    void applyDisplayValue(double value);
    double unitSize() const;

    SizeThresholdSpec spec_;
    Read read_;
    Write write_;
    QString text_;
};

}  // namespace settings
