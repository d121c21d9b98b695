/*
 * Builds the settings body of a highlight dialog and writes each choice straight into
 * EditorConfigLogic. buildHighlightBody lays out four mode dropdowns; the line and dialogue modes
 * are followed by a row of colour circles unless they are off. The rows read their values while
 * they are built and hand changes back through callbacks, which hold the config in a QPointer
 * because they can run after it is gone. Own colours come in through a colour picker, whose
 * previews are painted by linePreview and dialoguePreview.
 */
#include "pages/book/dialogs/editor_highlight_dialog.h"

#include "pages/book/dialogs/editor_setting_dialog_frame.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/utils/editor_highlight_config.h"
#include "pages/book/widgets/editor_background_widget.h"
#include "pages/book/widgets/editor_setting_items.h"
#include "pages/book/widgets/focusable_option.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/color_picker_dialog.h"
#include "widget/custom_popover_menu.h"
#include "widget/svg_asset_widget.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// The limit applies to the line colours and the dialogue colours separately, and it is checked
// before the picker opens: with six stored, the add button gives a toast instead.
constexpr int edsetMaxHighlightColors = 6;

using ColorChoice = EditorHighlightDialog::ColorChoice;

// What one colour row needs. The value is the stored text of the current colour, and onRemove
// takes a position in the own list, not in the whole row.
struct ColorRowArgs {
    QString title;
    QString value;
    QStringList own;
    std::function<void(QString)> onSelect;
    std::function<void()> onAdd;
    std::function<void(int)> onRemove;
};

// Lays out one circle per entry of colorChoices, then the add button. The circles and their
// callbacks depend on the order of that list: automatic first, then the presets, then the own
// colours.
QWidget* colorRow(const ColorRowArgs& args, EditorConfigLogic* c, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    // Indented like the rows' labels, so the colours line up under the mode they belong to.
    column->setContentsMargins(EditorSettingStyle::sidePadding, 0, EditorSettingStyle::sidePadding, 8);
    column->setSpacing(0);
    column->addWidget(EditorSettingDialogFrame::sectionTitle(args.title, 11, c, box));
    auto* wrap = new WrapBox(8, box);
    wrap->setObjectName(QStringLiteral("highlightColorBox"));
    const QList<ColorChoice> choices = EditorHighlightDialog::colorChoices(args.own);
    const QColor container = ThemeUtil::containerColor();
    for (int i = 0; i < choices.size(); ++i) {
        const ColorChoice& choice = choices[i];
        // The automatic entry is a keyword and not a colour, so it is drawn as a word on the
        // container colour and never goes through the colour parser.
        const bool automatic = choice.text == QLatin1String(EditorHighlightColors::automatic);
        // Texts are compared as they stand, so the same colour written in another way would leave
        // no circle marked.
        const bool selected = choice.text == args.value;
        FocusableOption::Args a;
        a.size = QSize(28, 28);
        a.shape = FocusableOption::Shape::circle;
        a.label = choice.label;
        a.selected = selected;
        a.outline = ThemeUtil::containerSeparatorColor();
        // The callback and the text are copied into the lambda, since args is a temporary of the
        // caller and is gone by the time a circle is clicked.
        a.action = [onSelect = args.onSelect, text = choice.text] { onSelect(text); };
        if (automatic) {
            a.fill = container;
            const QColor textColor = selected ? QColor::fromRgba(EditorSettingStyle::accent) : ThemeUtil::mutedTextColor();
            a.content = [textColor](QPainter& p, const QRectF& r) {
                QFont f;
                f.setPixelSize(9);
                f.setWeight(QFont::DemiBold);
                p.setFont(f);
                p.setPen(textColor);
                p.drawText(r, Qt::AlignCenter, QStringLiteral("自动"));
            };
        } else {
            // A text that can't be parsed still gets its circle, but with the default fill and
            // without a check mark, so an own colour of this kind can still be removed.
            const std::optional<QColor> color = EditorHighlightColors::parseColorText(choice.text);
            if (color) {
                a.fill = *color;
            }
            if (selected && color) {
                const QColor mark = FocusableOption::checkMarkColor(*color, container);
                a.content = [mark](QPainter& p, const QRectF& r) {
                    // A 12 px box round the centre of the circle; the image is rendered for the
                    // device's pixel ratio so that it stays sharp on scaled screens.
                    const QRectF m(r.center().x() - 6, r.center().y() - 6, 12, 12);
                    p.drawImage(m, SvgAssetWidget::render(QStringLiteral("assets/svgs/check_mark.svg"), m.size(), mark,
                                                          p.device()->devicePixelRatioF()));
                };
            }
        }
        // Turns the row position into a position in the own list. With 5 presets, i = 0 gives -6,
        // the last preset (i = 5) gives -1 and the first own colour (i = 6) gives 0, so a negative
        // result means the colour is built in and gets no delete menu.
        const int ownIndex = i - 1 - int(EditorHighlightColors::presets().size());
        if (ownIndex >= 0) {
            a.secondaryAction = [onRemove = args.onRemove, ownIndex](QPoint global) {
                CustomPopoverMenu menu;
                menu.items = {CustomPopoverMenuItem{QStringLiteral("删除颜色"), std::nullopt, QString(),
                                                    [onRemove, ownIndex] { onRemove(ownIndex); }, std::nullopt}};
                menu.placeAtGlobalPoint(global);
                menu.show();
            };
        }
        auto* option = new FocusableOption(a, wrap);
        option->setObjectName(QStringLiteral("highlightColorOption"));
        wrap->add(option);
    }
    // The add button is there even when the list is full; onAdd does the checking and tells the
    // user.
    FocusableOption::Args add;
    add.size = QSize(28, 28);
    add.shape = FocusableOption::Shape::circle;
    add.label = QStringLiteral("添加自定义颜色");
    add.choice = false;
    add.action = args.onAdd;
    add.content = [](QPainter& p, const QRectF& r) {
        const QRectF m(r.center().x() - 13, r.center().y() - 13, 26, 26);
        p.drawImage(m, SvgAssetWidget::render(QStringLiteral("assets/svgs/add_circle_fill.svg"), m.size(),
                                              QColor::fromRgba(EditorSettingStyle::accent),
                                              p.device()->devicePixelRatioF()));
    };
    auto* addButton = new FocusableOption(add, wrap);
    addButton->setObjectName(QStringLiteral("highlightColorAdd"));
    wrap->add(addButton);
    column->addWidget(wrap);
    return box;
}

