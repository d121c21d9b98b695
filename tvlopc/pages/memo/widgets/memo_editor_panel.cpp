/*
 * Builds the memo editing column once and then only swaps the document, notices and bars in it.
 * One document at a time is bound to both the body editor and the toolbar, and detach releases it
 * from both. The body's viewport is watched for clicks, which are turned into a text position,
 * then an embed, then a picture source for the preview dialog. The editor property memoHasCaret
 * records whether the caret has moved since the document was bound.
 */
#include "pages/memo/widgets/memo_editor_panel.h"

#include "extension/json_util.h"
#include "pages/memo/widgets/memo_bottom_bar.h"
#include "pages/memo/widgets/memo_image_embed_builder.h"
#include "pages/memo/widgets/memo_rich_editor.h"
#include "pages/memo/widgets/memo_title_appearance.h"
#include "pages/memo/widgets/memo_toolbar.h"
#include "platform/rich_text/rich_text_document.h"
#include "utils/file_util.h"
#include "utils/theme_util.h"
#include "widget/desktop_quill_text_context_menu.h"
#include "widget/desktop_text_context_menu.h"
#include "widget/image_preview_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

MemoEditorPanel::MemoEditorPanel(QWidget* trashBar, std::function<QList<MemoAssetEntity>()> assets, QWidget* parent)
    : QStackedWidget(parent), _assets(std::move(assets)), _trashBar(trashBar) {
    setObjectName(QStringLiteral("memoEditorPanel"));
    // The notice must be added to the stack before the editor column: showEmpty selects page 0 by
    // number.
    _emptyLabel = new QLabel();
    _emptyLabel->setObjectName(QStringLiteral("memoEditorEmpty"));
    _emptyLabel->setAlignment(Qt::AlignCenter);
    QFont f = _emptyLabel->font();
    f.setPixelSize(15);
    _emptyLabel->setFont(f);
    addWidget(_emptyLabel);

    auto* editor = new QWidget();
    auto* col = new QVBoxLayout(editor);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    _titleField = new QLineEdit();
    _titleField->setObjectName(QStringLiteral("memoTitleField"));
    _titleField->setPlaceholderText(QStringLiteral("标题"));
    _titleField->setFrame(false);
    _titleField->setAttribute(Qt::WA_MacShowFocusRect, false);
    DesktopEditableTextContextMenu::install(_titleField);
    // The callback holds a guarded pointer, so a call after the title field is destroyed does
    // nothing.
    QPointer<QLineEdit> title(_titleField);
    auto* titleRow = new MemoTitleAppearance(28, [title](std::optional<QString> family, double side) {
        if (!title) return;
        QFont tf = title->font();
        tf.setPixelSize(26);
        tf.setWeight(QFont::DemiBold);
        if (family) tf.setFamily(*family);
        title->setFont(tf);
        title->setTextMargins(qRound(side), 22, qRound(side), 6);
    });
    auto* tl = new QVBoxLayout(titleRow);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->addWidget(_titleField);
    col->addWidget(titleRow);
    _titleRow = titleRow;

    _unreadableLabel = new QLabel(QString::fromUtf8(unreadableNotice));
    _unreadableLabel->setObjectName(QStringLiteral("memoUnreadableNotice"));
    _unreadableLabel->setContentsMargins(28, 8, 28, 8);
    _unreadableLabel->setWordWrap(true);
    _unreadableLabel->hide();
    col->addWidget(_unreadableLabel);

    MemoRichEditorConfig config;
    config.placeholder = QStringLiteral("开始记录...");
    config.padding = QMarginsF(28, 8, 28, 28);
    config.contextMenuBuilder = [](RichTextEditor* e, QPoint at) { DesktopQuillTextContextMenu::build(e, at); };
    _bodyEditor = new MemoRichEditor(nullptr, config, true);
    _bodyEditor->editor()->viewport()->installEventFilter(this);
    // Where an image goes: at the caret once the writer placed one, else before the last line end.
    connect(_bodyEditor->editor(), &QTextEdit::cursorPositionChanged, _bodyEditor,
            [e = _bodyEditor->editor()] { e->setProperty("memoHasCaret", true); });
    col->addWidget(_bodyEditor, 1);

    auto* bar = new MemoBottomBar();
    auto* bl = new QVBoxLayout(bar);
    bl->setContentsMargins(0, 1, 0, 0);
    _toolbar = new MemoToolbar();
    bl->addWidget(_toolbar);
    col->addWidget(bar);
    _toolbarRow = bar;
    col->addWidget(_trashBar);
    addWidget(editor);
    // Each palette is copied, changed and set back, so the colour roles not named here keep their
    // values.
    ThemeUtil::follow(this, [this] {
        QPalette tp = _titleField->palette();
        tp.setColor(QPalette::Base, Qt::transparent);
        tp.setColor(QPalette::Text, ThemeUtil::titleColor());
        tp.setColor(QPalette::PlaceholderText, ThemeUtil::subtitleColor());
        _titleField->setPalette(tp);
        QPalette ep = _emptyLabel->palette();
        ep.setColor(QPalette::WindowText, ThemeUtil::subtitleColor());
        _emptyLabel->setPalette(ep);
        QPalette np = _unreadableLabel->palette();
        np.setColor(QPalette::WindowText, ThemeUtil::subtitleColor());
        _unreadableLabel->setPalette(np);
    });
}

