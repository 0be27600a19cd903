/*
 * Turns a machine's model identifier into the names and pictures used to show it. The rows below
 * are converted once into match rules, and a lookup walks them in order with a lowercased
 * identifier until one matches. A machine that matches no row is described from its own model,
 * vendor and host name instead. The description of the running machine is worked out on first
 * request, kept behind a mutex and handed out by value. The picture is then loaded from what that
 * description names, first from the program's resources and then from a system icon.
 */
#include "system/SystemInfo.h"

#include "platform/HostFacts.h"
#include "platform/Roots.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

// Plain source form of one rule, made only of literals so the table needs no work at start-up;
// modelTable() turns it into a ModelRule. The initializers are positional, so a change in field
// order means changing every row.
struct Row {
    // Decides how values is read: exactAny takes every filled place, while the other kinds take
    // only the first.
    SystemInfo::MatchRule::Kind kind;
    const char* values[4];  // unused places stay null
    const char* family;
    const char* productName;
    // Rows with exact identifiers give the full name here, mostly with size or year; the prefix
    // and pattern rows can only repeat the product name.
    const char* marketing;
    // Base name of a picture in the resources: "MacBookPro2021" is loaded as
    // ":/system/MacBookPro2021.png".
    const char* assetName;
    // File name inside the CoreTypes bundle, used when the picture named by assetName does not
    // load.
    const char* coreTypesIcon;
};

using MatchRule = SystemInfo::MatchRule;

