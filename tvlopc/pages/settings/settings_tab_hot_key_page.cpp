/*
 * Shows the stored hot keys as rows and records replacements for them. A click on a box goes
 * through select, which sets the shared _selected and the recording flag of HotKeyUtil together;
 * key presses then arrive from the GlobalHotKey listener, pass isAcceptable and are written by
 * store, which announces the change and rebuilds the rows. An application-wide event filter ends
 * recording on a mouse press elsewhere. Since _selected survives a rebuild, the row being recorded
 * is still marked afterwards. Coroutines and callbacks hold the page through a QPointer because it
 * may be destroyed before they run.
 */
#include "pages/settings/settings_tab_hot_key_page.h"

#include "event/event_bus.h"
#include "event/events.h"
#include "platform/global_hot_key/global_hot_key.h"
#include "platform/global_hot_key/hid_keys.h"
#include "services/hot_key/hot_key_util.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/dropdown_dialog.h"
#include "widget/mouse_hover.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QUuid>

namespace {
constexpr int boxWidth = 150;
constexpr int boxHeight = 32;

// The choices of the quick-input modifier, in their order.
const QList<HotKeyModifier>& modifierChoices() {
    // The dropdown's row numbers are indexes into this list, both when it is filled and when
    // chooseModifier looks the choice up, so the two must share one order.
    static const QList<HotKeyModifier> choices = {HotKeyModifier::control, HotKeyModifier::meta,
                                                  HotKeyModifier::alt};
    return choices;
}

void paintBox(QPainter& p, const QRect& r, const QFont& font, const QString& text, const QColor& border) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the 1-pixel border on whole pixels: a box 150 wide is outlined
    // from 0.5 to 149.5, which keeps the line sharp and inside the widget.
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    QFont f = font;
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(ThemeUtil::titleColor());
    p.drawText(r.adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
}

SettingsListItemArgs rowArgs(const QString& title, QWidget* trailing) {
    SettingsListItemArgs args;
    args.title = title;
    args.trailing = trailing;
    args.titleWidth = 100;
    args.height = 54;
    return args;
}
} // namespace

SettingsTabHotKeyPage::SettingsTabHotKeyPage(QWidget* parent)
    : SettingsTabFrame(QStringLiteral("设置热键"), parent) {
    setObjectName(QStringLiteral("SettingsTabHotKeyPage"));
    QPointer<SettingsTabHotKeyPage> self(this);
    // The returned id is kept because the destructor needs it to take the listener off again.
    _listener = GlobalHotKey::instance().addKeyDownListener([self](const HotKeyPress& press) {
        if (self) {
            self->onKeyDown(press);
        }
    });
    // Installed on the application and not on this page, so that a press in an unrelated widget or
    // window can end recording too.
    qApp->installEventFilter(this);
    rebuild();
}

SettingsTabHotKeyPage::~SettingsTabHotKeyPage() {
    GlobalHotKey::instance().removeKeyDownListener(_listener);
    // The tab can be closed while a row is selected; without this reset the recording flag would
    // outlive it.
    HotKeyUtil::instance().setRecording(false);
}

const QList<std::pair<HotKeyType, QString>>& SettingsTabHotKeyPage::rowTypes() {
    static const QList<std::pair<HotKeyType, QString>> rows = {
        {HotKeyType::boos, QStringLiteral("老板键")},
        {HotKeyType::sync, QStringLiteral("同步数据")},
        {HotKeyType::currentChapterFindReplace, QStringLiteral("本章查找替换")},
        {HotKeyType::fullBookFindReplace, QStringLiteral("全书查找替换")},
        {HotKeyType::format, QStringLiteral("一键排版")},
        {HotKeyType::immersiveMode, QStringLiteral("沉浸模式")},
    };
    return rows;
}

bool SettingsTabHotKeyPage::isAcceptable(const HotKeyPress& press) {
    // A modifier pressed alone is passed over, so recording waits for the key that completes the
    // combination. The check for a usage code also guards the dereference at the end.
    if (press.isModifierKey || !press.usageCode) {
        return false;
    }
    for (HotKeyModifier m : press.modifiers) {
        if (m == HotKeyModifier::meta || m == HotKeyModifier::alt || m == HotKeyModifier::control) {
            return true;
        }
    }
    // Shift is not among the modifiers tested above, so Shift+K gets this far and is refused,
    // while Ctrl+K was already accepted and F5 passes here without a modifier.
    return HidKeys::isFunctionKey(*press.usageCode);
}

void SettingsTabHotKeyPage::rebuild() {
    clearRows();
    // Both lists point into the rows just cleared and are refilled by typeRow, so they have to be
    // emptied along with them.
    _boxes.clear();
    _hints.clear();
    for (const auto& [type, label] : rowTypes()) {
        rows()->addWidget(typeRow(type, label));
    }
    rows()->addWidget(quickInputRow());
}

