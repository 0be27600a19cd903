/*
 * Checks how a model identifier becomes a descriptor with names, a picture and an icon, and how
 * the running computer gets its own. The first tests call the lookup directly with fixed
 * identifiers; the later ones write firmware, power supply and os-release files through
 * HostFixture and ask SystemInfo about them. The running machine's descriptor is kept between
 * calls and outlives a test, so tests that use it reset it before the first question and again
 * whenever the files should be read anew.
 */
#include "HostFixture.h"
#include "system/SystemInfo.h"

#include <QImage>

#include <gtest/gtest.h>

TEST(ModelTable, RowsInOrderFirstMatchWins) {
    const auto& table = SystemInfo::modelTable();
    // A fatal check, because the fixed indices below, up to 71, would run past the end of a
    // shorter table.
    ASSERT_EQ(table.size(), 72u);
    // Every listed identifier stands in one row only, and the table's kinds
    // come in their order: listed, prefixes, the pattern.
    QSet<QString> seen;
    // Rows 0 to 62 list their identifiers one by one, the prefix rows begin at 63, and row 71, the
    // last, is the pattern.
    for (std::size_t i = 0; i < 63; ++i) {
        ASSERT_EQ(table[i].match.kind, SystemInfo::MatchRule::Kind::exactAny) << i;
        for (const QString& id : table[i].match.set) {
            // As the first match wins, an identifier listed a second time could never reach its
            // later row.
            EXPECT_FALSE(seen.contains(id)) << id.toStdString();
            seen.insert(id);
        }
    }
    EXPECT_EQ(table[63].match.kind, SystemInfo::MatchRule::Kind::prefix);
    EXPECT_EQ(table[71].match.kind, SystemInfo::MatchRule::Kind::regex);

    // The cases cover listed identifiers, families known by prefix only, and the fallback.
    // Macmini8,1 has a row with a year, while Macmini6,2 gets just the general name. MAC13,2 shows
    // that case is ignored. The trailing x of Mac99,1x is enough to lose the match Mac99,1 has, so
    // the whole identifier must fit. The last four, the empty one included, end as plain "Mac"
    // without an asset.
    const struct {
        const char* id;
        const char* family;
        const char* product;
        const char* marketing;
        const char* asset;  // null: none
        const char* icon;
    } cases[] = {
        {"Mac14,2", "macbookair", "MacBook Air", "MacBook Air (M2, 2022)", "MacBookAir2022", "com.apple.macbookair.icns"},
        {"MacBookPro15,1", "macbookpro", "MacBook Pro", "MacBook Pro (15-inch, 2019)", "MacBookPro2013", "com.apple.macbookpro.icns"},
        {"MacBookPro11,1", "macbookpro", "MacBook Pro", "MacBook Pro (Retina, 13-inch, Mid 2014)", "MacBookPro2013", "com.apple.macbookpro.icns"},
        {"iMacPro1,1", "imacpro", "iMac Pro", "iMac Pro (2017)", "iMacPro", "com.apple.imac.icns"},
        {"Mac16,1", "macbookpro", "MacBook Pro", "MacBook Pro (14-inch, 2024)", "MacBookPro2021", "com.apple.macbookpro.icns"},
        {"MacBook10,1", "macbook", "MacBook", "MacBook (Retina, 12-inch, 2017)", "MacBookAir2018", "com.apple.macbookair.icns"},
        {"MacBookPro9,2", "macbookpro", "MacBook Pro", "MacBook Pro", "Device_MacBookPro", "com.apple.macbookpro.icns"},
        {"MacBookAir5,2", "macbookair", "MacBook Air", "MacBook Air", "Device_MacBookAir", "com.apple.macbookair.icns"},
        {"MacBook5,1", "macbook", "MacBook", "MacBook", "Device_MacBook", "com.apple.macbook.icns"},
        {"iMac13,2", "imac", "iMac", "iMac", "Device_iMac", "com.apple.imac.icns"},
        {"Macmini6,2", "macmini", "Mac mini", "Mac mini", "Device_MacMini", "com.apple.macmini.icns"},
        {"Macmini8,1", "macmini", "Mac Mini", "Mac mini (2018)", "MacMini2014", "com.apple.macmini.icns"},
        {"Mac16,11", "macmini", "Mac Mini", "Mac mini (2024)", "MacMini2024", "com.apple.macmini.icns"},
        {"MAC13,2", "macstudio", "Mac Studio", "Mac Studio (2022)", "MacStudio", "com.apple.macstudio.icns"},
        {"Mac99,1", "macbookair", "MacBook Air", "MacBook Air", "Device_MacBookAir", "com.apple.macbookair.icns"},
        {"VirtualMac2,1", "mac", "Mac", "Mac", nullptr, "com.apple.macbookair.icns"},
        {"Xserve3,1", "mac", "Mac", "Mac", nullptr, "com.apple.macbookair.icns"},
        {"Mac99,1x", "mac", "Mac", "Mac", nullptr, "com.apple.macbookair.icns"},
        {"", "mac", "Mac", "Mac", nullptr, "com.apple.macbookair.icns"},
    };
    for (const auto& c : cases) {
        const auto d = SystemInfo::lookupModel(QLatin1String(c.id));
        SCOPED_TRACE(c.id);
        EXPECT_EQ(d.family, QLatin1String(c.family));
        EXPECT_EQ(d.productName, QLatin1String(c.product));
        EXPECT_EQ(d.marketing, QLatin1String(c.marketing));
        // A row without a picture must give an empty optional, not an empty name, so the null
        // pointer is turned into nullopt before any string is built from it.
        EXPECT_EQ(d.assetName, c.asset ? std::optional<QString>(QLatin1String(c.asset)) : std::nullopt);
        EXPECT_EQ(d.coreTypesIcon, QLatin1String(c.icon));
    }
}