// Adds one dropdown. The current value and the number passed to onSelect are both positions in
// labels, so the caller has to keep the labels in step with the values it converts from and to.
void modeRow(QVBoxLayout* column, QWidget* parent, EditorConfigLogic* c, const QString& title,
             const QStringList& labels, int current, const char* tag, std::function<void(int)> onSelect) {
    auto* row = new DropdownSelectorItem(title, labels, current, 150, std::move(onSelect), c, parent);
    row->setDropdownTag(QString::fromLatin1(tag));
    column->addWidget(row);
}

void dividerRow(QVBoxLayout* column, QWidget* parent, EditorConfigLogic* c) {
    auto* d = new EditorSettingDivider(c, parent);
    column->addSpacing(4);
    column->addWidget(d);
    column->addSpacing(4);
}

// Opens the picker for a new line colour, starting from the colour now in use. The picked colour
// goes to addDiyEditorLineHighlightColor; the preview lambda keeps the QPointer and passes it on,
// as linePreview copes with a null config.
void addLineColor(QPointer<EditorConfigLogic> c) {
    if (!c) {
        return;
    }
    if (c->diyEditorLineHighlightColorList().size() >= edsetMaxHighlightColors) {
        HUDUtil::showToast(QStringLiteral("自定义编辑行颜色达到上限"));
        return;
    }
    openSettingColorPicker(
        c, QStringLiteral("选择编辑行颜色"), QStringLiteral("editor-highlight-line-color-picker"),
        c->currentEditorLineHighlightColor(),
        [c](QColor color) -> QWidget* { return EditorHighlightDialog::linePreview(c, color); },
        &EditorConfigLogic::addDiyEditorLineHighlightColor);
}

// The counterpart for dialogue colours. The start colour is parsed here from the stored text, with
// the theme's dialogue colour passed along as the second argument.
void addDialogueColor(QPointer<EditorConfigLogic> c) {
    if (!c) {
        return;
    }
    if (c->diyEditorDialogueHighlightColorList().size() >= edsetMaxHighlightColors) {
        HUDUtil::showToast(QStringLiteral("自定义对白颜色达到上限"));
        return;
    }
    openSettingColorPicker(
        c, QStringLiteral("选择对白颜色"), QStringLiteral("editor-highlight-dialogue-color-picker"),
        EditorHighlightColors::parse(c->editorDialogueHighlightColorValue(), ThemeUtil::editorDialogueHighlightColor()),
        [c](QColor color) -> QWidget* { return EditorHighlightDialog::dialoguePreview(c, color); },
        &EditorConfigLogic::addDiyEditorDialogueHighlightColor);
}