// Order decides: the first row that matches wins, so every listed identifier
// comes before the prefixes of its line, and the catch-all pattern is last.
const Row kRows[] = {
    {MatchRule::Kind::exactAny, {"Mac16,1", "Mac16,6", "Mac16,8"}, "macbookpro", "MacBook Pro", "MacBook Pro (14-inch, 2024)", "MacBookPro2021", "com.apple.macbookpro.icns"},  // 1
    {MatchRule::Kind::exactAny, {"Mac16,7", "Mac16,5"}, "macbookpro", "MacBook Pro", "MacBook Pro (16-inch, 2024)", "MacBookPro2021", "com.apple.macbookpro.icns"},  // 2
    {MatchRule::Kind::exactAny, {"Mac15,3", "Mac15,6", "Mac15,8", "Mac15,10"}, "macbookpro", "MacBook Pro", "MacBook Pro (14-inch, Nov 2023)", "MacBookPro2021", "com.apple.macbookpro.icns"},  // 3
    {MatchRule::Kind::exactAny, {"Mac15,7", "Mac15,9", "Mac15,11"}, "macbookpro", "MacBook Pro", "MacBook Pro (16-inch, Nov 2023)", "MacBookPro2021", "com.apple.macbookpro.icns"},  // 4
    {MatchRule::Kind::exactAny, {"Mac14,5", "Mac14,9"}, "macbookpro", "MacBook Pro", "MacBook Pro (14-inch, 2023)", "MacBookPro2021", "com.apple.macbookpro.icns"},  // 5
    {MatchRule::Kind::exactAny, {"Mac14,6", "Mac14,10"}, "macbookpro", "MacBook Pro", "MacBook Pro (16-inch, 2023)", "MacBookPro2021", "com.apple.macbookpro.icns"},  // 6
    {MatchRule::Kind::exactAny, {"Mac14,7"}, "macbookpro", "MacBook Pro", "MacBook Pro (13-inch, M2, 2022)", "MacBookPro2013", "com.apple.macbookpro.icns"},  // 7
    {MatchRule::Kind::exactAny, {"MacBookPro18,3", "MacBookPro18,4"}, "macbookpro", "MacBook Pro", "MacBook Pro (14-inch, 2021)", "MacBookPro2021", "com.apple.macbookpro.icns"},  // 8
    {MatchRule::Kind::exactAny, {"MacBookPro18,1", "MacBookPro18,2"}, "macbookpro", "MacBook Pro", "MacBook Pro (16-inch, 2021)", "MacBookPro2021", "com.apple.macbookpro.icns"},  // 9
    {MatchRule::Kind::exactAny, {"MacBookPro17,1"}, "macbookpro", "MacBook Pro", "MacBook Pro (13-inch, M1, 2020)", "MacBookPro2013", "com.apple.macbookpro.icns"},  // 10
    {MatchRule::Kind::exactAny, {"MacBookPro16,3", "MacBookPro16,2"}, "macbookpro", "MacBook Pro", "MacBook Pro (13-inch, 2020)", "MacBookPro2013", "com.apple.macbookpro.icns"},  // 11
    {MatchRule::Kind::exactAny, {"MacBookPro16,1", "MacBookPro16,4"}, "macbookpro", "MacBook Pro", "MacBook Pro (16-inch, 2019)", "MacBookPro2013", "com.apple.macbookpro.icns"},  // 12
    {MatchRule::Kind::exactAny, {"MacBookPro15,4", "MacBookPro15,2"}, "macbookpro", "MacBook Pro", "MacBook Pro (13-inch, 2019)", "MacBookPro2013", "com.apple.macbookpro.icns"},  // 13
    {MatchRule::Kind::exactAny, {"MacBookPro15,1", "MacBookPro15,3"}, "macbookpro", "MacBook Pro", "MacBook Pro (15-inch, 2019)", "MacBookPro2013", "com.apple.macbookpro.icns"},  // 14
    {MatchRule::Kind::exactAny, {"MacBookPro14,3"}, "macbookpro", "MacBook Pro", "MacBook Pro (15-inch, 2017)", "MacBookPro2013", "com.apple.macbookpro.icns"},  // 15
    {MatchRule::Kind::exactAny, {"MacBookPro14,2", "MacBookPro14,1"}, "macbookpro", "MacBook Pro", "MacBook Pro (13-inch, 2017)", "MacBookPro2013", "com.apple.macbookpro.icns"},  // 16
    {MatchRule::Kind::exactAny, {"MacBookPro13,3"}, "macbookpro", "MacBook Pro", "MacBook Pro (15-inch, 2016)", "MacBookPro2013", "com.apple.macbookpro.icns"},  // 17
    {MatchRule::Kind::exactAny, {"MacBookPro13,2", "MacBookPro13,1"}, "macbookpro", "MacBook Pro", "MacBook Pro (13-inch, 2016)", "MacBookPro2013", "com.apple.macbookpro.icns"},  // 18
    {MatchRule::Kind::exactAny, {"MacBookPro11,4", "MacBookPro11,5"}, "macbookpro", "MacBook Pro", "MacBook Pro (Retina, 15-inch, Mid 2015)", "MacBookPro2013", "com.apple.macbookpro.icns"},  // 19
    {MatchRule::Kind::exactAny, {"MacBookPro12,1"}, "macbookpro", "MacBook Pro", "MacBook Pro (Retina, 13-inch, Early 2015)", "MacBookPro2013", "com.apple.macbookpro.icns"},  // 20
    {MatchRule::Kind::exactAny, {"MacBookPro11,2", "MacBookPro11,3"}, "macbookpro", "MacBook Pro", "MacBook Pro (Retina, 15-inch, Mid 2014)", "MacBookPro2013", "com.apple.macbookpro.icns"},  // 21
    {MatchRule::Kind::exactAny, {"MacBookPro11,1"}, "macbookpro", "MacBook Pro", "MacBook Pro (Retina, 13-inch, Mid 2014)", "MacBookPro2013", "com.apple.macbookpro.icns"},  // 22
    {MatchRule::Kind::exactAny, {"Mac16,13"}, "macbookair", "MacBook Air", "MacBook Air (15-inch, M4, 2025)", "MacBookAir2022", "com.apple.macbookair.icns"},  // 23
    {MatchRule::Kind::exactAny, {"Mac16,12"}, "macbookair", "MacBook Air", "MacBook Air (13-inch, M4, 2025)", "MacBookAir2022", "com.apple.macbookair.icns"},  // 24
    {MatchRule::Kind::exactAny, {"Mac15,13"}, "macbookair", "MacBook Air", "MacBook Air (15-inch, M3, 2024)", "MacBookAir2022", "com.apple.macbookair.icns"},  // 25
    {MatchRule::Kind::exactAny, {"Mac15,12"}, "macbookair", "MacBook Air", "MacBook Air (13-inch, M3, 2024)", "MacBookAir2022", "com.apple.macbookair.icns"},  // 26
    {MatchRule::Kind::exactAny, {"Mac14,15"}, "macbookair", "MacBook Air", "MacBook Air (15-inch, M2, 2023)", "MacBookAir2022", "com.apple.macbookair.icns"},  // 27
    {MatchRule::Kind::exactAny, {"Mac14,2"}, "macbookair", "MacBook Air", "MacBook Air (M2, 2022)", "MacBookAir2022", "com.apple.macbookair.icns"},  // 28
    {MatchRule::Kind::exactAny, {"MacBookAir10,1"}, "macbookair", "MacBook Air", "MacBook Air (M1, 2020)", "MacBookAir2018", "com.apple.macbookair.icns"},  // 29
    {MatchRule::Kind::exactAny, {"MacBookAir9,1"}, "macbookair", "MacBook Air", "MacBook Air (Retina, 13-inch, 2020)", "MacBookAir2018", "com.apple.macbookair.icns"},  // 30
    {MatchRule::Kind::exactAny, {"MacBookAir8,2"}, "macbookair", "MacBook Air", "MacBook Air (Retina, 13-inch, 2019)", "MacBookAir2018", "com.apple.macbookair.icns"},  // 31
    {MatchRule::Kind::exactAny, {"MacBookAir8,1"}, "macbookair", "MacBook Air", "MacBook Air (Retina, 13-inch, 2018)", "MacBookAir2018", "com.apple.macbookair.icns"},  // 32
    {MatchRule::Kind::exactAny, {"MacBookAir7,2"}, "macbookair", "MacBook Air", "MacBook Air (13-inch)", "MacBookAir2013", "com.apple.macbookair.icns"},  // 33
    {MatchRule::Kind::exactAny, {"MacBookAir7,1"}, "macbookair", "MacBook Air", "MacBook Air (11-inch, Early 2015)", "MacBookAir2013", "com.apple.macbookair.icns"},  // 34
    {MatchRule::Kind::exactAny, {"MacBookAir6,2"}, "macbookair", "MacBook Air", "MacBook Air (13-inch)", "MacBookAir2013", "com.apple.macbookair.icns"},  // 35
    {MatchRule::Kind::exactAny, {"MacBookAir6,1"}, "macbookair", "MacBook Air", "MacBook Air (11-inch)", "MacBookAir2013", "com.apple.macbookair.icns"},  // 36
    {MatchRule::Kind::exactAny, {"MacBook10,1"}, "macbook", "MacBook", "MacBook (Retina, 12-inch, 2017)", "MacBookAir2018", "com.apple.macbookair.icns"},  // 37
    {MatchRule::Kind::exactAny, {"MacBook9,1"}, "macbook", "MacBook", "MacBook (Retina, 12-inch, Early 2016)", "MacBookAir2018", "com.apple.macbookair.icns"},  // 38
    {MatchRule::Kind::exactAny, {"MacBook8,1"}, "macbook", "MacBook", "MacBook (Retina, 12-inch, Early 2015)", "MacBookAir2018", "com.apple.macbookair.icns"},  // 39
    {MatchRule::Kind::exactAny, {"Mac16,3", "Mac16,2"}, "imac", "iMac", "iMac (24-inch, 2024)", "iMac2021", "com.apple.imac.icns"},  // 40
    {MatchRule::Kind::exactAny, {"Mac15,5", "Mac15,4"}, "imac", "iMac", "iMac (24-inch, 2023)", "iMac2021", "com.apple.imac.icns"},  // 41
    {MatchRule::Kind::exactAny, {"iMac21,1", "iMac21,2"}, "imac", "iMac", "iMac (24-inch, M1, 2021)", "iMac2021", "com.apple.imac.icns"},  // 42
    {MatchRule::Kind::exactAny, {"iMac20,1", "iMac20,2"}, "imac", "iMac", "iMac (Retina 5K, 27-inch, 2020)", "iMac2014", "com.apple.imac.icns"},  // 43
    {MatchRule::Kind::exactAny, {"iMac19,1"}, "imac", "iMac", "iMac (Retina 5K, 27-inch, 2019)", "iMac2014", "com.apple.imac.icns"},  // 44
    {MatchRule::Kind::exactAny, {"iMac19,2"}, "imac", "iMac", "iMac (Retina 4K, 21.5-inch, 2019)", "iMac2014", "com.apple.imac.icns"},  // 45
    {MatchRule::Kind::exactAny, {"iMacPro1,1"}, "imacpro", "iMac Pro", "iMac Pro (2017)", "iMacPro", "com.apple.imac.icns"},  // 46
    {MatchRule::Kind::exactAny, {"iMac18,3"}, "imac", "iMac", "iMac (Retina 5K, 27-inch, 2017)", "iMac2014", "com.apple.imac.icns"},  // 47
    {MatchRule::Kind::exactAny, {"iMac18,2"}, "imac", "iMac", "iMac (Retina 4K, 21.5-inch, 2017)", "iMac2014", "com.apple.imac.icns"},  // 48
    {MatchRule::Kind::exactAny, {"iMac18,1"}, "imac", "iMac", "iMac (21.5-inch, 2017)", "iMac2014", "com.apple.imac.icns"},  // 49
    {MatchRule::Kind::exactAny, {"iMac17,1"}, "imac", "iMac", "iMac (Retina 5K, 27-inch, Late 2015)", "iMac2014", "com.apple.imac.icns"},  // 50
    {MatchRule::Kind::exactAny, {"iMac16,1"}, "imac", "iMac", "iMac (21.5-inch, Late 2015)", "iMac2014", "com.apple.imac.icns"},  // 51
    {MatchRule::Kind::exactAny, {"iMac15,1"}, "imac", "iMac", "iMac (Retina 5K, 27-inch)", "iMac2014", "com.apple.imac.icns"},  // 52
    {MatchRule::Kind::exactAny, {"iMac14,4"}, "imac", "iMac", "iMac (21.5-inch, Mid 2014)", "iMac2014", "com.apple.imac.icns"},  // 53
    {MatchRule::Kind::exactAny, {"Macmini7,1"}, "macmini", "Mac Mini", "Mac mini (Late 2014)", "MacMini2014", "com.apple.macmini.icns"},  // 54
    {MatchRule::Kind::exactAny, {"Macmini8,1"}, "macmini", "Mac Mini", "Mac mini (2018)", "MacMini2014", "com.apple.macmini.icns"},  // 55
    {MatchRule::Kind::exactAny, {"Macmini9,1"}, "macmini", "Mac Mini", "Mac mini (M1, 2020)", "MacMini2014", "com.apple.macmini.icns"},  // 56
    {MatchRule::Kind::exactAny, {"Mac14,12", "Mac14,3"}, "macmini", "Mac Mini", "Mac mini (2023)", "MacMini2014", "com.apple.macmini.icns"},  // 57
    {MatchRule::Kind::exactAny, {"Mac16,11", "Mac16,10"}, "macmini", "Mac Mini", "Mac mini (2024)", "MacMini2024", "com.apple.macmini.icns"},  // 58
    {MatchRule::Kind::exactAny, {"Mac16,9", "Mac15,14"}, "macstudio", "Mac Studio", "Mac Studio (2025)", "MacStudio", "com.apple.macstudio.icns"},  // 59
    {MatchRule::Kind::exactAny, {"Mac14,13", "Mac14,14"}, "macstudio", "Mac Studio", "Mac Studio (2023)", "MacStudio", "com.apple.macstudio.icns"},  // 60
    {MatchRule::Kind::exactAny, {"Mac13,1", "Mac13,2"}, "macstudio", "Mac Studio", "Mac Studio (2022)", "MacStudio", "com.apple.macstudio.icns"},  // 61
    {MatchRule::Kind::exactAny, {"Mac14,8"}, "macpro", "Mac Pro", "Mac Pro (2023)", "MacPro2019", "com.apple.macpro.icns"},  // 62
    {MatchRule::Kind::exactAny, {"MacPro7,1"}, "macpro", "Mac Pro", "Mac Pro (2019)", "MacPro2019", "com.apple.macpro.icns"},  // 63
    {MatchRule::Kind::prefix, {"macbookair"}, "macbookair", "MacBook Air", "MacBook Air", "Device_MacBookAir", "com.apple.macbookair.icns"},  // 64
    {MatchRule::Kind::prefix, {"macbookpro"}, "macbookpro", "MacBook Pro", "MacBook Pro", "Device_MacBookPro", "com.apple.macbookpro.icns"},  // 65
    {MatchRule::Kind::prefix, {"macbook"}, "macbook", "MacBook", "MacBook", "Device_MacBook", "com.apple.macbook.icns"},  // 66
    {MatchRule::Kind::prefix, {"imacpro"}, "imacpro", "iMac Pro", "iMac Pro", "Device_iMacPro", "com.apple.imac.icns"},  // 67
    {MatchRule::Kind::prefix, {"imac"}, "imac", "iMac", "iMac", "Device_iMac", "com.apple.imac.icns"},  // 68
    {MatchRule::Kind::prefix, {"macmini"}, "macmini", "Mac mini", "Mac mini", "Device_MacMini", "com.apple.macmini.icns"},  // 69
    {MatchRule::Kind::prefix, {"macstudio"}, "macstudio", "Mac Studio", "Mac Studio", "Device_MacStudio", "com.apple.macstudio.icns"},  // 70
    {MatchRule::Kind::prefix, {"macpro"}, "macpro", "Mac Pro", "Mac Pro", "Device_MacPro", "com.apple.macpro.icns"},  // 71
    {MatchRule::Kind::regex, {"^mac\\d+,\\d+$"}, "macbookair", "MacBook Air", "MacBook Air", "Device_MacBookAir", "com.apple.macbookair.icns"},  // 72
};

