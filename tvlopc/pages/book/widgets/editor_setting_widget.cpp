/*
 * Builds the editor's settings panel and keeps its rows in step with EditorConfigLogic.
 * EditorSettingWidget lays out a fixed header and a scroll area, and an AccountStateBuilder inside
 * it creates the EditorSettingBody that holds the rows for one section. A user action runs a row
 * callback, which writes through a config setter; the config's changed signal then leads back to
 * the body, which either refreshes the rows or rebuilds them. The refresh closures hold plain row
 * pointers, so they have to be dropped before the rows are. Sound playback and the background
 * picture rows are reached through replaceable static hooks.
 */
#include "pages/book/widgets/editor_setting_widget.h"

#include "data/account/account.h"
#include "entity/editor/dynamic_font_entity.h"
#include "pages/book/dialogs/editor_cursor_setting_dialog.h"
#include "pages/book/dialogs/editor_highlight_dialog.h"
#include "pages/book/dialogs/font_manage_dialog.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/widgets/editor_background_actions.h"
#include "pages/book/widgets/editor_background_rows.h"
#include "pages/book/widgets/editor_background_widget.h"
#include "pages/book/widgets/editor_setting_items.h"
#include "pages/book/widgets/grid_line_setting_widget.h"
#include "pages/book/widgets/right_sidebar_widget.h"
#include "platform/router/service_locator.h"
#include "services/sound/keyboard_sound_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/theme_font_util.h"
#include "utils/theme_util.h"
#include "widget/account_refresh.h"
#include "widget/color_picker_dialog.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/single_field_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>
#include <vector>

namespace {
// The colour selector's title in buildBackground spells out the same limit, so the two have to
// change together.
constexpr int edsetMaxDiyFontColors = 6;

// Upper-casing also turns the prefix into "0X", which the final replace puts back: 0xFF12ABCD goes
// "0xff12abcd", "0XFF12ABCD", "0xFF12ABCD". X is no hex digit, so only the prefix can match. The
// zero padding to eight digits keeps the alpha byte even when it is small.
QString edsetColorText(QRgb rgba) {
    return QStringLiteral("0x%1").arg(rgba, 8, 16, QLatin1Char('0')).toUpper().replace(QStringLiteral("0X"),
                                                                                       QStringLiteral("0x"));
}

// Labels come out in list order, so a dropdown index is also an index into the source list. A
// negative decimals uses the type's default formatting (18 gives "18"); with 1, a value of 2 gives
// "2.0", so that all spacing labels have the same form.
template <class T>
QStringList edsetNumbers(const QList<T>& list, int decimals = -1) {
    QStringList out;
    out.reserve(list.size());
    for (const T& v : list) {
        out << (decimals < 0 ? QString::number(v) : QString::number(double(v), 'f', decimals));
    }
    return out;
}

// One section's rows. The structure (which rows exist) is rebuilt when it changes; otherwise a
// notification only pushes the new values into the rows, so a slider keeps its drag.
class EditorSettingBody : public QWidget {
public:
    // The signals are connected before the first rebuild. A config or font list change goes
    // through onChanged and may only refresh, while a theme change always rebuilds everything,
    // chrome mode row included. With a null config the body stays empty.
    EditorSettingBody(FeaturePanelType section, EditorConfigLogic* config, QWidget* parent)
        : QWidget(parent), _section(section), _config(config) {
        setObjectName(QStringLiteral("editorSettingBody"));
        _column = new QVBoxLayout(this);
        _column->setContentsMargins(0, 0, 0, 35);
        _column->setSpacing(0);
        if (_config) {
            connect(_config, &EditorConfigLogic::changed, this, &EditorSettingBody::onChanged);
        }
        connect(&ThemeUtil::fontListNotifier(), &FontListNotifier::revisionChanged, this,
                &EditorSettingBody::onChanged);
        ThemeUtil::follow(this, [this] { rebuild(); });
        rebuild();
    }

    // Reads the layout rather than a separate list, so the order is what is on screen. The
    // trailing stretch has no widget and widgets of other types fail the cast; both are skipped.
    QList<EditorSettingRow*> rows() const {
        QList<EditorSettingRow*> out;
        for (int i = 0; i < _column->count(); ++i) {
            if (auto* r = dynamic_cast<EditorSettingRow*>(_column->itemAt(i)->widget())) {
                out << r;
            }
        }
        return out;
    }

private:
    // Names whatever decides which rows exist. The background section depends on the chrome mode
    // because its slider changes label and target with it; the last section gains its sound rows
    // only while sound is on. Any new condition in a build method on which rows appear must be
    // added here, or a change will refresh the old set of rows instead of rebuilding.
    QString structureKey() const {
        if (!_config) {
            return {};
        }
        switch (_section) {
        case FeaturePanelType::settingBackground:
            return QString::number(int(_config->editorChromeMode()));
        case FeaturePanelType::settingMore:
            return _config->isEnableKeyboardSound() ? QStringLiteral("sound") : QString();
        default:
            return {};
        }
    }