// Fills the body from top to bottom. With the config already gone it adds nothing.
void buildHighlightBody(QVBoxLayout* column, QWidget* body, QPointer<EditorConfigLogic> c) {
    if (!c) {
        return;
    }
    // The raw pointer serves the calls made while building; the callbacks below capture c instead
    // and test it before each use.
    EditorConfigLogic* cfg = c.data();
    QStringList focus, line, dialogue;
    // The order must follow the numeric values of the enum, because int(mode) picks the current
    // label and a cast turns the chosen position back into a mode. Choosing the third label,
    // visualLine, stores EditorFocusMode(2). The two lists below are bound by the same rule.
    for (auto m : {EditorFocusMode::off, EditorFocusMode::paragraph, EditorFocusMode::visualLine,
                   EditorFocusMode::sentence}) {
        focus << EditorHighlightModes::label(m);
    }
    for (auto m : {EditorLineHighlightMode::off, EditorLineHighlightMode::editorWidth, EditorLineHighlightMode::textLine}) {
        line << EditorHighlightModes::label(m);
    }
    for (auto m : {EditorDialogueHighlightMode::off, EditorDialogueHighlightMode::content,
                   EditorDialogueHighlightMode::contentAndSymbols}) {
        dialogue << EditorHighlightModes::label(m);
    }
    modeRow(column, body, cfg, QStringLiteral("码字聚焦"), focus, int(cfg->editorFocusMode()), "editor-highlight-focus-mode",
            [c](int i) {
                if (c) {
                    c->setEditorFocusMode(EditorFocusMode(i));
                }
            });
    dividerRow(column, body, cfg);
    modeRow(column, body, cfg, QStringLiteral("编辑行高亮"), line, int(cfg->editorLineHighlightMode()),
            "editor-highlight-line-mode", [c](int i) {
                if (c) {
                    c->setEditorLineHighlightMode(EditorLineHighlightMode(i));
                }
            });
    // Decided once, while the body is built: with the mode off there is no colour row at all, not
    // a disabled one.
    if (cfg->editorLineHighlightMode() != EditorLineHighlightMode::off) {
        column->addWidget(colorRow({QStringLiteral("高亮颜色"), cfg->editorLineHighlightColorValue(),
                                    cfg->diyEditorLineHighlightColorList(),
                                    [c](QString v) {
                                        if (c) {
                                            c->setEditorLineHighlightColorValue(v);
                                        }
                                    },
                                    [c] { addLineColor(c); },
                                    [c](int i) {
                                        if (c) {
                                            c->removeDiyEditorLineHighlightColor(i);
                                        }
                                    }},
                                   cfg, body));
    }
    dividerRow(column, body, cfg);
    modeRow(column, body, cfg, QStringLiteral("人物对白高亮"), dialogue, int(cfg->editorDialogueHighlightMode()),
            "editor-highlight-dialogue-mode", [c](int i) {
                if (c) {
                    c->setEditorDialogueHighlightMode(EditorDialogueHighlightMode(i));
                }
            });
    // Same rule as for the line colour, but with the dialogue mode, its own list of colours and
    // its own setters.
    if (cfg->editorDialogueHighlightMode() != EditorDialogueHighlightMode::off) {
        column->addWidget(colorRow({QStringLiteral("对白颜色"), cfg->editorDialogueHighlightColorValue(),
                                    cfg->diyEditorDialogueHighlightColorList(),
                                    [c](QString v) {
                                        if (c) {
                                            c->setEditorDialogueHighlightColorValue(v);
                                        }
                                    },
                                    [c] { addDialogueColor(c); },
                                    [c](int i) {
                                        if (c) {
                                            c->removeDiyEditorDialogueHighlightColor(i);
                                        }
                                    }},
                                   cfg, body));
    }
    dividerRow(column, body, cfg);
    // This mode is read and written as an index, so there is no enum cast here; labels and index
    // only have to agree within the config and EditorHighlightModes.
    modeRow(column, body, cfg, QStringLiteral("角色名字高亮"), EditorHighlightModes::characterModeLabels(),
            cfg->characterHighlightModeIndex(), "editor-highlight-character-mode", [c](int i) {
                if (c) {
                    c->setCharacterHighlightModeIndex(i);
                }
            });
    // Takes up the spare height, so the rows stay together at the top when the colour rows are
    // absent.
    column->addStretch(1);
}
} // namespace

