/*
 * Shows the editor's title row and a row of tool cells that follow the editor, its panes, the side
 * panels and the writing lock. A cell holds one callback that computes its look and one that acts
 * on a click; refresh() asks for the looks again when a connected logic signals a change. Typing
 * takes a shorter path through refreshUndoItems(), which updates undo and redo alone unless a
 * chapter has appeared or vanished. The logics come from the service locator and are tested for
 * null before use. build() has to run before refresh(), which works on the row and cells it
 * creates.
 */
#include "pages/book/widgets/editor_top_bar_widget.h"

#include "event/events.h"
#include "pages/book/dialogs/chapter_history_dialog.h"
#include "pages/book/dialogs/editor_detect_sensitive_dialog.h"
#include "pages/book/dialogs/editor_random_name_dialog.h"
#include "pages/book/dialogs/lock_app_dialog.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/book_full_search_logic.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/logics/editor_search_box_logic.h"
#include "pages/book/logics/editor_top_bar_logic.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "pages/book/logics/text_smart_correction_logic.h"
#include "pages/bookshelf/widgets/sync_handle_widget.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/string_util.h"
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/spoken_status.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWindow>

namespace {
// The result can be null, so the code below tests it at each use and falls back to a neutral look
// or does nothing.
template <class T> T* locate() {
    return ServiceLocator::instance().find<T>();
}

QString svg(const char* name) {
    return QStringLiteral(":/assets/svgs/") + QString::fromLatin1(name);
}

void toast(const char* text) {
    HUDUtil::showToast(QString::fromUtf8(text));
}

bool panelOpen(FeaturePanelType type) {
    auto* sidebar = locate<RightSidebarLogic>();
    return sidebar && sidebar->currentPanel() == type;
}

void togglePanel(FeaturePanelType type) {
    if (auto* sidebar = locate<RightSidebarLogic>()) {
        sidebar->togglePanel(type);
    }
}
} // namespace

// Passing selected, even as false, marks the cell as one that opens a panel; leaving it out makes
// it a plain button. Leaving out clickable means true, so a cell can look grey and still pass
// clicks to its handler, as undo does when there is nothing to undo.
static EditorTopBarItem::Look makeLook(QString label, bool enabledLook = true,
                                       std::optional<bool> clickable = std::nullopt,
                                       std::optional<bool> selected = std::nullopt) {
    EditorTopBarItem::Look l;
    l.label = std::move(label);
    l.enabledLook = enabledLook;
    l.clickable = clickable.value_or(true);
    l.selected = selected.value_or(false);
    l.opensPanel = selected.has_value();
    return l;
}

// ---- one cell ----

EditorTopBarItem::EditorTopBarItem(QString iconPath, std::function<Look()> look,
                                   std::function<void()> onClick, EditorConfigLogic* config, QWidget* parent,
                                   int cellWidth)
    : PressableWidget(parent), _iconPath(std::move(iconPath)), _lookFn(std::move(look)),
      _onClick(std::move(onClick)), _config(config), _naturalCellWidth(cellWidth), _cellWidth(cellWidth) {
    // The widget is 4 wider than the painted cell, leaving 2 on each side as the gap between
    // neighbours. setCellWidth(), paintEvent() and fitCells() count on the same 4.
    setFixedSize(cellWidth + 4, EditorTopBarWidget::cellHeight);
    setAttribute(Qt::WA_Hover);
    // A stop of its own even while unavailable: the row keeps its order for the keyboard.
    PressControl::updateFocusPolicy(this, canPress());
    refresh();
}

