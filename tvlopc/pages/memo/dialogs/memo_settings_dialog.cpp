/*
 * Builds the three-page memo settings overlay and defines how its pages save. A page creates its
 * rows anew from the current settings on each rebuild() instead of patching them, and a row that
 * may not be used gets an empty callback. A row's click goes to _change(), which marks the page
 * busy, rebuilds it disabled, awaits the write and rebuilds it enabled; a failure shows a toast.
 * List settings go to HiveUtil, editor settings to MemoEditorSettings and toolbar settings to
 * MemoToolbarConfig, the latter two also triggering rebuilds by signal.
 */
#include "pages/memo/dialogs/memo_settings_dialog.h"

#include "pages/memo/memo_editor_settings.h"
#include "pages/memo/models/memo_toolbar_config.h"
#include "pages/memo/utils/memo_note_list_util.h"
#include "pages/memo/widgets/memo_settings_rows.h"
#include "pages/memo/widgets/memo_toolbar_order_settings.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/pc_screen_util.h"
#include "utils/theme_util.h"
#include "widget/choice_group.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

QString memoSettingsSectionLabel(MemoSettingsSection section) {
    switch (section) {
    case MemoSettingsSection::list:
        return QStringLiteral("列表");
    case MemoSettingsSection::editor:
        return QStringLiteral("编辑器");
    case MemoSettingsSection::toolbar:
        return QStringLiteral("工具栏");
    }
    // Reached only for a value outside the three cases; such a section gets an empty label.
    return {};
}

QSize MemoSettingsDialog::dialogSize(QSize window) {
    // Leaves 40 of the width and 60 of the height free until the limits apply: a 1280x800 window
    // gives 480x590, a 400x500 one gives 360x440. The lower bound 0 keeps a tiny window from
    // giving a negative size.
    return {std::clamp(window.width() - 40, 0, 480), std::clamp(window.height() - 60, 0, 590)};
}

// ---- the change protocol -------------------------------------------------------------

MemoSettingsTabBase::MemoSettingsTabBase(const QString& storageKey, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // An empty placeholder until the first rebuild(). This constructor can't call it, because
    // buildRows() would not reach the derived class yet; the derived constructors call it once
    // their members are set.
    _scroll = DialogFrame::transparentScroll(new QWidget());
    _scroll->setObjectName(storageKey);
    column->addWidget(_scroll);
}

// Replaces the whole content, so the new rows take both the settings and _busy afresh. The stretch
// at the end keeps the rows of a short page at the top.
void MemoSettingsTabBase::rebuild() {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 24);
    column->setSpacing(0);
    buildRows(column);
    column->addStretch(1);
    // Read before the old content is taken out, since the scroll range depends on it, and set
    // again once the new content is in. A position past the new end is cut to it.
    const int position = _scroll->verticalScrollBar()->value();
    // The old rows may be running the click that led here: they go after it.
    if (QWidget* old = _scroll->takeWidget()) old->deleteLater();
    _rows = content;
    DialogFrame::setScrollContent(_scroll, content);
    _scroll->verticalScrollBar()->setValue(position);
}

// Runs one write at a time for a page; a change asked for meanwhile is dropped, not queued. _busy
// is set before the first rebuild so that the new rows come out disabled, and cleared before the
// second so that they come out usable and show the settings as they stand after the write or its
// failure.
QCoro::Task<void> MemoSettingsTabBase::_change(std::function<QCoro::Task<void>()> run, QString failText,
                                               std::function<void()> afterSuccess) {
    if (_busy) co_return;
    QPointer<MemoSettingsTabBase> self(this);
    _busy = true;
    rebuild();
    bool failed = false;
    try {
        // run lives in this coroutine's frame as a parameter by value, which keeps its captures
        // alive while the lambda coroutine it started is suspended.
        QCoro::Task<void> changing = run();
        co_await changing;
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("备忘设置保存失败：") + QString::fromUtf8(e.what()));
        failed = true;
    }
    // Comes before the check of self: the write succeeded even if the dialog closed meanwhile, so
    // the callback still runs. afterSuccess therefore may not rely on the tab being alive.
    if (!failed && afterSuccess) afterSuccess();
    if (failed) ErrorZone::spawn(HUDUtil::showToast(failText));
    if (!self) co_return;
    _busy = false;
    rebuild();
}

