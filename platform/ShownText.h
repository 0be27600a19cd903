#pragma once

#include <QString>

namespace platform {

// Text from outside (a file name, a path, metadata) as it may be shown
// without laying out what surrounds it: every character that acts on the
// layout rather than showing as itself becomes "?" (each half of a pair
// beyond the first plane too), so offsets into the text stay where they
// were. Those are the direction overrides,
// embeddings, isolates and marks (U+202A-U+202E, U+2066-U+2069,
// U+200E/U+200F, U+061C), zero-width and other format characters, controls,
// and line and paragraph separators: with them "invoice\u202Efdp.sh" reads
// "invoicehs.pdf", and two names that differ only by them look the same.
QString withLayoutCharactersShown(QString text);

}  // namespace platform