// Guards gDescriptor, and is held while it is being computed as well as while it is copied or
// reset.
QMutex gDescriptorMutex;
// Empty until the first modelDescriptor() call and again after a reset.
std::optional<SystemInfo::ModelDescriptor> gDescriptor;

}  // namespace

// Compares without folding case, so the caller has to pass a lowercased identifier, as
// lookupModel() and isListedModel() do. The rule's own side must be lowercase too.
bool SystemInfo::MatchRule::matches(const QString& id) const {
    switch (kind) {
    case Kind::exact: return id == text;
    case Kind::exactAny: return set.contains(id);
    case Kind::prefix: return id.startsWith(text);
    // This searches anywhere in the identifier, so a pattern that must cover the whole of it needs
    // its own ^ and $, as the last row has.
    case Kind::regex: return pattern.match(id).hasMatch();
    }
    // Every case above returns, so only a kind without a case gets here, and it matches nothing.
    return false;
}

// Folds identifiers to the form matches() is given, so the table can keep their usual spelling:
// "Mac16,1" is stored as "mac16,1". Identifiers that differ only in case collapse into one, and an
// empty list gives a set that matches nothing.
QSet<QString> SystemInfo::lowercasedSet(const QStringList& identifiers) {
    QSet<QString> out;
    for (const QString& id : identifiers)
        out.insert(id.toLower());
    return out;
}

