/*
 * Shows a form for creating, changing or ending a word-count plan and writes the outcome through
 * the plan repository. The content widget opens on a spinner while load() asks for the active
 * plan; only then are the form and the footer built from the state fields. The setters change
 * those fields and call refresh(), which pushes them back into the controls. A save passes the
 * limit checks in save(), asks first if a plan exists, then reaches runWrite() through
 * commitSave(); askEnd() leads to the same runWrite(). Since the dialog can vanish during an await
 * or a confirmation, those paths hold a QPointer to the widget and test it before touching a
 * field.
 */
#include "pages/statistic/dialogs/code_word_plan_setting_dialog.h"

#include "data/account/account.h"
#include "data/local/database_operation_gate.h"
#include "pages/statistic/widgets/code_word_plan_target_control.h"
#include "platform/overlay/overlay_manager.h"
#include "services/plan/code_word_plan_repository.h"
#include "services/plan/code_word_plan_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/app_hud.h"
#include "widget/choice_group.h"
#include "widget/custom_alert_dialog.h"
#include "widget/custom_switch.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// The selected state is asked for on each paint and not stored, so a pill changes its look only
// when something calls update() on it; refresh() does that for both pills.
MouseHover* planSettingPill(const QString& text, std::function<bool()> selected, std::function<void()> onTap) {
    auto* pill = new MouseHover();
    pill->setFixedContentSize(QSize(72, 30));
    pill->setCursor(Qt::PointingHandCursor);
    pill->setAccessibleName(text);
    pill->setPainter([pill, text, selected](QPainter& p, const QRect& r, bool hovering) {
        const bool on = selected();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(on ? Qt::NoPen : QPen(ThemeUtil::containerSeparatorColor(), 1));
        p.setBrush(on ? ThemeUtil::titleColor() : (hovering ? ThemeUtil::pageBgColor() : ThemeUtil::containerColor()));
        // The half-pixel inset puts the 1 px outline on pixel centres, which keeps it sharp and
        // inside the widget. Radius 15 is half of the 30 px height, so the ends come out round.
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 15, 15);
        QFont f = pill->font();
        f.setPixelSize(13);
        f.setWeight(on ? QFont::Medium : QFont::Normal);
        p.setFont(f);
        p.setPen(on ? ThemeUtil::containerColor() : ThemeUtil::subtitleColor());
        p.drawText(r, Qt::AlignCenter, text);
    });
    pill->setOnTap([onTap](QWidget*, QPoint) { onTap(); });
    return pill;
}

// The colour is a function called on each paint, so a theme change shows at the next repaint
// without rebuilding the button.
MouseHover* planSettingTextButton(const QString& text, std::function<QColor()> color, std::function<void()> onTap) {
    auto* button = new MouseHover();
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(text);
    QFont f = button->font();
    f.setPixelSize(13);
    // The width is measured with the same 13 px size the painter sets below; change one and the
    // other must follow, or the text no longer fits. The extra 24 leaves 12 px on each side: a
    // text 40 px wide gives a 64 px button.
    button->setFixedContentSize(QSize(QFontMetrics(f).horizontalAdvance(text) + 24, 32));
    button->setPainter([button, text, color](QPainter& p, const QRect& r, bool hovering) {
        if (hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::pageBgColor());
            p.drawRoundedRect(QRectF(r), 6, 6);
        }
        QFont font = button->font();
        font.setPixelSize(13);
        p.setFont(font);
        p.setPen(color());
        p.drawText(r, Qt::AlignCenter, text);
    });
    button->setOnTap([onTap](QWidget*, QPoint) { onTap(); });
    return button;
}

// A question over the dialog that neither the mask nor Escape answers.
void planSettingConfirm(const QString& title, const QString& content, const QString& cancel, const QString& confirm,
                        std::function<void()> onConfirm) {
    CustomAlertDialog alert;
    alert.title = title;
    alert.content = content;
    alert.cancelText = cancel;
    alert.confirmText = confirm;
    alert.dismissible = false;
    // The question has a tag of its own, so that closeDialog(), which closes by the form's tag,
    // does not address the question instead.
    alert.tag = QString::fromLatin1(CodeWordPlanSettingDialog::confirmTag);
    alert.onConfirm = std::move(onConfirm);
    alert.show();
}

