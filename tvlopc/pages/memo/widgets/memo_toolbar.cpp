/*
 * Creates the tool buttons for an editor and lays them out in a strip that scrolls sideways. A
 * configuration change or a new editor makes MemoToolbar rebuild: it asks MemoToolbarButtons for
 * one widget per visible item and hands the list to the strip, which discards the old widgets.
 * Buttons hold the editor through a QPointer and check it on every click, since it may go away
 * before they do. Toggles and the undo pair follow the editor's signals. The strip checks its edge
 * arrows in a deferred step after scrolling, resizing or new content.
 */
#include "pages/memo/widgets/memo_toolbar.h"

#include "extension/json_util.h"
#include "pages/memo/models/memo_toolbar_config.h"
#include "platform/rich_text/rich_text_editor.h"
#include "utils/theme_util.h"
#include "widget/color_picker_dialog.h"
#include "widget/svg_asset_widget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <stdexcept>

using Json = nlohmann::ordered_json;

namespace {

// A tool acts on the editor and leaves the keyboard there, so typing goes on at the caret.
void keepTyping(RichTextEditor* editor) {
    // A hidden editor is skipped, so a tool does not move the focus to something the user cannot
    // see.
    if (editor && editor->isVisible()) editor->setFocus(Qt::OtherFocusReason);
}

QToolButton* toolButton(QWidget* parent, const QString& id, const QString& glyph, const QString& tip) {
    auto* b = new QToolButton(parent);
    // MemoToolbar::button() finds tools by this name, so the prefix must stay the same in both
    // places.
    b->setObjectName(QStringLiteral("memoTool_") + id);
    b->setText(glyph);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    // A Tab stop for the keyboard; a click still leaves the keyboard in the text.
    b->setFocusPolicy(Qt::TabFocus);
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedSize(30, 30);
    return b;
}

// A toggle shown active while the selection or the caret carries the attribute's value.
QToolButton* toggle(QWidget* parent, RichTextEditor* editor, const QString& id, const QString& glyph,
                    const QString& tip, std::string key, Json value, bool line) {
    auto* b = toolButton(parent, id, glyph, tip);
    b->setCheckable(true);
    QPointer<RichTextEditor> e(editor);
    // Compares the value as well as the key, because several tools share one key. With list set to
    // "bullet", the bullet button is checked and the numbered one is not. The lambda owns copies
    // of both, as it outlives this call.
    auto refresh = [b, e, key, value] {
        if (!e) return;
        const Json attrs = e->currentAttributes();
        auto it = attrs.find(key);
        b->setChecked(it != attrs.end() && *it == value);
    };
    // The button is the context object, so the connection ends when a rebuild deletes it, even
    // though the editor lives on.
    QObject::connect(editor, &RichTextEditor::attributesChanged, b, refresh);
    refresh();
    QObject::connect(b, &QToolButton::clicked, b, [e, key, value, line, refresh] {
        if (!e) return;
        if (line) e->toggleLine(key, value);
        else e->toggleInline(key, value);
        // A checkable button has already flipped itself when clicked arrives. Reading the
        // attributes again makes it show what the text really carries, even if the toggle changed
        // nothing. setChecked does not emit clicked, so this cannot loop.
        refresh();
        keepTyping(e);
    });
    return b;
}

// Groups several buttons as one tool. The row carries the tool's own id, while its buttons have
// longer ids such as alignment_left, so both can be looked up.
QWidget* compactRow(QWidget* parent, const QString& id, const QList<QWidget*>& buttons) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("memoTool_") + id);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    for (QWidget* w : buttons) {
        w->setParent(row);
        l->addWidget(w);
    }
    return row;
}

// One toggle described as data. The line flag decides whether the attribute applies to whole lines
// through toggleLine or to characters through toggleInline.
struct AttributeTool {
    const char* id;
    const char* glyph;
    const char* tip;
    const char* key;
    Json value;
    bool line;
};

// A new simple toggle needs only a row here, since build() looks through this table before its own
// branches. The texts are UTF-8 and are converted with fromUtf8 when the button is made.
const QList<AttributeTool>& attributeTools() {
    static const QList<AttributeTool> tools = {
        {"bold", "B", "加粗", "bold", true, false},
        {"italic", "I", "斜体", "italic", true, false},
        {"underline", "U", "下划线", "underline", true, false},
        {"strike", "S", "删除线", "strike", true, false},
        {"subscript", "x₂", "下标", "script", "sub", false},
        {"superscript", "x²", "上标", "script", "super", false},
        {"listNumbers", "1.", "有序列表", "list", "ordered", true},
        {"listBullets", "•", "无序列表", "list", "bullet", true},
        {"quote", "❝", "引用", "blockquote", true, true},
    };
    return tools;
}

}  // namespace

