#include "platform/ShownText.h"

namespace platform {

namespace {

bool laysOut(char32_t codePoint) {
    const QChar::Category category = QChar::category(codePoint);
    return category == QChar::Other_Control || category == QChar::Other_Format ||
           category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

}  // namespace

QString withLayoutCharactersShown(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Format characters outside the first plane too (the invisible tag
        // characters): both halves of the pair become "?".
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            if (laysOut(QChar::surrogateToUcs4(text[i], text[i + 1])))
                text[i] = text[i + 1] = u'?';
            ++i;
            continue;
        }
        if (laysOut(text[i].unicode()))
            text[i] = u'?';
    }
    return text;
}

}  // namespace platform
