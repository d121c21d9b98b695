/*
 * Runs the daily check-in overlay: the user's own status with the check-in button and make-up
 * dates on the left, a ranking with two tabs on the right. Every request follows one path: take an
 * account check from the mixin, set a busy flag, rebuild, await the reply, drop it if the dialog
 * or account has changed, then store it and rebuild. The panels are always redrawn from the
 * fields, so a field must change before rebuild. The two loads also carry generation numbers that
 * let only the newest reply through, and a successful check-in or make-up informs the owner and
 * reloads the ranking.
 */
#include "pages/circle/members/circle_check_in_dialog.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "pages/circle/members/circle_user_profile_dialog.h"
#include "pages/circle/widgets/circle_action_dialogs.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/account_refresh.h"
#include "widget/app_hud.h"
#include "widget/small_views.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A missing count reads as zero, giving "0天".
QString checkInDays(std::optional<qint64> days) {
    return QString::number(days.value_or(0)) + QStringLiteral("天");
}

// The label is also the tile's accessible name, which tells apart tiles that share one object name
// and one style rule.
QWidget* checkInTile(const QString& value, const QString& label, QWidget* parent) {
    auto* tile = new QWidget(parent);
    tile->setObjectName(QStringLiteral("checkInTile"));
    tile->setAccessibleName(label);
    tile->setAttribute(Qt::WA_StyledBackground);
    tile->setStyleSheet(QStringLiteral("QWidget#checkInTile { background: %1; border-radius: 8px; }")
                            .arg(ThemeUtil::pageBgColor().name(QColor::HexArgb)));
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(2);
    QLabel* v = circleLabel(value, 18, ThemeUtil::titleColor(), QFont::DemiBold, tile);
    v->setObjectName(QStringLiteral("tileValue"));
    column->addWidget(v);
    column->addWidget(circleLabel(label, 12, CircleStyle::mutedTextColor(), QFont::Normal, tile));
    return tile;
}

} // namespace

// ---- CircleCheckInDialog

void CircleCheckInDialog::show() const {
    OverlayOptions options;
    options.tag = QString::fromLatin1(tag);
    options.maskColor = QColor(0, 0, 0, qRound(255 * 0.26));
    options.maskClickCloses = true;
    // The builder works on copies of the status and both callbacks, so it needs nothing from this
    // object after show() returns.
    const auto s = status;
    const auto changed = onChanged;
    const auto topic = onTopicSelected;
    OverlayManager::instance().show(
        [s, changed, topic] { return new CircleCheckInDialogContent(s, changed, topic); }, options);
}

// The first three places have their own colours. Everything else takes the default, including the
// 0 that rankRow passes for a missing rank.
QColor CircleCheckInDialog::_rankColor(qint64 rankNo) {
    switch (rankNo) {
    case 1:
        return CircleStyle::redAccent();
    case 2:
        return CircleStyle::orangeAccent();
    case 3:
        return CircleStyle::accentColor();
    default:
        return CircleStyle::actionColor();
    }
}

// The test is whether a cost is present, not whether it is above zero, so a cost of 0 from the
// server is kept. The default applies only when the status or its cost is missing.
qint64 CircleCheckInDialog::makeupCost(const std::optional<CircleCheckInStatusEntity>& status) {
    return status && status->makeupCostGold ? *status->makeupCostGold : defaultMakeupCost;
}

QString CircleCheckInDialog::makeupCostLine(qint64 cost) {
    return QStringLiteral("补签一次消耗 ") + QString::number(cost) + QStringLiteral(" 积分，只补连续签到。");
}

QString CircleCheckInDialog::makeupConfirmText(qint64 cost, const QString& date) {
    return QStringLiteral("确认消耗 ") + QString::number(cost) + QStringLiteral(" 积分补签 ") + date +
           QStringLiteral(" 吗？补签不会获得签到奖励。");
}

