/*
 * Shows a popup of editing commands for a text input and runs the chosen one by mouse or keyboard.
 * The builders delete the menu already open for the input, collect the entries that fit its
 * selection and state, and hand them to openStandardMenu(), which creates the widget as a child of
 * the input's window. The menu takes no focus: an event filter picks navigation keys out of the
 * input's events and closes the menu on a press elsewhere. Running an entry calls its action first
 * and the close callback second.
 */
#include "widget/desktop_text_context_menu.h"

#include "widget/desktop_quill_text_context_menu.h"

#include "platform/rich_text/rich_text_editor.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPainter>
#include <QPainterPath>

// The values follow the field order of the struct. They are copies, so an open menu keeps the
// colours it was opened with.
DesktopTextContextMenuStyle DesktopTextContextMenuStyle::standard() {
    return {ThemeUtil::containerColor(), ThemeUtil::containerSeparatorColor(), ThemeUtil::pageBgColor(),
            ThemeUtil::titleColor(),     ThemeUtil::mutedTextColor(),          ThemeUtil::accentColor(),
            ThemeUtil::containerShadowColor()};
}

// A label set on the item wins over the built-in one. A custom item without a label yields an
// empty string.
QString ContextMenuButtonItem::displayLabel() const {
    if (!label.isEmpty()) return label;
    switch (kind) {
    case Kind::cut: return QStringLiteral("剪切");
    case Kind::copy: return QStringLiteral("复制");
    case Kind::paste: return QStringLiteral("粘贴");
    case Kind::selectAll: return QStringLiteral("全选");
    case Kind::custom: break;
    }
    return {};
}

// Goes by kind alone, so a cut item with its own label still shows Ctrl+X. The text is only a
// hint: the menu passes these key combinations on to the input.
QString ContextMenuButtonItem::shortcutLabel() const {
    switch (kind) {
    case Kind::cut: return QStringLiteral("Ctrl+X");
    case Kind::copy: return QStringLiteral("Ctrl+C");
    case Kind::paste: return QStringLiteral("Ctrl+V");
    case Kind::selectAll: return QStringLiteral("Ctrl+A");
    case Kind::custom: break;
    }
    return {};
}

namespace {
constexpr int pad = 5;
constexpr int inset = 8;

// Menus are children of the window, not of the input, so the search starts there and matches on
// input(). The visibility test skips a menu that was closed but still waits for its deferred
// deletion.
DesktopTextContextMenu* openMenuOf(QWidget* input) {
    for (auto* m : input->window()->findChildren<DesktopTextContextMenu*>()) {
        if (m->input() == input && m->isVisible()) return m;
    }
    return nullptr;
}

// A divider goes before 全选 unless it comes first; the menu closes itself when an entry ran.
DesktopTextContextMenu* openStandardMenu(QWidget* input, QPoint windowAnchor, const QList<ContextMenuButtonItem>& items,
                                         QSet<int> dividerBeforeIndexes = {}, QSet<int> accentIndexes = {},
                                         const DesktopTextContextMenuStyle& style = DesktopTextContextMenuStyle::standard()) {
    // With cut, copy, paste and select all the index 3 is added; with select all alone i is 0 and
    // nothing is. A set absorbs an index the caller already gave.
    for (int i = 0; i < items.size(); ++i) {
        if (items[i].kind == ContextMenuButtonItem::Kind::selectAll) {
            if (i > 0) dividerBeforeIndexes.insert(i);
            break;
        }
    }
    QPointer<QWidget> e(input);
    // The callback looks the menu up through the input because the menu does not exist yet when
    // the lambda is made. It does nothing once the input is gone or no visible menu is left, so
    // calling it twice does no harm.
    return new DesktopTextContextMenu(input, windowAnchor, items, dividerBeforeIndexes, accentIndexes, style, [e] {
        if (!e) return;
        if (auto* m = openMenuOf(e)) {
            m->hide();
            // Deletion is deferred because this runs from inside the menu's own event handlers,
            // which still have to return.
            m->deleteLater();
        }
    });
}
}  // namespace