// Asks the look callback for the current state and compares it with the stored look, so a call
// that finds nothing new causes no repaint. The comparisons have to be made before _look is
// overwritten.
void EditorTopBarItem::refresh() {
    Look next = _lookFn ? _lookFn() : Look{};
    // A cell without a handler is never clickable, whatever its look callback says.
    if (!_onClick) {
        next.clickable = false;
    }
    const bool clickableChanged = next.clickable != _look.clickable;
    const bool changed = next.label != _look.label || next.enabledLook != _look.enabledLook || clickableChanged ||
                         next.selected != _look.selected || next.textColor != _look.textColor;
    const bool nameChanged = next.label != _look.label;
    _look = std::move(next);
    // The reader hears a new label (the writing lock counting down) as the name changing.
    if (nameChanged) setAccessibleName(_look.label);
    // Plain buttons report no checked state at all, rather than "not checked", so that just the
    // panel cells are read as switches.
    setAccessibleChecked(_look.opensPanel ? std::optional<bool>(_look.selected) : std::nullopt);
    setActionDisabled(!_look.enabledLook || !_look.clickable);
    // Refreshed on every key: the cursor is set only when it changes.
    if (clickableChanged || !testAttribute(Qt::WA_SetCursor)) {
        // The attribute test in the condition covers the first refresh, when clickable may equal
        // its default and so count as unchanged although no cursor has been set.
        setCursor(_look.clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    if (changed) {
        update();
    }
}

// Tests clickable but not the enabled look, so handlers behind a cell that is merely grey check
// their own conditions again.
void EditorTopBarItem::click() {
    if (_look.clickable && _onClick) {
        _onClick();
    }
}

// The natural width stays untouched, so fitCells() can widen the cell again when the window grows.
// The early return spares the layout a pass when a resize leaves this cell as it was.
void EditorTopBarItem::setCellWidth(int width) {
    if (width == _cellWidth)
        return;
    _cellWidth = width;
    setFixedSize(width + 4, EditorTopBarWidget::cellHeight);
    update();
}

void EditorTopBarItem::enterEvent(QEnterEvent*) {
    _hovering = true;
    update();
}

void EditorTopBarItem::leaveEvent(QEvent*) {
    _hovering = false;
    update();
}

void EditorTopBarItem::mouseReleaseEvent(QMouseEvent* e) {
    // A release outside the cell does nothing, so dragging off before letting go cancels the
    // click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
        click();
    }
}

void EditorTopBarItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF cell(2, 0, _cellWidth, height());
    QPainterPath shape;
    shape.addRoundedRect(cell, 5, 5);
    // Hover wins over selection: a selected cell under the mouse shows the hover colour. Without a
    // config neither background is drawn.
    if (_hovering && _config) {
        p.fillPath(shape, _config->chromeHoverColor());
    } else if (_look.selected && _config) {
        if (_config->isNormalBgStyle()) {
            QLinearGradient g(cell.topLeft(), cell.topRight());
            g.setColorAt(0, QColor::fromRgba(0x40A1C4FD));
            g.setColorAt(1, QColor::fromRgba(0x40C2E9FB));
            p.fillPath(shape, g);
        } else {
            p.fillPath(shape, _config->chromeSelectedColor());
        }
    }
    const QColor color = _look.enabledLook ? ThemeUtil::titleColor() : ThemeUtil::disabledTextColor();
    // A look's own text colour applies to the label alone, while the icon keeps the normal colour.
    // A disabled look ignores it.
    const QColor textColor = _look.textColor && _look.enabledLook ? *_look.textColor : color;
    const double dpr = devicePixelRatioF();
    // Rendering at the device's pixel ratio keeps the icon sharp on scaled screens; it is still
    // drawn into a 15 by 15 logical square.
    const QImage icon = SvgAssetWidget::render(_iconPath, QSizeF(15, 15), color, dpr);
    const double iconTop = 5;
    p.drawImage(QRectF(cell.center().x() - 7.5, iconTop, 15, 15), icon);
    QFont f = font();
    f.setPixelSize(12);
    const QFontMetricsF fm(f);
    const double textWidth = fm.horizontalAdvance(_look.label);
    // Long labels are scaled down to fit the cell.
    if (textWidth > cell.width() - 4 && textWidth > 0) {
        // In a 60 wide cell 56 is usable, so a label measuring 84 at size 12 gets 12 * 56 / 84 =
        // 8. A label of 112 would get 6 and is held at 8, so very long labels can still be wider
        // than the cell.
        f.setPixelSize(std::max(8, int(12 * (cell.width() - 4) / textWidth)));
    }
    p.setFont(f);
    p.setPen(textColor);
    p.drawText(QRectF(cell.left(), iconTop + 15 + 2, cell.width(), height() - iconTop - 17),
               Qt::AlignHCenter | Qt::AlignTop, _look.label);
}