// Builds the rules on the first call and returns the same vector from then on. The language makes
// that initialization run once even when threads race for it, and nothing changes the vector
// afterwards, so lookups read it without a lock. Rows are appended in source order, which the
// first-match rule depends on.
const std::vector<SystemInfo::ModelRule>& SystemInfo::modelTable() {
    static const std::vector<ModelRule> table = [] {
        std::vector<ModelRule> rows;
        for (const Row& r : kRows) {
            ModelRule rule;
            rule.match.kind = r.kind;
            QStringList values;
            for (const char* v : r.values) {
                // Unused places are null. Without this test each would become an empty string in
                // the set, and an empty identifier would then match the row.
                if (v)
                    values.append(QString::fromLatin1(v));
            }
            // Fills only the field that matches() reads for this kind. A new kind needs a case
            // both here and there, or it is treated as plain text here and matches nothing there.
            switch (r.kind) {
            case MatchRule::Kind::exactAny: rule.match.set = lowercasedSet(values); break;
            case MatchRule::Kind::regex:
                // value(0) gives an empty string instead of failing when a row has no values.
                rule.match.pattern = QRegularExpression(values.value(0));
                // Compiles the pattern now, while the table is built, and not during the first
                // lookups.
                rule.match.pattern.optimize();
                break;
            // Unlike the set, this text is not lowercased, so a prefix has to be written in
            // lowercase in the table or it can never match. It must not be empty either, since
            // every non-empty identifier starts with an empty prefix.
            default: rule.match.text = values.value(0); break;
            }
            // Positional again: the order must follow the fields of ModelDescriptor. Each table
            // row sets assetName, which genericMacDescriptor() leaves empty.
            rule.descriptor = {QString::fromLatin1(r.family), QString::fromLatin1(r.productName),
                               QString::fromLatin1(r.marketing), QString::fromLatin1(r.assetName),
                               QString::fromLatin1(r.coreTypesIcon)};
            rows.push_back(std::move(rule));
        }
        return rows;
    }();
    return table;
}

