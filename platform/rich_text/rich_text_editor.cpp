#include "platform/rich_text/rich_text_editor.h"

#include "extension/json_util.h"
#include "platform/rich_text/colour_glyphs.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextList>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>

using Json = nlohmann::ordered_json;

namespace {
// Ends a held paint's turn.
QEvent::Type releasePaintEvent() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

Json withKey(Json attrs, const std::string& key, const Json& value) {
    if (value.is_null()) attrs.erase(key);
    else attrs[key] = value;
    return attrs;
}
}  // namespace

// Ctrl + B, I and U toggle the toolbar's three text formats, for the selection or for what is
// typed next.
const char* RichTextEditor::formatKey(const QKeyEvent& e) {
    if ((e.modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier) return nullptr;
    switch (e.key()) {
    case Qt::Key_B:
        return "bold";
    case Qt::Key_I:
        return "italic";
    case Qt::Key_U:
        return "underline";
    default:
        return nullptr;
    }
}

RichTextEditor::RichTextEditor(QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("richTextEditor"));
    setFrameShape(QFrame::NoFrame);
    setAcceptRichText(false);
    setTabChangesFocus(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    viewport()->setCursor(Qt::IBeamCursor);
    connect(this, &QTextEdit::cursorPositionChanged, this, &RichTextEditor::attributesChanged);
    connect(this, &QTextEdit::selectionChanged, this, &RichTextEditor::attributesChanged);
}

void RichTextEditor::setRichDocument(RichTextDocument* document) {
    stopRelayout();
    if (_document) disconnect(_document, nullptr, this, nullptr);
    _document = document;
    setDocument(document ? document->textDocument() : new QTextDocument(this));
    if (document) {
        connect(document, &RichTextDocument::changed, this, &RichTextEditor::attributesChanged);
        connect(document, &RichTextDocument::destroying, this, [this] { setRichDocument(nullptr); });
    }
    setExtraSelections({});
    Q_EMIT attributesChanged();
}

void RichTextEditor::setEditable(bool editable) {
    setReadOnly(!editable);
    setTextInteractionFlags(editable ? Qt::TextEditorInteraction
                                     : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    viewport()->setCursor(Qt::IBeamCursor);
}

void RichTextEditor::setPadding(QMarginsF padding) {
    _padding = padding;
    setViewportMargins(qRound(padding.left()), qRound(padding.top()), qRound(padding.right()), qRound(padding.bottom()));
}

int RichTextEditor::selectionStart() const { return textCursor().selectionStart(); }
int RichTextEditor::selectionLength() const { return textCursor().selectionEnd() - textCursor().selectionStart(); }

void RichTextEditor::setSelection(int from, int length) {
    QTextCursor c = textCursor();
    const int max = document()->characterCount() - 1;
    c.setPosition(std::clamp(from, 0, max));
    c.setPosition(std::clamp(from + length, 0, max), QTextCursor::KeepAnchor);
    setTextCursor(c);
}

int RichTextEditor::positionAt(QPointF widgetPoint) const {
    const QPoint vp = viewport()->mapFrom(this, widgetPoint.toPoint());
    return cursorForPosition(vp).position();
}

QRectF RichTextEditor::caretRect(int position) const {
    QTextCursor c(document());
    c.setPosition(std::clamp(position, 0, document()->characterCount() - 1));
    const QRect r = cursorRect(c);
    return QRectF(viewport()->mapTo(this, r.topLeft()), r.size());
}

void RichTextEditor::scrollToOffset(int position) {
    const QRectF r = caretRect(position);
    const QRect vp = viewport()->geometry();
    QScrollBar* bar = verticalScrollBar();
    if (r.top() < vp.top()) bar->setValue(bar->value() - qRound(vp.top() - r.top()));
    else if (r.bottom() > vp.bottom()) bar->setValue(bar->value() + qRound(r.bottom() - vp.bottom()));
}

Json RichTextEditor::currentAttributes() const {
    if (!_document) return Json::object();
    const QTextCursor c = textCursor();
    if (c.hasSelection()) return _document->attributesAt(c.selectionStart(), c.selectionEnd() - c.selectionStart());
    Json attrs = RichTextDocument::attributesOf(c.charFormat(), RichTextDocument::attributesProperty);
    const Json line = _document->lineAttributesAt(c.position());
    for (auto it = line.begin(); it != line.end(); ++it) attrs[it.key()] = it.value();
    return attrs;
}

void RichTextEditor::setInline(const std::string& key, const Json& value) {
    if (!_document || isReadOnly()) return;
    QTextCursor c = textCursor();
    if (c.hasSelection()) {
        _document->formatText(c.selectionStart(), c.selectionEnd() - c.selectionStart(), key, value);
    } else {
        QTextCharFormat f = c.charFormat();
        if (f.objectType() == RichTextDocument::embedObjectType) f = QTextCharFormat();
        const Json attrs = withKey(RichTextDocument::attributesOf(f, RichTextDocument::attributesProperty), key, value);
        if (attrs.empty()) f.clearProperty(RichTextDocument::attributesProperty);
        else f.setProperty(RichTextDocument::attributesProperty, QString::fromStdString(attrs.dump()));
        c.setCharFormat(f);
        setTextCursor(c);
    }
    Q_EMIT attributesChanged();
}

void RichTextEditor::toggleInline(const std::string& key, const Json& value) {
    const Json attrs = currentAttributes();
    auto it = attrs.find(key);
    setInline(key, it != attrs.end() && *it == value ? Json() : value);
}

void RichTextEditor::setLine(const std::string& key, const Json& value) {
    if (!_document || isReadOnly()) return;
    const QTextCursor c = textCursor();
    _document->formatLine(c.selectionStart(), c.selectionEnd() - c.selectionStart(), key, value);
    Q_EMIT attributesChanged();
}

void RichTextEditor::toggleLine(const std::string& key, const Json& value) {
    const Json attrs = currentAttributes();
    auto it = attrs.find(key);
    // A to-do line counts as one whether it is checked or not.
    bool active = it != attrs.end() && *it == value;
    if (key == "list" && value == "unchecked" && it != attrs.end() && *it == "checked") active = true;
    setLine(key, active ? Json() : value);
}

void RichTextEditor::changeIndent(int delta) {
    if (!_document || isReadOnly()) return;
    const QTextCursor c = textCursor();
    QTextCursor edit(document());
    edit.beginEditBlock();
    const QTextBlock first = document()->findBlock(c.selectionStart());
    const QTextBlock last = document()->findBlock(c.selectionEnd());
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        const Json line = RichTextDocument::attributesOf(b.blockFormat(), RichTextDocument::lineAttributesProperty);
        int indent = line.contains("indent") && line["indent"].is_number_integer() ? line["indent"].get<int>() : 0;
        indent = std::clamp(indent + delta, 0, 8);
        _document->formatLine(b.position(), 0, "indent", indent == 0 ? Json() : Json(indent));
        if (b == last) break;
    }
    edit.endEditBlock();
    Q_EMIT attributesChanged();
}

void RichTextEditor::clearFormatting() {
    if (!_document || isReadOnly()) return;
    QTextCursor c = textCursor();
    if (c.hasSelection()) {
        _document->clearFormat(c.selectionStart(), c.selectionEnd() - c.selectionStart());
    } else {
        _document->formatLine(c.position(), 0, "header", nullptr);
        const Json line = _document->lineAttributesAt(c.position());
        for (auto it = line.begin(); it != line.end(); ++it) _document->formatLine(c.position(), 0, it.key(), nullptr);
        QTextCharFormat f;
        c.setCharFormat(f);
        setTextCursor(c);
    }
    Q_EMIT attributesChanged();
}

void RichTextEditor::insertEmbedAtCaret(const std::string& key, const Json& value) {
    if (!_document || isReadOnly()) return;
    QTextCursor c = textCursor();
    c.beginEditBlock();
    if (c.hasSelection()) c.removeSelectedText();
    const int at = c.position();
    _document->insertEmbed(at, key, value);
    c.endEditBlock();
    c.setPosition(at + 1);
    setTextCursor(c);
}

bool RichTextEditor::event(QEvent* e) {
    if (e->type() == releasePaintEvent()) {
        _holdPaint = false;
        return true;
    }
    // The format keys belong to the editor while it can be edited: no shortcut of the window
    // takes them first.
    if (e->type() == QEvent::ShortcutOverride && _document && !isReadOnly() &&
        formatKey(*static_cast<QKeyEvent*>(e))) {
        e->accept();
        return true;
    }
    return QTextEdit::event(e);
}

void RichTextEditor::keyPressEvent(QKeyEvent* e) {
    if (!_document || isReadOnly()) {
        QTextEdit::keyPressEvent(e);
        return;
    }
    QTextCursor c = textCursor();
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (enter) {
        // Quill's line ends: an empty list line leaves the list; a heading does not go on.
        const Json line = _document->lineAttributesAt(c.position());
        const QTextBlock block = c.block();
        if (!c.hasSelection() && line.contains("list") && block.length() == 1) {
            _document->formatLine(c.position(), 0, "list", nullptr);
            return;
        }
        c.beginEditBlock();
        if (c.hasSelection()) c.removeSelectedText();
        const QTextCharFormat typing = c.charFormat();
        c.insertBlock(c.blockFormat(), QTextCharFormat());
        c.setCharFormat(typing.objectType() == RichTextDocument::embedObjectType ? QTextCharFormat() : typing);
        if (line.contains("header") && c.block().length() == 1) _document->formatLine(c.position(), 0, "header", nullptr);
        c.endEditBlock();
        setTextCursor(c);
        ensureCursorVisible();
        return;
    }
    if (e->key() == Qt::Key_Backspace && !c.hasSelection() && c.position() == c.block().position()) {
        // At a line's start, Backspace first takes away the line's kind.
        const Json line = _document->lineAttributesAt(c.position());
        for (const char* k : {"list", "header", "blockquote", "code-block"}) {
            if (line.contains(k)) {
                _document->formatLine(c.position(), 0, k, nullptr);
                return;
            }
        }
        if (line.contains("indent")) {
            changeIndent(-1);
            return;
        }
    }
    if (e->key() == Qt::Key_Tab && e->modifiers() == Qt::NoModifier) {
        if (_document->lineAttributesAt(c.position()).contains("list")) {
            changeIndent(1);
            return;
        }
    }
    if (e->key() == Qt::Key_Backtab && _document->lineAttributesAt(c.position()).contains("list")) {
        changeIndent(-1);
        return;
    }
    if (const char* key = formatKey(*e)) {
        toggleInline(key, true);
        e->accept();
        return;
    }
    QTextEdit::keyPressEvent(e);
}

bool RichTextEditor::checkboxHit(QPointF vp, QTextBlock* out) const {
    const QPointF docPoint = vp + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const int pos = document()->documentLayout()->hitTest(docPoint, Qt::FuzzyHit);
    if (pos < 0) return false;
    const QTextBlock b = document()->findBlock(pos);
    if (b.blockFormat().marker() == QTextBlockFormat::MarkerType::NoMarker) return false;
    const QRectF br = document()->documentLayout()->blockBoundingRect(b);
    const QTextLayout* l = b.layout();
    if (!l || l->lineCount() == 0) return false;
    const qreal textLeft = br.left() + l->lineAt(0).x();
    if (docPoint.x() >= textLeft || docPoint.y() > br.top() + l->lineAt(0).height() + br.top() - br.top() + 4) return false;
    if (out) *out = b;
    return true;
}

void RichTextEditor::mousePressEvent(QMouseEvent* e) {
    _pressPoint = e->position().toPoint();
    if (_document && !isReadOnly() && e->button() == Qt::LeftButton) {
        QTextBlock b;
        if (checkboxHit(viewport()->mapFrom(this, e->position().toPoint()), &b)) {
            const Json line = _document->lineAttributesAt(b.position());
            _document->formatLine(b.position(), 0, "list", line.value("list", Json()) == "checked" ? "unchecked" : "checked");
            e->accept();
            return;
        }
    }
    QTextEdit::mousePressEvent(e);
}

void RichTextEditor::mouseReleaseEvent(QMouseEvent* e) {
    QTextEdit::mouseReleaseEvent(e);
    if (!_document || !_linkHandler || e->button() != Qt::LeftButton) return;
    if ((e->position().toPoint() - _pressPoint).manhattanLength() > 3 || textCursor().hasSelection()) return;
    if (!isReadOnly() && !(e->modifiers() & Qt::ControlModifier)) return;
    const QTextCursor at = cursorForPosition(viewport()->mapFrom(this, e->position().toPoint()));
    const Json attrs = _document->attributesAt(at.position() + 1 < document()->characterCount() ? at.position() + 1 : at.position());
    auto link = attrs.find("link");
    if (link != attrs.end() && link->is_string()) _linkHandler(QString::fromStdString(link->get<std::string>()));
}

void RichTextEditor::contextMenuEvent(QContextMenuEvent* e) {
    if (_menuBuilder) {
        const QWidget* from = e->reason() == QContextMenuEvent::Keyboard ? static_cast<QWidget*>(this) : viewport();
        _menuBuilder(this, from->mapTo(window(), e->pos()));
        e->accept();
        return;
    }
    QTextEdit::contextMenuEvent(e);
}

void RichTextEditor::paintEvent(QPaintEvent* e) {
    // What waits is within the view: a part a narrower view has lost would wait forever.
    _pendingPaint -= e->region();
    _pendingPaint &= viewport()->rect();
    if (_holdPaint) {
        // Text just laid out in this turn: it is drawn on the next one.
        _holdPaint = false;
        _pendingPaint += e->region();
        startPendingPaint();
        return;
    }
    const QRect exposed = e->rect();
    const int bottom = _colourPerPaint > 0 ? colourPaintBottom(exposed) : exposed.bottom() + 1;
    if (bottom > exposed.bottom()) {
        QTextEdit::paintEvent(e);
        paintBullets(exposed);
        return;
    }
    // The lines down to the bound now, the rest of the exposed area on the next turn.
    const QRect band(exposed.left(), exposed.top(), exposed.width(), bottom - exposed.top());
    QPaintEvent part(e->region().intersected(band));
    QTextEdit::paintEvent(&part);
    paintBullets(band);
    _pendingPaint += e->region().subtracted(QRegion(band));
    startPendingPaint();
}

void RichTextEditor::holdNextPaint() {
    _holdPaint = true;
    // Only for this turn: posted behind the update the layout asked for (updates go at low
    // priority), so a paint that comes later draws at once.
    QCoreApplication::postEvent(this, new QEvent(releasePaintEvent()), Qt::LowEventPriority - 1);
}

void RichTextEditor::startPendingPaint() {
    if (!_paintTimer) {
        _paintTimer = new QTimer(this);
        _paintTimer->setSingleShot(true);
        _paintTimer->setInterval(0);
        connect(_paintTimer, &QTimer::timeout, this, [this] {
            _pendingPaint &= viewport()->rect();
            viewport()->update(_pendingPaint);
        });
    }
    _paintTimer->start();
}

int RichTextEditor::colourPaintBottom(const QRect& area) {
    // Line by line from the top of the area, counting the colour glyphs each would draw; at
    // least one line a paint, so the drawing always gets to the end.
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    int budget = _colourPerPaint;
    const auto spent = [&] {
        _largestColourPaint = std::max(_largestColourPaint, _colourPerPaint - budget);
        _colourDrawn += _colourPerPaint - budget;
    };
    for (QTextBlock b = blockAtY(area.top() - offset.y()); b.isValid(); b = b.next()) {
        const QRectF box = layout->blockBoundingRect(b).translated(offset);
        if (box.top() > area.bottom()) break;
        const QTextLayout* lines = b.layout();
        if (!lines || box.bottom() < area.top()) continue;
        const qreal top = box.top() - lines->boundingRect().top();
        const QString text = b.text();
        for (int i = 0; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            const qreal lineTop = top + line.y();
            if (lineTop + line.height() < area.top()) continue;
            if (lineTop > area.bottom()) break;
            const int cost = ColourGlyphs::count(QStringView(text).mid(line.textStart(), line.textLength()));
            if (budget < _colourPerPaint && cost > budget) {
                spent();
                return std::max(area.top() + 1, static_cast<int>(std::floor(lineTop)));
            }
            budget -= cost;
        }
    }
    spent();
    return area.bottom() + 1;
}

QTextBlock RichTextEditor::blockAtY(qreal y) const {
    // Block tops grow down the document (hidden blocks sit at the top or far below the end):
    // halving over block numbers reads the positions alone. A cursor's hit test would shape
    // the line under the point, all of a long block.
    QTextDocument* doc = document();
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    int low = 0;
    int high = doc->blockCount() - 1;
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (layout->blockBoundingRect(doc->findBlockByNumber(middle)).top() <= y) low = middle;
        else high = middle - 1;
    }
    return doc->findBlockByNumber(low);
}