// ---- the bar ----

EditorTopBarWidget::EditorTopBarWidget(QWidget* parent)
    : QWidget(parent), _editor(locate<BookEditorLogic>()), _config(locate<EditorConfigLogic>()),
      _manager(locate<EditorBodyTabManagerLogic>()), _topBar(locate<EditorTopBarLogic>()),
      _menu(locate<BookMenuLogic>()) {
    setObjectName(QStringLiteral("EditorTopBarWidget"));
    // The cells have to exist before any of the signals below can call refresh().
    build();
    auto repaint = [this] { refresh(); };
    if (_config) {
        connect(_config, &EditorConfigLogic::changed, this, repaint);
    }
    if (_editor) {
        connect(_editor, &BookEditorLogic::changed, this, repaint);
    }
    if (_menu) {
        connect(_menu, &BookMenuLogic::changed, this, repaint);
    }
    if (_manager) {
        connect(_manager, &EditorBodyTabManagerLogic::changed, this, [this] {
            // The set of panes may have changed, so the connections are renewed before the looks
            // are read.
            reconnectTabs();
            refresh();
        });
    }
    if (_topBar) {
        connect(_topBar, &EditorTopBarLogic::changed, this, repaint);
    }
    if (auto* sidebar = locate<RightSidebarLogic>()) {
        connect(sidebar, &RightSidebarLogic::changed, this, repaint);
    }
    if (auto* box = locate<EditorSearchBoxLogic>()) {
        connect(box, &EditorSearchBoxLogic::changed, this, repaint);
    }
    connect(&ThemeUtil::notifier(), &ThemeNotifier::themeChanged, this, repaint);
    reconnectTabs();
    refresh();
}

// Drops the tab connections while the bar's members still exist; the base class would end them
// only after _items and the other members are gone.
EditorTopBarWidget::~EditorTopBarWidget() {
    for (const auto& c : std::as_const(_tabConnections)) {
        disconnect(c);
    }
}

EditorBodyTabLogic* EditorTopBarWidget::activeTab() const {
    return _manager ? _manager->getTabLogic(_manager->activePaneId()) : nullptr;
}

// Replaces all pane connections instead of adding the new ones. Without the disconnect, a pane
// that stays open across a manager change would be connected twice and refresh the bar twice for
// each signal.
void EditorTopBarWidget::reconnectTabs() {
    for (const auto& c : std::as_const(_tabConnections)) {
        disconnect(c);
    }
    _tabConnections.clear();
    if (!_manager) {
        return;
    }
    // The panes' text, undo history and shown chapter decide the enabled looks.
    for (EditorBodyTabLogic* tab : _manager->allTabLogics()) {
        _tabConnections << connect(tab, &EditorBodyTabLogic::updated, this, [this] { refresh(); });
        // A key changes only the undo history among the looks: the rest waits for `updated`.
        _tabConnections << connect(&tab->contentController(), &RichTextEditingController::changed, this,
                                   [this] { refreshUndoItems(); });
    }
}

// Creates a cell owned by the tool row and registers it. The name forms the object name and is the
// key for item() and refreshUndoItems(), so it has to be unique in the row.
void EditorTopBarWidget::addItem(QHBoxLayout* row, const QString& name, const QString& icon,
                                 std::function<EditorTopBarItem::Look()> look, std::function<void()> onClick,
                                 int cellWidth) {
    auto* item =
        new EditorTopBarItem(icon, std::move(look), std::move(onClick), _config, _toolRow, cellWidth);
    item->setObjectName(QStringLiteral("topBarItem_") + name);
    row->addWidget(item);
    _items.append({name, item});
    _itemNames << name;
}

void EditorTopBarWidget::addSeparator(QHBoxLayout* row) {
    auto* line = new QWidget(_toolRow);
    line->setObjectName(QStringLiteral("topBarSeparator"));
    line->setFixedSize(1, 15);
    // A plain widget draws nothing of its own; filling its background from the palette is what
    // makes the line visible, and why paintSeparator() sets the Window colour.
    line->setAutoFillBackground(true);
    paintSeparator(line);
    // Kept so that refresh() can recolour the line after a theme change.
    _separators.append(line);
    row->addSpacing(5);
    row->addWidget(line, 0, Qt::AlignVCenter);
    row->addSpacing(5);
}