QWidget* SettingsTabHotKeyPage::typeRow(HotKeyType type, const QString& label) {
    auto* trailing = new QWidget();
    auto* line = new QHBoxLayout(trailing);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    const QString desc = HotKeyUtil::hotKeyDesc(HotKeyUtil::getHotKey(type));
    auto* box = new MouseHover(trailing);
    box->setObjectName(QStringLiteral("hotKeyBox_") + HotKeyUtil::typeName(type));
    // Named by the row's action; the reader hears the key combination after it.
    box->setAccessibleName(label);
    box->setAccessibleDescription(desc);
    box->setCursor(Qt::PointingHandCursor);
    box->setFixedSize(boxWidth, boxHeight);
    QPointer<SettingsTabHotKeyPage> self(this);
    // The description is captured when the row is built but the selection is read at paint time.
    // An update is therefore enough to show a new selection, while a new combination needs a
    // rebuild.
    box->setPainter([self, box, desc, type](QPainter& p, const QRect& r, bool) {
        const bool selected = self && self->_selected == type;
        paintBox(p, r, box->font(), desc, selected ? ThemeUtil::accentColor() : ThemeUtil::subtitleColor());
    });
    box->setOnTap([self, type](QWidget*, QPoint) {
        if (self) {
            self->select(type);
        }
    });
    line->addWidget(box);
    auto* hint =
        DialogFrame::themedLabel(QStringLiteral("请输入新的快捷键"), 12, trailing, &ThemeUtil::errorColor);
    hint->setObjectName(QStringLiteral("hotKeyHint_") + HotKeyUtil::typeName(type));
    // Taken from _selected so that the hint is still there after the rebuild that follows a stored
    // key.
    hint->setVisible(_selected == type);
    line->addWidget(hint);
    line->addStretch(1);
    _boxes.append({type, box});
    _hints.append({type, hint});
    return new SettingsListItemWidget(rowArgs(label, trailing));
}

QWidget* SettingsTabHotKeyPage::quickInputRow() {
    auto* trailing = new QWidget();
    auto* line = new QHBoxLayout(trailing);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    const QString current = GlobalHotKey::modifierLabel(HotKeyUtil::getQuickInputKeyModifier());
    QPointer<SettingsTabHotKeyPage> self(this);
    auto* box = SettingsListItemWidget::selectorBox(current, boxWidth, [self](QWidget* anchor) {
        if (self) {
            self->openModifierList(anchor);
        }
    });
    box->setParent(trailing);
    box->setObjectName(QStringLiteral("quickInputModifierBox"));
    box->setAccessibleName(QStringLiteral("快捷输入"));
    line->addWidget(box);
    auto* hint = DialogFrame::themedLabel(QStringLiteral("+数字键"), 13, trailing, &ThemeUtil::titleColor);
    hint->setObjectName(QStringLiteral("quickInputHint"));
    line->addWidget(hint);
    line->addStretch(1);
    return new SettingsListItemWidget(rowArgs(QStringLiteral("快捷输入"), trailing));
}

void SettingsTabHotKeyPage::select(std::optional<HotKeyType> type) {
    _selected = type;
    // The flag follows the selection: a type switches recording on, nullopt switches it off.
    HotKeyUtil::instance().setRecording(type.has_value());
    // Repainted in place: a click may be under way on the very box a rebuild would delete.
    for (const auto& [t, box] : _boxes) {
        if (box) {
            box->update();
        }
    }
    for (const auto& [t, hint] : _hints) {
        if (hint) {
            hint->setVisible(_selected == t);
        }
    }
}

bool SettingsTabHotKeyPage::eventFilter(QObject* watched, QEvent* event) {
    // An application filter also sees events sent to objects that are not widgets, such as
    // windows; the type check makes the cast below valid.
    if (_selected && event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        QWidget* selectedBox = nullptr;
        for (const auto& [t, box] : _boxes) {
            if (t == *_selected) {
                selectedBox = box;
            }
        }
        auto* w = static_cast<QWidget*>(watched);
        // A press on the selected box or inside it keeps recording. One on another row's box ends
        // it here, and that box's own tap then selects the new row.
        if (!selectedBox || (w != selectedBox && !selectedBox->isAncestorOf(w))) {
            select(std::nullopt);
        }
    }
    // The press is passed on, so the click that ends recording still does its normal work.
    return false;
}

void SettingsTabHotKeyPage::onKeyDown(const HotKeyPress& press) {
    if (!_selected || !isAcceptable(press)) {
        return;
    }
    // The type and the press are copied into the coroutine, so a selection that changes during the
    // write cannot redirect it to another row.
    ErrorZone::spawn(store(*_selected, press));
}

QCoro::Task<void> SettingsTabHotKeyPage::store(HotKeyType type, HotKeyPress press) {
    QPointer<SettingsTabHotKeyPage> self(this);
    HotKey hotKey{QUuid::createUuid().toString(QUuid::WithoutBraces),
                  HotKeyKey{press.usageCode, std::nullopt}, press.modifiers, HotKeyScope::system};
    QCoro::Task<void> stored = HotKeyUtil::setHotKey(hotKey, type);
    co_await stored;
    // Fired once the write has finished, and even if the tab has closed meanwhile; just the
    // rebuild depends on the page.
    eventBus().fire(HotKeyChangedEvent());
    if (self) {
        self->rebuild();
    }
}

void SettingsTabHotKeyPage::openModifierList(QWidget* anchor) {
    const HotKeyModifier current = HotKeyUtil::getQuickInputKeyModifier();
    DropdownDialog d;
    d.anchor = anchor;
    d.width = boxWidth;
    d.maxVisibleItems = int(modifierChoices().size());
    // A stored modifier that is not among the choices gives -1 here.
    d.selectedIndex = int(modifierChoices().indexOf(current));
    for (HotKeyModifier m : modifierChoices()) {
        d.items << GlobalHotKey::modifierLabel(m);
    }
    QPointer<SettingsTabHotKeyPage> self(this);
    d.onSelected = [self](int index) {
        if (self) {
            ErrorZone::spawn(self->chooseModifier(index));
        }
    };
    d.show();
}

QCoro::Task<void> SettingsTabHotKeyPage::chooseModifier(int index) {
    QPointer<SettingsTabHotKeyPage> self(this);
    if (index < 0 || index >= modifierChoices().size()) {
        co_return;
    }
    QCoro::Task<void> stored = HotKeyUtil::setQuickInputKeyModifier(modifierChoices()[index]);
    co_await stored;
    if (self) {
        self->rebuild();
    }
}