TEST(ModelTable, TheRunningMachineIsLookedUpOnce) {
    HostFixture host;
    // Drops a descriptor that an earlier test may have left; otherwise the file written next would
    // not be looked at.
    SystemInfo::resetModelDescriptorForTesting();
    host.sys("class/dmi/id/product_name", "MacBookAir10,1\n");
    EXPECT_EQ(SystemInfo::modelDescriptor().marketing, QStringLiteral("MacBook Air (M1, 2020)"));
    // The file now names another model, yet the answer must stay the first one, which shows that
    // the second call uses the kept descriptor.
    host.sys("class/dmi/id/product_name", "iMac21,1\n");
    EXPECT_EQ(SystemInfo::modelDescriptor().marketing, QStringLiteral("MacBook Air (M1, 2020)"));
    // No asset in the application's images: the picture is the icon file.
    EXPECT_TRUE(SystemInfo::deviceImage().isNull());
    // Keeps the M1 descriptor from reaching later tests in the same process.
    SystemInfo::resetModelDescriptorForTesting();
}

TEST(ModelTable, LowercasedSet) {
    // Spellings that differ only in case fold into one entry, so the set can come out smaller than
    // its input.
    EXPECT_EQ(SystemInfo::lowercasedSet({QStringLiteral("Mac16,1"), QStringLiteral("MAC16,1")}),
              (QSet<QString>{QStringLiteral("mac16,1")}));
}

