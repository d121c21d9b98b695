/*
 * Builds the room lobby page, with its top bar, action tiles and room list, and keeps the list in
 * step with the account and the user's active room. Most updates pass through _getData: signed out
 * it empties the page, signed in it connects the socket, syncs the active room and, if there is
 * none, lets _getRoomList fetch a page into _rooms and the content widget. Events, buttons and the
 * content's reload lead there. _page holds the paging position, and _creating holds back event
 * refreshes. Coroutines and stored callbacks keep a QPointer and test it before touching the page
 * again.
 */
#include "pages/spelling/spelling_page.h"

#include "config/deployment_config.h"
#include "data/account/account.h"
#include "data/http/http.h"
#include "data/socket/socket.h"
#include "event/events.h"
#include "pages/spelling/dialogs/spelling_create_room_dialog.h"
#include "pages/spelling/spelling_organizer_info_dialog.h"
#include "pages/spelling/spelling_page_content.h"
#include "pages/spelling/spelling_views.h"
#include "platform/router/service_locator.h"
#include "services/rooms/spelling_logic.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "utils/url_launch_util.h"
#include "widget/mouse_hover.h"
#include "widget/press_control.h"
#include "widget/single_field_dialog.h"
#include "widget/single_selection_dialog.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString kPageRoomIcon = QStringLiteral("assets/svgs/spelling.svg");

// Starts the toast without waiting for it, so plain functions and catch blocks, where C++ allows
// no co_await, can use it too.
void pageToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

// Has to be followed by pageDismiss or a toast on each way out of the work it announces; the early
// returns in _getData dismiss it for that reason.
void pageLoading(const QString& text) {
    HUDLoadingArgs args;
    args.msg = text;
    ErrorZone::spawn(HUDUtil::showLoading(args));
}

void pageDismiss() {
    ErrorZone::spawn(HUDUtil::dismiss());
}

// Moves each channel the given share of the way from a to b; 0 gives a and 1 gives b. #0099FF
// moved 0.22 towards #1F2A44 comes out near (7, 129, 214). The result is opaque, whatever the
// alpha of the inputs.
QColor mixedToward(const QColor& a, const QColor& b, double share) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * share, a.greenF() + (b.greenF() - a.greenF()) * share,
                            a.blueF() + (b.blueF() - a.blueF()) * share);
}

// A text button of the top bar; #0099FF under the pointer.
MouseHover* barButton(const QString& text, std::function<void()> onTap, QWidget* parent) {
    auto* button = new MouseHover(parent);
    button->setObjectName(QStringLiteral("barButton"));
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    // The painter reads this property on each paint to choose the font size, and _layoutForWidth
    // sets it together with the button's size.
    button->setProperty("compact", false);
    button->setFixedContentSize(QSize(56, 32));
    button->setPainter([text, button](QPainter& p, const QRect& r, bool hovering) {
        const bool compact = button->property("compact").toBool();
        QFont f = button->font();
        f.setPixelSize(compact ? 12 : 14);
        f.setWeight(QFont::Medium);
        p.setFont(f);
        p.setPen(hovering ? QColor::fromRgba(0xFF0099FF) : ThemeUtil::titleColor());
        p.drawText(r, Qt::AlignCenter, text);
    });
    button->setOnTap([onTap](QWidget*, QPoint) { onTap(); });
    return button;
}

