#pragma once
// One memo note's rich text shown read-only beside other work, keyed by the note's id:
// selectable and copyable, never editable. The same note with the same stored Delta keeps
// its scroll position; another note starts at the top.
#include "entity/memo/memo_asset_entity.h"
#include "entity/memo/memo_note_entity.h"
#include "platform/rich_text/rich_text_document.h"

#include <QList>
#include <QMargins>
#include <QWidget>
#include <functional>
#include <memory>

class MemoRichEditor;
class RichTextEditor;

class MemoReadonlyViewer : public QWidget {
    Q_OBJECT
public:
    // The image embed of memo notes over a note's assets; set by the memo page once it draws
    // them (until then images show as placeholders).
    using ImageEmbedFactory = std::function<RichTextEmbedBuilder(const QList<MemoAssetEntity>& assets)>;
    static void setImageEmbedFactory(ImageEmbedFactory factory);

    MemoReadonlyViewer(const MemoNoteEntity& note, const QList<MemoAssetEntity>& assets, QMargins padding,
                       QWidget* parent = nullptr);
    ~MemoReadonlyViewer() override;

    QString noteId() const { return _noteId; }
    void setNote(const MemoNoteEntity& note, const QList<MemoAssetEntity>& assets);
    RichTextEditor* textView() const;
    RichTextDocument* document() const { return _controller.get(); }

private:
    std::unique_ptr<RichTextDocument> createController(const QString& contentDelta) const;
    void registerImages();
    QString _noteId;
    QString _contentDelta;
    QList<MemoAssetEntity> _assets;
    std::unique_ptr<RichTextDocument> _controller;
    MemoRichEditor* _editor = nullptr;
};