// ---- list tab ------------------------------------------------------------------------

MemoListSettingsTab::MemoListSettingsTab(std::function<void()> onChanged, QWidget* parent)
    : MemoSettingsTabBase(QStringLiteral("memo-settings-list"), parent), _onChanged(std::move(onChanged)) {
    rebuild();
}

// Flags and numbers share this path: with isBool set, any intValue but 0 is stored as true. The
// key and value are copied into run, since the write may go on after this call returns.
void MemoListSettingsTab::store(const QString& key, qint64 intValue, bool isBool) {
    auto run = [key, intValue, isBool]() -> QCoro::Task<void> {
        if (isBool) {
            QCoro::Task<void> writing = HiveUtil().setBool(key, HiveValue(intValue != 0));
            co_await writing;
        } else {
            QCoro::Task<void> writing = HiveUtil().setInt(key, intValue);
            co_await writing;
        }
    };
    // Copied so that the callback can run after the tab is gone.
    const auto changed = _onChanged;
    ErrorZone::spawn(_change(run, QStringLiteral("保存设置失败，请重试"), [changed] {
        if (changed) changed();
    }));
}

void MemoListSettingsTab::buildRows(QVBoxLayout* column) {
    const MemoListSettings s = MemoListSettings::read();
    const bool byTitle = s.sortField == MemoNoteSortField::title;
    const bool enabled = !_busy;
    QPointer<MemoListSettingsTab> self(this);
    // Makes a row's handler: value turns the chosen option index into the number to store. While a
    // write runs it returns an empty function, which leaves the row without an action.
    auto pick = [self, enabled](const char* key, bool isBool, std::function<qint64(int)> value) -> std::function<void(int)> {
        if (!enabled) return {};
        const QString k = QString::fromLatin1(key);
        return [self, k, isBool, value](int index) {
            if (self) self->store(k, value(index), isBool);
        };
    };
    column->addWidget(new MemoSettingsSectionHeader(QStringLiteral("显示")));
    column->addWidget(new MemoSettingsChoice(QStringLiteral("view-mode"), QStringLiteral("视图模式"),
                                             {QStringLiteral("列表"), QStringLiteral("画廊")}, s.viewMode == 1 ? 1 : 0,
                                             std::nullopt, 120,
                                             pick(MemoListSettings::viewModeKey, false, [](int i) { return qint64(i); })));
    std::function<void(bool)> toggle;
    // Under title order the switch shows off and can't be changed, but the stored choice stays
    // untouched and shows again with a date order.
    if (enabled && !byTitle) {
        toggle = [self](bool v) {
            if (self) self->store(QString::fromLatin1(MemoListSettings::dateGroupEnabledKey), v ? 1 : 0, true);
        };
    }
    column->addWidget(new MemoSettingsSwitch(byTitle ? QStringLiteral("日期分组（标题排序时不显示）") : QStringLiteral("日期分组"),
                                             byTitle ? false : s.dateGroupEnabled, toggle));
    column->addWidget(new MemoSettingsSectionHeader(QStringLiteral("排序")));
    // The option's position is also the number stored, so the order of the three texts below can't
    // change without changing what stored settings mean.
    const int fieldIndex = s.sortField == MemoNoteSortField::createdAt ? 1 : (byTitle ? 2 : 0);
    column->addWidget(new MemoSettingsChoice(QStringLiteral("sort-field"), QStringLiteral("排序字段"),
                                             {QStringLiteral("编辑日期"), QStringLiteral("创建日期"), QStringLiteral("标题")},
                                             fieldIndex, std::nullopt, 120,
                                             pick(MemoListSettings::sortFieldKey, false, [](int i) { return qint64(i); })));
    const QStringList directions = byTitle ? QStringList{QStringLiteral("升序"), QStringLiteral("降序")}
                                           : QStringList{QStringLiteral("最新在前"), QStringLiteral("最旧在前")};
    // The first option differs in meaning: ascending for titles, newest first for dates. With
    // sortDescending true, titles show option 1 and dates option 0. The handler below reverses
    // this, so option 0 stores false for titles and true for dates.
    const int directionIndex = byTitle ? (s.sortDescending ? 1 : 0) : (s.sortDescending ? 0 : 1);
    column->addWidget(new MemoSettingsChoice(QStringLiteral("sort-direction"), QStringLiteral("排序方向"), directions,
                                             directionIndex, std::nullopt, 120,
                                             pick(MemoListSettings::sortDescendingKey, true, [byTitle](int i) {
                                                 return qint64(byTitle ? i == 1 : i == 0);
                                             })));
}