void RichTextEditor::paintBullets(const QRect& exposed) {
    // The bullets of bullet lines: a disc of a third of the line spacing, centred on the first
    // line, with about half a character between it and the text.
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    const QRectF area = QRectF(exposed);
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (QTextBlock b = blockAtY(exposed.top() - offset.y()); b.isValid(); b = b.next()) {
        const QRectF box = layout->blockBoundingRect(b).translated(offset);
        if (box.top() > area.bottom()) break;
        const QTextList* list = b.textList();
        if (!list || !list->format().boolProperty(RichTextDocument::bulletListProperty)) continue;
        if (!b.layout() || b.layout()->lineCount() == 0 || box.bottom() < area.top()) continue;
        const QTextLine line = b.layout()->lineAt(0);
        const QTextCharFormat cf = b.charFormat();
        const QFontMetricsF fm(cf.font(), viewport());
        const qreal side = std::max<qreal>(3, fm.lineSpacing() / 3);
        const qreal gap = std::max<qreal>(6, fm.height() * 0.45);
        const QPointF start = offset + b.layout()->position() + line.naturalTextRect().topLeft();
        const QRectF dot(start.x() - gap - side, start.y() + fm.height() / 2 - side / 2, side, side);
        p.setBrush(cf.foreground().style() != Qt::NoBrush ? cf.foreground() : palette().brush(QPalette::Text));
        p.drawEllipse(dot);
    }
}