// A present rank of 12 gives "第 12 名"; a missing one gives "未上榜".
QString CircleCheckInDialog::myRankText(const CircleCheckInRankItemEntity& mine) {
    return mine.rankNo ? QStringLiteral("第 ") + QString::number(*mine.rankNo) + QStringLiteral(" 名")
                       : QStringLiteral("未上榜");
}

// ---- CircleCheckInDialogContent

CircleCheckInDialogContent::CircleCheckInDialogContent(
    std::optional<CircleCheckInStatusEntity> status, std::function<void()> onChanged,
    std::function<void(const CircleTopicEntity&)> onTopicSelected)
    : CircleMemberDialogFrame(QString::fromLatin1(CircleCheckInDialog::tag),
                              QStringLiteral("assets/svgs/gift.svg"), CircleStyle::orangeAccent(),
                              QStringLiteral("网文社区每日签到"), Size{880, 0.9, 620, 0.86},
                              [this] { _refreshAll(); }),
      _onChanged(std::move(onChanged)), _onTopicSelected(std::move(onTopicSelected)),
      _status(std::move(status)) {
    // Builds the two fixed panels once. Later rebuilds empty and refill only their inner layouts,
    // so _statusPanel and _rankPanel stay valid as parents for the dialog's lifetime.
    setObjectName(QStringLiteral("circleCheckInDialog"));
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _statusPanel = new QWidget(card());
    _statusPanel->setObjectName(QStringLiteral("checkInStatusPanel"));
    // The status panel keeps 320 pixels; the ranking has the stretch factor and takes the
    // remaining width.
    _statusPanel->setFixedWidth(320);
    _statusLayout = new QVBoxLayout(_statusPanel);
    _statusLayout->setContentsMargins(18, 16, 18, 16);
    _statusLayout->setSpacing(10);
    row->addWidget(_statusPanel);
    row->addWidget(circleMemberSeparator(card(), true));
    _rankPanel = new QWidget(card());
    _rankPanel->setObjectName(QStringLiteral("checkInRankPanel"));
    _rankLayout = new QVBoxLayout(_rankPanel);
    _rankLayout->setContentsMargins(18, 14, 18, 14);
    _rankLayout->setSpacing(10);
    row->addWidget(_rankPanel, 1);
    body()->addLayout(row, 1);

    AccountRefreshMixin::Hooks hooks;
    // The status belongs to a logged-in user and is asked for only then. The ranking is loaded in
    // either case.
    hooks.onAccountRefresh = [this] {
        if (Account::instance().isLogin()) {
            ErrorZone::spawn(_loadStatus());
        }
        ErrorZone::spawn(_loadRank());
    };
    // Forgets everything tied to the previous account. Raising both generations makes replies
    // still under way fail their comparison. Those calls then leave before the lines that clear
    // their flags, so the flags are cleared here. The ranking goes too, because it contains the
    // user's own place.
    hooks.onAccountInvalidated = [this] {
        ++_statusGeneration;
        ++_rankGeneration;
        _status.reset();
        _rank.reset();
        _statusLoading = false;
        _rankLoading = false;
        _checkingIn = false;
        _makeupDate.reset();
    };
    hooks.rebuild = [this] { rebuild(); };
    // The mixin has to exist before the loads below, since both begin by asking it for an account
    // check.
    _mixin = new AccountRefreshMixin(this, hooks);
    // A status handed in by the caller is drawn straight away, and the request below then
    // refreshes it.
    rebuild();
    ErrorZone::spawn(_loadStatus());
    ErrorZone::spawn(_loadRank());
}

void CircleCheckInDialogContent::_refreshAll() {
    ErrorZone::spawn(_loadStatus());
    ErrorZone::spawn(_loadRank());
}