    // Example: switching the keyboard sound on turns the key from "" into "sound", so the rows are
    // rebuilt; moving the volume leaves it at "sound" and only the refreshers run.
    void onChanged() {
        if (structureKey() != _key) {
            rebuild(true);
            return;
        }
        for (const auto& refresh : _refreshers) {
            refresh();
        }
    }

    // keepChromeMode: a change of the rows that follow the stored values (not of the theme,
    // whose colours every row takes when it is made).
    void rebuild(bool keepChromeMode = false) {
        // The refreshers point at rows that are about to be deleted, so they go first.
        _refreshers.clear();
        // The chrome mode row stands first whatever the mode: kept through the rebuild its
        // mode changes, so its fill slides and the keyboard focus stays on it.
        _keptChromeMode = nullptr;
        // takeAt hands over the layout item but not the widget, which stays a child of this body.
        // Both therefore need their own disposal: the item is deleted at the end of each pass, the
        // widget is kept or deleted below.
        while (QLayoutItem* item = _column->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                if (auto* mode = dynamic_cast<EditorChromeModeSelectorItem*>(w); keepChromeMode && mode && !_keptChromeMode) {
                    _keptChromeMode = mode;
                } else {
                    // Deletion is deferred because a rebuild can be set off from inside a row's
                    // own callback, and that row must outlive the call. Hiding it keeps the old
                    // row from showing over the new ones until then.
                    w->hide();
                    w->deleteLater();
                }
            }
            delete item;
        }
        // Stored before the rows are built, so that later notifications are compared with the
        // state these rows were made for.
        _key = structureKey();
        if (!_config) {
            return;
        }
        switch (_section) {
        case FeaturePanelType::settingFont:
            buildFont();
            break;
        case FeaturePanelType::settingFormat:
            buildFormat();
            break;
        case FeaturePanelType::settingBackground:
            buildBackground();
            break;
        case FeaturePanelType::settingMore:
            buildMore();
            break;
        default:
            break;
        }
        // buildBackground clears the pointer when it takes the row over, so a row still held here
        // was not put back and has to go.
        if (_keptChromeMode) _keptChromeMode->deleteLater();
        _keptChromeMode = nullptr;
        // Takes up the spare height so that the rows stay packed at the top. It is a layout item
        // like the others and is removed by the loop above on the next rebuild.
        _column->addStretch(1);
    }

    // Appends to the column and returns the concrete row type, so callers can capture it in a
    // refresher. Call order is therefore the order on screen.
    template <class Row>
    Row* add(Row* row) {
        _column->addWidget(row);
        return row;
    }
    void divider() { add(new EditorSettingDivider(_config, this)); }

    // The getter serves twice: for the first value and, through the refresher, for each later
    // notification. The row itself only reports the toggle; onChanged has to store it.
    SwitchItem* switchRow(const QString& label, bool (EditorConfigLogic::*getter)() const,
                          std::function<void(bool)> onChanged) {
        EditorConfigLogic* c = _config;
        auto* row = add(new SwitchItem(label, (c->*getter)(), std::move(onChanged), c, this));
        _refreshers.push_back([row, c, getter] { row->setValue((c->*getter)()); });
        return row;
    }
    // For switches that do nothing but store the value. The QPointer turns a toggle into a no-op
    // once the config has been destroyed.
    SwitchItem* switchRow(const QString& label, bool (EditorConfigLogic::*getter)() const,
                          void (EditorConfigLogic::*setter)(bool)) {
        QPointer<EditorConfigLogic> c = _config;
        return switchRow(label, getter, [c, setter](bool v) {
            if (c) {
                (c.data()->*setter)(v);
            }
        });
    }
    // The selection is passed as a function, not a number, because it is asked for now and again
    // on every refresh. The refresher updates the index only; a dropdown whose options can change
    // must replace it, as buildFont does.
    DropdownSelectorItem* dropdown(const QString& label, QStringList options, std::function<int()> selected,
                                   double width, std::function<void(int)> onSelect) {
        auto* row = add(new DropdownSelectorItem(label, std::move(options), selected(), width, std::move(onSelect),
                                                 _config, this));
        _refreshers.push_back([row, selected] { row->setSelectedIndex(selected()); });
        return row;
    }
    // The index is a position in the options, so they must be in the same order as the config's
    // own list. It reads -1 when the config is gone.
    DropdownSelectorItem* indexDropdown(const QString& label, QStringList options,
                                        int (EditorConfigLogic::*getter)() const,
                                        void (EditorConfigLogic::*setter)(int), double width) {
        QPointer<EditorConfigLogic> c = _config;
        return dropdown(label, std::move(options), [c, getter] { return c ? (c.data()->*getter)() : -1; }, width,
                        [c, setter](int i) {
                            if (c) {
                                (c.data()->*setter)(i);
                            }
                        });
    }
    // The detail text is computed now and again on every refresh, so it follows edits made in the
    // dialog that onTap opens once the config reports them.
    ArrowItem* arrow(const QString& label, std::function<QString()> detail, std::function<void()> onTap) {
        auto* row = add(new ArrowItem(label, detail(), std::move(onTap), _config, this));
        _refreshers.push_back([row, detail] { row->setDetail(detail()); });
        return row;
    }