void RichTextEditor::resizeEvent(QResizeEvent* e) {
    _pendingPaint &= viewport()->rect();
    // A new width lays every line out again: a long document a piece a turn.
    const bool pieces = e->oldSize().width() > 0 && e->oldSize().width() != e->size().width() && beginRelayout();
    QTextEdit::resizeEvent(e);
    if (pieces) shownRelaidOut();
    layoutSearchBar();
}

void RichTextEditor::relayOut(const std::function<void()>& change) {
    if (!beginRelayout()) {
        change();
        return;
    }
    // No layout while the change goes on (styles lay the shown lines out several times): an
    // empty page holds it off, and the page given back lays them out once. A new width the
    // change brought has given the page its own size already.
    QTextDocument* doc = document();
    const QSizeF page = doc->pageSize();
    doc->setPageSize(QSizeF(0, 0));
    change();
    if (doc->pageSize().isNull()) doc->setPageSize(page);
    shownRelaidOut();
}

// After the change: the text document's own layout in steps ends here, over the few lines
// left shown. A change of part of the document while those steps go on would leave the lines
// after the steps' point with no lines at all.
void RichTextEditor::shownRelaidOut() {
    document()->documentLayout()->documentSize();
    restoreReaderPlace();
    _relayTimer->start();
}

int RichTextEditor::relayoutCost(const QTextBlock& block) const {
    return block.length() + 100 * ColourGlyphs::count(block.text());
}

