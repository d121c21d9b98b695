#pragma once
// One memo note shown read-only beside other work, keyed by the note's id. Until the memo
// notebook's rich viewer lands it shows the note's plain text, selectable but not editable.
#include "entity/memo/memo_asset_entity.h"
#include "entity/memo/memo_note_entity.h"

#include <QList>
#include <QMargins>
#include <QWidget>

class QPlainTextEdit;

class MemoReadonlyViewer : public QWidget {
    Q_OBJECT
public:
    MemoReadonlyViewer(const MemoNoteEntity& note, const QList<MemoAssetEntity>& assets, QMargins padding,
                       QWidget* parent = nullptr);
    QString noteId() const { return _noteId; }
    QPlainTextEdit* textView() const { return _text; }

private:
    QString _noteId;
    QPlainTextEdit* _text = nullptr;
};
