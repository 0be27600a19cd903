// Property lists from outside (Info.plist files, launchd jobs, defaults
// files, the answers of tools), binary or XML. A list that reads must also
// survive a rewrite: what comes back from its encoded form is the same value.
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
    for (const auto form : {PropertyList::Format::Binary, PropertyList::Format::Xml}) {
        const QByteArray encoded = PropertyList::encode(*value, form);
        if (encoded.isEmpty()) {
            // Only XML may refuse a value that was read.
            if (form == PropertyList::Format::Binary)
                std::abort();
            continue;
        }
        const std::optional<PlistValue> again = PropertyList::decode(encoded);
        if (!again || !(*again == *value))
            std::abort();
    }
    return 0;
}