// Hides every block but a piece from the reader's place down, so that the change about to
// come lays out only those; false for a document short enough to be laid out at once.
bool RichTextEditor::beginRelayout() {
    QTextDocument* doc = document();
    if (_relayoutPiece <= 0 || !_document || (!isRelayingOut() && doc->characterCount() <= _relayoutPiece)) return false;
    if (!isRelayingOut()) {
        // The scroll bar stays as it is: its coming or going would change the width again.
        _relayPolicy = verticalScrollBarPolicy();
        _relayHeldPolicy = verticalScrollBar()->isVisibleTo(this) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
        setVerticalScrollBarPolicy(_relayHeldPolicy);
    }
    if (!_relayTimer) {
        _relayTimer = new QTimer(this);
        _relayTimer->setSingleShot(true);
        _relayTimer->setInterval(0);
        connect(_relayTimer, &QTimer::timeout, this, [this] { continueRelayout(); });
    }
    keepReaderPlace();
    const QTextBlock top = doc->findBlock(_placePosition);
    QTextBlock bottom = top;
    int cost = 0;
    while (bottom.isValid() && (bottom == top || cost < _relayoutPiece)) {
        cost += relayoutCost(bottom);
        bottom = bottom.next();
    }
    // Hidden lines keep no place of their own: those above sit at the top, those below far
    // below the end, so that a point in the view never finds them.
    bool above = true;
    bool below = false;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b == top) above = false;
        if (b == bottom) below = true;
        const bool shown = !above && !below;
        b.setVisible(shown);
        if (!shown && b.layout()) b.layout()->setPosition(QPointF(0, above ? 0 : 1e7));
    }
    _relayTop = top;
    _relayBottom = bottom;
    _relayLast = doc->lastBlock();
    _largestRelayoutStep = std::max(_largestRelayoutStep, cost);
    return true;
}