// Returns without touching the panel when nobody is logged in. Otherwise it fetches the status,
// while any older status stays on screen during the wait.
QCoro::Task<void> CircleCheckInDialogContent::_loadStatus() {
    if (!Account::instance().isLogin()) {
        co_return;
    }
    // The returned function is asked once before sending and again after the wait, so a reply for
    // an account that no longer applies is not stored.
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current()) {
        co_return;
    }
    // Each load takes the next number. If two refreshes take 4 and 5, the reply to 4 finds 5 in
    // the field and is dropped whichever arrives first, and call 5 alone clears the loading flag.
    const int g = ++_statusGeneration;
    _statusLoading = true;
    rebuild();
    QPointer<CircleCheckInDialogContent> self(this);
    QCoro::Task<ResponseEntity> asking = Http::request(API::getCircleCheckInStatus());
    const ResponseEntity reply = co_await asking;
    // The pointer must be tested first: the generation is a member and cannot be read after the
    // dialog has been deleted.
    if (!self || !current() || g != _statusGeneration) {
        co_return;
    }
    // Success alone is not enough; the data must also be an object before it is parsed. Otherwise
    // the message is shown and the previous status stays.
    if (reply.isSuccess() && reply.data.is_object()) {
        _status = CircleCheckInStatusEntity::fromJson(reply.data);
    } else {
        circleMemberToast(reply.message);
    }
    _statusLoading = false;
    rebuild();
}

// Follows the same steps as _loadStatus with its own counter, so a status refresh never cancels a
// ranking load. It has no login test of its own.
QCoro::Task<void> CircleCheckInDialogContent::_loadRank() {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current()) {
        co_return;
    }
    const int g = ++_rankGeneration;
    // The tab is remembered before the wait because the user can switch while the request is
    // running.
    const QString type = _rankType;
    _rankLoading = true;
    rebuild();
    QPointer<CircleCheckInDialogContent> self(this);
    HttpRequestArgs args;
    args.queryParameters = Json{{"rankType", JsonUtil::s(type)}};
    QCoro::Task<ResponseEntity> asking = Http::request(API::getCircleCheckInRank(), std::move(args));
    const ResponseEntity reply = co_await asking;
    // Besides the generation, the tab must still be the one asked for. Otherwise rows ordered by
    // total days could appear under the tab for consecutive days.
    if (!self || !current() || g != _rankGeneration || type != _rankType) {
        co_return;
    }
    if (reply.isSuccess() && reply.data.is_object()) {
        _rank = CircleCheckInRankEntity::fromJson(reply.data);
    } else {
        circleMemberToast(reply.message);
    }
    _rankLoading = false;
    rebuild();
}

// Sends the check-in once. The session must be ready, a user logged in and no other check-in
// running; if one of these fails, the call ends silently.
QCoro::Task<void> CircleCheckInDialogContent::_doCheckIn() {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!Account::instance().sessionReady() || !Account::instance().isLogin() || !current() || _checkingIn) {
        co_return;
    }
    // Set before the first wait, so a second tap meets the guard above, and the rebuild turns the
    // button into its disabled form.
    _checkingIn = true;
    rebuild();
    QPointer<CircleCheckInDialogContent> self(this);
    QCoro::Task<ResponseEntity> sending = Http::request(API::circleCheckIn());
    const ResponseEntity reply = co_await sending;
    // There is no generation here, because _checkingIn already keeps a second request from
    // starting. The flag is left alone on this exit; the invalidation hook resets it by itself.
    if (!self || !current()) {
        co_return;
    }
    if (reply.isSuccess() && reply.data.is_object()) {
        // The reply carries a complete status, so the left panel needs no further request.
        _status = CircleCheckInStatusEntity::fromJson(reply.data);
        // The server's own message is preferred; a missing or empty one is replaced by the fixed
        // text.
        const QString message = _status->message.value_or(QString());
        circleMemberToast(message.isEmpty() ? QStringLiteral("签到成功") : message);
        if (_onChanged) {
            _onChanged();
        }
        // A new check-in can move places in the ranking, which this reply does not contain, so it
        // is fetched again.
        ErrorZone::spawn(_loadRank());
    } else {
        circleMemberToast(reply.message);
    }
    _checkingIn = false;
    rebuild();
}