    // With three imported fonts the detail reads "导入 3"; the count gives way to the other text
    // when the custom font is unavailable.
    static QString fontDetail() {
        return ThemeUtil::isCustomFontAvailable()
                   ? QStringLiteral("导入 ") + QString::number(ThemeUtil::importFontList().size())
                   : QStringLiteral("当前字体不可用");
    }
    // A font without a name still gets an empty entry. Skipping it would shift the later
    // positions, and buildFont uses the selected position as an index into allFontList.
    static QStringList fontNames() {
        QStringList names;
        for (const DynamicFontEntity& e : ThemeUtil::allFontList()) {
            names << (e.fontName.has_value() ? *e.fontName : QString());
        }
        return names;
    }

    void buildFont() {
        QPointer<EditorConfigLogic> c = _config;
        switchRow(QStringLiteral("字体加粗"), &EditorConfigLogic::isChapterFontBold,
                  &EditorConfigLogic::setIsChapterFontBold);
        auto* fonts = dropdown(
            QStringLiteral("字体设置"), fontNames(), [] { return ThemeUtil::customFontIndex(); }, 150, [c](int i) {
                // The list is read afresh on selection instead of being captured when the row was
                // made, and the range check covers a list that has become shorter since.
                const QList<DynamicFontEntity> all = ThemeUtil::allFontList();
                if (i < 0 || i >= all.size()) {
                    return;
                }
                const DynamicFontEntity entry = all[i];
                // The font and the config are passed as arguments, not captured, because the
                // lambda object is gone after this statement while the coroutine may still be
                // suspended; its parameters live on in the coroutine frame.
                ErrorZone::spawn([](DynamicFontEntity e, QPointer<EditorConfigLogic> config) -> QCoro::Task<void> {
                    QCoro::Task<void> change = ThemeUtil::changeFont(e);
                    co_await change;
                    // The config may have been destroyed during the wait, hence the second check.
                    // The layout notification comes after the await so that the text is laid out
                    // with the new font.
                    if (config) {
                        config->notifyEditorTextLayoutChanged();
                    }
                }(entry, c));
            });
        // Overwrites the refresher that dropdown() has just pushed, since importing or removing
        // fonts changes the options as well as the index. It has to stay directly behind that
        // call: with another row in between, back() would be that row's refresher.
        _refreshers.back() = [fonts] { fonts->setOptions(fontNames(), ThemeUtil::customFontIndex()); };
        // The dialog's callback emits the config's changed signal by hand, because the font list
        // is not a config value. That brings the font dropdown and this row's count up to date
        // through onChanged.
        arrow(QStringLiteral("字体管理"), &fontDetail, [c] {
            FontManageDialog::show([c] {
                if (c) {
                    Q_EMIT c->changed();
                }
            });
        });
        indexDropdown(QStringLiteral("字体大小"), edsetNumbers(EditorConfigLogic::fontSizeList()),
                      &EditorConfigLogic::fontSizeIndex, &EditorConfigLogic::setFontSizeIndex, 100);
        arrow(
            QStringLiteral("光标设置"), [c] { return c ? c->editorCursorSummary() : QString(); },
            [c] { EditorCursorSettingDialog::show(c); });
        indexDropdown(QStringLiteral("行间距设置"), edsetNumbers(EditorConfigLogic::rowSpacingList(), 1),
                      &EditorConfigLogic::rowSpacingIndex, &EditorConfigLogic::setRowSpacingIndex, 100);
        indexDropdown(QStringLiteral("字间距设置"), edsetNumbers(EditorConfigLogic::wordSpacingList(), 1),
                      &EditorConfigLogic::wordSpacingIndex, &EditorConfigLogic::setWordSpacingIndex, 100);
    }