// The anchor is in window coordinates, as the menu is a child of the input's window. Placement
// happens once, here; the menu does not follow later window resizes.
DesktopTextContextMenu::DesktopTextContextMenu(QWidget* input, QPoint primaryAnchor, QList<ContextMenuButtonItem> items,
                                               QSet<int> dividerBeforeIndexes, QSet<int> accentIndexes,
                                               DesktopTextContextMenuStyle style, std::function<void()> close)
    : QWidget(input->window()), _input(input), _items(std::move(items)), _dividers(std::move(dividerBeforeIndexes)),
      _accents(std::move(accentIndexes)), _style(style), _close(std::move(close)) {
    setObjectName(QStringLiteral("desktopTextContextMenu"));
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    QWidget* win = parentWidget();
    const int top = 0;  // the window reports no hidden top area on this platform
    const QRect area(inset, top + inset, win->width() - 2 * inset, win->height() - top - 2 * inset);
    // The menu takes its content height but at most the window height less 16, with that limit
    // never under 80: a window 400 high allows 384.
    const int h = std::min(contentHeight(), std::max(80, win->height() - top - 16));
    QPoint pos = primaryAnchor;
    // QRect::right() is the last pixel inside, hence the + 1. In a window 800 wide the area ends
    // at 792, so an anchor at x 700 (700 + 216 = 916) moves left by 124 to 576. The max() calls
    // below come last so that the left and top edges win when the window is too small.
    if (pos.x() + menuWidth > area.right() + 1) pos.rx() -= pos.x() + menuWidth - (area.right() + 1);
    if (pos.y() + h > area.bottom() + 1) pos.ry() -= pos.y() + h - (area.bottom() + 1);
    pos.setX(std::max(pos.x(), area.left()));
    pos.setY(std::max(pos.y(), area.top()));
    setGeometry(QRect(pos, QSize(menuWidth, h)));
    input->installEventFilter(this);
    // The application-wide filter is what lets the menu notice presses on widgets it has no other
    // tie to.
    qApp->installEventFilter(this);
    show();
    raise();
}

DesktopTextContextMenu::~DesktopTextContextMenu() {
    qApp->removeEventFilter(this);
    // _input is a QPointer and reads null if the input was destroyed first.
    if (_input) _input->removeEventFilter(this);
}

// Four entries with one divider need 10 + 128 + 9 = 147 pixels. Each divider index is counted,
// while rowRect() makes room only for those that match an entry, so the indexes should lie within
// the list.
int DesktopTextContextMenu::contentHeight() const {
    return 2 * pad + static_cast<int>(_items.size()) * rowHeight + static_cast<int>(_dividers.size()) * 9;
}

// Walks down from the top padding. With a divider before entry 3 that row starts at 5 + 3 * 32 + 9
// = 110. An index outside the list gives a null rectangle.
QRect DesktopTextContextMenu::rowRect(int index) const {
    int y = pad;
    for (int i = 0; i < _items.size(); ++i) {
        if (_dividers.contains(i)) y += 9;
        if (i == index) return {0, y, menuWidth, rowHeight};
        y += rowHeight;
    }
    return {};
}

// The padding and the 9 pixel divider gaps belong to no row and give -1, which runEntry() ignores,
// so a click there leaves the menu open.
int DesktopTextContextMenu::indexAt(QPoint p) const {
    for (int i = 0; i < _items.size(); ++i) {
        if (rowRect(i).contains(p)) return i;
    }
    return -1;
}

void DesktopTextContextMenu::setSelected(int i) {
    if (_selected == i) return;
    _selected = i;
    update();
}

void DesktopTextContextMenu::runEntry(int index) {
    if (index < 0 || index >= _items.size()) return;
    // Both callbacks are copied first because the action may destroy this menu; after it has run
    // no member is touched. An entry without an action still closes the menu.
    auto action = _items[index].onPressed;
    auto close = _close;
    if (action) action();
    if (close) close();
}

void DesktopTextContextMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half pixel inset centres the 1 pixel border, drawn along this same path at the end, on
    // whole pixels.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(shape, _style.background);
    // Keeps row highlights inside the rounded corners. The clip is lifted before the border is
    // drawn, which would otherwise lose its outer half.
    p.setClipPath(shape);
    QFont lf = font();
    lf.setPixelSize(13);
    QFont sf = font();
    sf.setPixelSize(11);
    for (int i = 0; i < _items.size(); ++i) {
        const QRect r = rowRect(i);
        // Five above the row is the middle of the 9 pixel gap: for a row at 110 the gap covers 101
        // to 109 and the line sits at 105.
        if (_dividers.contains(i)) p.fillRect(QRect(0, r.top() - 5, width(), 1), _style.separator);
        if (i == _selected) p.fillRect(r, _style.highlight);
        const QString shortcut = _items[i].shortcutLabel();
        const int sw = shortcut.isEmpty() ? 0 : QFontMetrics(sf).horizontalAdvance(shortcut);
        // Leaves 12 pixels at each side and 16 between label and shortcut. A shortcut 40 wide
        // leaves 216 - 24 - 56 = 136 for the label, which is elided beyond that.
        const QRect labelBox(12, r.top(), width() - 24 - (sw ? sw + 16 : 0), r.height());
        p.setFont(lf);
        p.setPen(_accents.contains(i) ? _style.accent : _style.text);
        p.drawText(labelBox, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(lf).elidedText(_items[i].displayLabel(), Qt::ElideRight, labelBox.width()));
        if (sw) {
            p.setFont(sf);
            p.setPen(_style.shortcutText);
            p.drawText(QRect(width() - 12 - sw, r.top(), sw, r.height()), Qt::AlignVCenter | Qt::AlignRight, shortcut);
        }
    }
    p.setClipping(false);
    p.setPen(QPen(_style.separator, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

// Mouse and keyboard share _selected, so the last one used decides the highlight. Moves arrive
// without a held button because the constructor turns mouse tracking on.
void DesktopTextContextMenu::mouseMoveEvent(QMouseEvent* e) { setSelected(indexAt(e->position().toPoint())); }
void DesktopTextContextMenu::leaveEvent(QEvent*) { setSelected(-1); }
void DesktopTextContextMenu::mousePressEvent(QMouseEvent* e) { e->accept(); }

void DesktopTextContextMenu::mouseReleaseEvent(QMouseEvent* e) {
    e->accept();
    // The row under the release counts, not the one under the press, and a release outside the
    // menu gives -1 and runs nothing.
    runEntry(indexAt(e->position().toPoint()));
}

bool DesktopTextContextMenu::eventFilter(QObject* watched, QEvent* event) {
    // Qt also sends presses to the window object behind the widgets, which is not a QWidget; the
    // type test keeps the cast below valid.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w != this && !isAncestorOf(w)) {
            auto close = _close;
            if (close) close();
        }
        // The press is not swallowed, so the click that closes the menu also does its normal work
        // in the widget it hit.
        return false;
    }
    // The menu has no focus of its own, so its keys are taken from the input. Handled keys return
    // true and never reach the text, or Space would be typed into it.
    if (watched == _input && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        const int n = static_cast<int>(_items.size());
        switch (k->key()) {
        case Qt::Key_Down:
            // With four entries Down goes from 3 to 0, and Up goes from 0 to (0 - 1 + 4) % 4 = 3.
            // Without a selection Down starts at the first entry and Up at the last. The test of n
            // also prevents a modulo by zero.
            if (n) setSelected(_selected < 0 ? 0 : (_selected + 1) % n);
            return true;
        case Qt::Key_Up:
            if (n) setSelected(_selected < 0 ? n - 1 : (_selected - 1 + n) % n);
            return true;
        case Qt::Key_Home:
            if (n) setSelected(0);
            return true;
        case Qt::Key_End:
            if (n) setSelected(n - 1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // Confirming without a selection runs the first entry.
            runEntry(_selected < 0 ? 0 : _selected);
            return true;
        case Qt::Key_Escape: {
            auto close = _close;
            if (close) close();
            return true;
        }
        default:
            return false;
        }
    }
    return QWidget::eventFilter(watched, event);
}


QList<ContextMenuButtonItem> DesktopEditableTextContextMenu::standardItems(QLineEdit* edit) {
    using Kind = ContextMenuButtonItem::Kind;
    QList<ContextMenuButtonItem> items;
    const bool selection = edit->hasSelectedText();
    // Any other echo mode hides or alters what is shown, so cut and copy are left out there.
    const bool plain = edit->echoMode() == QLineEdit::Normal;
    // The actions hold a QPointer because they are stored in the menu and could be called after
    // the edit is gone.
    QPointer<QLineEdit> e(edit);
    if (selection && plain && !edit->isReadOnly()) items.append({Kind::cut, {}, [e] { if (e) e->cut(); }});
    if (selection && plain) items.append({Kind::copy, {}, [e] { if (e) e->copy(); }});
    if (!edit->isReadOnly() && !QApplication::clipboard()->text().isEmpty())
        items.append({Kind::paste, {}, [e] { if (e) e->paste(); }});
    // Offered only while some text is still unselected: with "abcd" a selection of "ab" shows it,
    // a full one does not.
    if (!edit->text().isEmpty() && edit->selectedText() != edit->text())
        items.append({Kind::selectAll, {}, [e] { if (e) e->selectAll(); }});
    return items;
}

DesktopTextContextMenu* DesktopEditableTextContextMenu::buildWith(QLineEdit* edit, QPoint windowAnchor,
                                                                  std::optional<QList<ContextMenuButtonItem>> buttonItems,
                                                                  QSet<int> accentIndexes, QSet<int> dividerBeforeIndexes,
                                                                  std::optional<DesktopTextContextMenuStyle> style) {
    // Deleted at once, so the old menu's filters are gone before the new one installs its own and
    // an input has one menu at a time.
    if (auto* old = openMenu(edit)) delete old;
    // A list passed by the caller is used as it stands; only an absent one is replaced by the
    // standard entries.
    const QList<ContextMenuButtonItem> items = buttonItems ? *buttonItems : standardItems(edit);
    return openStandardMenu(edit, windowAnchor, items, std::move(dividerBeforeIndexes), std::move(accentIndexes),
                            style.value_or(DesktopTextContextMenuStyle::standard()));
}

DesktopTextContextMenu* DesktopEditableTextContextMenu::build(QLineEdit* edit, QPoint windowAnchor) {
    return buildWith(edit, windowAnchor);
}

DesktopTextContextMenu* DesktopEditableTextContextMenu::openMenu(QLineEdit* edit) {
    return openMenuOf(edit);
}

void DesktopEditableTextContextMenu::install(QLineEdit* edit) {
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    // The edit is also the connection's context object, so the captured pointer is not used after
    // the edit is destroyed.
    QObject::connect(edit, &QWidget::customContextMenuRequested, edit, [edit](const QPoint& pos) {
        if (!edit->isEnabled()) return;
        build(edit, edit->mapTo(edit->window(), pos));
    });
}

namespace {
// The multi-line fields, plain or styled, share one menu.
template <class Edit> QList<ContextMenuButtonItem> multiLineItems(Edit* edit) {
    using Kind = ContextMenuButtonItem::Kind;
    QList<ContextMenuButtonItem> items;
    const bool selection = edit->textCursor().hasSelection();
    const bool editable = !edit->isReadOnly();
    QPointer<Edit> e(edit);
    if (selection && editable) items.append({Kind::cut, {}, [e] { if (e) e->cut(); }});
    if (selection) items.append({Kind::copy, {}, [e] { if (e) e->copy(); }});
    if (editable && edit->canPaste()) items.append({Kind::paste, {}, [e] { if (e) e->paste(); }});
    // A QTextDocument counts its closing paragraph separator: an empty one reports 1 and gives 0
    // here, "abc" reports 4 and gives 3.
    const int length = edit->document()->characterCount() - 1;
    const QTextCursor cursor = edit->textCursor();
    if (length > 0 && cursor.selectionEnd() - cursor.selectionStart() != length)
        items.append({Kind::selectAll, {}, [e] { if (e) e->selectAll(); }});
    return items;
}

template <class Edit> DesktopTextContextMenu* buildMultiLine(Edit* edit, QPoint windowAnchor) {
    if (auto* old = openMenuOf(edit)) delete old;
    const QList<ContextMenuButtonItem> items = multiLineItems(edit);
    // With nothing to offer no menu opens and the result is null, though a previous menu has
    // already been deleted above.
    if (items.isEmpty()) return nullptr;
    return openStandardMenu(edit, windowAnchor, items);
}

template <class Edit> void installMultiLine(Edit* edit) {
    // The field's context-menu requests arrive in its viewport's coordinates.
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(edit, &QWidget::customContextMenuRequested, edit, [edit](const QPoint& pos) {
        if (!edit->isEnabled()) return;
        buildMultiLine(edit, edit->viewport()->mapTo(edit->window(), pos));
    });
}
} // namespace

// QPlainTextEdit and QTextEdit share no base class that has the text functions, so both sets of
// overloads forward to the templates above.
QList<ContextMenuButtonItem> DesktopEditableTextContextMenu::standardItems(QPlainTextEdit* edit) {
    return multiLineItems(edit);
}
DesktopTextContextMenu* DesktopEditableTextContextMenu::openMenu(QPlainTextEdit* edit) { return openMenuOf(edit); }
DesktopTextContextMenu* DesktopEditableTextContextMenu::build(QPlainTextEdit* edit, QPoint windowAnchor) {
    return buildMultiLine(edit, windowAnchor);
}
void DesktopEditableTextContextMenu::install(QPlainTextEdit* edit) { installMultiLine(edit); }

QList<ContextMenuButtonItem> DesktopEditableTextContextMenu::standardItems(QTextEdit* edit) {
    return multiLineItems(edit);
}
DesktopTextContextMenu* DesktopEditableTextContextMenu::openMenu(QTextEdit* edit) { return openMenuOf(edit); }
DesktopTextContextMenu* DesktopEditableTextContextMenu::build(QTextEdit* edit, QPoint windowAnchor) {
    return buildMultiLine(edit, windowAnchor);
}
void DesktopEditableTextContextMenu::install(QTextEdit* edit) { installMultiLine(edit); }

QList<ContextMenuButtonItem> DesktopQuillTextContextMenu::standardItems(RichTextEditor* editor) {
    using Kind = ContextMenuButtonItem::Kind;
    QList<ContextMenuButtonItem> items;
    const bool selection = editor->textCursor().hasSelection();
    const bool editable = editor->isEditable();
    QPointer<RichTextEditor> e(editor);
    if (selection && editable) items.append({Kind::cut, {}, [e] { if (e) e->cut(); }});
    if (selection) items.append({Kind::copy, {}, [e] { if (e) e->copy(); }});
    if (editable && editor->canPaste()) items.append({Kind::paste, {}, [e] { if (e) e->paste(); }});
    const int length = editor->document()->characterCount() - 1;
    // The entry disappears once the whole text is selected: of 10 characters, a selection of 4
    // shows it and one of 10 does not.
    if (length > 0 && editor->selectionLength() != length) items.append({Kind::selectAll, {}, [e] { if (e) e->selectAll(); }});
    return items;
}

DesktopTextContextMenu* DesktopQuillTextContextMenu::openMenu(RichTextEditor* editor) {
    return openMenuOf(editor);
}

DesktopTextContextMenu* DesktopQuillTextContextMenu::build(RichTextEditor* editor, QPoint windowAnchor) {
    if (auto* old = openMenu(editor)) delete old;
    const QList<ContextMenuButtonItem> items = standardItems(editor);
    // Callers must expect null here, as when a read-only editor holds no text.
    if (items.isEmpty()) return nullptr;
    // The menu never takes the focus (NoFocus) and treats presses on itself as inside, so
    // the editor keeps its focus and selection while an entry runs.
    return openStandardMenu(editor, windowAnchor, items);
}