// The dialog's content and its state.
class PlanSettingContent : public QWidget {
public:
    PlanSettingContent();

private:
    QCoro::Task<void> load();
    // Worked out anew on each call from today's date, so the result follows the current cycle:
    // 2000 a day gives 14000 for a week, 60000 in a month of 30 days and 62000 in one of 31.
    qint64 autoTarget() const {
        return _dailyTarget * CodeWordPlanUtil::daysInCycle(CodeWordPlanUtil::now(), _cycleType);
    }
    // A cycle type other than weeklyCycle counts as monthly throughout this class.
    bool weekly() const { return _cycleType == CodeWordPlanUtil::weeklyCycle; }
    // Mode 1 means the cycle target is computed from the daily one; setAutomatic() and
    // setCycleTarget() write 2 for a target set by hand.
    bool automatic() const { return _cycleTargetMode == 1; }
    void buildForm();
    void refresh();
    void setDailyTarget(qint64 v);
    void setAutomatic(bool on);
    void setCycleTarget(qint64 v);
    void setCycleType(qint64 type);
    void save();
    void commitSave(qint64 target);
    // Saves the targets or ends the plan; closes on success, else stays open and tells why.
    QCoro::Task<void> runWrite(bool ending, CodeWordPlanSaveArgs args);
    void askEnd();
    static void closeDialog() { OverlayManager::instance().close(QString::fromLatin1(CodeWordPlanSettingDialog::tag)); }

    // Stays empty when load() finds no plan. Its presence decides the title, the button texts,
    // whether the plan can be ended and whether save() asks for confirmation.
    std::optional<CodeWordPlanEntity> _activePlan;
    // The starting values for a writer without a plan: monthly, 2000 a day, computed target.
    // load() replaces the 60000 with the amount for the actual length of the month.
    qint64 _cycleType = 2;
    qint64 _dailyTarget = 2000;
    qint64 _cycleTargetMode = 1;
    qint64 _cycleTarget = 60000;
    // The last hand-set target of each cycle, kept apart so that switching between week and month
    // does not carry a weekly amount into a month. setCycleType() stores and restores them.
    qint64 _customWeekTarget = 14000;
    qint64 _customMonthTarget = 60000;
    // Cleared by load() once the fields hold real values; until then refresh() does nothing.
    bool _loading = true;
    // True from the confirmed choice until the write ends. It blocks a second write and dims the
    // primary button; runWrite() clears it only when the dialog stays open.
    bool _saving = false;

    QLabel* _title;
    QLabel* _subtitle;
    QStackedLayout* _body;
    QWidget* _footer;
    // Null until buildForm() creates them, unlike the plain pointers above, which the constructor
    // sets. Hence the null tests before they are used.
    QPointer<QLabel> _cycleRange, _autoExplain;
    QPointer<MouseHover> _weekPill, _monthPill, _primary, _endButton;
    QPointer<ChoiceGroup> _cycleChoice;
    QPointer<CustomSwitch> _autoSwitch;
    QPointer<CodeWordPlanTargetControl> _daily, _cycle;
};

