/*
 * Shows the stored comment settings and writes the hide switch back to them. Both the switch and
 * the style name are drawn from the stored values by _redraw, which runs once at the end of
 * building, at each change the display logic reports, and after each attempt to save. A turn of
 * the switch goes through _onDanmakuHiddenChanged, which lets one save run at a time. The style is
 * not edited here: its row closes this dialog and opens the decoration dialog instead.
 */
#include "pages/spelling/dialogs/spelling_setting_dialog.h"

#include "pages/main/dialogs/decoration_dialog.h"
#include "pages/spelling/spelling_views.h"
#include "pages/spelling/utils/spelling_danmaku_style.h"
#include "pages/spelling/utils/spelling_display_setting_util.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/custom_switch.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

SpellingSettingDialog::SpellingSettingDialog(QWidget* parent) : QWidget(parent) {
    setObjectName(tag);
    setFixedWidth(360);
    _displaySettingLogic = new SpellingDisplaySettingLogic(this);
    connect(_displaySettingLogic, &SpellingDisplaySettingLogic::changed, this, [this] { _redraw(); });
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 10);
    col->setSpacing(0);
    col->addWidget(DialogFrame::topBar(QStringLiteral("拼字设置"), [] { OverlayManager::instance().close(tag); }, this));

    auto* hideRow = new QWidget(this);
    hideRow->setFixedHeight(50);
    auto* hideLine = new QHBoxLayout(hideRow);
    hideLine->setContentsMargins(20, 0, 20, 0);
    hideLine->addWidget(SpellingViews::label(QStringLiteral("隐藏房间弹幕"), 14, ThemeUtil::titleColor(), QFont::Normal, hideRow), 1);
    QPointer<SpellingSettingDialog> self(this);
    // The switch speaks of hiding while the setting speaks of showing, so the value is negated
    // here, in _redraw and on saving.
    _switch = new CustomSwitch(!SpellingDisplaySettingUtil::danmakuEnabled(), [self](bool hidden) {
        if (self) ErrorZone::spawn(self->_onDanmakuHiddenChanged(hidden));
    }, hideRow);
    _switch->setObjectName(QStringLiteral("danmakuHiddenSwitch"));
    _switch->setFixedSize(42, 24);
    hideLine->addWidget(_switch);
    col->addWidget(hideRow);

    auto* styleRow = new MouseHover(this);
    styleRow->setObjectName(QStringLiteral("danmakuStyleRow"));
    styleRow->setFixedHeight(50);
    styleRow->setCursor(Qt::PointingHandCursor);
    auto* styleLine = new QHBoxLayout(styleRow);
    styleLine->setContentsMargins(20, 0, 14, 0);
    styleLine->addWidget(SpellingViews::label(QStringLiteral("弹幕样式"), 14, ThemeUtil::titleColor(), QFont::Normal, styleRow));
    styleLine->addStretch(1);
    _styleName = SpellingViews::label(QString(), 13, ThemeUtil::placeholderColor(), QFont::Normal, styleRow);
    _styleName->setObjectName(QStringLiteral("danmakuStyleName"));
    _styleName->setMaximumWidth(180);
    styleLine->addWidget(_styleName);
    auto* arrow = new SvgAssetWidget(QStringLiteral("assets/svgs/chevron_right.svg"), 18, ThemeUtil::placeholderColor(), styleRow);
    arrow->setFixedSize(18, 18);
    styleLine->addWidget(arrow);
    // The decoration dialog is opened from the callback given to close, not beside it, so that it
    // follows this dialog's closing.
    styleRow->setOnTap([](QWidget*, QPoint) {
        OverlayManager::instance().close(tag, [] { DecorationDialog(QStringLiteral("danmaku_bubble")).show(); });
    });
    col->addWidget(styleRow);
    // Fills in the style name, whose label was made empty; both widgets that _redraw writes to
    // must exist by now.
    _redraw();
}

SpellingSettingDialog::~SpellingSettingDialog() {
    // The logic is a child of this widget and is deleted by the base destructor, after this body,
    // so the pointer is still good here.
    _displaySettingLogic->dispose();
}

void SpellingSettingDialog::show() {
    if (SpellingViews::isOpen(tag)) {
        return;
    }
    OverlayManager::instance().show(
        [] {
            auto* card = new DialogCard(360);
            card->setObjectName(QStringLiteral("spellingSettingCard"));
            card->column()->addWidget(new SpellingSettingDialog);
            return card;
        },
        SpellingViews::dialogOptions(tag, 0.25, false));
}

void SpellingSettingDialog::_redraw() {
    // The switch shows the stored value whatever was wished for.
    _switch->setValue(!SpellingDisplaySettingUtil::danmakuEnabled());
    const QString name = SpellingDanmakuStyleRegistry::getStyle().name;
    // The text is cut to the same 180 pixels as the label's maximum width, measured in the label's
    // own font, so a long name ends in an ellipsis.
    _styleName->setText(QFontMetrics(_styleName->font()).elidedText(name, Qt::ElideRight, 180));
}

// With comments on, a turn to hidden = true stores enabled = false. A second turn while that save
// runs is dropped, and the redraw at its end sets the switch to what was stored.
QCoro::Task<void> SpellingSettingDialog::_onDanmakuHiddenChanged(bool hidden) {
    if (_saving) {
        co_return;
    }
    QPointer<SpellingSettingDialog> self(this);
    _saving = true;
    try {
        QCoro::Task<bool> saving = SpellingDisplaySettingUtil::setDanmakuEnabled(!hidden);
        co_await saving;
    } catch (...) {
        ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("保存弹幕设置失败，请重试")));
    }
    // The dialog may have been deleted during the save, in which case there is no flag or switch
    // left to set.
    if (self) {
        self->_saving = false;
        self->_redraw();
    }
}