// One of the four main actions: a gradient tile with a faint large icon; its shadow deepens
// under the pointer.
class ActionTile : public MouseHover {
public:
    ActionTile(const QString& text, QRgb color, std::function<void()> onTap, QWidget* parent)
        : MouseHover(parent), _text(text), _color(QColor::fromRgba(color)) {
        setObjectName(QStringLiteral("actionTile"));
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setMinimumWidth(60);
        setFixedHeight(84);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The painter captures the tile itself, which is also the widget that holds it.
        setPainter([this](QPainter& p, const QRect& r, bool hovering) { paintTile(p, r, hovering); });
        setOnTap([onTap](QWidget*, QPoint) { onTap(); });
    }

private:
    void paintTile(QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        // The inset leaves room for the shadow inside the widget, mostly below. A tile 84 px high
        // gets a box of 84 - 1 - 4 = 79 px, and the shadow moves down by at most 3 px, within the
        // 4 px left free.
        const QRectF box = QRectF(r).adjusted(2, 1, -2, -4);
        QColor shadow = _color;
        shadow.setAlphaF(hovering ? 0.34 : 0.18);
        p.setPen(Qt::NoPen);
        p.setBrush(shadow);
        p.drawRoundedRect(box.translated(0, hovering ? 3 : 2), 12, 12);
        QLinearGradient g(box.topLeft(), box.bottomRight());
        g.setColorAt(0, _color);
        g.setColorAt(1, mixedToward(_color, QColor::fromRgba(0xFF1F2A44), 0.22));
        QPainterPath shape;
        shape.addRoundedRect(box, 12, 12);
        p.fillPath(shape, g);
        p.save();
        // The icon is 1.2 times the box height and starts 0.8 of its side before the right edge,
        // so a fifth of it runs past the tile. The clip cuts that off along the rounded corner;
        // restore lifts the clip again before the text is drawn.
        p.setClipPath(shape);
        const double side = box.height() * 1.2;
        QColor faint(Qt::white);
        faint.setAlphaF(0.16);
        // Rendered at the screen's pixel ratio so that it stays sharp on scaled displays.
        const QImage icon = SvgAssetWidget::render(kPageRoomIcon, QSizeF(side, side), faint, devicePixelRatioF());
        p.drawImage(QPointF(box.right() - side * 0.8, box.top() + box.height() * 0.1), icon);
        p.restore();
        QFont f = font();
        // Chooses the smaller text for low tiles: a height of 56 leaves a box of 51 px and takes
        // 15 px, a height of 84 leaves 79 px and takes 17 px.
        f.setPixelSize(box.height() < 70 ? 15 : 17);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(box.adjusted(18, 0, -10, 0), Qt::AlignLeft | Qt::AlignVCenter, _text);
    }

    QString _text;
    QColor _color;
};

} // namespace

// Returns a reference to one opener shared by the whole process, so other code can assign it
// without this page depending on the dialog. It starts empty; showRecordDialog tests it before
// calling.
std::function<void()>& SpellingPage::recordDialog() {
    static std::function<void()> opener;
    return opener;
}

// Works like recordDialog, for the settings button.
std::function<void()>& SpellingPage::settingDialog() {
    static std::function<void()> opener;
    return opener;
}