void RichTextEditor::continueRelayout() {
    if (!isRelayingOut()) return;
    // Lines in view still being drawn take the turn first.
    if (isPaintPending()) {
        _relayTimer->start();
        return;
    }
    QTextDocument* doc = document();
    // The reader may have scrolled since: the place is where they are now.
    keepReaderPlace();
    QTextBlock from;
    QTextBlock to;
    int cost = 0;
    if (_relayTop != doc->begin()) {
        // Up from the shown lines first, nearest first; the view keeps the reader's line still.
        to = _relayTop;
        from = to;
        while (from != doc->begin() && (from == to || cost < _relayoutPiece)) {
            from = from.previous();
            cost += relayoutCost(from);
            from.setVisible(true);
        }
        _relayTop = from;
    } else if (_relayBottom.isValid()) {
        from = _relayBottom;
        to = from;
        const QTextBlock stop = _relayLast.next();
        while (to.isValid() && to != stop && (to == from || cost < _relayoutPiece)) {
            cost += relayoutCost(to);
            to.setVisible(true);
            to = to.next();
        }
        _relayBottom = to != stop ? to : QTextBlock();
    }
    if (from.isValid()) {
        const int end = to.isValid() ? to.position() : doc->characterCount();
        doc->documentLayout()->documentSize();
        doc->markContentsDirty(from.position(), end - from.position());
        restoreReaderPlace();
        // The piece's lines in view are drawn on the next turn, not after their layout in this one.
        holdNextPaint();
        _largestRelayoutStep = std::max(_largestRelayoutStep, cost);
    }
    if (_relayTop != doc->begin() || _relayBottom.isValid()) _relayTimer->start();
    else stopRelayout();
}

