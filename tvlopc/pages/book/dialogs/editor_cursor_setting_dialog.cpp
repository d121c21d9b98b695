/*
 * Builds the caret settings panel: a live sample, selector rows for colour, stroke, height,
 * corners and blinking, and a reset button. EditorConfigLogic is the shared state; widgets read it
 * when they are built or painted, and each choice is written straight back through its setters, so
 * there is no save step. The show method hands buildCursorBody to the dialog frame, which supplies
 * the column to fill. Widgets and callbacks hold the config through a QPointer because it may be
 * destroyed before they are. The colour picker reuses the same preview with a candidate colour
 * that is not yet stored.
 */
#include "pages/book/dialogs/editor_cursor_setting_dialog.h"

#include "pages/book/dialogs/editor_setting_dialog_frame.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/utils/editor_cursor_config.h"
#include "pages/book/widgets/editor_background_widget.h"
#include "pages/book/widgets/editor_setting_items.h"
#include "pages/book/widgets/focusable_option.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/color_picker_dialog.h"
#include "widget/press_control.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// The sample: "Tav", the caret, "lio", centred in the preview.
void paintCursorSample(QPainter& p, const QRect& r, EditorConfigLogic* c, std::optional<QColor> picking) {
    // A repaint can arrive after the config is gone; the sample then stays empty.
    if (!c) {
        return;
    }
    QFont f;
    f.setPixelSize(19);
    f.setWeight(QFont::Medium);
    p.setFont(f);
    const QFontMetricsF m(f);
    const QString left = QStringLiteral("Tav"), right = QStringLiteral("lio");
    // A fixed gap for the caret, so the letters do not move when another stroke width is chosen.
    const double slot = 7;
    // Centres both halves and the gap as one group: widths of 35 and 25 in a 300 px preview start
    // at (300 - 67) / 2 = 116.5.
    double x = (r.width() - (m.horizontalAdvance(left) + slot + m.horizontalAdvance(right))) / 2;
    // Centres the glyph box, not the baseline: at height 72 with ascent 18 and descent 5 the
    // baseline lies at 36 + 6.5 = 42.5.
    const double baseline = r.height() / 2.0 + (m.ascent() - m.descent()) / 2;
    p.setPen(c->currentFontColor());
    p.drawText(QPointF(x, baseline), left);
    x += m.horizontalAdvance(left);
    const double w = c->editorCursorWidth();
    const double h = EditorCursorSettingDialog::sampleCaretHeight(*c);
    // The caret sits in the middle of the gap; a width of 2 leaves 2.5 on either side.
    const QRectF caret(x + (slot - w) / 2, r.height() / 2.0 - h / 2, w, h);
    // A colour being tried in the picker wins over the configured one, and the text colour is the
    // last resort.
    const QColor colour = picking ? *picking : c->editorCursorColor().value_or(c->currentFontColor());
    // Square corners where neither the setting nor the platform gives a radius.
    const double radius = c->editorCursorRadius().value_or(resolveSystemTextFieldCursorRadius().value_or(0));
    QPainterPath path;
    path.addRoundedRect(caret, radius, radius);
    p.fillPath(path, colour);
    // fillPath does not change the pen, so this half still has the text colour set for the first
    // one.
    p.drawText(QPointF(x + slot, baseline), right);
}

// The outline over the clipped preview.
class PreviewFrame : public QWidget {
public:
    QPointer<EditorConfigLogic> config;
    explicit PreviewFrame(EditorConfigLogic* c) : config(c) {
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(EditorCursorSettingDialog::preview(c));
        // The outline is a raised sibling of the preview because a child widget paints over its
        // parent; drawn by the frame itself, it would be hidden.
        auto* outline = new Outline(this);
        outline->raise();
        _outline = outline;
    }

private:
    class Outline : public QWidget {
    public:
        PreviewFrame* owner;
        // Lies over the whole preview, so it must let mouse events through.
        explicit Outline(PreviewFrame* o) : QWidget(o), owner(o) { setAttribute(Qt::WA_TransparentForMouseEvents); }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(owner->config ? owner->config->chromeControlOutlineColor() : ThemeUtil::containerSeparatorColor(), 1));
            // A 1 px pen is centred on its path, so the half-pixel inset keeps the whole line
            // inside the widget and crisp.
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        }
    };
    // The outline is not in the layout and has to be resized by hand to keep covering the frame.
    void resizeEvent(QResizeEvent*) override { _outline->setGeometry(rect()); }
    QWidget* _outline;
};