// Without an explicit logic the shared one is looked up. The page keeps a plain pointer and does
// not delete it, so the logic has to outlive the page.
SpellingPage::SpellingPage(SpellingLogic* logic, QWidget* parent)
    : QWidget(parent), _logic(logic ? logic : ServiceLocator::instance().find<SpellingLogic>()) {
    setObjectName(QStringLiteral("SpellingPage"));
    Q_ASSERT(_logic);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("spellingTopBar"));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(28, 18, 20, 6);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    QLabel* title = SpellingViews::label(QStringLiteral("拼字房间"), 20, ThemeUtil::titleColor(), QFont::DemiBold, bar);
    title->setObjectName(QStringLiteral("pageTitle"));
    PressControl::setHeading(title);
    titles->addWidget(title);
    _subtitle = SpellingViews::label(QString(), 12, ThemeUtil::mutedTextColor(), QFont::Normal, bar);
    _subtitle->setObjectName(QStringLiteral("pageSubtitle"));
    titles->addWidget(_subtitle);
    barRow->addLayout(titles);
    barRow->addStretch(1);
    QPointer<SpellingPage> self(this);
    // Turns a member coroutine into a plain callback that starts it and reports through ErrorZone.
    // The page is tested at the click, since the callback may be kept longer than the page.
    // QPointer has no ->* operator, hence data().
    auto spawn = [self](QCoro::Task<void> (SpellingPage::*f)()) {
        return [self, f] {
            if (self) {
                ErrorZone::spawn((self.data()->*f)());
            }
        };
    };
    const std::vector<std::pair<QString, std::function<void()>>> buttons = {
        {QStringLiteral("记录"), [self] { if (self) self->showRecordDialog(); }},
        {QStringLiteral("规则"), [self] { if (self) self->openRules(); }},
        {QStringLiteral("设置"), [self] { if (self) self->showSettingDialog(); }},
        {QStringLiteral("刷新"), spawn(&SpellingPage::refreshRoomListWithTip)},
        {QStringLiteral("更多"), spawn(&SpellingPage::loadMoreRoomListWithTip)},
    };
    for (size_t i = 0; i < buttons.size(); ++i) {
        MouseHover* b = barButton(buttons[i].first, buttons[i].second, bar);
        barRow->addWidget(b);
        _allButtons.append(b);
        // The split goes by position: the first three buttons stay visible, while 刷新 and 更多 are
        // hidden when signed out. A button inserted before them shifts the index and needs this
        // number changed.
        if (i >= 3) {
            _signedInButtons.append(b);
        }
    }
    column->addWidget(bar);

    auto* tiles = new QHBoxLayout();
    tiles->setContentsMargins(28, 10, 28, 4);
    tiles->setSpacing(14);
    const std::vector<std::tuple<QString, QRgb, std::function<void()>>> actions = {
        {QStringLiteral("创建房间"), 0xFF0099FF, spawn(&SpellingPage::showCreateRoomDialog)},
        {QStringLiteral("搜索房间"), 0xFF2F6FDB, [self] { if (self) self->showSearchRoomDialog(); }},
        {QStringLiteral("自由匹配"), 0xFF17A589, [self] { if (self) self->showRandomJoinRoomDialog(); }},
        {QStringLiteral("主理等级"), 0xFFB7791F, spawn(&SpellingPage::showOrganizerInfoDialog)},
    };
    for (const auto& [text, color, onTap] : actions) {
        auto* tile = new ActionTile(text, color, onTap, this);
        tiles->addWidget(tile, 1);
        _tiles.append(tile);
    }
    column->addLayout(tiles);

    _content = new SpellingPageContent(*_logic, this);
    // The content widget asks for the page currently held in _page, without a toast.
    _content->setReload([self] {
        if (self) {
            ErrorZone::spawn(self->_getData(false, self->_page));
        }
    });
    column->addWidget(_content, 1);

    // The handlers capture this directly, so the subscriptions must not outlive the page. Signing
    // in and signing out both go through the same refresh, because _getData itself tells the two
    // states apart.
    _subscriptions.push_back(eventBus().on<LoginSuccessEvent>([this](const LoginSuccessEvent&) { onRefresh(); }));
    _subscriptions.push_back(eventBus().on<LogoutSuccessEvent>([this](const LogoutSuccessEvent&) { onRefresh(); }));
    _subscriptions.push_back(eventBus().on<RoomListNeedUpdateEvent>([this](const RoomListNeedUpdateEvent&) {
        // While a room is being created or joined, a refresh would sync the active room in the
        // middle of that step, so the event is dropped. It is not made up for later by this
        // handler.
        if (!_creating && !_content->isJoining() && !_logic->isJoinInFlight()) {
            onRefresh();
        }
    }));
    _subscriptions.push_back(eventBus().on<MainPageTabSwitchEvent>([this](const MainPageTabSwitchEvent& e) {
        if (e.index == tabIndex) {
            onRefresh();
        }
    }));
    // A room event can change the subtitle, so the bar is redrawn without a request.
    _subscriptions.push_back(eventBus().on<RoomEvent>([this](const RoomEvent&) { _redrawTopBar(); }));
    // Draws the bar from what is known now; the refresh that follows gets its answer later and
    // redraws it.
    _redrawTopBar();
    onRefresh();
}

SpellingPage::~SpellingPage() = default;

// The order of the tests decides the text: signed out wins over an active room, and an active room
// over the count. The count is of the rooms loaded so far, so it grows with each further page and
// is not a server total.
QString SpellingPage::subtitleText() const {
    if (!Account::instance().isLogin()) {
        return QStringLiteral("单机模式");
    }
    if (_logic->notOverRoom()) {
        return QStringLiteral("当前已加入房间");
    }
    return QString::number(_rooms.size()) + QStringLiteral(" 个房间");
}

void SpellingPage::_redrawTopBar() {
    _subtitle->setText(subtitleText());
    const bool signedIn = Account::instance().isLogin();
    for (MouseHover* b : _signedInButtons) {
        b->setVisible(signedIn);
    }
}

void SpellingPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _layoutForWidth();
}