void EditorTopBarWidget::paintSeparator(QWidget* line) const {
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, _config ? _config->chromeDividerColor() : ThemeUtil::containerSeparatorColor());
    line->setPalette(pal);
}

void EditorTopBarWidget::build() {
    auto* column = new QVBoxLayout(this);
    // The top margin keeps child widgets out of the title row, so paintEvent() can draw the title
    // there and mouse presses reach the bar itself to move the window.
    column->setContentsMargins(0, titleRowHeight, 0, 0);
    column->setSpacing(0);
    _toolRow = new QWidget(this);
    _toolRow->setObjectName(QStringLiteral("topBarToolRow"));
    auto* row = new QHBoxLayout(_toolRow);
    row->setContentsMargins(10, toolRowPadding, 0, toolRowPadding);
    row->setSpacing(0);
    column->addWidget(_toolRow);

    using Look = EditorTopBarItem::Look;
    // The look lambdas copy this helper and call it on each refresh, so they follow the pane that
    // is active then, not the one active while the row was built.
    auto hasChapter = [this] {
        EditorBodyTabLogic* tab = activeTab();
        return tab && tab->currentChapter().has_value();
    };
    // Look factory for cells that do not depend on a chapter. Passing a selected callback makes
    // the cell a panel switch. The returned lambda keeps the bare label pointer, so the label must
    // be a string literal or live as long.
    auto plain = [](const char* label, std::function<bool()> selected = {}) {
        return [label, selected] {
            Look l;
            l.label = QString::fromUtf8(label);
            l.selected = selected && selected();
            l.opensPanel = static_cast<bool>(selected);
            return l;
        };
    };

    addItem(row, "back", svg("arrow_left.svg"), plain("返回"), [this] { leaveEditor(); });
    addItem(row, "catalog", svg("article_menu.svg"),
            plain("目录", [this] { return _menu && !_menu->isCollapsed(); }), [this] {
                if (_menu) {
                    _menu->updateCollapseStatus();
                }
            });
    addSeparator(row);
    // The sync button hands every sync state to onSyncCallback before it reacts itself.
    _syncButton = new SyncHandleWidget(
        SyncHandleWidget::editorType, [this](const SyncStateUpdateEvent& e) { onSyncCallback(e); },
        [this] { return _config ? _config->chromeHoverColor() : ThemeUtil::pageBgColor(); }, _toolRow);
    _syncButton->setObjectName(QStringLiteral("topBarItem_sync"));
    row->addWidget(_syncButton);
    // The sync button is a different widget type, so it is listed by name but not stored in
    // _items: item("sync") returns null, refresh() does not ask it for a look, and fitCells()
    // counts it as fixed width.
    _itemNames << QStringLiteral("sync");
    // refreshUndoItems() finds this cell and the next by the names "undo" and "redo"; renaming one
    // here alone would stop it from updating while the user types.
    addItem(
        row, "undo", svg("arrow_circle_left.svg"),
        [this] {
            EditorBodyTabLogic* tab = activeTab();
            return makeLook(QStringLiteral("撤销"), tab && tab->isCanUndo());
        },
        [this] {
            if (EditorBodyTabLogic* tab = activeTab()) {
                tab->undo();
            }
        });
    addItem(
        row, "redo", svg("arrow_circle_right.svg"),
        [this] {
            EditorBodyTabLogic* tab = activeTab();
            return makeLook(QStringLiteral("重做"), tab && tab->isCanCancelUndo());
        },
        [this] {
            if (EditorBodyTabLogic* tab = activeTab()) {
                tab->redo();
            }
        });
    addItem(
        row, "format", svg("format.svg"),
        [hasChapter] { return makeLook(QStringLiteral("一键排版"), hasChapter()); },
        [this] {
            if (EditorBodyTabLogic* tab = activeTab()) {
                tab->formatChapter();
            }
        });
    addItem(
        row, "findReplace", svg("article_search.svg"),
        [hasChapter] {
            auto* box = locate<EditorSearchBoxLogic>();
            // The chapter test is passed twice, for the look and for clickability, so without a
            // chapter the cell is grey and click() does nothing.
            return makeLook(QStringLiteral("查找替换"), hasChapter(), hasChapter(), box && box->isShown());
        },
        [] {
            if (auto* box = locate<EditorSearchBoxLogic>()) {
                box->switchSearchBarDisplay();
            }
        });
    addItem(row, "fullSearch", svg("full_search.svg"),
            plain("全文搜索", [] { return panelOpen(FeaturePanelType::fullSearch); }), [] {
                if (auto* search = locate<BookFullSearchLogic>()) {
                    search->switchFullSearchPanel();
                }
            });
    addItem(
        row, "history", svg("article_history.svg"),
        [hasChapter] { return makeLook(QStringLiteral("章节历史"), hasChapter()); },
        [this] {
            EditorBodyTabLogic* tab = activeTab();
            // This cell stays clickable without a chapter, so the test is repeated before the
            // optional is dereferenced.
            if (!tab || !tab->currentChapter()) {
                return;
            }
            // The local version is what the pane shows, typing not yet saved included.
            ChapterEntity chapter = *tab->currentChapter();
            chapter.title = tab->titleController().text();
            chapter.content = tab->contentController().value().committedText();
            // Counted from the content just taken from the pane, so this has to follow the
            // assignment above.
            chapter.wordCount = StringUtil::getTextContentCount(chapter.content);
            ChapterHistoryDialog::show(chapter, [](const HistoryEntity& history) {
                auto* manager = locate<EditorBodyTabManagerLogic>();
                if (EditorBodyTabLogic* active = manager ? manager->getActiveTabLogic() : nullptr) {
                    // Any composition in progress is dropped first, because setText() replaces the
                    // text it belongs to.
                    active->dropComposition();
                    active->contentController().setText(history.content.value());
                }
            });
        });
    addItem(
        row, "speech", svg("speech.svg"),
        [hasChapter] {
            auto* sidebar = locate<RightSidebarLogic>();
            const bool loading = sidebar && sidebar->isSpeechLoading();
            // While speech is loading the cell is grey and ignores clicks, so a second click
            // cannot toggle the session before the first has settled.
            const bool usable = hasChapter() && !loading;
            return makeLook(loading ? QStringLiteral("正在加载") : QStringLiteral("语音朗读"), usable, usable,
                            panelOpen(FeaturePanelType::speech));
        },
        [this] {
            auto* sidebar = locate<RightSidebarLogic>();
            EditorBodyTabLogic* tab = activeTab();
            if (!sidebar || !tab) {
                return;
            }
            // The session is wanted only while the pane that asked still shows its chapter and
            // is still the active one.
            QPointer<EditorBodyTabLogic> owner(tab);
            const auto chapterId = tab->currentChapterId();
            QPointer<EditorBodyTabManagerLogic> manager = _manager;
            // The check can run after this handler has returned, so it holds copies and guarded
            // pointers rather than references to locals. If the pane switches from chapter A to B,
            // the owner is still alive but its id no longer matches, and the answer becomes false.
            auto isOwnerAlive = [owner, chapterId, manager] {
                return owner && !owner->isClosed() && owner->currentChapterId() == chapterId && manager &&
                       manager->getActiveTabLogic() == owner;
            };
            ErrorZone::spawn(sidebar->toggleSpeech(&tab->contentController(), isOwnerAlive));
        });
    addItem(
        row, "correction", svg("bug.svg"),
        [hasChapter] {
            return makeLook(QStringLiteral("智能纠错"), hasChapter(), hasChapter(),
                            panelOpen(FeaturePanelType::smartCorrection));
        },
        [] {
            if (auto* correction = locate<TextSmartCorrectionLogic>()) {
                correction->switchTextSmartCorrectionPanel();
            }
        });
    addSeparator(row);
    addItem(row, "sensitive", svg("safe.svg"), plain("敏感词"), [this] {
        // Detection again in the pane that is active now, after every change in the dialog.
        QPointer<EditorBodyTabLogic> active = _manager ? _manager->getActiveTabLogic() : nullptr;
        EditorDetectSensitiveDialog dialog;
        // The guarded pointer makes this a no-op if the pane is destroyed while the dialog is
        // open.
        dialog.refresh = [active] {
            if (active) {
                active->detectAllSensitive();
            }
        };
        dialog.show();
    });
    addItem(row, "randomName", svg("arrow_circle_double.svg"), plain("随机取名"),
            [] { EditorRandomNameDialog().show(); });
    addItem(
        row, "lock", svg("lock_app.svg"),
        [this] {
            Look l;
            l.label = _topBar ? _topBar->lockAppTitle() : QStringLiteral("小黑屋");
            // While a lock runs, the label is the title supplied by the lock logic, and it stands
            // out in its own colour.
            if (_topBar && !_topBar->isLockInactive()) {
                l.textColor = QColor::fromRgba(0xFFF44336);
            }
            return l;
        },
        [this] {
            // The dialog opens only when no lock is running, so a click during a lock cannot start
            // another.
            if (_topBar && _topBar->isLockInactive()) {
                QPointer<EditorTopBarLogic> topBar = _topBar;
                LockAppDialog::show([topBar](LockAppModel model) {
                    if (topBar) {
                        topBar->startLock(model);
                    }
                });
            }
        });
    // The look and the click name the same panel type, here and in the setting cells below. If
    // they differed, the cell would light up for a panel it does not toggle.
    addItem(row, "reference", svg("learning_section_material.svg"),
            plain("参考", [] { return panelOpen(FeaturePanelType::reference); }),
            [] { togglePanel(FeaturePanelType::reference); });
    addSeparator(row);
    addItem(row, "settingFont", svg("font.svg"),
            plain("字体", [] { return panelOpen(FeaturePanelType::settingFont); }),
            [] { togglePanel(FeaturePanelType::settingFont); });
    addItem(row, "settingFormat", svg("format_set.svg"),
            plain("排版", [] { return panelOpen(FeaturePanelType::settingFormat); }),
            [] { togglePanel(FeaturePanelType::settingFormat); });
    addItem(row, "settingBackground", svg("theme.svg"),
            plain("主题", [] { return panelOpen(FeaturePanelType::settingBackground); }),
            [] { togglePanel(FeaturePanelType::settingBackground); });
    addItem(row, "settingMore", svg("settings_stroke.svg"),
            plain("更多", [] { return panelOpen(FeaturePanelType::settingMore); }),
            [] { togglePanel(FeaturePanelType::settingMore); });
    // Takes the leftover width so the cells stay packed at the left; its size hint is 0, so it
    // adds nothing to the fixed width in fitCells().
    row->addStretch(1);
    // Seen by readers only: the lock's count in the cell changes on every key, too often to speak.
    _lockNotice = new QWidget(this);
    _lockNotice->setObjectName(QStringLiteral("topBarLockNotice"));
    _lockNotice->setAttribute(Qt::WA_TransparentForMouseEvents);
    _lockNotice->setFocusPolicy(Qt::NoFocus);
    // Placed by hand outside the layouts, as a child of the bar and not of the tool row, so hiding
    // that row in immersive mode does not hide it.
    _lockNotice->setGeometry(0, 0, 1, 1);
}

