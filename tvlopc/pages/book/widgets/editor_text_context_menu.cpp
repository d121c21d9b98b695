/*
 * Builds and opens the right-click menu of a multi-line or single-line text field. The request's
 * text and selection decide which custom entries exist, the field's state decides the standard
 * ones, and both end up in one list whose divider and accent positions are indexes into that list.
 * The choice is made when the menu is built: custom actions carry copies of the selected text or
 * anchor, so they still have them after the selection is collapsed. Opening a menu first deletes
 * the one still visible for that field.
 */
#include "pages/book/widgets/editor_text_context_menu.h"

#include "extension/text_ext.h"
#include "pages/book/characters/utils/character_quick_create_service.h"
#include "pages/book/logics/editor_config_logic.h"
#include "utils/theme_util.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTextEdit>
#include <algorithm>
#include <memory>

namespace {

// Source-over blending of two colours with straight alpha. With a 0.25 opaque top over an opaque
// bottom, out is 0.25 + 1 * 0.75 = 1 and each channel becomes a quarter of the top plus three
// quarters of the bottom.
QColor over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    const double b = bottom.alphaF();
    const double out = a + b * (1 - a);
    // Two fully transparent colours give out = 0, which mix would divide by.
    if (out <= 0) return QColor(0, 0, 0, 0);
    auto mix = [&](double t, double u) { return (t * a + u * b * (1 - a)) / out; };
    QColor c;
    c.setRgbF(float(mix(top.redF(), bottom.redF())), float(mix(top.greenF(), bottom.greenF())),
              float(mix(top.blueF(), bottom.blueF())), float(out));
    return c;
}

// The field's own key handling runs the edit, so cut and paste go through its formatter.
void sendShortcut(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::ControlModifier);
    QApplication::sendEvent(w, &release);
}

DesktopTextContextMenu* open(QWidget* field, QPoint anchor, const EditorTextContextMenu::Entries& e,
                             const DesktopTextContextMenuStyle& style) {
    if (auto* old = EditorTextContextMenu::openMenu(field)) delete old;
    // Closing is idempotent: a custom entry closes the menu first, then the menu's own close follows.
    auto holder = std::make_shared<QPointer<DesktopTextContextMenu>>();
    // The menu's constructor needs this callback before the menu's pointer exists, so the callback
    // reads it through the shared holder, filled right after construction. The QPointer inside
    // turns null once the menu is deleted, which makes a late call do nothing.
    auto close = [holder] {
        QPointer<DesktopTextContextMenu> m = *holder;
        if (!m || m->isHidden()) return;
        m->hide();
        m->deleteLater();
    };
    auto* menu = new DesktopTextContextMenu(field, anchor, e.items, e.dividerBeforeIndexes, e.accentIndexes, style, close);
    *holder = menu;
    return menu;
}

}  // namespace

QString EditorTextContextMenu::selectedText(const QString& text, const TextSelection& selection) {
    if (!selection.isValid() || selection.isCollapsed()) return {};
    const int start = selection.start();
    const int end = selection.end();
    // The selection may not belong to this text, so its range is checked here. An end equal to the
    // size is still valid: in a text of 5, selecting 3 to 5 yields the last two characters.
    if (start < 0 || end > text.size()) return {};
    return text.mid(start, end - start);
}

EditorTextContextMenu::Entries EditorTextContextMenu::entries(const EditorTextMenuRequest& request,
                                                              QList<ContextMenuButtonItem> standardItems,
                                                              std::function<void()> beforeCustom) {
    Entries out;
    const QString selected = selectedText(request.text, request.selection);
    if (request.allowCharacter && request.onCharacter) {
        // The same rule as the creation itself, so the entry never offers what it would refuse.
        if (CharacterQuickCreateService::normalizeCandidate(selected)) {
            auto action = request.onCharacter;
            // The request is a reference that may be gone by the time the entry is clicked, so the
            // lambda owns copies of the callback and the text.
            const QString text = selected;
            out.items.append({ContextMenuButtonItem::Kind::custom, QStringLiteral("新建角色"), [beforeCustom, action, text] {
                                  if (beforeCustom) beforeCustom();
                                  action(text);
                              }});
        }
    }
    if (request.allowForeshadow && request.onForeshadow) {
        if (auto anchor = ForeshadowAnchorSnapshot::fromSelection(request.text, request.selection.start(),
                                                                  request.selection.end())) {
            auto action = request.onForeshadow;
            const ForeshadowAnchorSnapshot a = *anchor;
            out.items.append({ContextMenuButtonItem::Kind::custom, QStringLiteral("伏笔"), [beforeCustom, action, a] {
                                  if (beforeCustom) beforeCustom();
                                  action(a);
                              }});
        }
    }
    const int custom = int(out.items.size());
    for (int i = 0; i < custom; ++i) out.accentIndexes.insert(i);
    // Positions count from the start of the merged list. With two custom entries before cut, copy,
    // paste and select all, the accents are 0 and 1, this divider is 2, and select all at i = 3
    // gets its divider at 5. With either group empty there is nothing to separate.
    if (custom > 0 && !standardItems.isEmpty()) out.dividerBeforeIndexes.insert(custom);
    for (int i = 0; i < standardItems.size(); ++i) {
        // Select all sits behind its own divider unless it comes first.
        if (standardItems[i].kind == ContextMenuButtonItem::Kind::selectAll && i > 0) {
            out.dividerBeforeIndexes.insert(custom + i);
        }
    }
    out.items += standardItems;
    return out;
}