// The bar and the tiles switch at different widths. The bar turns compact below 940 px and the
// tiles turn low below 760 + 56 = 816 px, so at 900 px the buttons are small while the tiles keep
// their full height.
void SpellingPage::_layoutForWidth() {
    const bool compactBar = width() < 940;
    for (MouseHover* b : _allButtons) {
        b->setProperty("compact", compactBar);
        b->setFixedContentSize(compactBar ? QSize(44, 28) : QSize(56, 32));
    }
    // The tiles' row: the page less its side margins.
    const bool lowTiles = width() - 56 < 760;
    for (QWidget* t : _tiles) {
        t->setFixedHeight(lowTiles ? 56 : 84);
    }
}

// Starts again from the first page and returns before any reply has arrived.
void SpellingPage::onRefresh(bool showTip) {
    _page = 1;
    ErrorZone::spawn(_getData(showTip, 1));
}

// Brings the page in line with the account and the active room before any list is fetched. showTip
// is passed on to _getRoomList, which then reports the outcome by toast.
QCoro::Task<void> SpellingPage::_getData(bool showTip, int page) {
    QPointer<SpellingPage> self(this);
    SpellingLogic* logic = _logic;
    // Signed out, joined rooms and the list are dropped without a request. The dismissal clears a
    // loading notice that a caller may have put up.
    if (!Account::instance().isLogin()) {
        logic->clearJoinedRoomAll();
        _rooms.clear();
        _content->setRooms({});
        _redrawTopBar();
        pageDismiss();
        co_return;
    }
    Socket::instance().connectSocket();
    QCoro::Task<ActiveRoomSyncResult> syncing = logic->getNotOverRoom();
    co_await syncing;
    // The page can be destroyed while the sync is under way; its members may not be touched before
    // this test.
    if (!self) {
        co_return;
    }
    // A user with an unfinished room gets an empty list, and the subtitle then says that a room is
    // joined.
    if (logic->notOverRoom()) {
        _rooms.clear();
        _content->setRooms({});
        _redrawTopBar();
        pageDismiss();
        co_return;
    }
    QCoro::Task<void> listing = _getRoomList(showTip, page);
    co_await listing;
}

// Fetches one page and merges it into _rooms: page 1 replaces the list, a later page is appended.
QCoro::Task<void> SpellingPage::_getRoomList(bool showTip, int page) {
    // _getData tested this already, but the user may have signed out while the active room was
    // being synced.
    if (!Account::instance().isLogin()) {
        co_return;
    }
    QPointer<SpellingPage> self(this);
    HttpRequestArgs args;
    args.data = Json{{"page", page}, {"pageSize", pageSize}, {"descField", "created_at"}, {"ascField", "status"}};
    QCoro::Task<ResponseEntity> request = Http::request(API::getRoomList(), std::move(args));
    const ResponseEntity response = co_await request;
    if (!self) {
        co_return;
    }
    // A failed request leaves _rooms and the shown list as they were and reports the server's
    // message.
    if (response.status != 200) {
        pageDismiss();
        pageToast(response.message);
        co_return;
    }
    QList<RoomEntity> received;
    // Counts the entries as sent, including those that cannot be read. Otherwise a full page with
    // one unreadable room would look short and be announced as the last.
    qsizetype listed = 0;
    // A reply without a list array counts as an empty page instead of an error; on page 1 that
    // clears the list.
    if (response.data.is_object() && response.data.contains("list") && response.data["list"].is_array()) {
        const Json& list = response.data["list"];
        listed = static_cast<qsizetype>(list.size());
        for (const Json& item : list) {
            try {
                received.append(RoomEntity::fromResponseData(item));
            } catch (const std::exception&) {
                // An unreadable room is left out; the others still show.
            }
        }
    }
    // The page counts as shown only once its reply is here: a failed "更多" asks again.
    _page = page;
    if (page == 1) {
        _rooms.clear();
    }
    _rooms.append(received);
    if (!showTip) {
        pageDismiss();
    } else if (listed < pageSize) {
        pageToast(QStringLiteral("没有更多数据了"));
    } else {
        pageToast(page == 1 ? QStringLiteral("刷新房间列表成功") : QStringLiteral("加载更多房间列表成功"));
    }
    _content->setRooms(_rooms);
    _redrawTopBar();
}

// Either record is enough: the unfinished room found by the sync, or the room joined in this
// session's logic.
bool SpellingPage::_inRoom() const {
    return _logic->notOverRoom().has_value() || _logic->joinedRoom().has_value();
}

