#include "pages/book/widgets/chapter_body_input_method.h"

#include "pages/book/widgets/chapter_body_text_edit.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTransform>

#include <algorithm>

ChapterBodyInputMethod::ChapterBodyInputMethod(ChapterBodyTextEdit* field) : QObject(field), _field(field) {
    _field->installEventFilter(this);
    watchAncestors();
}

void ChapterBodyInputMethod::watchAncestors() {
    for (const QPointer<QWidget>& w : std::as_const(_ancestors)) {
        if (w) w->removeEventFilter(this);
    }
    _ancestors.clear();
    for (QWidget* w = _field->parentWidget(); w; w = w->parentWidget()) {
        w->installEventFilter(this);
        _ancestors.append(w);
        if (w->isWindow()) break;
    }
}

bool ChapterBodyInputMethod::eventFilter(QObject*, QEvent* e) {
    switch (e->type()) {
    case QEvent::ParentChange:
        watchAncestors();
        placeChanged();
        break;
    // Qt tells the input method where its focus widget stands only when that widget itself
    // moves: a page sliding in (or any parent moving) would leave the candidate list where the
    // field was when it took the focus.
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
        placeChanged();
        break;
    default: break;
    }
    return false;
}

void ChapterBodyInputMethod::placeChanged() {
    if (QGuiApplication::focusObject() != _field) return;
    QInputMethod* im = QGuiApplication::inputMethod();
    const QPoint at = _field->mapTo(_field->window(), QPoint(0, 0));
    const QTransform place = QTransform::fromTranslate(at.x(), at.y());
    if (im->inputItemTransform() != place) {
        im->setInputItemTransform(place);
        im->setInputItemRectangle(_field->rect());
    }
    im->update(Qt::ImCursorRectangle | Qt::ImAnchorRectangle | Qt::ImInputItemClipRectangle);
}

void ChapterBodyInputMethod::inputMethodEvent(QInputMethodEvent* e) {
    if (_resetting) {
        e->accept();
        return;
    }
    _field->finishTailFirst();
    if (!_field->_controller || _field->isReadOnly()) {
        e->ignore();
        return;
    }
    ++_inEvent;
    applyEvent(*e);
    --_inEvent;
    _composing = _field->_controller && _field->_controller->value().isComposing();
    e->accept();
}

void ChapterBodyInputMethod::applyEvent(const QInputMethodEvent& event) {
    RichTextEditingController* controller = _field->_controller;
    const QInputMethodEvent* e = &event;
    TextEditingValue v = _field->valueToEdit();
    const int n = int(v.text.size());
    int a;
    int b;
    if (v.isComposing()) {
        a = v.composing.start;
        b = v.composing.end;
    } else {
        a = v.selection.isValid() ? std::clamp(v.selection.start(), 0, n) : n;
        b = v.selection.isValid() ? std::clamp(v.selection.end(), 0, n) : n;
    }
    if (e->replacementLength() > 0 || e->replacementStart() != 0) {
        // Relative to the caret in the committed text, that is the start of the composition.
        const int ra = std::clamp(a + e->replacementStart(), 0, n);
        const int rb = std::clamp(ra + e->replacementLength(), 0, n);
        a = std::min(a, ra);
        b = std::max(b, rb);
    }
    const QString commit = e->commitString();
    const QString pre = e->preeditString();
    if (commit.isEmpty() && pre.isEmpty() && !v.isComposing() && a == b) return;
    v.text.replace(a, b - a, commit + pre);
    const int k = int(a + commit.size());
    if (pre.isEmpty()) {
        v.composing = {};
        v.selection = TextSelection::collapsed(k);
    } else {
        int cursorInPreedit = int(pre.size());
        for (const QInputMethodEvent::Attribute& attr : e->attributes()) {
            if (attr.type == QInputMethodEvent::Cursor) cursorInPreedit = std::clamp(attr.start, 0, int(pre.size()));
        }
        v.composing = {k, int(k + pre.size())};
        v.selection = TextSelection::collapsed(k + cursorInPreedit);
    }
    const bool restyled = controller->setComposingStyles(composingStylesOf(*e, int(pre.size())));
    const quint64 revision = controller->textRevision();
    _field->applyUserEdit(v);
    // New formats over the same text: nothing else restyles them.
    if (restyled && _field->_controller && _field->_controller->textRevision() == revision) {
        _field->_controller->restyleComposing();
    }
}