// Asks before spending points. The cost only fills in the question: on confirmation just the date
// is passed on to _doMakeup and sent. The dialog may close while the question is open, hence the
// guarded pointer.
void CircleCheckInDialogContent::_confirmMakeup(const QString& date, qint64 cost) {
    QPointer<CircleCheckInDialogContent> self(this);
    CircleConfirmDialog::show(QString::fromLatin1(CircleCheckInDialog::makeupConfirmTag),
                              QStringLiteral("补签确认"), CircleCheckInDialog::makeupConfirmText(cost, date),
                              QStringLiteral("确认补签"), false, [self, date] {
                                  if (self) {
                                      ErrorZone::spawn(self->_doMakeup(date));
                                  }
                              });
}

// The date is taken by value so that the coroutine owns its copy for as long as it waits, whatever
// happens to the caller's string.
QCoro::Task<void> CircleCheckInDialogContent::_doMakeup(QString date) {
    const std::function<bool()> current = _mixin->accountRequest();
    // _makeupDate does two jobs: a value in it means a make-up is running, and the value itself
    // tells rebuildStatus which chip gets the spinner. One date is handled at a time.
    if (!current() || _makeupDate) {
        co_return;
    }
    _makeupDate = date;
    rebuild();
    QPointer<CircleCheckInDialogContent> self(this);
    HttpRequestArgs args;
    args.data = Json{{"date", JsonUtil::s(date)}};
    QCoro::Task<ResponseEntity> sending = Http::request(API::makeupCircleCheckIn(), std::move(args));
    const ResponseEntity reply = co_await sending;
    if (!self || !current()) {
        co_return;
    }
    if (reply.isSuccess() && reply.data.is_object()) {
        // The new status brings its own list of missed dates, so the chips are redrawn from the
        // reply instead of removing the date by hand.
        _status = CircleCheckInStatusEntity::fromJson(reply.data);
        const QString message = _status->message.value_or(QString());
        circleMemberToast(message.isEmpty() ? QStringLiteral("补签成功") : message);
        if (_onChanged) {
            _onChanged();
        }
        ErrorZone::spawn(_loadRank());
    } else {
        circleMemberToast(reply.message);
    }
    // Cleared after success and failure alike, which enables the chips again.
    _makeupDate.reset();
    rebuild();
}

// Choosing the current tab again does nothing. Otherwise the field changes first, because
// _loadRank reads it both for the query and for checking the reply.
void CircleCheckInDialogContent::_selectRankType(const QString& type) {
    if (type == _rankType) {
        return;
    }
    _rankType = type;
    ErrorZone::spawn(_loadRank());
}

// The profile can outlive this dialog, so its change callback is guarded. The topic callback is
// the owner's own and is passed on as it is.
void CircleCheckInDialogContent::_openUserProfile(qint64 userId) {
    QPointer<CircleCheckInDialogContent> self(this);
    CircleUserProfileDialog profile;
    profile.userId = userId;
    profile.onChanged = [self] {
        if (self) {
            self->_handleChildChanged();
        }
    };
    profile.onTopicSelected = _onTopicSelected;
    profile.show();
}

// A change made in the profile may affect both panels and the owner, so both are reloaded and the
// owner is told at once, without waiting for the replies.
void CircleCheckInDialogContent::_handleChildChanged() {
    _refreshAll();
    if (_onChanged) {
        _onChanged();
    }
}

void CircleCheckInDialogContent::rebuild() {
    rebuildStatus();
    rebuildRank();
}