// Syncs the active room first, so that a user who is already in a room gets a toast instead of a
// list. The loading notice comes up after that test and is ended by _getData or _getRoomList.
QCoro::Task<void> SpellingPage::loadMoreRoomListWithTip() {
    QPointer<SpellingPage> self(this);
    QCoro::Task<ActiveRoomSyncResult> syncing = _logic->getNotOverRoom();
    co_await syncing;
    if (!self) {
        co_return;
    }
    if (_inRoom()) {
        pageToast(QStringLiteral("您已在拼字房间内"));
        co_return;
    }
    pageLoading(QStringLiteral("加载更多房间列表"));
    // Asks for the next page without raising _page. With page 2 shown it asks for 3, and a failure
    // leaves _page at 2.
    QCoro::Task<void> loading = _getData(true, _page + 1);
    co_await loading;
}

// Makes the same check as loadMoreRoomListWithTip, then starts over from page 1. It ends without
// waiting for the list, since onRefresh spawns the loading.
QCoro::Task<void> SpellingPage::refreshRoomListWithTip() {
    QPointer<SpellingPage> self(this);
    QCoro::Task<ActiveRoomSyncResult> syncing = _logic->getNotOverRoom();
    co_await syncing;
    if (!self) {
        co_return;
    }
    if (_inRoom()) {
        pageToast(QStringLiteral("您已在拼字房间内"));
        co_return;
    }
    pageLoading(QStringLiteral("刷新房间列表"));
    onRefresh(true);
}

// Does nothing if no login dialog has been registered with the content widget.
void SpellingPage::_openLogin() {
    if (SpellingPageContent::loginDialog()) {
        ErrorZone::spawn(SpellingPageContent::loginDialog()());
    }
}

// Tells the user itself why entry is refused, so callers just return on false. It looks at the
// local state without asking the server; the login test comes first because a room means nothing
// without an account.
bool SpellingPage::_mayEnterRoom() {
    if (!Account::instance().isLogin()) {
        _openLogin();
        return false;
    }
    if (_inRoom()) {
        pageToast(QStringLiteral("您已在拼字房间内"));
        return false;
    }
    return true;
}

// Passes on a room that carries nothing but its number; the other fields keep their defaults, so
// tryJoinRoom must not be given this room as a full description.
void SpellingPage::_tryJoinRoomById(qint64 id) {
    RoomEntity room;
    room.id = id;
    ErrorZone::spawn(_content->tryJoinRoom(room));
}

void SpellingPage::showSearchRoomDialog() {
    if (!_mayEnterRoom()) {
        return;
    }
    SingleFieldDialog dialog;
    dialog.title = QStringLiteral("搜索房间");
    dialog.hintText = QStringLiteral("请输入房间编号");
    dialog.confirmText = QStringLiteral("进入房间");
    dialog.keyboardType = TextKeyboardType::number;
    dialog.maxLength = 6;
    dialog.allowEmpty = false;
    QPointer<SpellingPage> self(this);
    dialog.onConfirm = [self](const QString& text) {
        bool ok = false;
        // Text that does not parse as a number is dropped without a message. The field takes up to
        // six characters, far below the range of qint64.
        const qint64 id = text.toLongLong(&ok);
        if (self && ok) {
            self->_tryJoinRoomById(id);
        }
    };
    dialog.show();
}

void SpellingPage::showRandomJoinRoomDialog() {
    if (!_mayEnterRoom()) {
        return;
    }
    SingleSelectionDialog dialog;
    dialog.title = QStringLiteral("请选择房间类型");
    dialog.options = {QStringLiteral("字数模式"), QStringLiteral("时长模式"), QStringLiteral("闯关模式")};
    dialog.initialIndex = 0;
    QPointer<SpellingPage> self(this);
    dialog.onConfirm = [self](int index) {
        if (self) {
            // The server's modes start at 1 and follow the order of the options: 字数模式 is index 0
            // and mode 1, 闯关模式 is index 2 and mode 3. Reordering the options changes what is
            // requested.
            ErrorZone::spawn(self->randomSearchRoom(index + 1));
        }
    };
    dialog.show();
}