// Returns a new widget owned by the given parent; with a null parent the caller must adopt it. Ids
// not in the table are handled by the branches below.
QWidget* MemoToolbarButtons::build(const QString& id, QWidget* parent) const {
    RichTextEditor* editor = _editor;
    for (const auto& t : attributeTools()) {
        if (id == QLatin1String(t.id)) {
            return toggle(parent, editor, id, QString::fromUtf8(t.glyph), QString::fromUtf8(t.tip), t.key, t.value, t.line);
        }
    }
    QPointer<RichTextEditor> e(editor);
    if (id == QLatin1String("undo") || id == QLatin1String("redo")) {
        const bool undo = id == QLatin1String("undo");
        auto* b = toolButton(parent, id, undo ? QStringLiteral("↶") : QStringLiteral("↷"),
                             undo ? QStringLiteral("撤销") : QStringLiteral("重做"));
        QTextDocument* doc = editor ? editor->document() : nullptr;
        // The signals below report only later changes, so the starting state has to be read here.
        // Without a document the button stays disabled.
        b->setEnabled(doc && (undo ? doc->isUndoAvailable() : doc->isRedoAvailable()));
        if (doc) {
            // Both signals carry the new availability as a bool, which goes straight into
            // setEnabled.
            QObject::connect(doc, undo ? &QTextDocument::undoAvailable : &QTextDocument::redoAvailable, b,
                             &QWidget::setEnabled);
        }
        QObject::connect(b, &QToolButton::clicked, b, [e, undo] {
            if (!e) return;
            if (undo) e->undo();
            else e->redo();
            keepTyping(e);
        });
        return b;
    }
    if (id == QLatin1String("fontFamily") || id == QLatin1String("fontSize")) {
        const bool family = id == QLatin1String("fontFamily");
        auto* b = toolButton(parent, id, family ? QStringLiteral("Aa") : QStringLiteral("T↕"),
                             family ? QStringLiteral("字体") : QStringLiteral("字号"));
        b->setPopupMode(QToolButton::InstantPopup);
        // QToolButton::setMenu does not take ownership, so the menu is made a child of the button
        // and goes with it.
        auto* menu = new QMenu(b);
        // The last entry of each list carries JSON null in place of a font name or size; in a
        // Delta, null removes the attribute.
        const QList<QPair<QString, Json>> choices =
            family ? QList<QPair<QString, Json>>{{QStringLiteral("Sans Serif"), "sans-serif"},
                                                 {QStringLiteral("Serif"), "serif"},
                                                 {QStringLiteral("Monospace"), "monospace"},
                                                 {QStringLiteral("清除"), nullptr}}
                   : QList<QPair<QString, Json>>{{QStringLiteral("10"), 10}, {QStringLiteral("12"), 12},
                                                 {QStringLiteral("14"), 14}, {QStringLiteral("16"), 16},
                                                 {QStringLiteral("18"), 18}, {QStringLiteral("20"), 20},
                                                 {QStringLiteral("24"), 24}, {QStringLiteral("28"), 28},
                                                 {QStringLiteral("32"), 32}, {QStringLiteral("清除"), nullptr}};
        for (const auto& [label, value] : choices) {
            const std::string key = family ? "font" : "size";
            // The actions run long after the choices list is gone, so each one keeps its own copy
            // of the value.
            const Json v = value;
            menu->addAction(label, b, [e, key, v] {
                if (!e) return;
                e->setInline(key, v);
                keepTyping(e);
            });
        }
        b->setMenu(menu);
        return b;
    }
    if (id == QLatin1String("color") || id == QLatin1String("backgroundColor")) {
        const bool text = id == QLatin1String("color");
        auto* b = toolButton(parent, id, text ? QStringLiteral("A") : QStringLiteral("▇"),
                             text ? QStringLiteral("文字颜色") : QStringLiteral("背景色"));
        QObject::connect(b, &QToolButton::clicked, b, [e, text] {
            if (!e) return;
            ColorPickerDialog d;
            d.title = text ? QStringLiteral("文字颜色") : QStringLiteral("背景色");
            // The dialog starts from a fixed colour, the theme's text colour or yellow, and not
            // from the colour at the caret.
            d.color = text ? ThemeUtil::titleColor() : QColor(Qt::yellow);
            // The range is remembered when the dialog is opened, because the selection may differ
            // by the time a colour is confirmed. With start 5 and length 3, confirming selects
            // those three characters again and colours them.
            const int from = e->selectionStart(), length = e->selectionLength();
            d.onConfirm = [e, text, from, length](QColor c) {
                // Checked a second time: the editor can disappear between opening the dialog and
                // confirming.
                if (!e) return;
                e->setSelection(from, length);
                // HexRgb writes the colour as #rrggbb, so pure red becomes "#ff0000" and any
                // transparency is dropped.
                e->setInline(text ? "color" : "background", JsonUtil::s(c.name(QColor::HexRgb)));
            };
            d.show();
        });
        return b;
    }
    if (id == QLatin1String("clearFormat")) {
        auto* b = toolButton(parent, id, QStringLiteral("⌫"), QStringLiteral("清除格式"));
        QObject::connect(b, &QToolButton::clicked, b, [e] {
            if (!e) return;
            e->clearFormatting();
            keepTyping(e);
        });
        return b;
    }
    if (id == QLatin1String("header")) {
        auto* b = toolButton(parent, id, QStringLiteral("H"), QStringLiteral("标题样式"));
        b->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(b);
        // Levels are set rather than toggled, so choosing the same heading twice keeps it. Body
        // text is the null entry.
        const QList<QPair<QString, Json>> levels = {{QStringLiteral("标题 1"), 1},
                                                    {QStringLiteral("标题 2"), 2},
                                                    {QStringLiteral("标题 3"), 3},
                                                    {QStringLiteral("正文"), nullptr}};
        for (const auto& [label, level] : levels) {
            const Json v = level;
            menu->addAction(label, b, [e, v] {
                if (!e) return;
                e->setLine("header", v);
                keepTyping(e);
            });
        }
        b->setMenu(menu);
        return b;
    }
    if (id == QLatin1String("listCheck")) {
        return toggle(parent, editor, id, QStringLiteral("☑"), QStringLiteral("待办列表"), "list", "unchecked", true);
    }
    if (id == QLatin1String("alignment")) {
        QList<QWidget*> row;
        const char* const values[] = {"left", "center", "right", "justify"};
        const char* const glyphs[] = {"⇤", "↔", "⇥", "☰"};
        const char* const tips[] = {"左对齐", "居中", "右对齐", "两端对齐"};
        // Four toggles on the one key "align", each with its own value. Because they compare
        // values, at most one of them is checked.
        for (int i = 0; i < 4; ++i) {
            row.append(toggle(parent, editor, id + QLatin1Char('_') + QLatin1String(values[i]),
                              QString::fromUtf8(glyphs[i]), QString::fromUtf8(tips[i]), "align", values[i], true));
        }
        return compactRow(parent, id, row);
    }
    if (id == QLatin1String("indent")) {
        // Indenting is a step of one level up or down, not a state, so these are plain buttons
        // without a checked look.
        auto* more = toolButton(parent, id + QStringLiteral("_increase"), QStringLiteral("→"), QStringLiteral("增加缩进"));
        auto* less = toolButton(parent, id + QStringLiteral("_decrease"), QStringLiteral("←"), QStringLiteral("减少缩进"));
        QObject::connect(more, &QToolButton::clicked, more, [e] {
            if (!e) return;
            e->changeIndent(1);
            keepTyping(e);
        });
        QObject::connect(less, &QToolButton::clicked, less, [e] {
            if (!e) return;
            e->changeIndent(-1);
            keepTyping(e);
        });
        return compactRow(parent, id, {more, less});
    }
    if (id == QLatin1String("search")) {
        auto* b = toolButton(parent, id, QStringLiteral("🔍"), QStringLiteral("搜索"));
        QObject::connect(b, &QToolButton::clicked, b, [e] {
            // Unlike the other tools, this one does not return the focus to the text, so the
            // keyboard stays wherever openSearch puts it.
            if (e) e->openSearch();
        });
        return b;
    }
    if (id == QLatin1String("image")) {
        auto* b = toolButton(parent, id, QString(), QStringLiteral("插入图片"));
        b->setIcon(QIcon(QPixmap::fromImage(SvgAssetWidget::render(QStringLiteral("assets/svgs/image_outline.svg"),
                                                                   QSizeF(18, 18), ThemeUtil::titleColor(), 2))));
        // Copied into a local so that the click handler does not capture this: rebuild() creates
        // the builder on its stack, and it is gone before any click.
        auto pick = _onPickImage;
        QObject::connect(b, &QToolButton::clicked, b, [pick] {
            if (pick) pick();
        });
        return b;
    }
    // An id that no branch knows stops the build, so a tool added to the configuration needs its
    // branch or table row here as well.
    throw std::invalid_argument("未知备忘录工具");
}