    void buildFormat() {
        switchRow(QStringLiteral("段落缩进"), &EditorConfigLogic::isFormatIntent, &EditorConfigLogic::setIsFormatIntent);
        switchRow(QStringLiteral("去除多余空格"), &EditorConfigLogic::isFormatRemoveSpace,
                  &EditorConfigLogic::setIsFormatRemoveSpace);
        switchRow(QStringLiteral("标点符号补全"), &EditorConfigLogic::isCompletePunctuation,
                  &EditorConfigLogic::setIsCompletePunctuation);
        switchRow(QStringLiteral("正文自动滚动"), &EditorConfigLogic::isAdaptiveEditorScroll,
                  &EditorConfigLogic::setIsAdaptiveEditorScroll);
        // The label list is made by walking the config's values in order, so label i stands for
        // value i and the index setter can take the dropdown position as it is. The bottom margins
        // below work the same way, with 30 shown as "30%".
        QStringList rows;
        for (int v : EditorConfigLogic::emptyRowCountList()) {
            rows << EditorSettingWidget::emptyRowCountText(v);
        }
        indexDropdown(QStringLiteral("段落间隔行数"), rows, &EditorConfigLogic::emptyRowCountIndex,
                      &EditorConfigLogic::setEmptyRowCountIndex, 100);
        indexDropdown(QStringLiteral("正文左右边距"), edsetNumbers(EditorConfigLogic::horizontalMarginList()),
                      &EditorConfigLogic::horizontalMarginIndex, &EditorConfigLogic::setHorizontalMarginIndex, 100);
        QStringList bottoms;
        for (int v : EditorConfigLogic::bottomMarginList()) {
            bottoms << EditorSettingWidget::bottomMarginText(v);
        }
        indexDropdown(QStringLiteral("正文底部间距"), bottoms, &EditorConfigLogic::bottomMarginIndex,
                      &EditorConfigLogic::setBottomMarginIndex, 155);
    }