// Builds only what does not depend on the plan: header, spinner page and an empty, hidden footer.
// The form has to wait, because its starting values and the button for ending a plan come from
// what load() reads.
PlanSettingContent::PlanSettingContent() {
    setObjectName(QStringLiteral("CodeWordPlanSettingDialog"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new DialogCard(CodeWordPlanSettingDialog::contentWidth);
    outer->addWidget(card);
    auto* column = card->column();
    column->setSpacing(0);

    auto* header = new QWidget();
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 16, 12, 12);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    _title = DialogFrame::themedLabel(QStringLiteral("创建码字计划"), 17, nullptr, &ThemeUtil::titleColor, true);
    _title->setObjectName(QStringLiteral("planDialogTitle"));
    _subtitle = DialogFrame::themedLabel(QStringLiteral("修改后的目标从今天开始生效"), 12, nullptr,
                                         &ThemeUtil::subtitleColor);
    _subtitle->setObjectName(QStringLiteral("planDialogSubtitle"));
    // The subtitle says that changes apply from today, which fits only an existing plan, so
    // buildForm() shows it just in that case.
    _subtitle->hide();
    titles->addWidget(_title);
    titles->addWidget(_subtitle);
    headerRow->addLayout(titles, 1);
    headerRow->addWidget(DialogFrame::closeButton([] { closeDialog(); }), 0, Qt::AlignTop);
    column->addWidget(header);
    column->addWidget(new DialogSeparatorLine());

    auto* bodyHost = new QWidget();
    _body = new QStackedLayout(bodyHost);
    auto* loading = new QWidget();
    loading->setObjectName(QStringLiteral("planDialogLoading"));
    // Gives the card a reasonable height while the spinner is its only page.
    loading->setMinimumHeight(320);
    auto* loadingBox = new QVBoxLayout(loading);
    HudSpinnerStyle spinnerStyle;
    spinnerStyle.track = [] { return ThemeUtil::containerSeparatorColor(); };
    spinnerStyle.arc = [] { return ThemeUtil::accentColor(); };
    spinnerStyle.size = 28;
    loadingBox->addWidget(new HudSpinner(nullptr, spinnerStyle), 0, Qt::AlignCenter);
    _body->addWidget(loading);
    column->addWidget(bodyHost);

    _footer = new QWidget();
    _footer->setObjectName(QStringLiteral("planDialogFooter"));
    _footer->hide();
    column->addWidget(_footer);

    // This has to stay the last statement: a QCoro task starts running at once, so if the read
    // finishes without suspending, buildForm() runs inside this constructor and needs _body and
    // _footer in place.
    ErrorZone::spawn(load()); // load() checks that the dialog is still open after its read
}

QCoro::Task<void> PlanSettingContent::load() {
    QPointer<PlanSettingContent> self = this;
    std::optional<CodeWordPlanEntity> active;
    // The handlers below only record what happened, because C++ does not allow co_await inside a
    // catch block; the toast is awaited after them.
    bool failed = false;
    QString failure;
    try {
        QCoro::Task<std::optional<CodeWordPlanEntity>> reading = CodeWordPlanRepository::instance().findActive();
        active = co_await std::move(reading);
    } catch (const WriterDatabaseSessionChangedException&) {
        failed = true; // the account changed: close quietly
    } catch (const std::exception& e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    }
    if (failed) {
        // Nothing to edit without knowing the plan in force.
        if (self) {
            closeDialog();
        }
        // The text lives in the coroutine's own frame, so the toast can still be shown after the
        // dialog, and this widget with it, is gone. An account change leaves it empty and stays
        // silent.
        if (!failure.isEmpty()) {
            QCoro::Task<void> toast = HUDUtil::showToast(failure);
            co_await std::move(toast);
        }
        co_return;
    }
    // The writer may have closed the dialog during the read; from here on members are used, so
    // this test must come first.
    if (!self) {
        co_return;
    }
    if (!active) {
        // Without a plan the fixed 60000 gives way to the computed amount, for example 62000 in a
        // month of 31 days.
        _cycleTarget = autoTarget();
    } else {
        _activePlan = active;
        _cycleType = active->cycleType;
        _dailyTarget = active->dailyTarget;
        _cycleTargetMode = active->cycleTargetMode;
        _cycleTarget = CodeWordPlanUtil::resolvedCycleTarget(*active, CodeWordPlanUtil::now());
        // A hand-set target also fills the memory of its own cycle, while the other keeps its
        // default. A weekly plan of 30000 therefore offers 60000 on the first switch to the month.
        if (!active->isAutoTarget()) {
            (active->cycleType == CodeWordPlanUtil::weeklyCycle ? _customWeekTarget : _customMonthTarget) =
                active->cycleTarget;
        }
    }
    // Must be cleared before refresh(), which returns early while it is set and would leave the
    // cycle control without label and hint.
    _loading = false;
    buildForm();
    refresh();
}

// Must run once only, after load() has filled the fields: it reads them for the controls' starting
// values, and the footer can take just one layout.
void PlanSettingContent::buildForm() {
    auto* form = new QWidget();
    form->setObjectName(QStringLiteral("planDialogForm"));
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(14);

    auto* cycleRow = new QHBoxLayout();
    cycleRow->setSpacing(10);
    cycleRow->addWidget(DialogFrame::themedLabel(QStringLiteral("计划周期"), 14, nullptr, &ThemeUtil::titleColor, true));
    cycleRow->addSpacing(6);
    _weekPill = planSettingPill(QStringLiteral("周计划"), [this] { return weekly(); }, [this] { setCycleType(1); });
    _weekPill->setObjectName(QStringLiteral("weekPill"));
    _monthPill = planSettingPill(QStringLiteral("月计划"), [this] { return !weekly(); }, [this] { setCycleType(2); });
    _monthPill->setObjectName(QStringLiteral("monthPill"));
    cycleRow->addWidget(_weekPill);
    cycleRow->addWidget(_monthPill);
    // One choice of two: radio buttons, the plan's cycle checked.
    _cycleChoice = new ChoiceGroup(form, ChoiceGroup::Kind::choices);
    // The order of these two calls is fixed by refresh(), which selects by index: 0 is the week, 1
    // the month.
    _cycleChoice->add(_weekPill, weekly());
    _cycleChoice->add(_monthPill, !weekly());
    cycleRow->addStretch(1);
    _cycleRange = DialogFrame::themedLabel(QString(), 12, nullptr, &ThemeUtil::subtitleColor);
    _cycleRange->setObjectName(QStringLiteral("cycleRange"));
    cycleRow->addWidget(_cycleRange);
    column->addLayout(cycleRow);
    column->addWidget(new DialogSeparatorLine());

    CodeWordPlanTargetControl::Options dailyOptions{QStringLiteral("每日目标"),
                                                   QStringLiteral("拖动快速调整，也可以直接输入精确字数"),
                                                   _dailyTarget, 100, CodeWordPlanSettingDialog::maxDailyTarget, 100};
    _daily = new CodeWordPlanTargetControl(dailyOptions, [this](qint64 v) { setDailyTarget(v); });
    _daily->setObjectName(QStringLiteral("dailyTargetControl"));
    column->addWidget(_daily);
    column->addWidget(new DialogSeparatorLine());

    auto* autoRow = new QHBoxLayout();
    auto* autoTexts = new QVBoxLayout();
    autoTexts->setSpacing(3);
    autoTexts->addWidget(
        DialogFrame::themedLabel(QStringLiteral("自动计算周期目标"), 14, nullptr, &ThemeUtil::titleColor, true));
    _autoExplain = DialogFrame::themedLabel(QString(), 11, nullptr, &ThemeUtil::mutedTextColor);
    _autoExplain->setObjectName(QStringLiteral("autoExplain"));
    autoTexts->addWidget(_autoExplain);
    autoRow->addLayout(autoTexts, 1);
    _autoSwitch = new CustomSwitch(automatic(), [this](bool on) { setAutomatic(on); });
    _autoSwitch->setObjectName(QStringLiteral("autoSwitch"));
    _autoSwitch->setAccessibleName(QStringLiteral("自动计算周期目标"));
    _autoSwitch->setFixedSize(42, 24);
    autoRow->addWidget(_autoSwitch, 0, Qt::AlignVCenter);
    column->addLayout(autoRow);
    column->addWidget(new DialogSeparatorLine());

    // Label and hint are left empty here because they depend on cycle and mode; refresh() fills
    // them in directly after the form is built.
    CodeWordPlanTargetControl::Options cycleOptions{QString(), QString(), _cycleTarget, 100,
                                                   CodeWordPlanSettingDialog::maxCycleTarget, 500};
    _cycle = new CodeWordPlanTargetControl(cycleOptions, [this](qint64 v) { setCycleTarget(v); });
    _cycle->setObjectName(QStringLiteral("cycleTargetControl"));
    column->addWidget(_cycle);
    column->addWidget(new DialogSeparatorLine());

    // Read once while the form is built, so signing in or out with the dialog open does not change
    // this note.
    const bool signedIn = Account::instance().isLogin();
    auto* syncRow = new QHBoxLayout();
    syncRow->setSpacing(6);
    syncRow->addWidget(new SvgAssetWidget(signedIn ? QStringLiteral("assets/svgs/cloud.svg")
                                                   : QStringLiteral("assets/svgs/cloud_off.svg"),
                                          16, ThemeUtil::mutedTextColor()));
    auto* syncNote = DialogFrame::themedLabel(signedIn ? QStringLiteral("计划会同步到你的其他设备")
                                                       : QStringLiteral("单机模式，登录后可同步到其他设备"),
                                              12, nullptr, &ThemeUtil::mutedTextColor);
    syncNote->setObjectName(QStringLiteral("syncNote"));
    syncRow->addWidget(syncNote);
    syncRow->addStretch(1);
    column->addLayout(syncRow);
    _body->addWidget(form);
    _body->setCurrentWidget(form);

    auto* footerRow = new QHBoxLayout(_footer);
    footerRow->setContentsMargins(16, 10, 24, 16);
    footerRow->setSpacing(10);
    // For a new plan there is nothing to end, and _endButton stays null.
    if (_activePlan) {
        _endButton = planSettingTextButton(QStringLiteral("结束计划"), [] { return ThemeUtil::errorColor(); },
                                           [this] { askEnd(); });
        _endButton->setObjectName(QStringLiteral("endPlanButton"));
        footerRow->addWidget(_endButton);
    }
    footerRow->addStretch(1);
    auto* cancel = planSettingTextButton(QStringLiteral("取消"), [] { return ThemeUtil::subtitleColor(); },
                                         [] { closeDialog(); });
    cancel->setObjectName(QStringLiteral("cancelButton"));
    footerRow->addWidget(cancel);
    const QString primaryText = _activePlan ? QStringLiteral("保存修改") : QStringLiteral("开始计划");
    _primary = new MouseHover();
    _primary->setObjectName(QStringLiteral("saveButton"));
    _primary->setAccessibleName(primaryText);
    _primary->setCursor(Qt::PointingHandCursor);
    _primary->setFixedContentSize(QSize(96, 32));
    // The painter reads _saving at paint time, so refresh() has to call update() on the button
    // after each change of that flag.
    _primary->setPainter([this, primaryText](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(_saving ? 0.45 : (hovering ? 0.86 : 1.0));
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::titleColor());
        p.drawRoundedRect(QRectF(r), 6, 6);
        QFont f = font();
        f.setPixelSize(13);
        f.setWeight(QFont::Medium);
        p.setFont(f);
        p.setPen(ThemeUtil::containerColor());
        if (_saving) {
            // A small ring instead of the label.
            p.setPen(QPen(ThemeUtil::containerColor(), 2, Qt::SolidLine, Qt::RoundCap));
            // Qt counts arc angles in sixteenths of a degree. The ring starts at the top (90) and
            // runs 270 degrees clockwise, which leaves the upper left quarter open.
            p.drawArc(QRectF(r.center().x() - 7, r.center().y() - 7, 14, 14), 90 * 16, -270 * 16);
        } else {
            p.drawText(r, Qt::AlignCenter, primaryText);
        }
    });
    _primary->setOnTap([this](QWidget*, QPoint) {
        if (!_saving) {
            // Digits still in a field count, whether or not the click took the focus from it.
            for (CodeWordPlanTargetControl* control : {_daily.data(), _cycle.data()}) {
                if (control) {
                    control->commitIfFocused();
                }
            }
            // Comes after the commits because save() works from the state fields and not from the
            // text shown in the controls.
            save();
        }
    });
    footerRow->addWidget(_primary);
    _footer->show();
    if (_activePlan) {
        _title->setText(QStringLiteral("码字计划"));
        _subtitle->show();
    }
}