void MemoEditorPanel::showEmpty(const QString& text) {
    _emptyLabel->setText(text);
    setCurrentIndex(0);
}

void MemoEditorPanel::showNote(RichTextDocument* document, bool unreadable, std::function<void()> pickImage) {
    // Showing the document that is already bound leaves the caret, the selection and the toolbar
    // alone. The pickImage passed with such a call is dropped and the earlier one stays in use.
    if (_bodyEditor->controller() != document) {
        _bodyEditor->setController(document);
        _toolbar->setEditor(_bodyEditor->editor(), std::move(pickImage));
        _bodyEditor->editor()->setSelection(0, 0);
        // Cleared last: binding the document and resetting the selection can emit
        // cursorPositionChanged, whose handler sets this to true although the writer has not
        // placed a caret.
        _bodyEditor->editor()->setProperty("memoHasCaret", false);
    }
    _unreadableLabel->setVisible(unreadable);
}

void MemoEditorPanel::detach() {
    // With no controller bound, the next showNote sees a different document, even for the same
    // note, and wires the editor and the toolbar again.
    _bodyEditor->setController(nullptr);
    _toolbar->setEditor(nullptr, {});
}

void MemoEditorPanel::setEditable(bool editable) {
    _titleField->setReadOnly(!editable);
    _bodyEditor->editor()->setEditable(editable);
}

void MemoEditorPanel::setTrashMode(bool trash, bool noteOpen) {
    _titleRow->setVisible(!trash);
    _toolbarRow->setVisible(!trash);
    // The trash bar needs both flags: in the trash with no note open, neither bar is visible.
    if (_trashBar) _trashBar->setVisible(trash && noteOpen);
}

// Returns true only when the preview was opened. No document, no picture under the point and a
// picture without a usable source all give false.
bool MemoEditorPanel::openImageAt(QPointF viewportPoint) {
    RichTextEditor* view = _bodyEditor->editor();
    RichTextDocument* document = _bodyEditor->controller();
    if (!document) return false;
    // Mouse events arrive in viewport coordinates, while the hit test below works in the editor's
    // own.
    const QPointF widgetPoint = view->viewport()->mapTo(view, viewportPoint.toPoint());
    const int pos = view->positionAt(widgetPoint);
    // The text position can fall on either side of a picture. For one at offset 5, position 5
    // finds it at once and position 6 finds it on the second try.
    for (int at : {pos, pos - 1}) {
        const std::optional<Json> embed = document->embedAt(at);
        if (!embed || !embed->contains("image") || !(*embed)["image"].is_string()) continue;
        // The carets before and after the embed mark its left and right edges. The joined area is
        // then stretched 700 pixels up and 8 down, and a point outside it is not a hit, which
        // rules out clicks in the blank space beside a picture.
        const QRectF caret = view->caretRect(at).united(view->caretRect(at + 1));
        if (!caret.adjusted(0, -700, 0, 8).contains(widgetPoint)) continue;
        const QString value = JsonUtil::q((*embed)["image"].get<std::string>());
        // The assets are asked for at the moment of the click, so the list is the current one.
        const MemoImageEmbedBuilder::Resolved r = MemoImageEmbedBuilder(_assets ? _assets() : QList<MemoAssetEntity>()).resolve(value);
        if (!r.source) return false;
        DesktopImagePreviewItem item;
        if (r.source->startsWith(QLatin1String("file:"))) {
            // The stored path must resolve inside the allowed directory; otherwise no preview
            // opens.
            const std::optional<QString> file = FileUtil::resolveInside(r.source->mid(5));
            if (!file) return false;
            item.file = *file;
        } else {
            // Any source that is not a file one loses its four-character prefix, the same cut the
            // picture loader makes.
            item.key = r.source->mid(4);
        }
        if (r.asset) {
            // Sizes that are zero or negative are left out, so the item keeps its defaults.
            if (r.asset->width > 0) item.width = int(r.asset->width);
            if (r.asset->height > 0) item.height = int(r.asset->height);
            item.name = r.asset->id.value();
        }
        DesktopImagePreviewDialog dialog;
        dialog.items = {item};
        dialog.fileNamePrefix = QStringLiteral("memo-image");
        dialog.show();
        return true;
    }
    return false;
}

// A press and a release on nearly one point of the body is a click.
bool MemoEditorPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _bodyEditor->editor()->viewport()) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
            _pressPoint = me->position();
        } else if (event->type() == QEvent::MouseButtonRelease && me->button() == Qt::LeftButton &&
                   (me->position() - _pressPoint).manhattanLength() < 4) {
            // The result is ignored and the event still goes on, so a click on a picture also
            // reaches the editor. A move of 2 right and 1 down makes 3 and counts as a click; 2
            // and 2 make 4 and do not.
            openImageAt(me->position());
        }
    }
    return QStackedWidget::eventFilter(watched, event);
}