// The spinner appears only when there is no status to show. During a refresh the old values stay
// visible, and without a status or a running load the panel is drawn with default texts.
void CircleCheckInDialogContent::rebuildStatus() {
    circleMemberClear(_statusLayout);
    QWidget* host = _statusPanel;
    if (!_status && _statusLoading) {
        _statusLayout->addStretch(1);
        _statusLayout->addWidget(circleMemberSpinner(host), 0, Qt::AlignCenter);
        _statusLayout->addStretch(1);
        return;
    }
    const QString task = _status ? _status->taskName.value_or(QString()) : QString();
    QLabel* title = circleLabel(task.isEmpty() ? QStringLiteral("网文社区每日签到") : task, 17,
                                ThemeUtil::titleColor(), QFont::DemiBold, host);
    title->setObjectName(QStringLiteral("checkInTitle"));
    _statusLayout->addWidget(title);
    const QString message = _status ? _status->message.value_or(QString()) : QString();
    QLabel* subtitle =
        circleLabel(message.isEmpty() ? QStringLiteral("签到后可查看连续天数和排行榜") : message, 12.5,
                    CircleStyle::secondaryTextColor(), QFont::Normal, host);
    subtitle->setObjectName(QStringLiteral("checkInSubtitle"));
    subtitle->setWordWrap(true);
    _statusLayout->addWidget(subtitle);

    auto* tiles = new QGridLayout();
    tiles->setSpacing(8);
    // An empty entity takes the place of a missing status, so the tiles below need no test for it.
    const CircleCheckInStatusEntity shown = _status.value_or(CircleCheckInStatusEntity{});
    const std::optional<qint64> rankNo = shown.rankNo;
    tiles->addWidget(checkInTile(checkInDays(shown.continuousDays), QStringLiteral("连续"), host), 0, 0);
    tiles->addWidget(checkInTile(checkInDays(shown.totalDays), QStringLiteral("累计"), host), 0, 1);
    tiles->addWidget(checkInTile(checkInDays(shown.maxContinuousDays), QStringLiteral("最长"), host), 1, 0);
    // Rank 7 is shown as "#7", a missing rank as "-".
    tiles->addWidget(
        checkInTile(rankNo ? QStringLiteral("#") + QString::number(*rankNo) : QStringLiteral("-"),
                    QStringLiteral("排名"), host),
        1, 1);
    _statusLayout->addLayout(tiles);

    QPointer<CircleCheckInDialogContent> self(this);
    // Only an explicit true counts as checked in. It is tested before _checkingIn for the label,
    // so a finished check-in wins over a running one.
    const bool checkedIn = _status && _status->checkedIn == true;
    const QString label = checkedIn     ? QStringLiteral("今日已签到")
                          : _checkingIn ? QStringLiteral("签到中")
                                        : QStringLiteral("立即签到");
    const bool enabled = !checkedIn && !_checkingIn;
    auto* button = new CircleMemberButton(
        label, enabled ? CircleMemberButton::Look::filled : CircleMemberButton::Look::chip,
        [self] {
            if (self) {
                ErrorZone::spawn(self->_doCheckIn());
            }
        },
        host);
    button->setObjectName(QStringLiteral("checkInButton"));
    button->setButtonHeight(40);
    button->setPixelSize(14);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setEnabledAction(enabled);
    _statusLayout->addWidget(button);

    // The cost is worked out once and used for both the line above the chips and the confirmation
    // question, so the two show the same number.
    const qint64 cost = CircleCheckInDialog::makeupCost(_status);
    if (_status && !_status->missedDates.isEmpty()) {
        _statusLayout->addWidget(
            circleLabel(QStringLiteral("可补签日期"), 13.5, ThemeUtil::titleColor(), QFont::DemiBold, host));
        QLabel* line = circleLabel(CircleCheckInDialog::makeupCostLine(cost), 12,
                                   CircleStyle::mutedTextColor(), QFont::Normal, host);
        line->setObjectName(QStringLiteral("makeupCostLine"));
        line->setWordWrap(true);
        _statusLayout->addWidget(line);
        QWidget* chipsHost = nullptr;
        QVBoxLayout* chipsColumn = nullptr;
        QScrollArea* scroll = circleMemberScrollArea(host, &chipsHost, &chipsColumn);
        scroll->setObjectName(QStringLiteral("makeupDates"));
        chipsColumn->setContentsMargins(0, 0, 0, 0);
        auto* grid = new QGridLayout();
        grid->setSpacing(6);
        const QList<QString>& dates = _status->missedDates;
        for (int i = 0; i < dates.size(); ++i) {
            // The tap keeps its own copy, because the list belongs to _status, which a later reply
            // replaces.
            const QString date = dates[i];
            auto* chip = new CircleMemberButton(
                date, CircleMemberButton::Look::chip,
                [self, date, cost] {
                    if (self) {
                        self->_confirmMakeup(date, cost);
                    }
                },
                chipsHost);
            chip->setObjectName(QStringLiteral("makeupChip"));
            // While one date is being made up every chip is disabled, matching the guard in
            // _doMakeup; only the chip of that date gets the spinner.
            chip->setEnabledAction(!_makeupDate);
            auto* cell = new QHBoxLayout();
            cell->setSpacing(4);
            cell->addWidget(chip);
            if (_makeupDate == date) {
                cell->addWidget(circleMemberSpinner(chipsHost, 14));
            }
            cell->addStretch(1);
            // Two chips to a row: index 3 goes to row 1, column 1, and index 4 starts row 2.
            grid->addLayout(cell, i / 2, i % 2);
        }
        chipsColumn->addLayout(grid);
        chipsColumn->addStretch(1);
        // The scroll area takes the remaining height. The other branch adds a stretch for the same
        // space, which keeps the content above at the top.
        _statusLayout->addWidget(scroll, 1);
    } else {
        QLabel* none = circleLabel(QStringLiteral("最近没有可补签日期"), 12.5, CircleStyle::mutedTextColor(),
                                   QFont::Normal, host);
        none->setObjectName(QStringLiteral("noMakeupDates"));
        none->setAlignment(Qt::AlignCenter);
        none->setMinimumHeight(44);
        none->setStyleSheet(
            QStringLiteral("QLabel#noMakeupDates { border: 1px solid %1; border-radius: 8px; }")
                .arg(CircleStyle::borderColor().name(QColor::HexArgb)));
        _statusLayout->addWidget(none);
        _statusLayout->addStretch(1);
    }
}