// The one place where state reaches the controls; a setter that skipped it would leave old numbers
// on screen. It only reads the fields, so calling it more than once does no harm.
void PlanSettingContent::refresh() {
    if (_loading || !_daily || !_cycle) {
        return;
    }
    _cycleRange->setText(weekly() ? QStringLiteral("周一至周日") : QStringLiteral("每月 1 日起"));
    _autoExplain->setText(weekly() ? QStringLiteral("每日目标 × 7 天") : QStringLiteral("每日目标 × 当月自然天数"));
    _autoSwitch->setValue(automatic());
    _weekPill->update();
    _monthPill->update();
    if (_cycleChoice) _cycleChoice->setCurrent(weekly() ? 0 : 1);
    // The options are copied, changed and set as a whole, so the limits given in buildForm() stay
    // as they were.
    CodeWordPlanTargetControl::Options daily = _daily->options();
    daily.value = _dailyTarget;
    _daily->setOptions(daily);
    CodeWordPlanTargetControl::Options cycle = _cycle->options();
    cycle.label = weekly() ? QStringLiteral("每周目标") : QStringLiteral("每月目标");
    cycle.hint = automatic() ? QStringLiteral("当前自动计算；调整此项会切换为自定义")
                             : QStringLiteral("当前使用自定义周期目标");
    // In computed mode the amount is worked out afresh instead of taken from _cycleTarget. save()
    // applies the same rule, so what is shown and what is written agree.
    cycle.value = automatic() ? autoTarget() : _cycleTarget;
    _cycle->setOptions(cycle);
    if (_primary) {
        _primary->setEnabled(!_saving);
        _primary->update();
    }
}