// The footer button: enabled exactly when the caret is not at its defaults.
class ResetButton : public PressableWidget {
public:
    QPointer<EditorConfigLogic> config;
    explicit ResetButton(EditorConfigLogic* c) : config(c) {
        setObjectName(QStringLiteral("cursorResetButton"));
        setAccessibleName(QStringLiteral("恢复光标默认设置"));
        setFixedSize(72, 28);
        // Read once at construction; the focus policy and cursor follow from the same value, so a
        // disabled button is also skipped by Tab.
        const bool enabled = c && !c->isEditorCursorConfigDefault();
        setEnabled(enabled);
        setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
        setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // Makes Qt repaint on enter and leave, which the underMouse check in paintEvent depends
        // on.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isEnabled() && underMouse() && config) {
            p.setPen(Qt::NoPen);
            p.setBrush(config->chromeHoverColor());
            p.drawRoundedRect(QRectF(rect()), 5, 5);
        }
        if (hasFocus()) {
            p.setPen(QPen(QColor::fromRgba(EditorSettingStyle::accent), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        }
        p.setFont(EditorSettingStyle::font(13));
        p.setPen(isEnabled() && config ? config->chromeBrandTextColor() : ThemeUtil::disabledTextColor());
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("恢复默认"));
    }
    // Acts as soon as the mouse goes down, and shares reset with press().
    void mousePressEvent(QMouseEvent*) override { reset(); }
    bool canPress() const override { return true; }
    void press() override { reset(); }
    // The button draws its own focus outline.
    void focusInEvent(QFocusEvent* e) override { QWidget::focusInEvent(e); }

private:
    void reset() {
        // The config may have gone since the button was built, so both conditions are checked at
        // the moment of use.
        if (isEnabled() && config) {
            config->resetEditorCursorConfig();
        }
    }
};

void openCursorColorPicker(QPointer<EditorConfigLogic> c) {
    if (!c) {
        return;
    }
    // The preview callback draws each candidate colour without storing it; the setter passed last
    // is the way a chosen colour reaches the config.
    openSettingColorPicker(
        c, QStringLiteral("选择光标颜色"), QStringLiteral("editor-cursor-color-picker"), c->editorCursorCustomColor(),
        [c](QColor color) -> QWidget* { return EditorCursorSettingDialog::preview(c, color); },
        &EditorConfigLogic::setEditorCursorCustomColor);
}

// One settings row: a 60 px name and equally wide segments, one per value. The selected segment is
// fixed from `current` when the row is built. An empty `lead` means no mark before the text, and
// `labelIsAccessible` picks the longer label over the visible text for the option's label.
template <class E>
QWidget* selectorRow(const QString& name, const QList<E>& values, E current, bool labelIsAccessible,
                     EditorConfigLogic* c, std::function<void(E)> choose,
                     std::function<void(QPainter&, const QRectF&, E, bool selected)> lead, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("cursorSelectorRow"));
    row->setAccessibleName(name);
    row->setFixedHeight(40);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 0, 4);
    h->setSpacing(0);
    auto* label = new QLabel(name, row);
    label->setFixedWidth(60);
    label->setFont(EditorSettingStyle::font(13));
    h->addWidget(label);
    auto* segments = new QWidget(row);
    auto* s = new QHBoxLayout(segments);
    s->setContentsMargins(0, 0, 0, 0);
    s->setSpacing(4);
    for (E v : values) {
        const bool selected = v == current;
        FocusableOption::Args a;
        // The height of 32 fills the 40 px row less its 4 px margins. The width of 10 is only a
        // start, as the size settings below let the segment stretch.
        a.size = QSize(10, 32);
        a.label = labelIsAccessible ? EditorCursorOptions::label(v) : EditorCursorOptions::segmentText(v);
        a.selected = selected;
        a.outline = QColor();
        a.selectedOutline = c->chromeBrandTextColor();
        a.hoverFill = c->chromeHoverColor();
        if (selected) {
            a.fill = c->chromeSelectedColor();
        }
        // Each segment keeps its own copy of the value and the callback, since the loop variable
        // is gone when it is clicked.
        a.action = [choose, v] { choose(v); };
        const QString text = EditorCursorOptions::segmentText(v);
        const QColor secondary = c->chromeSecondaryTextColor();
        // Everything the painter needs is copied in, config colours included, so painting a
        // segment's text does not touch the config.
        a.content = [text, selected, secondary, lead, v](QPainter& p, const QRectF& r) {
            QFont f = EditorSettingStyle::font(12, selected ? 600 : 400);
            p.setFont(f);
            const QFontMetricsF m(f);
            // 9 px for the mark and 4 px of space after it.
            const double leadWidth = lead ? 13 : 0;
            // Long text is cut to what is left after the mark and 8 px of padding: a 60 px segment
            // with a mark leaves 39.
            const double textWidth = std::min(m.horizontalAdvance(text), r.width() - leadWidth - 8);
            // Mark and text are centred as a unit: in a 100 px segment at x 0, 24 px of text and a
            // mark start at 50 - 18.5 = 31.5, with the text at 44.5.
            double x = r.center().x() - (leadWidth + textWidth) / 2;
            if (lead) {
                lead(p, QRectF(x, r.center().y() - 6.5, 9, 13), v, selected);
                x += leadWidth;
            }
            p.setPen(selected ? ThemeUtil::titleColor() : secondary);
            // The extra pixel keeps text that just fits from being elided through rounding.
            p.drawText(QRectF(x, r.top(), textWidth + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       m.elidedText(text, Qt::ElideRight, textWidth + 1));
        };
        auto* option = new FocusableOption(a, segments);
        option->setObjectName(QStringLiteral("cursorSegment"));
        option->setMinimumWidth(0);
        option->setMaximumWidth(QWIDGETSIZE_MAX);
        // Expanding together with the equal stretch below gives all segments the same share of the
        // row.
        option->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        s->addWidget(option, 1);
    }
    h->addWidget(segments, 1);
    return row;
}