// A window 500 high gives 440, one 900 high gives 520. Below 380 the lower bound holds and the
// panel stays at 320.
QSize EditorHighlightDialog::panelSize(QSize window) {
    return {420, std::clamp(window.height() - 60, 320, 520)};
}

// colorRow works out the own index from this order, so an entry put in front or between the groups
// would make it delete the wrong colour. Own colours are labelled from 1, so the entry own[0] is
// shown as "自定义颜色1".
QList<EditorHighlightDialog::ColorChoice> EditorHighlightDialog::colorChoices(const QStringList& own) {
    QList<ColorChoice> out{{QString::fromLatin1(EditorHighlightColors::automatic), QStringLiteral("自动颜色")}};
    for (const auto& p : EditorHighlightColors::presets()) {
        out.append({QString::fromLatin1(p.text), QString::fromUtf8(p.label)});
    }
    for (int i = 0; i < own.size(); ++i) {
        out.append({own[i], QStringLiteral("自定义颜色") + QString::number(i + 1)});
    }
    return out;
}

// Paints a sample line on a 32 px band across the middle; at a height of 100 the band runs from 34
// to 66. The lambda is called on painting, perhaps after the config is gone, and then uses the
// theme's title colour for the text.
QWidget* EditorHighlightDialog::linePreview(EditorConfigLogic* config, QColor color) {
    QPointer<EditorConfigLogic> c = config;
    return new SettingPreview(config, [c, color](QPainter& p, const QRect& r) {
        const QRectF band(0, r.height() / 2.0 - 16, r.width(), 32);
        p.fillRect(band, color);
        QFont f;
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(c ? c->currentFontColor() : ThemeUtil::titleColor());
        p.drawText(band.adjusted(16, 0, -16, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("这一行正在编辑"));
    });
}

// Shows the picked colour on the spoken words only. The sentence is drawn in three parts, because
// one drawText call paints in a single pen colour.
QWidget* EditorHighlightDialog::dialoguePreview(EditorConfigLogic* config, QColor color) {
    QPointer<EditorConfigLogic> c = config;
    return new SettingPreview(config, [c, color](QPainter& p, const QRect& r) {
        QFont f;
        f.setPixelSize(14);
        p.setFont(f);
        const QString before = QStringLiteral("她说：“"), words = QStringLiteral("今天也要好好写作"),
                      after = QStringLiteral("。”");
        const QFontMetricsF m(f);
        const double total = m.horizontalAdvance(before + words + after);
        double x = (r.width() - total) / 2;
        // Centres the text by its font metrics, as drawing at a point sets the baseline. With
        // height 100, ascent 13 and descent 4 the baseline is 54.5, so the text spans 41.5 to
        // 58.5.
        const double baseline = r.height() / 2.0 + (m.ascent() - m.descent()) / 2;
        const QColor text = c ? c->currentFontColor() : ThemeUtil::titleColor();
        // The parts must come in reading order, since each one starts where the advance of the one
        // before ended.
        for (const auto& [part, colour] : {std::pair{before, text}, std::pair{words, color}, std::pair{after, text}}) {
            p.setPen(colour);
            p.drawText(QPointF(x, baseline), part);
            x += m.horizontalAdvance(part);
        }
    });
}

// The frame gets a builder and not finished rows; the builder holds the QPointer, so a call after
// the config has gone leaves the body empty.
void EditorHighlightDialog::show(EditorConfigLogic* config) {
    QPointer<EditorConfigLogic> c = config;
    EditorSettingDialogFrame::open(
        QStringLiteral("正文高亮"), QStringLiteral("关闭正文高亮设置"), QString::fromLatin1(tag),
        panelSize(OverlayManager::instance().windowSize()), config,
        [c](QVBoxLayout* column, QWidget* body) { buildHighlightBody(column, body, c); }, QStringLiteral("editorHighlightDialog"));
}