// ---- editor tab ----------------------------------------------------------------------

MemoEditorSettingsTab::MemoEditorSettingsTab(MemoEditorSettings* settings, QWidget* parent)
    : MemoSettingsTabBase(QStringLiteral("memo-settings-editor"), parent),
      _settings(settings ? settings : &MemoEditorSettings::instance()) {
    // With this as context the connection ends with the tab. A change signalled during a write
    // finds _busy still set, so the rows it rebuilds stay disabled until _change() ends.
    connect(_settings, &MemoEditorSettings::changed, this, [this] { rebuild(); });
    rebuild();
}

void MemoEditorSettingsTab::buildRows(QVBoxLayout* column) {
    MemoEditorSettings& settings = *_settings;
    const MemoEditorPreferences prefs = settings.preferences();
    const QList<DynamicFontEntity> fonts = settings.fonts();
    const bool enabled = !_busy;
    QPointer<MemoEditorSettingsTab> self(this);
    QPointer<MemoEditorSettings> holder(_settings);
    // Captures by value, as the handlers outlive this call. Both pointers are checked when the
    // click comes, not when the row is built.
    auto apply = [self, holder](MemoEditorPreferences next) {
        if (!self || !holder) return;
        auto run = [holder, next]() -> QCoro::Task<void> {
            if (!holder) co_return;
            QCoro::Task<void> updating = holder->update(next);
            co_await updating;
        };
        ErrorZone::spawn(self->_change(run, QStringLiteral("应用设置失败，请重试或选择默认字体")));
    };
    using Changes = MemoEditorPreferences::Changes;
    // Adds one choice whose option index is the setting itself. The lambda captures by reference
    // for use within this call alone, while each handler it makes keeps copies. change names the
    // one field to alter in a copy of prefs: picking 125% sets displayScaleIndex to 3.
    auto indexChoice = [&](const QString& id, const QString& label, const QStringList& options, int selected,
                           std::function<Changes(int)> change) {
        std::function<void(int)> onSelected;
        if (enabled) {
            onSelected = [apply, prefs, change](int i) { apply(prefs.copyWith(change(i))); };
        }
        column->addWidget(new MemoSettingsChoice(id, label, options, selected, std::nullopt, 120, onSelected));
    };
    column->addWidget(new MemoSettingsNote(QStringLiteral("仅调整本机显示，保留正文原有格式。")));
    column->addWidget(new MemoSettingsSectionHeader(QStringLiteral("字体")));
    QStringList fontOptions{QStringLiteral("跟随界面字体")};
    // Option 0 follows the interface font, so fonts[i] is option i + 1. Of several entries with
    // the same family the first wins, and a family that isn't in the list leaves option 0
    // selected.
    int fontIndex = 0;
    for (int i = 0; i < fonts.size(); ++i) {
        fontOptions.append(fonts[i].fontName.value());
        if (prefs.fontFamily && fontIndex == 0 && fonts[i].fontFamily.value() == *prefs.fontFamily) fontIndex = i + 1;
    }
    std::function<void(int)> onFont;
    if (enabled) {
        // The way back from option to font: option 2 is fonts[1], and an index out of range falls
        // back to the interface font. The fonts are the copy the options were made from, so a list
        // changed since can't shift the index.
        onFont = [apply, prefs, fonts](int i) {
            Changes c;
            if (i <= 0 || i > fonts.size()) c.followInterfaceFont = true;
            else c.fontFamily = fonts[i - 1].fontFamily.value();
            apply(prefs.copyWith(c));
        };
    }
    column->addWidget(new MemoSettingsChoice(QStringLiteral("font"), QStringLiteral("默认字体"), fontOptions, fontIndex,
                                             settings.fontLabel(), 200, onFont));
    column->addWidget(new MemoSettingsNote(QStringLiteral("默认字体用于未单独指定字体的文字。")));
    indexChoice(QStringLiteral("scale"), QStringLiteral("显示缩放"),
                {QStringLiteral("90%"), QStringLiteral("100%"), QStringLiteral("110%"), QStringLiteral("125%"), QStringLiteral("150%")},
                prefs.displayScaleIndex, [](int i) {
                    Changes c;
                    c.displayScaleIndex = i;
                    return c;
                });
    column->addWidget(new MemoSettingsSectionHeader(QStringLiteral("文字间距")));
    indexChoice(QStringLiteral("line"), QStringLiteral("行间距"),
                {QStringLiteral("默认"), QStringLiteral("1.3 倍"), QStringLiteral("1.5 倍"), QStringLiteral("1.8 倍")},
                prefs.lineHeightIndex, [](int i) {
                    Changes c;
                    c.lineHeightIndex = i;
                    return c;
                });
    indexChoice(QStringLiteral("paragraph"), QStringLiteral("段间距"),
                {QStringLiteral("默认"), QStringLiteral("紧凑"), QStringLiteral("适中"), QStringLiteral("宽松")},
                prefs.paragraphSpacingIndex, [](int i) {
                    Changes c;
                    c.paragraphSpacingIndex = i;
                    return c;
                });
    indexChoice(QStringLiteral("letter"), QStringLiteral("字间距"),
                {QStringLiteral("默认"), QStringLiteral("0"), QStringLiteral("0.5"), QStringLiteral("1"), QStringLiteral("2")},
                prefs.letterSpacingIndex, [](int i) {
                    Changes c;
                    c.letterSpacingIndex = i;
                    return c;
                });
    column->addWidget(new MemoSettingsSectionHeader(QStringLiteral("页面留白")));
    const QStringList margins{QStringLiteral("紧凑"), QStringLiteral("默认"), QStringLiteral("宽松")};
    indexChoice(QStringLiteral("horizontal"), QStringLiteral("左右边距"), margins, prefs.horizontalMarginIndex, [](int i) {
        Changes c;
        c.horizontalMarginIndex = i;
        return c;
    });
    indexChoice(QStringLiteral("bottom"), QStringLiteral("底部留白"), margins, prefs.bottomPaddingIndex, [](int i) {
        Changes c;
        c.bottomPaddingIndex = i;
        return c;
    });
    column->addWidget(new MemoSettingsNote(QStringLiteral("参考预览保留原有边距。")));
    if (_busy) column->addWidget(new MemoSettingsNote(QStringLiteral("正在应用设置…")));
    // Compared with a default-made object, so the reset is on offer just when it would change
    // something.
    const bool differs = prefs != MemoEditorPreferences{};
    std::function<void()> onReset;
    if (enabled && differs) {
        onReset = [apply] { apply(MemoEditorPreferences{}); };
    }
    column->addWidget(new MemoSettingsReset(QStringLiteral("恢复显示默认设置"), onReset));
}

