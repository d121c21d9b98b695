#include "pages/book/widgets/editor_text_field_placeholder.h"

#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

EditorTextFieldPlaceholder::EditorTextFieldPlaceholder(RichTextEditingController* controller, QWidget* parent)
    : QWidget(parent), _controller(controller), _doc(new QTextDocument(this)) {
    setObjectName(QStringLiteral("EditorTextFieldPlaceholder"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    if (_controller) connect(_controller, &RichTextEditingController::changed, this, &EditorTextFieldPlaceholder::refresh);
    rebuildDocument();
    refresh();
    // Hidden while the text has words: it lies over the body field, and a visible widget there
    // takes a paint event with every repaint of the text.
    setVisible(_showing);
}

EditorTextFieldPlaceholder::~EditorTextFieldPlaceholder() = default;

bool EditorTextFieldPlaceholder::isBlank(const QString& text) {
    for (QChar c : text) {
        if (c != u' ' && c != u'\u3000' && c != u'\n' && c != u'\r') return false;
    }
    return true;
}

void EditorTextFieldPlaceholder::setTextStyle(const QFont& font, double lineHeight, double topInset) {
    if (_font == font && _lineHeight == lineHeight && _topInset == topInset) return;
    _font = font;
    _lineHeight = lineHeight;
    _topInset = topInset;
    rebuildDocument();
    update();
}

void EditorTextFieldPlaceholder::setHint(const QString& hint) {
    _hint = hint;
    rebuildDocument();
    update();
}

void EditorTextFieldPlaceholder::rebuildDocument() {
    // The same document set-up as the body field, so the hint's line box matches its first line.
    _doc->clear();
    _doc->setDefaultFont(_font);
    _doc->setDocumentMargin(0);
    QTextFrameFormat root = _doc->rootFrame()->frameFormat();
    root.setTopMargin(_topInset);
    _doc->rootFrame()->setFrameFormat(root);
    QTextCursor c(_doc);
    QTextBlockFormat bf;
    bf.setLineHeight(_lineHeight * 100.0, QTextBlockFormat::ProportionalHeight);
    c.setBlockFormat(bf);
    QTextCharFormat cf;
    cf.setForeground(QColor::fromRgba(hintColor));
    cf.setFont(_font);
    // The blank text's own first-line indent, unseen, so the hint starts where typing will
    // (a new chapter's caret stands after its indent, before the hint, not inside it).
    if (!_lead.isEmpty()) {
        QTextCharFormat unseen = cf;
        unseen.setForeground(Qt::transparent);
        c.insertText(_lead, unseen);
    }
    c.insertText(_hint, cf);
}

QString EditorTextFieldPlaceholder::leadingIndent(const QString& text) {
    qsizetype n = 0;
    while (n < text.size() && (text[n] == u' ' || text[n] == u'\u3000')) ++n;
    return text.left(n);
}

void EditorTextFieldPlaceholder::refresh() {
    const bool show = !_controller || isBlank(_controller->text());
    const QString lead = show && _controller ? leadingIndent(_controller->text()) : QString();
    if (show == _showing && lead == _lead) return;
    _showing = show;
    if (lead != _lead) {
        _lead = lead;
        rebuildDocument();
    }
    setVisible(_showing);
    update();
}

void EditorTextFieldPlaceholder::resizeEvent(QResizeEvent* e) {
    // The hint wraps at the width: a page that keeps what it shows on resizes (it grows with
    // the text at the bottom) still repaints it all when the width changes.
    if (_showing && e->size().width() != e->oldSize().width()) update();
    QWidget::resizeEvent(e);
}

void EditorTextFieldPlaceholder::paintEvent(QPaintEvent*) {
    if (!_showing) return;
    QPainter p(this);
    _doc->setTextWidth(width());
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette.setColor(QPalette::Text, QColor::fromRgba(hintColor));
    _doc->documentLayout()->draw(&p, ctx);
}
