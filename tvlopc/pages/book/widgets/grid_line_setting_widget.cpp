/*
 * Builds the settings block for ruled lines from the current preferences and writes the user's
 * choices back to them. Controls hold no state of their own: a callback calls a setter on the
 * config, the config's changed signal runs rebuild(), and the whole column is made anew from the
 * stored values. Pattern previews and the colour picker's preview draw with the same
 * GridLinePainter, so they follow its snapping and dash rules. Callbacks hold the config through a
 * QPointer and do nothing once it is gone.
 */
#include "pages/book/widgets/grid_line_setting_widget.h"

#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/utils/editor_highlight_config.h"
#include "pages/book/widgets/editor_background_widget.h"
#include "pages/book/widgets/focusable_option.h"
#include "pages/book/widgets/grid_line_painter.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/color_picker_dialog.h"
#include "widget/custom_popover_menu.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {
// Without a config the title falls back to the theme's subtitle colour.
QLabel* gridTitle(const QString& text, EditorConfigLogic* c, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(EditorSettingStyle::font(12));
    l->setContentsMargins(EditorSettingStyle::sidePadding, 8, EditorSettingStyle::sidePadding, 6);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, c ? c->chromeSecondaryTextColor() : ThemeUtil::subtitleColor());
    l->setPalette(pal);
    return l;
}

// The pattern options share the row: (W - 18) / 4 each, 6 px apart.
class GridPatternRow : public QWidget {
public:
    // Left to right order of the cells. Positions are set only in resizeEvent(), so options have
    // to be added before the row gets its width.
    QList<QWidget*> options;
    explicit GridPatternRow(QWidget* parent) : QWidget(parent) { setFixedHeight(58); }

protected:
    void resizeEvent(QResizeEvent*) override {
        // Both position and width are rounded from the exact value, so rounding errors don't add
        // up across the row. A width of 258 gives cells of 60 at 0, 66, 132 and 198.
        const double w = GridLineSettingWidget::patternOptionWidth(width());
        for (int i = 0; i < options.size(); ++i) {
            options[i]->setGeometry(int(std::round(i * (w + 6))), 0, int(std::round(w)), height());
        }
    }
};

} // namespace

GridLinePatternPreview::GridLinePatternPreview(GridLinePattern pattern, QColor color, double strokeWidth,
                                               QWidget* parent)
    : QWidget(parent), _pattern(pattern), _color(color), _strokeWidth(strokeWidth) {
    // The preview lies on top of its option; letting mouse events through keeps the option
    // clickable there.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GridLinePatternPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    GridLinePainter painter;
    painter.enabled = true;
    painter.spacing = spacing;
    painter.offset = offset;
    painter.color = _color;
    painter.strokeWidth = _strokeWidth;
    painter.pattern = _pattern;
    // Read at each paint, so the lines are snapped for the screen the widget is on at that moment.
    painter.devicePixelRatio = devicePixelRatioF();
    painter.paint(p, QSizeF(size()));
}

// The order is a contract with rebuild(), which finds an own colour's index by subtracting the
// five entries placed first. Adding or removing a preset means changing that number too.
QList<GridLineSettingWidget::ColorOption> GridLineSettingWidget::colorOptions(const QStringList& own) {
    QList<ColorOption> out{{QString::fromLatin1(EditorHighlightColors::automatic), QStringLiteral("自动颜色")},
                           {QString::fromLatin1(GridLineOptions::darkGray), QStringLiteral("深灰")},
                           {QString::fromLatin1(GridLineOptions::lightGray), QStringLiteral("浅灰")},
                           {QStringLiteral("0x66A99584"), QStringLiteral("暖棕")},
                           {QStringLiteral("0x66D6A3A5"), QStringLiteral("柔粉")}};
    // A copy taken before the own colours are appended, so labels are looked up among the fixed
    // entries only.
    const QList<ColorOption> presets = out;
    for (const QString& text : own) {
        // Numbers come from the first place of the text in the list, counted from 1, so equal
        // entries share a label: for A, B, A they are 1, 2, 1.
        QString label = QStringLiteral("自定义颜色") + QString::number(own.indexOf(text) + 1);
        for (const ColorOption& p : presets) {
            if (p.text == text) {
                label = p.label;
            }
        }
        out.append({text, label});
    }
    return out;
}