QList<StyledSegment> ChapterBodyInputMethod::composingStylesOf(const QInputMethodEvent& e, int preeditLength) {
    QList<StyledSegment> out;
    for (const QInputMethodEvent::Attribute& attr : e.attributes()) {
        if (attr.type != QInputMethodEvent::TextFormat) continue;
        const int from = std::clamp(attr.start, 0, preeditLength);
        const int to = std::clamp(attr.start + attr.length, from, preeditLength);
        const QTextCharFormat f = attr.value.value<QTextFormat>().toCharFormat();
        if (from == to || !f.isValid()) continue;
        TextStyle style;
        if (f.hasProperty(QTextFormat::ForegroundBrush)) style.color = f.foreground().color();
        if (f.hasProperty(QTextFormat::BackgroundBrush)) style.backgroundColor = f.background().color();
        // No weight: it would move the line breaks under the writer's caret.
        if (f.hasProperty(QTextFormat::TextUnderlineStyle)) {
            switch (f.underlineStyle()) {
            case QTextCharFormat::NoUnderline:
                style.underline = false;
                break;
            case QTextCharFormat::DashUnderline:
                style.underline = true;
                style.decorationStyle = TextDecorationStyle::dashed;
                break;
            case QTextCharFormat::DotLine:
                style.underline = true;
                style.decorationStyle = TextDecorationStyle::dotted;
                break;
            case QTextCharFormat::WaveUnderline:
            case QTextCharFormat::SpellCheckUnderline:
                style.underline = true;
                style.decorationStyle = TextDecorationStyle::wavy;
                break;
            default:
                style.underline = true;
                style.decorationStyle = TextDecorationStyle::solid;
                break;
            }
        }
        if (f.hasProperty(QTextFormat::TextUnderlineColor)) style.decorationColor = f.underlineColor();
        if (!style.isEmpty()) out.append({from, to, style});
    }
    return out;
}

int ChapterBodyInputMethod::mousePress(QMouseEvent* e, int position) {
    _pressOnComposition = false;
    RichTextEditingController* controller = _field->_controller;
    if (!controller || !controller->value().isComposing()) return position;
    const TextRange comp = controller->value().composing;
    if (position >= comp.start && position <= comp.end) {
        // The input method may move its own caret inside the composition on the release.
        _pressOnComposition = e != nullptr;
        if (e) e->accept();
        return kTaken;
    }
    // As Qt's own text field does: the input method commits what it would commit of its own
    // (ibus its shown candidate, where it is shown); whatever it keeps composing leaves the
    // text unstored and comes back at the new caret with its next event (fcitx5 carries the
    // whole composition there). The input method is not reset: that would drop it.
    const int before = int(controller->text().size());
    if (_field->hasFocus()) QGuiApplication::inputMethod()->commit();
    controller = _field->_controller;
    if (!controller) return position;
    if (controller->value().isComposing()) {
        TextEditingValue v = controller->value();
        const TextRange open = v.composing;
        v.text.remove(open.start, open.length());
        v.selection = TextSelection::collapsed(open.start);
        v.composing = {};
        _composing = false;
        controller->setValue(v);
    }
    // The press stays on the text it was made on, which moved with the composition's end.
    return position >= comp.end ? position + int(controller->text().size()) - before : position;
}