    // Expects rebuild to have emptied the column and, on a change of mode, to have left the old
    // mode row in _keptChromeMode. The chrome mode is read once here to choose the slider, and
    // structureKey brings about a new build when it changes.
    void buildBackground() {
        QPointer<EditorConfigLogic> c = _config;
        EditorChromeModeSelectorItem* mode = _keptChromeMode.data();
        // Taking the pointer out tells rebuild that the row is in use again; left set, the row
        // would be deleted at the end of the rebuild.
        _keptChromeMode = nullptr;
        if (mode) {
            add(mode);
            mode->setMode(_config->editorChromeMode());
        } else {
            mode = add(new EditorChromeModeSelectorItem(
                _config->editorChromeMode(),
                [c](EditorChromeMode m) {
                    if (c) {
                        c->setEditorChromeMode(m);
                    }
                },
                _config, this));
        }
        _refreshers.push_back([mode, c] { mode->setMode(c->editorChromeMode()); });
        // Captured by value in the slider's callback and refresher. That is sound only because a
        // change of mode changes the structure key, which replaces the slider together with its
        // closures.
        const bool adaptive = _config->editorChromeMode() == EditorChromeMode::adaptive;
        // The config stores a fraction and the slider shows a percentage: 0.35 appears as 35, and
        // dragging to 40 stores 0.4. Factor and divisor have to match here, in the callback and in
        // the refresher.
        auto* slider = add(new SliderItem(
            adaptive ? QStringLiteral("界面清晰度") : QStringLiteral("背景透出程度"),
            (adaptive ? _config->editorChromeClarity() : _config->editorBackgroundReveal()) * 100,
            [c, adaptive](double v) {
                if (!c) {
                    return;
                }
                if (adaptive) {
                    c->setEditorChromeClarity(v / 100);
                } else {
                    c->setEditorBackgroundReveal(v / 100);
                }
            },
            _config, this));
        _refreshers.push_back([slider, c, adaptive] {
            slider->setValue((adaptive ? c->editorChromeClarity() : c->editorBackgroundReveal()) * 100);
        });

        QStringList presets;
        for (QRgb rgba : EditorConfigLogic::fontColorList()) {
            presets << edsetColorText(rgba);
        }
        ColorSelectorItem::Args font;
        font.title = QStringLiteral("字体颜色（自定义颜色最多6个，可右键删除）");
        font.presets = presets;
        font.hasCustom = true;
        // The font colour index is shared by the preset and the custom colours, and the DIY flag
        // says which list it refers to. Each handler therefore sets the flag along with the index.
        font.onPreset = [c](int i) {
            if (c) {
                c->setIsFontUseDIYColor(false);
                c->setFontColorIndex(i);
            }
        };
        font.onCustom = [c](int i) {
            if (c) {
                c->setIsFontUseDIYColor(true);
                c->setFontColorIndex(i);
            }
        };
        font.onAdd = [c] { addFontColor(c); };
        font.onRemove = [c](int k) { removeFontColor(c, k); };
        auto* fontColors = add(new ColorSelectorItem(font, _config, this));
        // At most one of the two selections is set. With custom colour 2 in use the preset gets -1
        // and the custom list gets 2; with preset 2 it is the other way round. The custom colours
        // are passed each time because adding and removing changes them.
        auto syncFont = [fontColors, c] {
            const bool diy = c->isFontUseDIYColor();
            fontColors->setSelection(diy ? -1 : c->fontColorIndex(), c->diyFontColorList(),
                                     diy ? c->fontColorIndex() : -1);
        };
        syncFont();
        _refreshers.push_back(syncFont);

        ColorSelectorItem::Args bg;
        bg.title = QStringLiteral("纯色背景");
        bg.presets = EditorConfigLogic::bgColorList();
        bg.onPreset = [c](int i) {
            if (c) {
                // Picking a plain colour also switches the background type to 0, the only type for
                // which syncBg marks a colour as selected. For other types it passes -1, so that
                // no colour looks active.
                c->setBgType(0);
                c->setBgIndex(i);
            }
        };
        auto* bgColors = add(new ColorSelectorItem(bg, _config, this));
        auto syncBg = [bgColors, c] { bgColors->setSelection(c->bgType() == 0 ? c->bgIndex() : -1, {}, -1); };
        syncBg();
        _refreshers.push_back(syncBg);

        // An empty factory leaves the picture rows out. The widgets get this body as parent, so
        // rebuild disposes of them like the other rows, but no refresher is registered for them
        // here.
        if (const auto& factory = EditorSettingWidget::backgroundRows()) {
            for (QWidget* w : factory(_config, this)) {
                _column->addWidget(w);
            }
        }
    }

    // Hands over all four sound preferences at once, read from the config, so callers store the
    // new value first. Setup precedes the sample so that the sample is heard with the new
    // settings. Either hook may be empty. Callers have to check that the config is alive.
    void applySound(bool sample) {
        const auto& hooks = EditorSettingWidget::soundHooks();
        if (hooks.setup) {
            hooks.setup(_config->isEnableKeyboardSound(), _config->keyboardSoundSetName(),
                        _config->keyboardSoundVolume(), _config->keyboardSoundPlaybackRate());
        }
        if (sample && hooks.testPlay) {
            hooks.testPlay();
        }
    }

