/*
 * Defines the scan-size thresholds and the model that edits one of them. The model holds no byte
 * value of its own: reads go through read_ and changes through write_, so unit and limits are
 * worked out afresh from the stored value. Only the text is kept, and syncText derives it again
 * after a change. The constructors leave it empty, so call syncText before showing it for the
 * first time.
 */
#include "features/settings/SizeThreshold.h"

#include "platform/Defaults.h"

#include <algorithm>
#include <cmath>

namespace settings {

namespace {
constexpr double kb = 1024.0;
constexpr double mb = 1048576.0;

// Rounds half away from zero.
qint64 rounded(double value) { return static_cast<qint64>(std::llround(value)); }

// Digits with at most one point and at least one digit: "5.", ".5" and "12"
// parse; "", "." and "1.2.3" do not.
bool parseDecimal(const QString& text, double* value) {
    // Whatever is not a point counts as a digit here; applyTypedText has already filtered out
    // other characters.
    int digits = 0, points = 0;
    for (QChar c : text) {
        if (c == QLatin1Char('.'))
            ++points;
        else
            ++digits;
    }
    if (digits == 0 || points > 1)
        return false;
    bool ok = false;
    *value = QString(text).toDouble(&ok);  // always the C locale
    return ok;
}
}  // namespace

const std::vector<SizeThresholdSpec>& scanThresholds() {
    // The six numbers after each policy fill minKB, maxKB, minMB, maxMB, stepKB and stepMB by
    // position, so the struct's field order matters.
    static const std::vector<SizeThresholdSpec> specs{
        {QStringLiteral("Large & Old Files"), QStringLiteral("doc.text.magnifyingglass"),
         QStringLiteral("settings.scanning.largeOld.minSizeBytes"), 52428800,
         QStringLiteral("Only scan files larger than"), UnitPolicy::fixedMB(), 0, 100000, 0, 10000, 10, 10},
        {QStringLiteral("Similar Photos"), QStringLiteral("photo.on.rectangle"),
         QStringLiteral("settings.scanning.similar.minSizeBytes"), 40960, QStringLiteral("Only scan photos larger than"),
         UnitPolicy::autoKBMB(1048576), 0, 100000, 0, 10000, 10, 1},
        {QStringLiteral("Duplicate Files"), QStringLiteral("square.on.square"),
         QStringLiteral("settings.scanning.duplicate.minSizeBytes"), 204800,
         QStringLiteral("Only scan files larger than"), UnitPolicy::autoKBMB(1048576), 0, 100000, 0, 10000, 100, 1},
    };
    return specs;
}

qint64 storedThreshold(const SizeThresholdSpec& spec) {
    return platform::Defaults::group().integerValue(spec.key).value_or(spec.defaultBytes);
}

// The lambdas copy the key and default, so they don't depend on the caller's spec staying alive.
SizeThresholdEditorModel::SizeThresholdEditorModel(const SizeThresholdSpec& spec)
    : SizeThresholdEditorModel(
          spec, [key = spec.key, def = spec.defaultBytes] {
              return platform::Defaults::group().integerValue(key).value_or(def);
          },
          [key = spec.key](qint64 v) { platform::Defaults::group().set(key, v); }) {}

SizeThresholdEditorModel::SizeThresholdEditorModel(const SizeThresholdSpec& spec, Read read, Write write)
    : spec_(spec), read_(std::move(read)), write_(std::move(write)) {}

// In auto mode a write can flip the unit: with a switch at 1048576, 1048575 bytes is KB and
// 1048576 is MB.
bool SizeThresholdEditorModel::isKBMode() const {
    switch (spec_.policy.kind) {
    case UnitPolicy::Kind::fixedKB:
        return true;
    case UnitPolicy::Kind::fixedMB:
        return false;
    case UnitPolicy::Kind::autoKBMB:
        return bytes() < spec_.policy.switchAtBytes;
    }
    return false;
}

double SizeThresholdEditorModel::unitSize() const { return isKBMode() ? kb : mb; }

double SizeThresholdEditorModel::displayValue() const { return static_cast<double>(bytes()) / unitSize(); }

qint64 SizeThresholdEditorModel::maxBytes() const {
    return isKBMode() ? rounded(spec_.maxKB * kb) : rounded(spec_.maxMB * mb);
}

// Clamping and rounding touch only the text: 1572864 bytes is 1.5 MB and reads "2", while the
// stored bytes stay.
void SizeThresholdEditorModel::syncText() {
    const bool kbMode = isKBMode();
    const double v = std::clamp(displayValue(), kbMode ? spec_.minKB : spec_.minMB, kbMode ? spec_.maxKB : spec_.maxMB);
    text_ = QString::number(rounded(v));
}

void SizeThresholdEditorModel::clampBytes() { setBytes(std::clamp<qint64>(bytes(), 0, maxBytes())); }

void SizeThresholdEditorModel::applyDisplayValue(double value) {
    // The unit is fixed before the write, since the number was typed in it: 2000 in KB stores
    // 2048000 bytes, which syncText then shows as "2" in MB.
    const bool kbMode = isKBMode();
    const double v = std::clamp(value, kbMode ? spec_.minKB : spec_.minMB, kbMode ? spec_.maxKB : spec_.maxMB);
    const qint64 b = rounded(v * (kbMode ? kb : mb));
    if (b != bytes())
        setBytes(b);
    clampBytes();
    syncText();
}

void SizeThresholdEditorModel::applyTypedText(const QString& typed) {
    QString kept;
    for (QChar c : typed)
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.'))
            kept += c;
    // Text that doesn't parse, such as an emptied field, stays as filtered and leaves the stored
    // bytes alone.
    text_ = kept;
    double value = 0;
    if (parseDecimal(kept, &value) && value >= 0)
        applyDisplayValue(value);
}

void SizeThresholdEditorModel::increment() {
    const qint64 b = bytes();
    if (spec_.policy.kind == UnitPolicy::Kind::autoKBMB) {
        const qint64 step = b < spec_.policy.switchAtBytes ? rounded(spec_.stepKB * kb) : rounded(spec_.stepMB * mb);
        setBytes(b + step);
        // Clamped after the write, because the step may have crossed into MB, whose limit is
        // higher.
        clampBytes();
    } else {
        const qint64 step = isKBMode() ? rounded(spec_.stepKB * kb) : rounded(spec_.stepMB * mb);
        setBytes(std::min(b + step, maxBytes()));
    }
    syncText();
}

void SizeThresholdEditorModel::decrement() {
    const qint64 b = bytes();
    const qint64 kbStep = rounded(spec_.stepKB * kb);
    if (spec_.policy.kind == UnitPolicy::Kind::autoKBMB) {
        // At exactly the switch the step down is already in KB: 1048576 less 10 KB gives 1038336,
        // shown as "1014".
        if (b <= spec_.policy.switchAtBytes) {
            setBytes(std::max<qint64>(b - kbStep, 0));
        } else {
            const qint64 down = b - rounded(spec_.stepMB * mb);
            // An MB step that would land below the switch becomes a KB step: 1.5 MB loses 10 KB,
            // not 1 MB, while 2 MB goes to exactly 1 MB.
            setBytes(down < spec_.policy.switchAtBytes ? std::max<qint64>(b - kbStep, 0) : down);
        }
    } else {
        const qint64 step = isKBMode() ? kbStep : rounded(spec_.stepMB * mb);
        setBytes(std::max<qint64>(b - step, 0));
    }
    syncText();
}

void SizeThresholdEditorModel::resetToDefault() {
    setBytes(spec_.defaultBytes);
    syncText();
}

}  // namespace settings