// Called on every refresh but speaks only when the lock changes state, so the countdown itself is
// not read out.
void EditorTopBarWidget::sayLockState() {
    if (!_topBar || !_lockNotice) {
        return;
    }
    const WritingLockState state = _topBar->lockState();
    // A negative _saidLockState means nothing has been said yet, and an inactive lock is then
    // passed over in silence. After entering, active and leaving have been spoken, the same
    // inactive state does get its "unlocked" message.
    if (int(state) == _saidLockState || (_saidLockState < 0 && state == WritingLockState::inactive)) {
        return;
    }
    _saidLockState = int(state);
    QString text;
    switch (state) {
    case WritingLockState::entering:
        text = QStringLiteral("小黑屋开启中");
        break;
    case WritingLockState::active: {
        const QString left = _topBar->lockAppTitle();
        // A title equal to the plain name carries no remaining amount, so the "remaining" prefix
        // is left out.
        text = left == QStringLiteral("小黑屋") ? left : QStringLiteral("小黑屋剩余") + left;
        break;
    }
    case WritingLockState::leaving:
        text = QStringLiteral("小黑屋解锁中");
        break;
    case WritingLockState::inactive:
        text = QStringLiteral("小黑屋已解锁");
        break;
    }
    SpokenStatus::say(_lockNotice, text);
}

void EditorTopBarWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    fitCells();
}

// A window narrower than the row (1,024 wide) would lay the fixed cells over each other, their
// labels running together: the cells narrow instead, down to a floor.
void EditorTopBarWidget::fitCells() {
    auto* row = static_cast<QHBoxLayout*>(_toolRow->layout());
    if (!row)
        return;
    const QMargins margins = row->contentsMargins();
    // Separators, their spacing and the sync button cannot shrink, so they are summed apart from
    // the cells, which share whatever width is left.
    int fixed = margins.left() + margins.right();
    int natural = 0;
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem* item = row->itemAt(i);
        auto* cell = dynamic_cast<EditorTopBarItem*>(item->widget());
        if (cell) {
            natural += cell->naturalCellWidth() + 4;
        } else if (!item->widget() || !item->widget()->isHidden()) {
            fixed += item->sizeHint().width();
        }
    }
    // Without cells there is nothing to scale, and the division below would be by zero.
    if (natural <= 0)
        return;
    const double factor = std::clamp(double(width() - fixed) / natural, 0.0, 1.0);
    constexpr int floor = 36;
    for (const auto& entry : std::as_const(_items)) {
        EditorTopBarItem* cell = entry.second;
        // With a width of 900, 100 of it fixed, and a natural sum of 1,000, the factor is 0.8: a
        // cell of 56 becomes floor(60 * 0.8) - 4 = 44, while one of 40 would come to 31 and is
        // held at 36. The clamp to 1 keeps cells from growing past their natural width, and
        // rounding down keeps the scaled cells within the space.
        cell->setCellWidth(std::max(floor, int(std::floor((cell->naturalCellWidth() + 4) * factor)) - 4));
    }
}