    void buildMore() {
        QPointer<EditorConfigLogic> c = _config;
        // Storing a preference can rebuild the rows or outlive the body, so the sound callbacks
        // check this pointer before calling applySound.
        QPointer<EditorSettingBody> self(this);
        arrow(
            QStringLiteral("预估稿费"), [c] { return EditorSettingWidget::feeText(c ? c->feePer1kWords() : 0); },
            [c] { openFeeDialog(c); });
        indexDropdown(QStringLiteral("章节内容定位"), EditorConfigLogic::enterChapterLocationList(),
                      &EditorConfigLogic::enterChapterLocationIndex, &EditorConfigLogic::setEnterChapterLocationIndex,
                      120);
        divider();
        indexDropdown(QStringLiteral("码字特效"), _config->typingEffectNameList(), &EditorConfigLogic::typingEffectIndex,
                      &EditorConfigLogic::setTypingEffectIndex, 120);
        switchRow(QStringLiteral("屏幕常亮"), &EditorConfigLogic::isScreenAlwaysOn,
                  &EditorConfigLogic::setIsScreenAlwaysOn);
        switchRow(QStringLiteral("摸鱼提醒"), &EditorConfigLogic::isEnableFishingReminder, [c](bool v) {
            if (!c) {
                return;
            }
            c->setIsEnableFishingReminder(v);
            // Storing the flag does not touch the timer here; the book editor is asked to bring it
            // in line, if one is registered. The order matters, as the timer should be synced to
            // the new flag.
            if (auto* editor = ServiceLocator::instance().find<BookEditorLogic>()) {
                editor->syncFishingReminderTimer();
            }
        });
        switchRow(QStringLiteral("实时码字速度"), &EditorConfigLogic::isShowRealTimeWriteSpeed,
                  &EditorConfigLogic::setIsShowRealTimeWriteSpeed);
        switchRow(QStringLiteral("今日码字计划"), &EditorConfigLogic::isShowTodayCodeWordPlan,
                  &EditorConfigLogic::setIsShowTodayCodeWordPlan);
        switchRow(QStringLiteral("章节字数、稿费"), &EditorConfigLogic::isShowWordCount,
                  &EditorConfigLogic::setIsShowWordCount);
        switchRow(QStringLiteral("显示系统时间"), &EditorConfigLogic::isShowSystemTime,
                  &EditorConfigLogic::setIsShowSystemTime);
        switchRow(QStringLiteral("隐藏底部信息栏"), &EditorConfigLogic::isHideBottomToolBar,
                  &EditorConfigLogic::setIsHideBottomToolBar);
        switchRow(QStringLiteral("书籍目录自动定位"), &EditorConfigLogic::isJumpToRecentChapter,
                  &EditorConfigLogic::setIsJumpToRecentChapter);
        // No sample is played on a toggle, unlike for the set, volume and speed rows below. The
        // setter runs first because applySound reads the flag back from the config.
        switchRow(QStringLiteral("码字音效"), &EditorConfigLogic::isEnableKeyboardSound, [c, self](bool v) {
            if (!c) {
                return;
            }
            c->setIsEnableKeyboardSound(v);
            if (self) {
                self->applySound(false);
            }
        });
        // Has to test the same condition as structureKey, which is what makes these rows come and
        // go with the switch.
        if (_config->isEnableKeyboardSound()) {
            divider();
            const QStringList& names = KeyboardSoundManager::soundSetNames();
            // The config stores the set's name, not its position. A name that is not in the list
            // gives indexOf -1, the same value used when the config is gone.
            dropdown(
                QStringLiteral("音效选择"), names, [c, names] { return c ? int(names.indexOf(c->keyboardSoundSetName())) : -1; },
                165, [c, self, names](int i) {
                    if (!c || i < 0 || i >= names.size()) {
                        return;
                    }
                    c->setKeyboardSoundSetName(names[i]);
                    if (self) {
                        self->applySound(true);
                    }
                });
            auto* volume = add(new DelayedSliderItem(
                QStringLiteral("音量大小"), _config->keyboardSoundVolume() * 100,
                [c, self](double v) {
                    if (!c) {
                        return;
                    }
                    c->setKeyboardSoundVolume(v / 100);
                    if (self) {
                        self->applySound(true);
                    }
                },
                _config, this));
            _refreshers.push_back([volume, c] { volume->setGivenValue(c->keyboardSoundVolume() * 100); });
            // The speed uses a factor of 50, not 100: a rate of 1.0 stands at 50, 2.0 at 100, and
            // moving to 75 stores 1.5. The same factor appears in the callback and the refresher.
            auto* rate = add(new DelayedSliderItem(
                QStringLiteral("播放速度"), _config->keyboardSoundPlaybackRate() * 50,
                [c, self](double v) {
                    if (!c) {
                        return;
                    }
                    c->setKeyboardSoundPlaybackRate(v / 50);
                    if (self) {
                        self->applySound(true);
                    }
                },
                _config, this));
            _refreshers.push_back([rate, c] { rate->setGivenValue(c->keyboardSoundPlaybackRate() * 50); });
        }
        divider();
        arrow(
            QStringLiteral("正文高亮"), [c] { return c ? c->editorHighlightSummary() : QString(); },
            [c] { EditorHighlightDialog::show(c); });
        divider();
        _column->addWidget(new GridLineSettingWidget(_config, this));
    }