void buildCursorBody(QVBoxLayout* column, QWidget* body, QPointer<EditorConfigLogic> c) {
    if (!c) {
        return;
    }
    // The raw pointer is for this synchronous build only; callbacks that run later capture the
    // guarded `c`.
    EditorConfigLogic* cfg = c.data();
    column->addWidget(EditorSettingDialogFrame::sectionTitle(QStringLiteral("效果预览"), 12, cfg, body));
    column->addWidget(new PreviewFrame(cfg));
    column->addWidget(EditorSettingDialogFrame::sectionTitle(QStringLiteral("外观"), 12, cfg, body));
    column->addWidget(selectorRow<EditorCursorColorMode>(
        QStringLiteral("颜色"),
        {EditorCursorColorMode::system, EditorCursorColorMode::followText, EditorCursorColorMode::custom},
        cfg->editorCursorColorMode(), true, cfg,
        [c](EditorCursorColorMode m) {
            if (!c) {
                return;
            }
            // "自定义" always asks for the colour; the picker's confirm sets the mode.
            if (m == EditorCursorColorMode::custom) {
                openCursorColorPicker(c);
            } else {
                // The system and follow-text modes need no further input, so they are stored at
                // once.
                c->setEditorCursorColorMode(m);
            }
        },
        [c](QPainter& p, const QRectF& r, EditorCursorColorMode m, bool) {
            // Only the custom segment gets a dot, filled with the stored custom colour even while
            // another mode is selected.
            if (m != EditorCursorColorMode::custom || !c) {
                return;
            }
            p.setPen(Qt::NoPen);
            p.setBrush(c->editorCursorCustomColor());
            p.drawEllipse(QRectF(r.left(), r.center().y() - 4.5, 9, 9));
        },
        body));
    // Its visible text also serves as the option label, and the lead draws the stroke itself.
    column->addWidget(selectorRow<EditorCursorStroke>(
        QStringLiteral("粗细"), {EditorCursorStroke::thin, EditorCursorStroke::standard, EditorCursorStroke::bold},
        cfg->editorCursorStroke(), false, cfg,
        [c](EditorCursorStroke v) {
            if (c) {
                c->setEditorCursorStroke(v);
            }
        },
        [c](QPainter& p, const QRectF& r, EditorCursorStroke v, bool selected) {
            // The bar is drawn at the real width of the stroke, with a radius of half that width
            // for round ends.
            const double w = EditorCursorOptions::width(v);
            p.setPen(Qt::NoPen);
            p.setBrush(selected || !c ? ThemeUtil::titleColor() : c->chromeSecondaryTextColor());
            p.drawRoundedRect(QRectF(r.center().x() - w / 2, r.top(), w, 13), w / 2, w / 2);
        },
        body));
    // No lead is given here, so the text is centred in the full segment.
    column->addWidget(selectorRow<EditorCursorHeightScale>(
        QStringLiteral("高度"),
        {EditorCursorHeightScale::half, EditorCursorHeightScale::threeQuarters, EditorCursorHeightScale::full,
         EditorCursorHeightScale::oneAndQuarter},
        cfg->editorCursorHeightScale(), false, cfg,
        [c](EditorCursorHeightScale v) {
            if (c) {
                c->setEditorCursorHeightScale(v);
            }
        },
        {}, body));
    column->addWidget(selectorRow<EditorCursorCorner>(
        QStringLiteral("端点"), {EditorCursorCorner::system, EditorCursorCorner::square, EditorCursorCorner::rounded},
        cfg->editorCursorCorner(), true, cfg,
        [c](EditorCursorCorner v) {
            if (c) {
                c->setEditorCursorCorner(v);
            }
        },
        {}, body));
    column->addWidget(EditorSettingDialogFrame::sectionTitle(QStringLiteral("动态"), 12, cfg, body));
    column->addWidget(selectorRow<EditorCursorBlink>(
        QStringLiteral("闪烁"), {EditorCursorBlink::system, EditorCursorBlink::fade, EditorCursorBlink::step},
        cfg->editorCursorBlink(), true, cfg,
        [c](EditorCursorBlink v) {
            if (c) {
                c->setEditorCursorBlink(v);
            }
        },
        {}, body));
    auto* note = EditorSettingDialogFrame::sectionTitle(QStringLiteral("系统开启“减少动态效果”时，将自动停用渐隐动画"), 11,
                                                        cfg, body);
    // sectionTitle is declared with a more general return type, so this unchecked cast relies on
    // it really creating a QLabel.
    static_cast<QLabel*>(note)->setWordWrap(true);
    // The 60 px on the left match the name column of the rows, which lines the note up with the
    // segments.
    note->setContentsMargins(60, 2, 0, 8);
    column->addWidget(note);
    auto* footer = new QWidget(body);
    auto* f = new QHBoxLayout(footer);
    f->setContentsMargins(0, 8, 0, 0);
    f->addWidget(EditorSettingDialogFrame::sectionTitle(QStringLiteral("设置自动保存"), 12, cfg, footer));
    f->addStretch(1);
    // Built with the rest of the body, so it is enabled or not according to the config at that
    // moment.
    f->addWidget(new ResetButton(cfg));
    column->addWidget(footer);
}
} // namespace