// ---- toolbar tab ---------------------------------------------------------------------

namespace {
// The switches for the toolbar items, by group. It saves through the same _change() as the other
// pages, but its state lives in MemoToolbarConfig.
class MemoToolbarToolList : public MemoSettingsTabBase {
public:
    MemoToolbarToolList(std::function<void()> onShowOrder)
        : MemoSettingsTabBase(QStringLiteral("memo-settings-toolbar")), _onShowOrder(std::move(onShowOrder)) {
        // Keeps the switches and the count of enabled items in step with changes made outside this
        // list.
        connect(&MemoToolbarConfig::revision(), &MemoToolbarRevision::changed, this, [this](int) { rebuild(); });
        rebuild();
    }

protected:
    void buildRows(QVBoxLayout* column) override {
        const bool enabled = !_busy;
        QPointer<MemoToolbarToolList> self(this);
        auto showOrder = _onShowOrder;
        column->addWidget(new MemoSettingsAction(
            QStringLiteral("调整顺序"),
            QStringLiteral("已启用 ") + QString::number(MemoToolbarConfig::visibleItems().size()) + QStringLiteral(" 项"),
            enabled ? std::function<void()>([showOrder] {
                if (showOrder) showOrder();
            })
                    : std::function<void()>()));
        column->addWidget(new MemoSettingsNote(QStringLiteral("选择在编辑器工具栏中显示的按钮。")));
        const QString failText = QStringLiteral("保存工具栏设置失败，请重试");
        for (MemoToolbarGroup group : {MemoToolbarGroup::text, MemoToolbarGroup::paragraph, MemoToolbarGroup::editing}) {
            column->addWidget(new MemoSettingsSectionHeader(memoToolbarGroupLabel(group)));
            for (const MemoToolbarItem& item : MemoToolbarConfig::itemsInGroup(group)) {
                std::function<void(bool)> toggle;
                if (enabled) {
                    const QString id = item.id;
                    toggle = [self, id, failText](bool on) {
                        if (!self) return;
                        auto run = [id, on]() -> QCoro::Task<void> {
                            QCoro::Task<void> storing = MemoToolbarConfig::setVisible(id, on);
                            co_await storing;
                        };
                        ErrorZone::spawn(self->_change(run, failText));
                    };
                }
                column->addWidget(new MemoSettingsSwitch(item.label, MemoToolbarConfig::isVisible(item.id), toggle));
            }
        }
        std::function<void()> onReset;
        if (enabled && !MemoToolbarConfig::isDefault()) {
            onReset = [self, failText] {
                if (!self) return;
                auto run = []() -> QCoro::Task<void> {
                    QCoro::Task<void> resetting = MemoToolbarConfig::reset();
                    co_await resetting;
                };
                ErrorZone::spawn(self->_change(run, failText));
            };
        }
        column->addWidget(new MemoSettingsReset(QStringLiteral("恢复默认工具栏"), onReset));
    }

private:
    std::function<void()> _onShowOrder;
};

// The tab bar of the header: the section labels, the current one in the title colour and
// underlined in the accent colour.
// Each label has a press area over it (painting nothing) that makes it a page tab for the
// keyboard and for readers; the arrows move between them.
class MemoSettingsTabBar : public QWidget {
public:
    // The bar only reports the choice: whoever sets onSelect must also set current and ask for the
    // repaint, as MemoSettingsDialog::show() does.
    std::function<void(int)> onSelect;
    int current = 0;

