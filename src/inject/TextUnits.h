#pragma once
// Text helpers of injection: user-perceived characters, control characters and byte limits.

#include <QString>
#include <QStringList>

namespace pelm {

// The user-perceived characters (grapheme clusters) of `text`, in order.
QStringList userCharacters(const QString& text);

// `text` without control characters, except line feed and tab: a carriage return, an escape or a NUL
// would act as a key or corrupt the target's text.
QString withoutControlCharacters(const QString& text);

// The longest prefix of `text` of whole user-perceived characters whose UTF-8 form has at most `maxBytes`.
QString truncateToUtf8Bytes(const QString& text, qsizetype maxBytes);

}  // namespace pelm