// Asks the server for one room of the given mode, races already running included, and joins it the
// same way as a room picked from the list.
QCoro::Task<void> SpellingPage::randomSearchRoom(int mode) {
    QPointer<SpellingPage> self(this);
    HttpRequestArgs args;
    args.data = Json{{"mode", QString::number(mode).toStdString()}, {"includeMidJoin", true}};
    QCoro::Task<ResponseEntity> request = Http::request(API::getRandomRoomInfo(), std::move(args));
    const ResponseEntity response = co_await request;
    // Comes before the page test because the toast touches no member; the message appears even if
    // the page has gone.
    if (response.status != 200) {
        pageToast(response.message);
        co_return;
    }
    if (!self) {
        co_return;
    }
    RoomEntity room;
    try {
        room = RoomEntity::fromResponseData(response.data);
    } catch (const std::exception&) {
        pageToast(QStringLiteral("房间数据异常，请刷新后重试"));
        co_return;
    }
    QCoro::Task<void> joining = _content->tryJoinRoom(room);
    co_await joining;
}

// Keeps _creating set for as long as the dialog's task runs, which holds back refreshes from
// RoomListNeedUpdateEvent.
QCoro::Task<void> SpellingPage::showCreateRoomDialog() {
    if (!_mayEnterRoom()) {
        co_return;
    }
    QPointer<SpellingPage> self(this);
    _creating = true;
    try {
        QCoro::Task<void> showing = SpellingCreateRoomDialog::show([self](RoomEntity room) {
            if (self) {
                self->_onRoomCreated(room);
            }
        });
        co_await showing;
    } catch (...) {
        if (self) {
            self->_creating = false;
        }
        throw;
    }
    if (self) {
        self->_creating = false;
    }
}

// The room is stored in the logic before the refresh and the dialog start, so both find it there.
// onRefresh is called directly and not through the event, so _creating does not hold it back.
void SpellingPage::_onRoomCreated(const RoomEntity& room) {
    _logic->setRoomViewOpen(true);
    _logic->updateRoomInfo(room);
    Socket::instance().connectSocket();
    onRefresh();
    // The room dialog is reached through a hook that may be unset; the room is then stored without
    // a dialog opening.
    if (SpellingLogic::viewHooks().showRoomDialog) {
        SpellingLogic::viewHooks().showRoomDialog();
    }
}

// Uses no member of the page after the request, so it needs no QPointer. The loading notice is
// dismissed before the status is tested, which covers success and failure alike.
QCoro::Task<void> SpellingPage::showOrganizerInfoDialog() {
    if (!Account::instance().isLogin()) {
        _openLogin();
        co_return;
    }
    pageLoading(QStringLiteral("加载中"));
    QCoro::Task<ResponseEntity> request = Http::request(API::getRoomOrganizerInfo(), HttpRequestArgs{});
    const ResponseEntity response = co_await request;
    pageDismiss();
    if (response.status != 200) {
        pageToast(response.message);
        co_return;
    }
    // A null body becomes an empty object, and the dialog then shows zeros and 未解锁.
    SpellingOrganizerInfoDialog::show(response.data.is_null() ? Json::object() : response.data);
}

// Signed out, the click leads to the login dialog and the record dialog does not follow by itself.
// With no opener registered the click has no effect.
void SpellingPage::showRecordDialog() {
    if (!Account::instance().isLogin()) {
        _openLogin();
    } else if (recordDialog()) {
        recordDialog()();
    }
}

void SpellingPage::showSettingDialog() {
    if (!Account::instance().isLogin()) {
        _openLogin();
    } else if (settingDialog()) {
        settingDialog()();
    }
}

// Builds the rules address from the API's scheme, host and port, leaving out its path and query:
// an API on port 8080 under /v1 gives port 8080 and /room-rules.html.
void SpellingPage::openRules() {
    const QUrl api(DeploymentConfig::instance().apiBaseUrl);
    QUrl rules;
    rules.setScheme(api.scheme().isEmpty() ? QStringLiteral("https") : api.scheme());
    rules.setHost(api.host());
    // port() is -1 when the address names none; the scheme's default then applies.
    if (api.port() > 0) {
        rules.setPort(api.port());
    }
    rules.setPath(QStringLiteral("/room-rules.html"));
    const QString url = rules.toString();
    UrlLaunchUtil::openQuietly(url);
}