    MemoSettingsTabBar() {
        setObjectName(QStringLiteral("memoSettingsTabs"));
        setFixedHeight(48);
        // This order must match the order in which show() adds the pages, since only the index is
        // passed on.
        for (MemoSettingsSection s : {MemoSettingsSection::list, MemoSettingsSection::editor, MemoSettingsSection::toolbar})
            _labels.append(memoSettingsSectionLabel(s));
        setFixedWidth(int(_labels.size()) * tabWidth);
        _group = new ChoiceGroup(this, ChoiceGroup::Kind::tabs);
        for (int i = 0; i < _labels.size(); ++i) {
            auto* tab = new MouseHover(this);
            tab->setObjectName(QStringLiteral("memoSettingsTab%1").arg(i));
            tab->setAccessibleName(_labels.at(i));
            tab->setGeometry(tabRect(i));
            tab->setOnTap([this, i](QWidget*, QPoint) { select(i); });
            _group->add(tab, i == current);
        }
    }
    void select(int i) {
        if (i < 0 || i >= _labels.size()) return;
        _group->setCurrent(i);
        if (onSelect) onSelect(i);
    }
    static constexpr int tabWidth = 72;
    // Used for both painting and press areas, so that they coincide: tab 1 covers x 72 to 143.
    QRect tabRect(int i) const { return QRect(i * tabWidth, 0, tabWidth, height()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QFont f = font();
        f.setPixelSize(15);
        for (int i = 0; i < _labels.size(); ++i) {
            f.setWeight(i == current ? QFont::DemiBold : QFont::Normal);
            p.setFont(f);
            p.setPen(i == current ? ThemeUtil::titleColor() : ThemeUtil::placeholderColor());
            p.drawText(tabRect(i), Qt::AlignCenter, _labels[i]);
            if (i == current) {
                CustomUnderlineTabIndicator indicator;
                indicator.width = 16;
                indicator.thickness = 3;
                indicator.insets = QMarginsF(0, 0, 0, 6);
                indicator.paint(p, tabRect(i));
            }
        }
    }

private:
    QStringList _labels;
    ChoiceGroup* _group = nullptr;
};

class MemoSettingsPanel : public QWidget {
public:
    MemoSettingsPanel() { setObjectName(QStringLiteral("MemoSettingsDialog")); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::containerColor());
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

class MemoSettingsRule : public QWidget {
public:
    MemoSettingsRule() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ThemeUtil::containerSeparatorColor());
    }
};
} // namespace