GridLineSettingWidget::GridLineSettingWidget(EditorConfigLogic* config, QWidget* parent)
    : EditorSettingRow(QStringLiteral("gridLines"), QStringLiteral("显示网格线"), config, parent) {
    setObjectName(QStringLiteral("GridLineSettingWidget"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    if (config) {
        // Each change signalled by the config remakes the column, including changes made by this
        // widget's own controls.
        connect(config, &EditorConfigLogic::changed, this, &GridLineSettingWidget::rebuild);
    }
    rebuild();
}

QWidget* GridLineSettingWidget::colorPreview(EditorConfigLogic* config, QColor color) {
    QPointer<EditorConfigLogic> c = config;
    // Width and pattern are read from the config whenever the preview paints, while the colour is
    // fixed when the preview is made. If the config has gone, a width of 1 and short dashes stand
    // in.
    auto* preview = new SettingPreview(config, [c, color](QPainter& p, const QRect& r) {
        GridLinePainter painter;
        painter.enabled = true;
        painter.spacing = 24;
        painter.offset = 18;
        painter.color = color;
        painter.strokeWidth = c ? c->gridLineWidth() : 1.0;
        painter.pattern = c ? c->gridLinePattern() : GridLinePattern::shortDash;
        painter.devicePixelRatio = p.device()->devicePixelRatioF();
        const QRect inner = r.adjusted(10, 6, -10, -6);
        // The origin moves before the clip is set, because the clip rectangle is given in the
        // moved coordinates. A 200 by 80 preview leaves 180 by 68 inside, with lines at 18, 42 and
        // 66 before snapping.
        p.translate(inner.topLeft());
        p.setClipRect(QRect(QPoint(0, 0), inner.size()));
        painter.paint(p, QSizeF(inner.size()));
    });
    preview->setAccessibleName(QStringLiteral("网格线颜色预览"));
    return preview;
}

// Empties the column and fills it again from the config. Pointers to child widgets from an earlier
// run must not be kept across a call.
void GridLineSettingWidget::rebuild() {
    while (QLayoutItem* item = _column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // A change signal may arrive while a callback of one of these widgets is still
            // running, so deletion waits for the event loop. Hiding the widget first keeps the old
            // row from showing beside its replacement.
            w->deleteLater();
        }
        // takeAt() hands over the layout item, which is separate from the widget it wraps, so it
        // is deleted here on its own.
        delete item;
    }
    EditorConfigLogic* c = _config.data();
    if (!c) {
        return;
    }
    // The callbacks below can run long after this function has returned, so they capture this
    // guarded pointer and not the raw one.
    QPointer<EditorConfigLogic> cp = c;
    auto addSwitch = [&](const QString& label, bool value, std::function<void(bool)> onChanged) {
        auto* row = new SwitchItem(label, value, std::move(onChanged), c, this);
        row->setFixedHeight(50);
        _column->addWidget(row);
    };
    addSwitch(QStringLiteral("显示网格线"), c->gridLineEnabled(), [cp](bool v) {
        if (cp) {
            cp->setGridLineEnabled(v);
        }
    });
    // With lines off, the first switch is the only row; turning it on brings the others back
    // through the next rebuild.
    if (!c->gridLineEnabled()) {
        return;
    }
    // The switch stands for a choice of two alignments: on is textBottom, off is rowBottom.
    addSwitch(QStringLiteral("靠近文字底部"), c->gridLineAlignment() == GridLineAlignment::textBottom, [cp](bool v) {
        if (cp) {
            cp->setGridLineAlignment(v ? GridLineAlignment::textBottom : GridLineAlignment::rowBottom);
        }
    });
    addSwitch(QStringLiteral("线条加粗"), c->gridLineBold(), [cp](bool v) {
        if (cp) {
            cp->setGridLineBold(v);
        }
    });

    // Patterns: the previews show pattern and weight in the title colour, not the chosen colour.
    _column->addWidget(gridTitle(QStringLiteral("线条类型"), c, this));
    auto* patterns = new GridPatternRow(this);
    patterns->setObjectName(QStringLiteral("gridPatternRow"));
    QColor previewColor = ThemeUtil::titleColor();
    previewColor.setAlphaF(0.58f);
    for (GridLinePattern pattern :
         {GridLinePattern::solid, GridLinePattern::longDash, GridLinePattern::shortDash, GridLinePattern::dotted}) {
        const bool selected = c->gridLinePattern() == pattern;
        FocusableOption::Args a;
        a.size = QSize(60, 58);
        a.label = GridLineOptions::label(pattern);
        a.selected = selected;
        a.outline = c->chromeControlOutlineColor();
        a.action = [cp, pattern] {
            if (cp) {
                cp->setGridLinePattern(pattern);
            }
        };
        const QColor brand = c->chromeBrandTextColor();
        // Captures copies of label, state and colour, because the arguments and loop variables are
        // gone when it paints. In a cell 58 high the label takes y 38 to 54, under the preview,
        // which ends at 35.
        a.content = [label = a.label, selected, brand](QPainter& p, const QRectF& r) {
            p.setFont(EditorSettingStyle::font(11, selected ? 600 : 500));
            p.setPen(selected ? brand : ThemeUtil::titleColor());
            p.drawText(QRectF(r.left(), r.bottom() - 20, r.width(), 16), Qt::AlignCenter, label);
        };
        auto* option = new FocusableOption(a, patterns);
        option->setObjectName(QStringLiteral("gridPatternOption"));
        // setGeometry() is bounded by a widget's minimum and maximum size, so both limits are
        // lifted to let the row stretch or shrink the option freely.
        option->setMinimumSize(0, 0);
        option->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        auto* preview = new GridLinePatternPreview(pattern, previewColor, c->gridLineWidth(), option);
        preview->setObjectName(QStringLiteral("gridLinePatternPreview"));
        // Starting geometry for a 60 by 58 option: 6 px free at each side gives width 48, and 58 -
        // 4 - 3 - 20 leaves height 31.
        preview->setGeometry(6, 4, 48, 58 - 4 - 3 - 20);
        // The preview follows the option's width.
        struct Fit : QObject {
            // An event filter owned by the option, so it goes when the option does. It is
            // installed on that option alone, which makes the cast to QWidget valid. An option 80
            // wide gives a preview of 68, and the lower bound of 0 covers very narrow cells.
            QWidget* preview;
            Fit(QObject* parent, QWidget* p) : QObject(parent), preview(p) {}
            bool eventFilter(QObject* o, QEvent* e) override {
                if (e->type() == QEvent::Resize) {
                    auto* w = static_cast<QWidget*>(o);
                    preview->setGeometry(6, 4, std::max(0, w->width() - 12), std::max(0, w->height() - 4 - 3 - 20));
                }
                // False passes the event on, so the option still handles its own resize.
                return false;
            }
        };
        option->installEventFilter(new Fit(option, preview));
        patterns->options << option;
    }
    // The row places its cells from x 0, so the side padding comes from this box around it.
    auto* patternBox = new QWidget(this);
    auto* patternLayout = new QHBoxLayout(patternBox);
    patternLayout->setContentsMargins(EditorSettingStyle::sidePadding, 0, EditorSettingStyle::sidePadding, 0);
    patternLayout->addWidget(patterns);
    _column->addWidget(patternBox);

    _column->addWidget(gridTitle(QStringLiteral("线条颜色（右键删除自定义颜色）"), c, this));
    auto* colors = new WrapBox(8, this);
    colors->setObjectName(QStringLiteral("gridColorBox"));
    const QStringList own = c->diyGridLineColorList();
    const QList<ColorOption> options = colorOptions(own);
    for (int i = 0; i < options.size(); ++i) {
        const ColorOption& o = options[i];
        const bool automatic = o.text == QLatin1String(EditorHighlightColors::automatic);
        // Compared as text, so an own colour with the same text as a preset is marked together
        // with that preset.
        const bool selected = c->gridLineColorValue() == o.text;
        FocusableOption::Args a;
        a.size = QSize(28, 28);
        a.shape = FocusableOption::Shape::circle;
        a.label = o.label;
        a.selected = selected;
        a.outline = c->chromeControlOutlineColor();
        // The text is copied into the callback, as o refers to a list that ends with this
        // function.
        a.action = [cp, text = o.text] {
            if (cp) {
                cp->setGridLineColorValue(text);
            }
        };
        const std::optional<QColor> color = EditorHighlightColors::parseColorText(o.text);
        if (automatic) {
            a.fill = c->chromeControlSurfaceColor();
            const QColor textColor = selected ? c->chromeBrandTextColor() : c->chromeSecondaryTextColor();
            a.content = [textColor](QPainter& p, const QRectF& r) {
                p.setFont(EditorSettingStyle::font(9, 600));
                p.setPen(textColor);
                p.drawText(r, Qt::AlignCenter, QStringLiteral("自动"));
            };
        } else {
            // An own entry that is no colour draws an empty cell that can still be removed.
            if (color) {
                a.fill = *color;
            }
            if (selected && color) {
                // Building the colour from rgb() drops its alpha, so the check mark is chosen for
                // the opaque colour.
                const QColor mark = FocusableOption::checkMarkColor(QColor(color->rgb()));
                a.content = [mark](QPainter& p, const QRectF& r) {
                    const QRectF m(r.center().x() - 6, r.center().y() - 6, 12, 12);
                    p.drawImage(m, SvgAssetWidget::render(QStringLiteral("assets/svgs/check_mark.svg"), m.size(), mark,
                                                          p.device()->devicePixelRatioF()));
                };
            }
        }
        // Five fixed entries come first: i = 7 is own colour 2, while i = 0 to 4 give a negative
        // index and get no delete menu.
        const int ownIndex = i - 5;
        if (ownIndex >= 0) {
            // The index is that of the list read in this rebuild, so it names the right colour
            // only until the list changes; the rebuild on changed renews it.
            a.secondaryAction = [cp, ownIndex](QPoint global) {
                CustomPopoverMenu menu;
                menu.items = {CustomPopoverMenuItem{QStringLiteral("删除颜色"), std::nullopt, QString(),
                                                    [cp, ownIndex] {
                                                        if (cp) {
                                                            cp->removeDiyGridLineColor(ownIndex);
                                                        }
                                                    },
                                                    std::nullopt}};
                menu.placeAtGlobalPoint(global);
                menu.show();
            };
        }
        auto* option = new FocusableOption(a, colors);
        option->setObjectName(QStringLiteral("gridColorOption"));
        colors->add(option);
    }
    // The add cell stays even when the list is full; addColor() then answers with a message.
    FocusableOption::Args add;
    add.size = QSize(28, 28);
    add.label = QStringLiteral("添加自定义网格线颜色");
    add.choice = false;
    add.action = [this] { addColor(); };
    add.content = [](QPainter& p, const QRectF& r) {
        const QRectF m(r.center().x() - 10, r.center().y() - 10, 20, 20);
        p.drawImage(m, SvgAssetWidget::render(QStringLiteral("assets/svgs/add_circle_fill.svg"), m.size(),
                                              QColor::fromRgba(EditorSettingStyle::accent),
                                              p.device()->devicePixelRatioF()));
    };
    auto* addButton = new FocusableOption(add, colors);
    addButton->setObjectName(QStringLiteral("gridColorAdd"));
    colors->add(addButton);
    auto* colorBox = new QWidget(this);
    auto* colorLayout = new QHBoxLayout(colorBox);
    colorLayout->setContentsMargins(EditorSettingStyle::sidePadding, 0, EditorSettingStyle::sidePadding, 10);
    colorLayout->addWidget(colors);
    _column->addWidget(colorBox);
}

void GridLineSettingWidget::addColor() {
    EditorConfigLogic* c = _config.data();
    if (!c) {
        return;
    }
    // Checked before the picker opens, so nobody picks a colour that has no place left. Six stored
    // colours, or more, stop here.
    if (c->diyGridLineColorList().size() >= maxDiyColors) {
        HUDUtil::showToast(QStringLiteral("自定义网格线颜色达到上限"));
        return;
    }
    QPointer<EditorConfigLogic> cp = c;
    // The picker is given the line colour now in use, a builder that makes a preview for a colour,
    // and the config method for adding an own colour.
    openSettingColorPicker(
        c, QStringLiteral("选择网格线颜色"), QStringLiteral("editor-grid-line-color-picker"), c->currentGridLineColor(),
        [cp](QColor color) -> QWidget* { return colorPreview(cp, color); }, &EditorConfigLogic::addDiyGridLineColor);
}