bool ChapterBodyInputMethod::mouseRelease(QMouseEvent* e, const std::function<int()>& positionOf) {
    if (!_pressOnComposition) return false;
    _pressOnComposition = false;
    RichTextEditingController* controller = _field->_controller;
    if (controller && controller->value().isComposing()) {
        const TextRange comp = controller->value().composing;
        const int position = positionOf();
        if (position >= comp.start && position <= comp.end) {
            QGuiApplication::inputMethod()->invokeAction(QInputMethod::Click, position - comp.start);
        }
    }
    e->accept();
    return true;
}

void ChapterBodyInputMethod::controllerSynced(const TextEditingValue& v) {
    if (_composing && !_inEvent && !v.isComposing()) {
        _composing = false;
        reset();
    }
}

void ChapterBodyInputMethod::reset() {
    if (!_field->hasFocus()) return;
    // Some input methods hand their preedit over on a reset: it left the text already.
    _resetting = true;
    QGuiApplication::inputMethod()->reset();
    _resetting = false;
}

std::optional<QVariant> ChapterBodyInputMethod::query(Qt::InputMethodQuery query) const {
    const RichTextEditingController* controller = _field->_controller;
    const TextEditingValue& v = controller->value();
    const int n = int(v.text.size());
    const int caret = v.selection.isValid() ? std::clamp(v.selection.extentOffset, 0, n) : n;
    const int anchor = v.selection.isValid() ? std::clamp(v.selection.baseOffset, 0, n) : n;
    // What the input method sees of the text leaves the composing text out.
    const TextRange comp = v.isComposing() ? v.composing : TextRange{caret, caret};
    auto committed = [&](int p) { return p <= comp.start ? p : (p >= comp.end ? p - comp.length() : comp.start); };
    const QTextBlock block = _field->document()->findBlock(comp.start);
    const int bs = block.isValid() ? block.position() : 0;
    const int be = block.isValid() ? bs + block.length() - 1 : n;
    // Copied only for the queries that return it: the caret's box is asked on every key, and a
    // long paragraph is a block of hundreds of thousands of characters.
    auto para = [&] {
        QString p = v.text.mid(bs, be - bs);
        if (comp.length() > 0) p.remove(comp.start - bs, comp.length());
        return p;
    };
    const int blockLength = std::clamp(be, bs, std::max(bs, n)) - bs;  // as v.text.mid(bs, be - bs)
    const int compInBlock = comp.start - bs;
    const int paraLength = blockLength - (comp.length() > 0 && compInBlock >= 0 && compInBlock < blockLength
                                              ? std::min(comp.length(), blockLength - compInBlock)
                                              : 0);
    const int caretInPara = std::clamp(committed(caret) - bs, 0, paraLength);
    switch (query) {
    case Qt::ImEnabled: return QVariant(!_field->isReadOnly());
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle: {
        // Only the caret's real place: none (the input method keeps its last one) while the
        // field is hidden or its text not laid out there.
        if (!_field->isVisible()) return QVariant(QRect());
        const QRectF caretBox = _field->caretRect();
        if (caretBox.isNull()) return QVariant(QRect());
        return QVariant(caretBox.translated(_field->viewport()->pos()).toAlignedRect());
    }
    case Qt::ImFont: return QVariant(_field->font());
    case Qt::ImCursorPosition: return QVariant(caretInPara);
    case Qt::ImAnchorPosition: return QVariant(std::clamp(committed(anchor) - bs, 0, paraLength));
    case Qt::ImAbsolutePosition: return QVariant(committed(caret));
    case Qt::ImSurroundingText: return QVariant(para());
    case Qt::ImCurrentSelection:
        return QVariant(v.selection.isValid() ? v.text.mid(v.selection.start(), v.selection.end() - v.selection.start())
                                              : QString());
    case Qt::ImTextBeforeCursor: return QVariant(para().left(caretInPara));
    case Qt::ImTextAfterCursor: return QVariant(para().mid(caretInPara));
    case Qt::ImMaximumTextLength: return QVariant();
    default: return std::nullopt;
    }
}