    // A fee of 0 or less opens with an empty field rather than "0.00". The text is judged by
    // parseFeeInput: without a value its error is shown as a toast and the stored fee stays as it
    // was. The config is checked again on confirming, since it may go away while the dialog is
    // open.
    static void openFeeDialog(QPointer<EditorConfigLogic> c) {
        if (!c) {
            return;
        }
        SingleFieldDialog d;
        d.title = QStringLiteral("预估稿费");
        d.initialText = c->feePer1kWords() > 0 ? QString::number(c->feePer1kWords(), 'f', 2) : QString();
        d.hintText = QStringLiteral("请输入预估稿费（元/千字，范围0.00~1000）");
        d.confirmText = QStringLiteral("确定");
        d.keyboardType = TextKeyboardType::decimal;
        d.onConfirm = [c](const QString& text) {
            const EditorConfigLogic::FeeInput fee = EditorConfigLogic::parseFeeInput(text);
            if (!fee.value) {
                HUDUtil::showToast(fee.error);
                return;
            }
            if (c) {
                c->setFeePer1kWords(*fee.value);
            }
        };
        d.show();
    }

    // Opens the picker on the colour now in use. With five custom colours stored a sixth is
    // accepted; with six the confirmation only shows a toast and changes nothing.
    static void addFontColor(QPointer<EditorConfigLogic> c) {
        if (!c) {
            return;
        }
        ColorPickerDialog d;
        d.title = QStringLiteral("选择字体颜色");
        d.tag = QStringLiteral("editor-font-color-picker");
        d.color = c->currentFontColor();
        d.background = [c]() -> QWidget* { return currentBgWidget(c); };
        d.onConfirm = [c](QColor color) {
            if (!c) {
                return;
            }
            // The limit is checked on confirming: the picker always opens.
            if (c->diyFontColorList().size() >= edsetMaxDiyFontColors) {
                HUDUtil::showToast(QStringLiteral("自定义字体颜色达到上限"));
                return;
            }
            // The colour is added first because the index is taken from the new size: three stored
            // colours become four, and the new one is selected as index 3. This relies on new
            // colours going to the end of the list.
            c->addDiyFontColor(color);
            c->setIsFontUseDIYColor(true);
            c->setFontColorIndex(int(c->diyFontColorList().size()) - 1);
        };
        d.show();
    }

    // Keeps the selection on the same colour when the list closes up. With custom colour 3 in use,
    // removing 1 moves the index to 2, removing 4 leaves it alone, and removing 3 itself falls
    // back to the first preset. If a preset is in use the index refers to the other list and is
    // not touched.
    static void removeFontColor(QPointer<EditorConfigLogic> c, int k) {
        if (!c) {
            return;
        }
        LogUtil::d(QStringLiteral("颜色移除 删除") + QString::number(k) + QStringLiteral(", 当前") +
                   QString::number(c->fontColorIndex()));
        if (c->isFontUseDIYColor()) {
            if (k < c->fontColorIndex()) {
                c->setFontColorIndex(c->fontColorIndex() - 1);
            } else if (k == c->fontColorIndex()) {
                c->setIsFontUseDIYColor(false);
                c->setFontColorIndex(0);
            }
        }
        // Removed last, after the comparisons with the old positions and once the index fits the
        // shortened list.
        c->removeDiyFontColor(k);
    }

    FeaturePanelType _section;
    // Not owned. The pointer clears itself if the config is destroyed first, which rebuild and
    // structureKey check for.
    QPointer<EditorConfigLogic> _config;
    QVBoxLayout* _column;
    // The structure key the present rows were built for.
    QString _key;
    // Set only while a rebuild is running: it carries the mode row from the clearing loop to
    // buildBackground.
    QPointer<EditorChromeModeSelectorItem> _keptChromeMode;
    // One closure per row that shows a config value, in build order. Each holds a plain row
    // pointer, so the list must not outlive the rows it was filled with.
    std::vector<std::function<void()>> _refreshers;
};
} // namespace

QString EditorSettingWidget::sectionTitle(FeaturePanelType section) {
    switch (section) {
    case FeaturePanelType::settingFont:
        return QStringLiteral("字体");
    case FeaturePanelType::settingFormat:
        return QStringLiteral("排版");
    case FeaturePanelType::settingBackground:
        return QStringLiteral("主题");
    case FeaturePanelType::settingMore:
        return QStringLiteral("更多");
    default:
        return {};
    }
}

QString EditorSettingWidget::bottomMarginText(int step) {
    if (step == 0) {
        return QStringLiteral("编辑器底部");
    }
    if (step == 50) {
        return QStringLiteral("编辑器中间");
    }
    return QString::number(step) + QStringLiteral("%");
}

QString EditorSettingWidget::emptyRowCountText(int count) {
    return count == -1 ? QStringLiteral("不限") : QString::number(count);
}