// The tabs are drawn before the loading test, so the user can change tabs while a ranking is still
// on its way.
void CircleCheckInDialogContent::rebuildRank() {
    circleMemberClear(_rankLayout);
    QWidget* host = _rankPanel;
    QPointer<CircleCheckInDialogContent> self(this);
    auto* tabs = new QHBoxLayout();
    tabs->setSpacing(8);
    // The first text of a pair is stored in _rankType and sent as the query value; the second is
    // only the label.
    const QList<std::pair<QString, QString>> types = {
        {QStringLiteral("continuous"), QStringLiteral("连续签到榜")},
        {QStringLiteral("total"), QStringLiteral("累计签到榜")}};
    for (const auto& [value, label] : types) {
        const QString type = value;
        auto* chip = new CircleMemberButton(
            label,
            value == _rankType ? CircleMemberButton::Look::chipSelected : CircleMemberButton::Look::chip,
            [self, type] {
                if (self) {
                    self->_selectRankType(type);
                }
            },
            host);
        chip->setObjectName(QStringLiteral("rankTab"));
        chip->setButtonHeight(32);
        chip->setPixelSize(13);
        tabs->addWidget(chip);
    }
    tabs->addStretch(1);
    const bool continuous = _rankType == QStringLiteral("continuous");
    QLabel* hint =
        circleLabel(continuous ? QStringLiteral("按连续天数排序") : QStringLiteral("按累计天数排序"), 12,
                    CircleStyle::mutedTextColor(), QFont::Normal, host);
    hint->setObjectName(QStringLiteral("rankHint"));
    tabs->addWidget(hint);
    _rankLayout->addLayout(tabs);

    // Unlike the status panel, this one hides old data while loading. After a tab change _rank
    // still holds the other order, which would be shown under the wrong heading.
    if (_rankLoading) {
        _rankLayout->addStretch(1);
        _rankLayout->addWidget(circleMemberSpinner(host), 0, Qt::AlignCenter);
        _rankLayout->addStretch(1);
        return;
    }
    // No ranking yet and an empty ranking look the same. The user's own bar is added after this
    // choice, so it can appear beneath the placeholder too.
    if (!_rank || _rank->list.isEmpty()) {
        auto* empty = new EmptyDataPlaceholder(QStringLiteral("暂无排行"), host);
        empty->setObjectName(QStringLiteral("rankEmpty"));
        _rankLayout->addStretch(1);
        _rankLayout->addWidget(empty, 0, Qt::AlignCenter);
        _rankLayout->addStretch(1);
    } else {
        QWidget* listHost = nullptr;
        QVBoxLayout* list = nullptr;
        QScrollArea* scroll = circleMemberScrollArea(host, &listHost, &list);
        scroll->setObjectName(QStringLiteral("rankList"));
        list->setContentsMargins(0, 0, 6, 0);
        list->setSpacing(4);
        for (const CircleCheckInRankItemEntity& item : _rank->list) {
            QWidget* row = rankRow(item);
            // rankRow returns a row without a parent, so it is attached to the scroll area's inner
            // widget here.
            row->setParent(listHost);
            list->addWidget(row);
        }
        list->addStretch(1);
        _rankLayout->addWidget(scroll, 1);
    }
    if (_rank && _rank->myRank) {
        _rankLayout->addWidget(myRankBar(*_rank->myRank));
    }
}