// In computed mode the cycle follows: 3000 a day makes a weekly target of 21000. A hand-set cycle
// target is left alone, even if the new daily target exceeds it; save() then refuses the pair.
void PlanSettingContent::setDailyTarget(qint64 v) {
    _dailyTarget = v;
    if (automatic()) {
        _cycleTarget = autoTarget();
    }
    refresh();
}

// Switching off keeps the computed amount as the starting point for editing, so 14000 stays 14000;
// the remembered hand-set target is not brought back. Switching on replaces the current amount.
void PlanSettingContent::setAutomatic(bool on) {
    _cycleTargetMode = on ? 1 : 2;
    if (on) {
        _cycleTarget = autoTarget();
    }
    refresh();
}

// Editing the cycle target by hand ends computed mode. The mode must change before refresh(),
// which would otherwise put the computed amount back over the new one.
void PlanSettingContent::setCycleTarget(qint64 v) {
    _cycleTargetMode = 2;
    _cycleTarget = v;
    (weekly() ? _customWeekTarget : _customMonthTarget) = v;
    refresh();
}

// The order matters, since weekly() picks the memory slot from _cycleType: store the amount under
// the old cycle, change the type, then read the new one. With 20000 set by hand for the week,
// switching to the month shows its 60000, and switching back shows 20000 again. In computed mode
// nothing is stored and the target is recalculated.
void PlanSettingContent::setCycleType(qint64 type) {
    if (type == _cycleType) {
        return;
    }
    if (!automatic()) {
        (weekly() ? _customWeekTarget : _customMonthTarget) = _cycleTarget;
    }
    _cycleType = type;
    _cycleTarget = automatic() ? autoTarget() : (weekly() ? _customWeekTarget : _customMonthTarget);
    refresh();
}