// The answer of lookupModel() when no row matches. It names no bundled picture, only a system
// icon. machineDescriptor() does not get this value, because it calls lookupModel() only after a
// row is known to match.
const SystemInfo::ModelDescriptor& SystemInfo::genericMacDescriptor() {
    static const ModelDescriptor generic{QStringLiteral("mac"), QStringLiteral("Mac"), QStringLiteral("Mac"),
                                         std::nullopt, QStringLiteral("com.apple.macbookair.icns")};
    return generic;
}

// Returns a copy of the first matching row's descriptor. "MacBookPro18,3" is found in a set and
// gets its exact name; "MacBookPro10,1" is in no set, so the "macbookpro" prefix gives it plain
// "MacBook Pro"; "Mac17,1" gets as far as the final pattern.
SystemInfo::ModelDescriptor SystemInfo::lookupModel(const QString& identifier) {
    const QString id = identifier.toLower();
    // Stopping at the first match keeps the broad rules from hiding the narrow ones:
    // "macbookair5,2" also starts with "macbook", and "imacpro2,1" also starts with "imac".
    for (const ModelRule& rule : modelTable()) {
        if (rule.match.matches(id))
            return rule.descriptor;
    }
    return genericMacDescriptor();
}

// True when any row matches, which includes the prefixes and the final pattern, so an identifier
// need not be spelled out in the table to count as listed. It folds and matches just as
// lookupModel() does, so true here means that lookupModel() will answer from a row. An empty
// identifier matches none.
bool SystemInfo::isListedModel(const QString& identifier) {
    const QString id = identifier.toLower();
    for (const ModelRule& rule : modelTable())
        if (rule.match.matches(id))
            return true;
    return false;
}