MemoToolbarStrip::MemoToolbarStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("memoToolbarStrip"));
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    // The arrow glyph is kept as a property and the label starts blank; checkArrows shows or
    // clears it. The width is fixed, so an arrow coming or going never changes the viewport and
    // cannot set off another range change. Mouse events pass through it.
    auto gutter = [this](const QString& glyph) {
        auto* g = new QLabel(this);
        g->setFixedWidth(gutterWidth);
        g->setAlignment(Qt::AlignCenter);
        g->setAttribute(Qt::WA_TransparentForMouseEvents);
        g->setProperty("glyph", glyph);
        return g;
    };
    _left = gutter(QStringLiteral("‹"));
    _right = gutter(QStringLiteral("›"));
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row grows with the viewport, which gives the stretches their space, but not below its
    // minimum width. Beyond that point it scrolls.
    _scroll->setWidgetResizable(true);
    // A click on a button must not hand the keyboard to the strip (a scroll area takes it).
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->viewport()->setAutoFillBackground(false);
    _row = new QWidget;
    _row->setAutoFillBackground(false);
    _scroll->setWidget(_row);
    l->addWidget(_left);
    l->addWidget(_scroll, 1);
    l->addWidget(_right);
    QScrollBar* bar = _scroll->horizontalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &MemoToolbarStrip::scheduleArrows);
    connect(bar, &QScrollBar::rangeChanged, this, &MemoToolbarStrip::scheduleArrows);
    // A resize of the viewport can change what is cut off, so it is watched in addition to the
    // bar's value and range.
    _scroll->viewport()->installEventFilter(this);
    setFixedHeight(36);
    scheduleArrows();
}

