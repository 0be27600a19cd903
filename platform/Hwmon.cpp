#include "platform/Hwmon.h"

#include "platform/KernelFiles.h"
#include "platform/Roots.h"

#include <QRegularExpression>

#include <algorithm>

namespace platform {

QList<HwmonChip> Hwmon::chips() {
    QList<HwmonChip> out;
    static const QRegularExpression input(QStringLiteral("^(temp|fan)(\\d+)_input$"));
    const QString base = Roots::sys(QStringLiteral("class/hwmon"));
    for (const QString& chipName : KernelFiles::entries(base)) {
        const QString dir = base + QLatin1Char('/') + chipName + QLatin1Char('/');
        HwmonChip chip;
        const auto name = KernelFiles::line(dir + QStringLiteral("name"));
        chip.name = name ? QString::fromUtf8(*name) : QString();
        for (const QString& entry : KernelFiles::entries(dir)) {
            const auto m = input.match(entry);
            if (!m.hasMatch())
                continue;
            const auto raw = KernelFiles::integer(dir + entry);
            if (!raw)
                continue;
            HwmonReading r;
            r.index = m.captured(2).toInt();
            const bool temp = m.captured(1) == QLatin1String("temp");
            const auto label = KernelFiles::line(dir + m.captured(1) + m.captured(2) + QStringLiteral("_label"));
            r.label = label ? QString::fromUtf8(*label) : QString();
            // Temperatures come in millidegrees, fans in RPM.
            r.value = temp ? static_cast<double>(*raw) / 1000.0 : static_cast<double>(*raw);
            (temp ? chip.temperatures : chip.fans).append(r);
        }
        auto byIndex = [](const HwmonReading& a, const HwmonReading& b) { return a.index < b.index; };
        std::sort(chip.temperatures.begin(), chip.temperatures.end(), byIndex);
        std::sort(chip.fans.begin(), chip.fans.end(), byIndex);
        out.append(chip);
    }
    return out;
}

}  // namespace platform