void RichTextEditor::stopRelayout() {
    if (!isRelayingOut()) return;
    _relayTimer->stop();
    // Left part way (the document goes): whatever lays it out next sees all of its lines.
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) b.setVisible(true);
    _relayTop = _relayBottom = _relayLast = QTextBlock();
    _placeScroll = -1;
    if (verticalScrollBarPolicy() == _relayHeldPolicy) setVerticalScrollBarPolicy(_relayPolicy);
}

void RichTextEditor::keepReaderPlace() {
    // The place taken before holds while the reader has not scrolled since: changes that
    // follow one another (styles, then the width their padding gives) keep one place, taken
    // from lines laid out.
    if (isRelayingOut() && verticalScrollBar()->value() == _placeScroll) return;
    // The first line at the top of the view, found from the positions laid out.
    const qreal top = verticalScrollBar()->value();
    QTextBlock block = blockAtY(top);
    const QTextLayout* layout = block.layout();
    QTextLine line;
    if (layout && block.isVisible()) {
        const qreal blockTop = document()->documentLayout()->blockBoundingRect(block).top() - layout->boundingRect().top();
        for (int i = 0; i < layout->lineCount(); ++i) {
            line = layout->lineAt(i);
            if (blockTop + line.y() + line.height() > top) break;
        }
    }
    _placePosition = block.position() + (line.isValid() ? line.textStart() : 0);
    _placeOffset = line.isValid() ? layout->position().y() + line.y() - verticalScrollBar()->value() : 0;
    _placeScroll = verticalScrollBar()->value();
}