TEST(ModelTable, AComputerThatIsNoMacIsNamedByItsFirmwareOrHostName) {
    // The marketing name is vendor plus model, unless the model already starts with the vendor:
    // "HP" and "HP EliteBook 840 G8" do not become "HP HP EliteBook 840 G8". A filler text or an
    // empty model gives way to the host name, and with no host name either the result is
    // "Computer". A model found in the Mac table takes its names from there, without the vendor in
    // front.
    const struct {
        const char* model;
        const char* vendor;
        const char* host;
        const char* product;
        const char* marketing;
    } cases[] = {
        {"Latitude 7420", "Dell Inc.", "werkbank", "Latitude 7420", "Dell Inc. Latitude 7420"},
        {"HP EliteBook 840 G8", "HP", "werkbank", "HP EliteBook 840 G8", "HP EliteBook 840 G8"},
        {"Standard PC (Q35 + ICH9, 2009)", "QEMU", "vm", "Standard PC (Q35 + ICH9, 2009)",
         "QEMU Standard PC (Q35 + ICH9, 2009)"},
        {"To Be Filled By O.E.M.", "", "werkbank", "werkbank", "werkbank"},
        {"", "", "rechner-ü", "rechner-ü", "rechner-ü"},
        {"", "", "", "Computer", "Computer"},
        // A Mac running this system is still found in the table.
        {"MacBookAir10,1", "Apple Inc.", "werkbank", "MacBook Air", "MacBook Air (M1, 2020)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        // The texts go through fromUtf8 because "rechner-ü" is not ASCII; read as Latin-1, its ü
        // would turn into two characters.
        const auto d = SystemInfo::machineDescriptor(QString::fromUtf8(c.model), QString::fromUtf8(c.vendor),
                                                     QString::fromUtf8(c.host));
        EXPECT_EQ(d.productName, QString::fromUtf8(c.product));
        EXPECT_EQ(d.marketing, QString::fromUtf8(c.marketing));
    }
}

TEST(ModelTable, TheRunningComputerItsKindAndItsSystemsLogo) {
    HostFixture host;
    SystemInfo::resetModelDescriptorForTesting();
    host.sys("class/dmi/id/product_name", "Latitude 7420\n");
    host.sys("class/dmi/id/sys_vendor", "Dell Inc.\n");
    EXPECT_EQ(SystemInfo::modelDescriptor().marketing, QStringLiteral("Dell Inc. Latitude 7420"));
    EXPECT_TRUE(SystemInfo::deviceImage().isNull()) << "no Mac picture for it";
    // Without this reset the Latitude descriptor would be returned again and the new firmware
    // files ignored.
    SystemInfo::resetModelDescriptorForTesting();
    // Both firmware texts are fillers that name no product, so the name has to come from the
    // kernel's host name under the proc root.
    host.sys("class/dmi/id/product_name", "System Product Name\n");
    host.sys("class/dmi/id/sys_vendor", "System manufacturer\n");
    host.proc("sys/kernel/hostname", "werkbank\n");
    EXPECT_EQ(SystemInfo::modelDescriptor().productName, QStringLiteral("werkbank"));
    SystemInfo::resetModelDescriptorForTesting();

    // A mouse's battery makes no laptop; the machine's own does.
    host.sys("class/power_supply/hidpp_battery_0/type", "Battery\n");
    // The scope "Device" marks a battery that powers a peripheral. BAT0 below has no scope file
    // and counts as the computer's own. The symbol changes without a reset, so it follows the
    // files at each call.
    host.sys("class/power_supply/hidpp_battery_0/scope", "Device\n");
    EXPECT_EQ(SystemInfo::deviceSymbol(), QStringLiteral("desktopcomputer"));
    host.sys("class/power_supply/BAT0/type", "Battery\n");
    EXPECT_EQ(SystemInfo::deviceSymbol(), QStringLiteral("macbook"));

    // The logo os-release names, from the icon theme under the system root.
    host.root("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nLOGO=debian-logo\n");
    // A logo that is named but not installed gives a null image; the same call finds it once the
    // file exists.
    EXPECT_TRUE(SystemInfo::osImage().isNull()) << "no such icon installed";
    QImage logo(64, 64, QImage::Format_ARGB32);
    logo.fill(Qt::red);
    // The helper first writes an empty file to get the folders and the full path, then save
    // replaces it, choosing PNG by the suffix.
    logo.save(host.root("usr/share/icons/hicolor/64x64/apps/debian-logo.png", {}));
    EXPECT_EQ(SystemInfo::osImage().size(), QSize(64, 64));
    // Seen from a folder such as hicolor/64x64, this text leads back to the icon just saved. The
    // null image therefore shows that names with path parts are refused, not that a file was
    // absent.
    EXPECT_TRUE(SystemInfo::distributionLogo(QStringLiteral("../64x64/apps/debian-logo")).isNull())
        << "a name, never a path";
}