// Builds one line of the ranking. The texts depend on _rankType, so the list must have been loaded
// for the current tab, which the check in _loadRank provides.
QWidget* CircleCheckInDialogContent::rankRow(const CircleCheckInRankItemEntity& item) {
    auto* row = new QWidget();
    row->setObjectName(QStringLiteral("rankRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(10);
    // Zero stands for a missing rank: it gives "-", the default colour and the fainter background.
    const qint64 rankNo = item.rankNo.value_or(0);
    const QColor color = CircleCheckInDialog::_rankColor(rankNo);
    QLabel* badge = circleLabel(rankNo > 0 ? QString::number(rankNo) : QStringLiteral("-"), 13, color,
                                QFont::DemiBold, row);
    badge->setObjectName(QStringLiteral("rankBadge"));
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(30, 30);
    // A radius of 15 on a 30 pixel square makes a circle. Places 1 to 3 get a stronger tint, 0.13
    // against 0.08.
    badge->setStyleSheet(QStringLiteral("QLabel#rankBadge { background: %1; border-radius: 15px; }")
                             .arg(CircleStyle::withOpacity(color, rankNo >= 1 && rankNo <= 3 ? 0.13 : 0.08)
                                      .name(QColor::HexArgb)));
    layout->addWidget(badge);
    QPointer<CircleCheckInDialogContent> self(this);
    // Without a user id there is no profile to open, so the avatar receives an empty function. The
    // id is copied because the item belongs to _rank, which the next reply replaces.
    std::function<void()> tap;
    if (item.user && item.user->id) {
        const qint64 id = *item.user->id;
        tap = [self, id] {
            if (self) {
                self->_openUserProfile(id);
            }
        };
    }
    layout->addWidget(new CircleAuthorAvatar(item.user, 36, tap, 1.18, row));
    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(4);
    QFont nameFont;
    nameFont.setPixelSize(14);
    nameFont.setWeight(QFont::DemiBold);
    auto* name = new UserNickname(item.user && item.user->nick ? *item.user->nick : QStringLiteral("用户"),
                                  QString(), nameFont, false, row);
    name->setObjectName(QStringLiteral("rankName"));
    name->setColor(ThemeUtil::titleColor());
    nameRow->addWidget(name);
    nameRow->addWidget(new CircleAuthorBadgeIcon(item.user, 14, row));
    nameRow->addStretch(1);
    text->addLayout(nameRow);
    // The right side shows the figure the tab sorts by, and the line under the name shows the
    // other one. With 5 consecutive, 40 total and 12 longest days, the consecutive tab reads "累计
    // 40 天 · 最长 12 天" with "连续 5 天" at the right; the total tab reads "连续 5 天 · 最长 12 天" with "累计
    // 40 天".
    const bool continuous = _rankType == QStringLiteral("continuous");
    const QString sub = continuous
                            ? QStringLiteral("累计 ") + QString::number(item.totalDays.value_or(0)) +
                                  QStringLiteral(" 天 · 最长 ") +
                                  QString::number(item.maxContinuousDays.value_or(0)) + QStringLiteral(" 天")
                            : QStringLiteral("连续 ") + QString::number(item.continuousDays.value_or(0)) +
                                  QStringLiteral(" 天 · 最长 ") +
                                  QString::number(item.maxContinuousDays.value_or(0)) + QStringLiteral(" 天");
    QLabel* subLabel = circleLabel(sub, 12, CircleStyle::mutedTextColor(), QFont::Normal, row);
    subLabel->setObjectName(QStringLiteral("rankSub"));
    text->addWidget(subLabel);
    layout->addLayout(text, 1);
    const QString value =
        continuous
            ? QStringLiteral("连续 ") + QString::number(item.continuousDays.value_or(0)) +
                  QStringLiteral(" 天")
            : QStringLiteral("累计 ") + QString::number(item.totalDays.value_or(0)) + QStringLiteral(" 天");
    QLabel* valueLabel = circleLabel(value, 13, ThemeUtil::titleColor(), QFont::Medium, row);
    valueLabel->setObjectName(QStringLiteral("rankValue"));
    layout->addWidget(valueLabel);
    return row;
}

// Draws the user's own place under the list, outside the scroll area, so it stays visible while
// the list scrolls. It is built only when the ranking contains such an entry.
QWidget* CircleCheckInDialogContent::myRankBar(const CircleCheckInRankItemEntity& mine) {
    auto* bar = new QWidget(_rankPanel);
    bar->setObjectName(QStringLiteral("myRankBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("QWidget#myRankBar { background: %1; border-radius: 8px; }")
                           .arg(ThemeUtil::pageBgColor().name(QColor::HexArgb)));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(10);
    QPointer<CircleCheckInDialogContent> self(this);
    // As in rankRow, the avatar opens a profile only when the entry has a user id.
    std::function<void()> tap;
    if (mine.user && mine.user->id) {
        const qint64 id = *mine.user->id;
        tap = [self, id] {
            if (self) {
                self->_openUserProfile(id);
            }
        };
    }
    layout->addWidget(new CircleAuthorAvatar(mine.user, 34, tap, 1.18, bar));
    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    QLabel* rank = circleLabel(QStringLiteral("我的排名 ") + CircleCheckInDialog::myRankText(mine), 13.5,
                               ThemeUtil::titleColor(), QFont::DemiBold, bar);
    rank->setObjectName(QStringLiteral("myRankText"));
    text->addWidget(rank);
    // Only the figure that the current tab sorts by is shown, with a missing count written as 0.
    const bool continuous = _rankType == QStringLiteral("continuous");
    QLabel* sub =
        circleLabel(continuous ? QStringLiteral("连续 ") + QString::number(mine.continuousDays.value_or(0)) +
                                     QStringLiteral(" 天")
                               : QStringLiteral("累计 ") + QString::number(mine.totalDays.value_or(0)) +
                                     QStringLiteral(" 天"),
                    12, CircleStyle::mutedTextColor(), QFont::Normal, bar);
    sub->setObjectName(QStringLiteral("myRankSub"));
    text->addWidget(sub);
    layout->addLayout(text, 1);
    return bar;
}