// Tries three sources in turn: a table row, then the model name the machine reports, then its host
// name. The arguments are passed in, not read here, so the result depends only on them and the
// table.
SystemInfo::ModelDescriptor SystemInfo::machineDescriptor(const QString& model, const QString& vendor,
                                                          const QString& hostName) {
    // A listed model takes everything from its row; vendor and host name play no part.
    if (!model.isEmpty() && isListedModel(model))
        return lookupModel(model);
    // From here on only the family and the two names are assigned; the picture fields keep their
    // defaults.
    ModelDescriptor d;
    // No table row uses this family, so it tells these machines apart from the listed ones.
    d.family = QStringLiteral("computer");
    // A placeholder name is treated like a missing one and leads to the host name.
    if (!model.isEmpty() && !platform::HostFacts::isPlaceholderName(model)) {
        // The product name stays as reported; only the marketing name may gain the vendor in
        // front.
        d.productName = model;
        // The maker is named once: "LENOVO 20XW" but "Dell Inc. XPS 13" kept whole.
        d.marketing = vendor.isEmpty() || model.startsWith(vendor, Qt::CaseInsensitive)
                          ? model
                          : vendor + QLatin1Char(' ') + model;
    } else {
        d.productName = hostName.isEmpty() ? QStringLiteral("Computer") : hostName;
        // Relies on productName having been set just above. With no usable model and no vendor,
        // host "den" gives "den" for both names, and an empty host name gives "Computer" for both.
        d.marketing = vendor.isEmpty() ? d.productName : vendor;
    }
    return d;
}

// Computes the descriptor once and serves copies of it, so a later change of host name does not
// show until a reset. The lock is held during the computation, so threads arriving together do not
// repeat it. The mutex is not recursive: nothing called from here may call modelDescriptor()
// again, or it would deadlock.
SystemInfo::ModelDescriptor SystemInfo::modelDescriptor() {
    QMutexLocker lock(&gDescriptorMutex);
    if (!gDescriptor)
        gDescriptor = machineDescriptor(hardwareModel(), platform::HostFacts::hardwareVendor(),
                                        platform::HostFacts::hostName());
    // The copy is made before the lock is released, so a reset on another thread cannot disturb
    // what the caller receives.
    return *gDescriptor;
}

// Makes the next modelDescriptor() call compute afresh; copies already handed out stay as they
// are.
void SystemInfo::resetModelDescriptorForTesting() {
    QMutexLocker lock(&gDescriptorMutex);
    gDescriptor.reset();
}

// Works on its own copy of the descriptor, so the mutex is not held while files are read. Images
// are not kept here: each call loads again. The result may be a null image, which callers must
// expect.
QImage SystemInfo::deviceImage() {
    const ModelDescriptor d = modelDescriptor();
    if (d.assetName) {
        QImage image(QStringLiteral(":/system/") + *d.assetName + QStringLiteral(".png"));
        // A null image means the picture is absent or could not be decoded; the system icon is
        // tried next.
        if (!image.isNull())
            return image;
    }
    // Without this test the path below would be that of the folder itself.
    if (d.coreTypesIcon.isEmpty())
        return QImage();
    // The icon name is joined on directly, so the folder path must still end in a slash after
    // Roots::system() has mapped it.
    return QImage(platform::Roots::system(QStringLiteral("/System/Library/CoreServices/CoreTypes.bundle/Contents/Resources/")) +
                  d.coreTypesIcon);
}
