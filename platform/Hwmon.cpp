#include "platform/Hwmon.h"

#include "platform/DeviceEvents.h"
#include "platform/KernelFiles.h"
#include "platform/Roots.h"

#include <QRegularExpression>

#include <algorithm>
#include <mutex>

namespace platform {

namespace {

// Which chips there are, their names, and which readings each offers with
// their labels: none of it changes while a chip stays. Only the values are
// read on every call.
struct ReadingPlace {
    bool temperature = false;
    int index = 0;
    QString label;
    QString input;  // the value's file
};
struct ChipPlace {
    QString name;
    QList<ReadingPlace> readings;  // in order of their numbers, temperatures first
};

// Nothing when a folder could not be read (see DeviceListing).
std::optional<QList<ChipPlace>> listChips(const QString& base) {
    QList<ChipPlace> out;
    static const QRegularExpression input(QStringLiteral("^(temp|fan)(\\d+)_input$"));
    const std::optional<QStringList> chips = KernelFiles::listing(base);
    if (!chips)
        return std::nullopt;
    for (const QString& chipName : *chips) {
        const QString dir = base + QLatin1Char('/') + chipName + QLatin1Char('/');
        ChipPlace chip;
        const auto name = KernelFiles::line(dir + QStringLiteral("name"));
        chip.name = name ? QString::fromUtf8(*name) : QString();
        const std::optional<QStringList> entries = KernelFiles::listing(dir);
        if (!entries)
            return std::nullopt;
        for (const QString& entry : *entries) {
            const auto m = input.match(entry);
            if (!m.hasMatch())
                continue;
            ReadingPlace r;
            r.temperature = m.captured(1) == QLatin1String("temp");
            r.index = m.captured(2).toInt();
            const auto label = KernelFiles::line(dir + m.captured(1) + m.captured(2) + QStringLiteral("_label"));
            r.label = label ? QString::fromUtf8(*label) : QString();
            r.input = dir + entry;
            chip.readings.append(r);
        }
        std::stable_sort(chip.readings.begin(), chip.readings.end(), [](const ReadingPlace& a, const ReadingPlace& b) {
            return a.temperature != b.temperature ? a.temperature : a.index < b.index;
        });
        out.append(chip);
    }
    return out;
}

QList<ChipPlace> chipPlaces() {
    static DeviceListing<QList<ChipPlace>> listing("hwmon");
    return listing.get(Roots::sys(QStringLiteral("class/hwmon")), listChips);
}

}  // namespace

QList<HwmonChip> Hwmon::chips() {
    QList<HwmonChip> out;
    for (const ChipPlace& place : chipPlaces()) {
        HwmonChip chip;
        chip.name = place.name;
        for (const ReadingPlace& r : place.readings) {
            const auto raw = KernelFiles::integer(r.input);
            if (!raw)
                continue;
            // Temperatures come in millidegrees, fans in RPM.
            const double value = r.temperature ? static_cast<double>(*raw) / 1000.0 : static_cast<double>(*raw);
            (r.temperature ? chip.temperatures : chip.fans).append(HwmonReading{r.index, r.label, value});
        }
        out.append(chip);
    }
    return out;
}

}  // namespace platform