// Checks the limits in turn and stops at the first one broken, so the writer gets a single message
// and the form stays as it was.
void PlanSettingContent::save() {
    const qint64 target = automatic() ? autoTarget() : _cycleTarget;
    if (_dailyTarget < 1 || _dailyTarget > CodeWordPlanSettingDialog::maxDailyTarget) {
        ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("请输入有效的每日目标")));
        return;
    }
    // A computed target is at least the daily one, so this catches hand-set amounts, such as 4000
    // for the cycle with 5000 a day.
    if (target < _dailyTarget) {
        ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("周期目标不能小于每日目标")));
        return;
    }
    // The two limits fit together: 100000 a day over 31 days is exactly 3100000. A computed target
    // with a valid daily amount therefore passes, and only a hand-set one can be too large.
    if (target > CodeWordPlanSettingDialog::maxCycleTarget) {
        ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("周期目标不能超过3100000字")));
        return;
    }
    // A first plan replaces nothing, so it is written without a question.
    if (!_activePlan) {
        commitSave(target);
        return;
    }
    // The question outlives this call, and the form may be gone when it is answered. The target is
    // captured by value, so the amount checked above is the one written.
    QPointer<PlanSettingContent> self = this;
    planSettingConfirm(QStringLiteral("确认修改码字计划"),
                       QStringLiteral("修改后的目标将从今天开始生效。今天之前的计划记录和已有的码字统计不会删除，是否确认修改？"),
                       QStringLiteral("暂不修改"), QStringLiteral("确认修改"), [self, target] {
                           if (self) {
                               self->commitSave(target);
                           }
                       });
}