void EditorTopBarWidget::refresh() {
    EditorBodyTabLogic* tab = activeTab();
    // Remembered so that refreshUndoItems() can tell when a chapter has appeared or gone since the
    // last full refresh.
    _refreshedWithChapter = tab && tab->currentChapter().has_value();
    const bool immersive = _editor && _editor->isImmersive();
    _toolRow->setVisible(!immersive);
    // The extra 1 is the divider line paintEvent() draws at the bottom. In immersive mode the
    // title row and that line are all that remain.
    setFixedHeight(titleRowHeight + (immersive ? 0 : cellHeight + 2 * toolRowPadding) + 1);
    for (const auto& entry : std::as_const(_items)) {
        entry.second->refresh();
    }
    sayLockState();
    // The bar itself paints the book's name and the chrome colours: it repaints (and with it
    // every item) only when they changed, never on a key in the body.
    const QString title = titleText();
    const QColor surface = _config ? _config->chromeSurfaceColor() : ThemeUtil::containerColor();
    const QColor divider = _config ? _config->chromeDividerColor() : ThemeUtil::containerSeparatorColor();
    const QColor ink = ThemeUtil::titleColor();
    // These are the values paintEvent() draws with. Anything new painted there has to be compared
    // here too, or the bar will keep showing its old state.
    if (title != _paintedTitle || surface != _paintedSurface || divider != _paintedDivider || ink != _paintedInk) {
        _paintedTitle = title;
        _paintedSurface = surface;
        _paintedDivider = divider;
        _paintedInk = ink;
        // The separators keep their colour in a palette: a theme or background switch sets it anew.
        for (QWidget* line : std::as_const(_separators)) {
            paintSeparator(line);
        }
        update();
    }
}

void EditorTopBarWidget::refreshUndoItems() {
    // A chapter shown or cleared through the controller alone changes the other looks too.
    EditorBodyTabLogic* tab = activeTab();
    // For example, a pane that had no chapter at the last refresh and has one now needs format,
    // history and speech enabled as well, so the full refresh runs instead.
    if ((tab && tab->currentChapter().has_value()) != _refreshedWithChapter) {
        refresh();
        return;
    }
    for (const auto& [name, item] : std::as_const(_items)) {
        if (name == QLatin1String("undo") || name == QLatin1String("redo")) {
            item->refresh();
        }
    }
}

