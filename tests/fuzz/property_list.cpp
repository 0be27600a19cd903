// Property lists from outside (Info.plist files, launchd jobs, defaults
// files, the answers of tools), binary or XML. A list that reads must also
// survive a rewrite: the binary form gives back the same value; the XML form
// (dates in whole seconds, a UID as a {"CF$UID": n} dictionary) reads back
// to a value that writes the same XML again.
#include "platform/PropertyList.h"

#include <cstdint>
#include <cstdlib>

using platform::PlistValue;
using platform::PropertyList;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    PropertyList::Format format = PropertyList::Format::Xml;
    QString problem;
    const std::optional<PlistValue> value = PropertyList::decode(bytes, &format, &problem);
    (void)PropertyList::parse(bytes);
    if (!value)
        return 0;
    (void)PropertyList::toVariant(*value);

    const QByteArray binary = PropertyList::encode(*value, PropertyList::Format::Binary);
    const std::optional<PlistValue> fromBinary = PropertyList::decode(binary);
    if (!fromBinary || !(*fromBinary == *value))
        std::abort();

    const QByteArray xml = PropertyList::encode(*value, PropertyList::Format::Xml);
    if (!xml.isEmpty()) {
        const std::optional<PlistValue> fromXml = PropertyList::decode(xml);
        if (!fromXml || PropertyList::encode(*fromXml, PropertyList::Format::Xml) != xml)
            std::abort();
    }
    return 0;
}