// Tests the flag again because the answer to the question arrives later than the button's own
// check. The flag is set before the task starts: a write that failed without suspending would
// clear it first, and setting it afterwards would lock the form.
void PlanSettingContent::commitSave(qint64 target) {
    if (_saving) {
        return;
    }
    _saving = true;
    refresh();
    ErrorZone::spawn(runWrite(false, CodeWordPlanSaveArgs{_cycleType, _dailyTarget, _cycleTargetMode, target}));
}

// The arguments are taken by value because the coroutine outlives the caller's temporary. When a
// plan is ended they are not read, so askEnd() passes an empty set.
QCoro::Task<void> PlanSettingContent::runWrite(bool ending, CodeWordPlanSaveArgs args) {
    QPointer<PlanSettingContent> self = this;
    bool quiet = false;
    QString failure;
    try {
        if (ending) {
            QCoro::Task<void> writing = CodeWordPlanRepository::instance().end();
            co_await std::move(writing);
        } else {
            QCoro::Task<CodeWordPlanEntity> writing = CodeWordPlanRepository::instance().save(args);
            co_await std::move(writing);
        }
    } catch (const WriterDatabaseSessionChangedException&) {
        quiet = true; // the account changed meanwhile: nothing to tell
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
        // An empty message would pass for success in the test below and close the dialog, so a
        // failure without text gets a default one.
        if (failure.isEmpty()) {
            failure = ending ? QStringLiteral("结束计划失败") : QStringLiteral("保存计划失败");
        }
    }
    // If the dialog is gone, the outcome is dropped, including an error message.
    if (!self) {
        co_return;
    }
    // On success _saving stays set, so no further write can start while the dialog closes.
    if (!quiet && failure.isEmpty()) {
        closeDialog();
        co_return;
    }
    // Reached after a failure or an account change: the form unlocks with the entered numbers
    // intact, and only a failure has a text to show.
    _saving = false;
    refresh();
    if (!failure.isEmpty()) {
        QCoro::Task<void> toast = HUDUtil::showToast(failure);
        co_await std::move(toast);
    }
}

// The flag is tested twice, here and again on confirmation, because a write could have started
// while the question was open. Ending reads nothing from the form, so unsaved edits play no part
// in it.
void PlanSettingContent::askEnd() {
    if (_saving) {
        return;
    }
    QPointer<PlanSettingContent> self = this;
    planSettingConfirm(QStringLiteral("结束码字计划"),
                       QStringLiteral("结束后今天仍保留在计划历史中，明天起不再判断是否完成。历史数据不会删除。"),
                       QStringLiteral("继续计划"), QStringLiteral("确认结束"), [self] {
                           if (self && !self->_saving) {
                               self->_saving = true;
                               self->refresh();
                               ErrorZone::spawn(self->runWrite(true, {}));
                           }
                       });
}

} // namespace

void CodeWordPlanSettingDialog::show() {
    OverlayOptions options;
    // closeDialog() finds the overlay by this tag, so both have to use the same constant.
    options.tag = QString::fromLatin1(tag);
    options.maskColor = QColor(0, 0, 0, 0x40);
    options.maskClickCloses = false;
    options.backCloses = false;
    OverlayManager::instance().show([] { return new PlanSettingContent(); }, options);
}
