#include "entity/memo/memo_note_entity.h"

#include "entity/visibility/visibility_columns.h"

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
    // Never end on the first half of a surrogate pair: it would show as a broken glyph.
    qsizetype cut = limit;
    if (text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate()) {
        --cut;
    }
    return text.left(cut);
}
