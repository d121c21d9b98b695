#include "entity/memo/memo_note_entity.h"

#include "entity/visibility/visibility_columns.h"
#include "extension/text_ext.h"

MemoNoteEntity MemoNoteEntity::fromJson(const Json& map) {
    MemoNoteEntity note = JsonFields::read<MemoNoteEntity>(map);
    note.visibilityHidden = VisibilityColumns::hidden(map, "visibilityHidden");
    note.visibilitySyncError = VisibilityColumns::syncError(map);
    return note;
}

QString MemoNoteEntity::displayTitle() const {
    const QString t = title.trimmed();
    if (!t.isEmpty()) {
        return t;
    }
    const QString text = plainText.trimmed();
    if (text.isEmpty()) {
        return QStringLiteral("无标题");
    }
    constexpr qsizetype limit = 24;
    if (text.size() <= limit) {
        return text;
    }
    // Never end inside a character: half a pair or a joined emoji shows as a broken glyph.
    return TextExt::leftWhole(text, limit, TextExt::LengthUnit::utf16);
}