// Leaves 16 px on each side of a narrow window and caps the height at 86 % of it: 1280 by 800
// gives 420 by 560, and 400 by 500 gives 368 by 430.
QSize EditorCursorSettingDialog::panelSize(QSize window) {
    return {std::min(420, window.width() - 32), std::min(560, int(window.height() * 0.86))};
}

// Puts the drawn sample into words for assistive tools, including the blink setting, which the
// still picture cannot show.
QString EditorCursorSettingDialog::previewLabel(const EditorConfigLogic& config) {
    return QStringLiteral("光标效果预览，") + config.editorCursorSummary() + QStringLiteral("，") +
           EditorCursorOptions::label(config.editorCursorCorner()) + QStringLiteral("，") +
           EditorCursorOptions::label(config.editorCursorBlink());
}

// Scales a base of 27 px, so a factor of 0.5 gives 13.5. The preview's fixed height of 72 has to
// leave room for the largest factor.
double EditorCursorSettingDialog::sampleCaretHeight(const EditorConfigLogic& config) {
    return EditorCursorOptions::scale(config.editorCursorHeightScale()) * 27;
}

// Used by both the panel and the colour picker. `picking` replaces only the caret's colour; the
// other traits come from the config at each paint, while the accessible name is taken once, here.
QWidget* EditorCursorSettingDialog::preview(EditorConfigLogic* config, std::optional<QColor> picking) {
    QPointer<EditorConfigLogic> c = config;
    auto* preview = new SettingPreview(
        config, [c, picking](QPainter& p, const QRect& r) { paintCursorSample(p, r, c.data(), picking); });
    preview->setObjectName(QStringLiteral("cursorPreview"));
    preview->setFixedHeight(72);
    preview->setMinimumWidth(120);
    preview->setCornerRadius(6);
    if (config) {
        preview->setAccessibleName(previewLabel(*config));
    }
    return preview;
}

void EditorCursorSettingDialog::show(EditorConfigLogic* config) {
    QPointer<EditorConfigLogic> c = config;
    EditorSettingDialogFrame::open(
        QStringLiteral("光标设置"), QStringLiteral("关闭光标设置"), QString::fromLatin1(tag),
        panelSize(OverlayManager::instance().windowSize()), config,
        [c](QVBoxLayout* column, QWidget* body) { buildCursorBody(column, body, c); }, QStringLiteral("editorCursorSettingDialog"));
}