void RichTextEditor::restoreReaderPlace() {
    const QTextBlock block = document()->findBlock(_placePosition);
    const QTextLayout* layout = block.layout();
    if (block.isVisible() && layout && layout->lineCount() > 0) {
        const QTextLine line = layout->lineForTextPosition(_placePosition - block.position());
        if (line.isValid()) verticalScrollBar()->setValue(qRound(layout->position().y() + line.y() - _placeOffset));
    }
    _placeScroll = verticalScrollBar()->value();
}

QMimeData* RichTextEditor::createMimeDataFromSelection() const {
    auto* mime = new QMimeData;
    const QTextCursor c = textCursor();
    if (!_document || !c.hasSelection()) return mime;
    // Breaks made to lay a long paragraph out are not the text's: the copy joins their lines.
    Json ops = Json::array();
    for (Json& op : _document->sliceDelta(c.selectionStart(), c.selectionEnd() - c.selectionStart())) {
        const auto attributes = op.find("attributes");
        if (attributes != op.end() && attributes->contains(RichTextDocument::layoutBreakKey) && op["insert"].is_string()) {
            std::string text = op["insert"].get<std::string>();
            std::erase(text, '\n');
            if (text.empty()) continue;
            op["insert"] = std::move(text);
        }
        // A run shown shortened copies as the whole text it stands for.
        if (attributes != op.end() && attributes->contains(RichTextDocument::wholeTextKey) && op["insert"].is_string()) {
            Json whole = (*attributes)[RichTextDocument::wholeTextKey];
            if (whole.is_string()) {
                op["insert"] = std::move(whole);
                attributes->erase(RichTextDocument::wholeTextKey);
                if (attributes->empty()) op.erase("attributes");
            }
        }
        ops.push_back(std::move(op));
    }
    mime->setData(QString::fromLatin1(deltaMimeType), QByteArray::fromStdString(ops.dump(-1, ' ', false, Json::error_handler_t::replace)));
    // Plain text with each embed as its type's text.
    QString text;
    for (const auto& op : ops) {
        const Json& ins = op["insert"];
        if (ins.is_string()) {
            text += QString::fromStdString(ins.get<std::string>());
        } else if (const auto* b = _document->embedBuilder(ins.begin().key()); b && b->plainText) {
            text += b->plainText(ins.begin().value());
        }
    }
    mime->setText(text);
    return mime;
}