MemoToolbarSettingsTab::MemoToolbarSettingsTab(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _layers = new QStackedWidget();
    QPointer<MemoToolbarSettingsTab> self(this);
    // The list stays in the stack for the life of the tab, so coming back from the order view
    // doesn't need a new one.
    _list = new MemoToolbarToolList([self] {
        if (self) self->showOrder(true);
    });
    _layers->addWidget(_list);
    column->addWidget(_layers);
}

// Switches between the list and the order view. A repeated call is ignored, which keeps a second
// order view from being stacked on the first.
void MemoToolbarSettingsTab::showOrder(bool show) {
    if (show == _showOrder) return;
    _showOrder = show;
    if (show) {
        QPointer<MemoToolbarSettingsTab> self(this);
        // Built anew on every visit, so each starts from the stored order.
        _orderView = new MemoToolbarOrderSettings([self] {
            if (self) self->showOrder(false);
        });
        _layers->addWidget(_orderView);
        _layers->setCurrentWidget(_orderView);
    } else {
        // The list comes to the front before the order view leaves the stack. That view may be
        // running the callback that led here, so it is deleted later rather than at once.
        _layers->setCurrentWidget(_list);
        if (_orderView) {
            _layers->removeWidget(_orderView);
            _orderView->deleteLater();
        }
    }
}

void MemoSettingsDialog::show() const {
    // The builder captures copies, so it doesn't depend on this object still existing.
    const auto changed = onChanged;
    // Measured once on opening; the panel keeps this fixed size even if the window is resized.
    const QSize size = dialogSize(PcScreenUtil::instance().windowSize());
    OverlayOptions options;
    options.tag = QString::fromLatin1(tag);
    // A click on the mask may close the dialog, as changes are saved when made and none awaits a
    // confirm button.
    options.maskClickCloses = true;
    options.maskColor = QColor(0, 0, 0, 0x40);
    OverlayManager::instance().show(
        [changed, size]() -> QWidget* {
            auto* panel = new MemoSettingsPanel();
            panel->setFixedSize(size);
            auto* column = new QVBoxLayout(panel);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            auto* header = new QWidget();
            auto* hr = new QHBoxLayout(header);
            hr->setContentsMargins(12, 0, 8, 0);
            auto* tabs = new MemoSettingsTabBar();
            hr->addWidget(tabs);
            hr->addStretch(1);
            MouseHover* close = DialogFrame::closeButton([] { OverlayManager::instance().close(QString::fromLatin1(tag)); });
            close->setAccessibleName(QStringLiteral("关闭备忘设置"));
            hr->addWidget(close);
            column->addWidget(header);
            column->addWidget(new MemoSettingsRule());
            auto* pages = new QStackedWidget();
            pages->setObjectName(QStringLiteral("memoSettingsPages"));
            // Added in the order of the tab labels: index 0 list, 1 editor, 2 toolbar. Only the
            // list page gets the callback, so editor and toolbar changes don't call onChanged.
            pages->addWidget(new MemoListSettingsTab(changed));
            pages->addWidget(new MemoEditorSettingsTab());
            pages->addWidget(new MemoToolbarSettingsTab());
            column->addWidget(pages, 1);
            QPointer<QStackedWidget> pagesPtr(pages);
            // Keeps the painted tab and the visible page on the same index. tabs is captured raw
            // because the handler is stored in tabs itself; pages is a separate widget and so is
            // guarded.
            tabs->onSelect = [tabs, pagesPtr](int i) {
                tabs->current = i;
                tabs->update();
                if (pagesPtr) pagesPtr->setCurrentIndex(i);
            };
            return panel;
        },
        options);
}