QString EditorSettingWidget::feeText(double fee) {
    return fee > 0 ? QString::number(fee, 'f', 2) : QStringLiteral("未设置");
}

// Created on first use and returned by reference, so a caller can put other functions in place.
// applySound fetches the hooks on each call, which means a replacement takes effect with the next
// sound change.
EditorSettingWidget::SoundHooks& EditorSettingWidget::soundHooks() {
    static SoundHooks hooks{
        [](bool enabled, const QString& name, double volume, double rate) {
            KeyboardSoundManager::instance().setupSoundConfig(enabled, name, volume, rate);
        },
        [] { KeyboardSoundManager::instance().testPlaySound(); }};
    return hooks;
}

// Replaceable in the same way as the sound hooks, but read only while the background section is
// being built, so a new factory shows up with the next rebuild.
EditorSettingWidget::BackgroundRowsFactory& EditorSettingWidget::backgroundRows() {
    static BackgroundRowsFactory factory = &editorBackgroundRows;
    return factory;
}

// One creator serves all four sections, since the section arrives in the context as its type. It
// captures nothing and so can be kept for as long as the sidebar needs it.
void EditorSettingWidget::registerSidebarPanels() {
    for (FeaturePanelType type : {FeaturePanelType::settingFont, FeaturePanelType::settingFormat,
                                  FeaturePanelType::settingBackground, FeaturePanelType::settingMore}) {
        RightSidebarWidget::registerPanel(type, [](const RightSidebarPanelContext& c) -> QWidget* {
            auto* panel = new EditorSettingWidget(c.type, c.config, c.sidebar, c.parent);
            // Every build of the panel asks for the cloud list (nothing once it has loaded).
            ErrorZone::spawn(panel->backgroundActions()->_loadCloudBgList());
            return panel;
        });
    }
}

// The header stands outside the scroll area and stays in place while the rows move. Everything
// made here belongs to the panel's widget tree; the config and the sidebar are only observed.
EditorSettingWidget::EditorSettingWidget(FeaturePanelType section, EditorConfigLogic* config,
                                         RightSidebarLogic* sidebar, QWidget* parent)
    : QWidget(parent), _section(section), _config(config), _sidebar(sidebar) {
    setObjectName(QStringLiteral("EditorSettingWidget"));
    _backgroundActions = new EditorBackgroundActions(config, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("editorSettingHeader"));
    header->setFixedHeight(48);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(EditorSettingStyle::sidePadding, 0, 6, 0);
    auto* title = DialogFrame::themedLabel(sectionTitle(section), 15, header, [] { return ThemeUtil::titleColor(); }, true);
    title->setObjectName(QStringLiteral("editorSettingTitle"));
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    QPointer<RightSidebarLogic> side = sidebar;
    // Closing goes through the sidebar with this panel's section instead of hiding the widget, so
    // that the sidebar's own state follows. The weak pointer covers a sidebar that is destroyed
    // first.
    _close = DialogFrame::closeButton(
        [side, section] {
            if (side) {
                side->togglePanel(section);
            }
        },
        header);
    headerRow->addWidget(_close);
    column->addWidget(header);

    QPointer<EditorConfigLogic> c = config;
    // The body is made inside a callback so that the builder can replace it with a new one. No
    // pointer to it is kept for that reason; rows() asks the builder for its present content.
    auto* builder = new AccountStateBuilder([c, section](QWidget* context) -> QWidget* {
        return new EditorSettingBody(section, c, context);
    });
    _bodyHolder = builder;
    QScrollArea* scroll = DialogFrame::transparentScroll(builder, this);
    scroll->setWidgetResizable(true);
    column->addWidget(scroll, 1);
}

// The static cast holds because the constructor stores nothing but an AccountStateBuilder in
// _bodyHolder. Without a body the list is empty. The returned pointers are good only until the
// next rebuild, so look rows up again instead of storing them.
QList<EditorSettingRow*> EditorSettingWidget::rows() const {
    auto* holder = static_cast<AccountStateBuilder*>(_bodyHolder);
    auto* body = holder ? dynamic_cast<EditorSettingBody*>(holder->content()) : nullptr;
    return body ? body->rows() : QList<EditorSettingRow*>();
}

// Returns null when no row has the label, which can depend on the settings: "界面清晰度" exists only in
// the adaptive chrome mode, and "音量大小" only while the keyboard sound is on.
EditorSettingRow* EditorSettingWidget::row(const QString& label) const {
    for (EditorSettingRow* r : rows()) {
        if (r->label() == label) {
            return r;
        }
    }
    return nullptr;
}