bool RichTextEditor::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasFormat(QString::fromLatin1(deltaMimeType)) || source->hasText();
}

void RichTextEditor::insertFromMimeData(const QMimeData* source) {
    if (!_document || isReadOnly()) return;
    QTextCursor c = textCursor();
    c.beginEditBlock();
    if (c.hasSelection()) c.removeSelectedText();
    const int at = c.position();
    const int before = document()->characterCount();
    Json ops;
    if (source->hasFormat(QString::fromLatin1(deltaMimeType))) {
        // Any program can offer this type: read it with the nesting and member caps, and paste
        // the plain text when it does not pass.
        const QByteArray data = source->data(QString::fromLatin1(deltaMimeType));
        if (std::optional<Json> parsed = JsonUtil::tryParse(QByteArrayView(data))) ops = std::move(*parsed);
    }
    if (RichTextDocument::isValidDelta(ops)) {
        _document->filterPasted(ops);
        _document->insertDelta(at, ops);
    } else {
        // Pasted plain text takes the attributes of the text at the caret.
        QString text = source->text();
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        Json attrs = RichTextDocument::attributesOf(c.charFormat(), RichTextDocument::attributesProperty);
        if (c.charFormat().objectType() == RichTextDocument::embedObjectType) attrs = Json::object();
        _document->insertText(at, text, attrs);
    }
    c.endEditBlock();
    c.setPosition(at + document()->characterCount() - before);
    setTextCursor(c);
    ensureCursorVisible();
}

void RichTextEditor::openSearch() {
    if (!_searchBar) {
        _searchBar = new QWidget(this);
        _searchBar->setObjectName(QStringLiteral("richTextSearchBar"));
        _searchBar->setAutoFillBackground(true);
        auto* row = new QHBoxLayout(_searchBar);
        row->setContentsMargins(8, 4, 4, 4);
        _searchField = new QLineEdit(_searchBar);
        _searchField->setPlaceholderText(QStringLiteral("查找"));
        auto* close = new QToolButton(_searchBar);
        close->setText(QStringLiteral("×"));
        close->setAutoRaise(true);
        row->addWidget(_searchField, 1);
        row->addWidget(close);
        connect(_searchField, &QLineEdit::returnPressed, this, [this] { findNext(_searchField->text()); });
        connect(_searchField, &QLineEdit::textChanged, this, [this](const QString& t) {
            QList<QTextEdit::ExtraSelection> marks;
            if (!t.isEmpty()) {
                QTextCharFormat f;
                f.setBackground(QColor(255, 214, 0, 110));
                for (QTextCursor m = document()->find(t); !m.isNull() && marks.size() < 2000; m = document()->find(t, m)) {
                    marks.append({m, f});
                }
            }
            setExtraSelections(marks);
        });
        connect(close, &QToolButton::clicked, this, [this] {
            _searchBar->hide();
            setExtraSelections({});
            setFocus();
        });
    }
    layoutSearchBar();
    _searchBar->show();
    _searchBar->raise();
    _searchField->setFocus();
    _searchField->selectAll();
}

void RichTextEditor::layoutSearchBar() {
    if (!_searchBar) return;
    const int w = std::min(280, width() - 16);
    _searchBar->setGeometry(width() - w - 8, 8, w, _searchBar->sizeHint().height());
}

bool RichTextEditor::findNext(const QString& text) {
    if (text.isEmpty()) return false;
    QTextCursor found = document()->find(text, textCursor());
    if (found.isNull()) found = document()->find(text, 0);
    if (found.isNull()) return false;
    setTextCursor(found);
    ensureCursorVisible();
    return true;
}
