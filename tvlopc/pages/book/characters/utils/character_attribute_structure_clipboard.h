#pragma once
// The attribute structure: a character's attribute names without their values, as a marked
// plain text on the system clipboard, so that another character can take the same names.
#include "generated/json/json_fields.h"

#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

class CharacterAttributeStructureClipboard {
public:
    static constexpr const char* header = "【Tavlio角色属性结构】";

    // Each attribute's "name" as text, trimmed, empties and repeats left out, in order.
    static QStringList attributeNames(const QList<Json>& attributes);
    // The incoming names (normalised) that the existing ones (normalised) lack, each once.
    static QStringList missingAttributeNames(const QStringList& existing, const QStringList& incoming);
    // Writes the structure text; the number of names written. With no name the clipboard is
    // left as it is and the result is 0. Throws when the clipboard cannot be written.
    static QCoro::Task<int> copyAttributes(QList<Json> attributes);
    // The names of the clipboard's structure text, none when it holds no structure. Throws
    // when the clipboard cannot be read.
    static QCoro::Task<std::optional<QStringList>> readAttributeNames();
    // None for an absent or blank text, or one whose first line is not the header; line
    // breaks may be LF, CRLF or CR.
    static std::optional<QStringList> decodeAttributeNames(const std::optional<QString>& text);

    static QStringList _normalizeNames(const QStringList& names);
    static QString _encodeNames(const QStringList& names);
};