// Takes over the given widgets and drops the previous ones. The old layout has to go first,
// because a widget accepts only one; deleting it leaves the buttons alive for the loop below.
void MemoToolbarStrip::setChildren(const QList<QWidget*>& children) {
    // Equal free space between and around the buttons while they fit.
    delete _row->layout();
    for (QWidget* w : _row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Out of the tree at once (a lookup must not find it); deleted once its click returns.
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
    auto* l = new QHBoxLayout(_row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    // One stretch before the first button and one after each. Twelve buttons of 30 px in a 600 px
    // viewport leave 240 px for 13 stretches, about 18 px each.
    l->addStretch(1);
    for (QWidget* w : children) {
        w->setParent(_row);
        l->addWidget(w);
        l->addStretch(1);
    }
    scheduleArrows();
}

// Several signals in a row lead to a single check: the flag stays set until checkArrows runs from
// the event loop.
void MemoToolbarStrip::scheduleArrows() {
    if (_arrowCheckScheduled) return;
    _arrowCheckScheduled = true;
    QTimer::singleShot(0, this, &MemoToolbarStrip::checkArrows);
}

bool MemoToolbarStrip::eventFilter(QObject* watched, QEvent* event) {
    // The filter only watches; the event goes on to the base class and is not consumed here.
    if (watched == _scroll->viewport() && event->type() == QEvent::Resize) scheduleArrows();
    return QWidget::eventFilter(watched, event);
}

void MemoToolbarStrip::checkArrows() {
    // Cleared first, so a change that happens from here on can schedule a new check.
    _arrowCheckScheduled = false;
    const QScrollBar* bar = _scroll->horizontalScrollBar();
    const double p = bar->value();
    // An arrow shows while more content lies on that side. With a range of 0 to 120, value 0 shows
    // only the right arrow, 60 both and 120 only the left one. When everything fits, minimum and
    // maximum are equal and neither shows.
    const bool left = p > bar->minimum() + 0.5;
    const bool right = p < bar->maximum() - 0.5;
    // Most scroll steps change neither arrow, so the labels are left alone.
    if (left == _showLeftArrow && right == _showRightArrow) return;
    _showLeftArrow = left;
    _showRightArrow = right;
    const QColor c = ThemeUtil::subtitleColor();
    for (auto [label, show] : {std::pair{_left, left}, std::pair{_right, right}}) {
        label->setText(show ? label->property("glyph").toString() : QString());
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, c);
        label->setPalette(pal);
    }
}

MemoToolbar::MemoToolbar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("memoToolbar"));
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    _strip = new MemoToolbarStrip(this);
    l->addWidget(_strip);
    connect(&MemoToolbarConfig::revision(), &MemoToolbarRevision::changed, this, &MemoToolbar::rebuild);
}

// Replaces the editor and the image callback together, then rebuilds, since the existing buttons
// are bound to the old ones. A null editor leaves the strip empty.
void MemoToolbar::setEditor(RichTextEditor* editor, std::function<void()> onPickImage) {
    _editor = editor;
    _onPickImage = std::move(onPickImage);
    rebuild();
}

void MemoToolbar::rebuild() {
    QList<QWidget*> buttons;
    if (_editor) {
        const MemoToolbarButtons builder(_editor, _onPickImage);
        // The buttons are built without a parent, in the order of the configuration, and
        // setChildren adopts them.
        for (const auto& item : MemoToolbarConfig::visibleItems()) buttons.append(builder.build(item.id, nullptr));
    }
    _strip->setChildren(buttons);
}

// Searches all levels, so it also finds single buttons inside a grouped row. Returns null for a
// tool that is not shown. A rebuild replaces the widgets, so the pointer should not be kept.
QWidget* MemoToolbar::button(const QString& id) const {
    return _strip->findChild<QWidget*>(QStringLiteral("memoTool_") + id);
}