// Returns null for an unknown name.
EditorTopBarItem* EditorTopBarWidget::item(const QString& name) const {
    for (const auto& [n, item] : _items) {
        if (n == name) {
            return item;
        }
    }
    return nullptr;
}

// Names in row order, with "sync" among them although item() does not know it.
QStringList EditorTopBarWidget::itemNames() const {
    return _itemNames;
}

QString EditorTopBarWidget::titleText() const {
    return QStringLiteral("《") + (_editor ? _editor->book().name.value() : QString()) + QStringLiteral("》");
}

bool EditorTopBarWidget::isToolRowShown() const {
    // Asks for the row's own hidden flag, so the answer is right even before the window is shown,
    // when isVisible() would be false.
    return !_toolRow->isHidden();
}

// Without lock logic nothing can hold the window, so the row stays draggable.
bool EditorTopBarWidget::isTitleRowDragArea() const {
    return !_topBar || _topBar->isLockInactive();
}

void EditorTopBarWidget::leaveEditor() {
    if (!_editor) {
        return;
    }
    // A running lock refuses the exit with a notice that has a single button and cannot be
    // dismissed otherwise; the editor stays open.
    if (_topBar && !_topBar->isLockInactive()) {
        CustomAlertDialog alert;
        alert.title = QStringLiteral("温馨提示");
        alert.content = QStringLiteral("小黑屋开启期间无法退出，完成设定的目标后将自动解除锁定。");
        alert.confirmText = QStringLiteral("我知道了");
        alert.singleButton = true;
        alert.dismissible = false;
        alert.show();
        return;
    }
    ErrorZone::spawn(_editor->exitEditor());
}

// An event has one status, so at most one of the two branches acts on it: a finished sync loads
// the book again, while a running one reloads the chapters it names.
void EditorTopBarWidget::onSyncCallback(const SyncStateUpdateEvent& event) {
    if (event.status == SyncStatus::finished) {
        LogUtil::d(QStringLiteral("同步完成，更新当前书籍信息"));
        if (_editor) {
            ErrorZone::spawn(_editor->getBook());
        }
    }
    if (event.status == SyncStatus::syncing && event.syncDataCategory == SyncDataCategory::chapter &&
        event.syncDataIdList && _manager) {
        // Goes through all panes, since a synced chapter may be open in one that is not active. A
        // pane without a chapter has no id and is skipped.
        for (EditorBodyTabLogic* tab : _manager->allTabLogics()) {
            const auto id = tab->currentChapterId();
            if (id && event.syncDataIdList->contains(*id)) {
                LogUtil::d(QStringLiteral("同步了已打开的编辑章节，从本地数据库中重新加载章节 id=") + *id);
                ErrorZone::spawn(tab->reloadChapter(true));
            }
        }
    }
}

void EditorTopBarWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor surface = _config ? _config->chromeSurfaceColor() : ThemeUtil::containerColor();
    p.fillRect(rect(), surface);
    // Covers the last pixel row, which refresh() adds to the fixed height.
    p.fillRect(QRect(0, height() - 1, width(), 1),
               _config ? _config->chromeDividerColor() : ThemeUtil::containerSeparatorColor());
    QFont f = font();
    f.setPixelSize(14);
    p.setFont(f);
    p.setPen(ThemeUtil::titleColor());
    p.drawText(QRect(0, 0, width(), titleRowHeight), Qt::AlignCenter, titleText());
}

void EditorTopBarWidget::mousePressEvent(QMouseEvent* e) {
    // The title row moves the window, except while the writing lock holds it in place.
    if (e->button() == Qt::LeftButton && e->position().y() < titleRowHeight && isTitleRowDragArea()) {
        // The native window handle is null until the window has been created. From
        // startSystemMove() on, the window system carries out the drag, so no move events are
        // handled here.
        if (QWindow* w = window()->windowHandle()) {
            w->startSystemMove();
        }
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}