QList<ContextMenuButtonItem> EditorTextContextMenu::standardItems(QTextEdit* edit) {
    using Kind = ContextMenuButtonItem::Kind;
    QList<ContextMenuButtonItem> items;
    QPointer<QTextEdit> e(edit);
    const QTextCursor c = edit->textCursor();
    const bool selection = c.hasSelection();
    const bool editable = !edit->isReadOnly();
    // Entries that change the text need an editable field. The guarded pointer lets an action do
    // nothing if the field is destroyed while the menu is open.
    if (selection && editable) items.append({Kind::cut, {}, [e] { if (e) sendShortcut(e, Qt::Key_X); }});
    if (selection) items.append({Kind::copy, {}, [e] { if (e) e->copy(); }});
    if (editable && !QApplication::clipboard()->text().isEmpty())
        items.append({Kind::paste, {}, [e] { if (e) sendShortcut(e, Qt::Key_V); }});
    // characterCount() includes the document's final paragraph separator: "abc" counts 4 and gives
    // 3, an empty document counts 1 and gives 0. Without the subtraction a full selection would
    // never equal the length.
    const int length = edit->document()->characterCount() - 1;
    const bool all = selection && c.selectionStart() == 0 && c.selectionEnd() == length;
    if (length > 0 && !all) items.append({Kind::selectAll, {}, [e] { if (e) e->selectAll(); }});
    return items;
}

DesktopTextContextMenuStyle EditorTextContextMenu::style(EditorConfigLogic* config) {
    if (!config) return DesktopTextContextMenuStyle::standard();
    // The hover colour is blended onto this result, so the background has to be computed first.
    const QColor background = over(config->chromeControlSurfaceColor(), ThemeUtil::containerColor());
    return {background,
            config->chromeDividerColor(),
            over(config->chromeHoverColor(), background),
            ThemeUtil::titleColor(),
            config->chromeSecondaryTextColor(),
            config->chromeBrandTextColor(),
            ThemeUtil::containerShadowColor()};
}

DesktopTextContextMenu* EditorTextContextMenu::build(QTextEdit* field, QPoint windowAnchor,
                                                     const EditorTextMenuRequest& request,
                                                     const DesktopTextContextMenuStyle& style) {
    QPointer<QTextEdit> f(field);
    // The menu does not exist yet when the entries are made, so it is looked up at click time.
    auto menuOf = [f] { return f ? openMenu(f) : nullptr; };
    Entries e = entries(request, standardItems(field), [f, menuOf] {
        if (auto* m = menuOf()) {
            // Hiding comes before the deferred delete, so openMenu() no longer finds this menu and
            // the close callback returns early.
            m->hide();
            m->deleteLater();
        }
        if (!f) return;
        QTextCursor c = f->textCursor();
        // setPosition() moves the anchor along with the caret, which drops the selection.
        // textCursor() returned a copy, so the field changes only with the setTextCursor() call.
        c.setPosition(c.selectionEnd());
        f->setTextCursor(c);
        f->setFocus(Qt::OtherFocusReason);
    });
    return open(field, windowAnchor, e, style);
}

DesktopTextContextMenu* EditorTextContextMenu::build(QLineEdit* field, QPoint windowAnchor,
                                                     const DesktopTextContextMenuStyle& style) {
    // An empty request has both allow flags false, so only the standard entries come out, with no
    // accents.
    Entries e = entries({}, DesktopEditableTextContextMenu::standardItems(field));
    return open(field, windowAnchor, e, style);
}

DesktopTextContextMenu* EditorTextContextMenu::openMenu(QWidget* field) {
    if (!field || !field->window()) return nullptr;
    for (auto* m : field->window()->findChildren<DesktopTextContextMenu*>()) {
        // A closed menu stays a child of the window until its deferred deletion runs; the
        // visibility test skips it.
        if (m->input() == field && m->isVisible()) return m;
    }
    return nullptr;
}
