/*
 * Shows one stored note in a read-only editor and swaps in another note on request. Each note's
 * Delta is loaded into a document that the viewer owns, and the inner editor only points at that
 * document. The editor is therefore created after the document, moved to a new one before the old
 * one is freed, and deleted first. One image factory is shared by all viewers and consulted
 * whenever a document is built or the same note is set again.
 */
#include "pages/memo/widgets/memo_readonly_viewer.h"

#include "pages/memo/utils/memo_delta_codec.h"
#include "pages/memo/widgets/memo_rich_editor.h"
#include "widget/desktop_quill_text_context_menu.h"

#include <QScrollBar>
#include <QVBoxLayout>

namespace {
// Created empty on first use, so callers must test it before calling it.
MemoReadonlyViewer::ImageEmbedFactory& imageFactory() {
    static MemoReadonlyViewer::ImageEmbedFactory factory;
    return factory;
}
}  // namespace

// Viewers already open pick up the new factory at their next setNote, not at this call.
void MemoReadonlyViewer::setImageEmbedFactory(ImageEmbedFactory factory) { imageFactory() = std::move(factory); }

MemoReadonlyViewer::MemoReadonlyViewer(const MemoNoteEntity& note, const QList<MemoAssetEntity>& assets,
                                       QMargins padding, QWidget* parent)
    : QWidget(parent), _noteId(note.id.value()), _contentDelta(note.contentDelta), _assets(assets) {
    setObjectName(QStringLiteral("memoReadonlyViewer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _controller = createController(_contentDelta);
    MemoRichEditorConfig config;
    config.padding = QMarginsF(padding);
    config.readOnly = true;
    config.contextMenuBuilder = [](RichTextEditor* editor, QPoint at) { DesktopQuillTextContextMenu::build(editor, at); };
    _editor = new MemoRichEditor(_controller.get(), config, false, this);
    layout->addWidget(_editor);
}

// Members are destroyed before QWidget deletes its children, so without the explicit delete the
// editor would outlive _controller.
MemoReadonlyViewer::~MemoReadonlyViewer() {
    // The editor goes before the document it shows.
    delete _editor;
    _editor = nullptr;
}

RichTextEditor* MemoReadonlyViewer::textView() const { return _editor->editor(); }

std::unique_ptr<RichTextDocument> MemoReadonlyViewer::createController(const QString& contentDelta) const {
    auto doc = std::make_unique<RichTextDocument>();
    // The plain image text is registered first, so images have an embed even when no factory is
    // set. Both registrations come before the Delta is loaded.
    MemoDeltaCodec::registerImageText(*doc);
    if (imageFactory()) {
        RichTextEmbedBuilder b = imageFactory()(_assets);
        if (!b.plainText) b.plainText = [](const Json&) { return QString::fromUtf8(MemoDeltaCodec::imageText); };
        doc->registerEmbed("image", b);
    }
    MemoDeltaCodec::load(*doc, contentDelta);
    return doc;
}

void MemoReadonlyViewer::setNote(const MemoNoteEntity& note, const QList<MemoAssetEntity>& assets) {
    _assets = assets;
    // Same id and same Delta: the document stays, and with it the scroll position. Only the image
    // embed is registered again, because the assets may have changed.
    if (note.id.value() == _noteId && note.contentDelta == _contentDelta) {
        if (imageFactory()) _controller->registerEmbed("image", imageFactory()(_assets));
        return;
    }
    _noteId = note.id.value();
    _contentDelta = note.contentDelta;
    std::unique_ptr<RichTextDocument> next = createController(_contentDelta);
    // The editor moves to the new document first. The assignment below then frees the old one,
    // which nothing shows any more.
    _editor->setController(next.get());
    _controller = std::move(next);
    _editor->editor()->verticalScrollBar()->setValue(0);
}
