/*
 * Lays out the inside of the room dialog: seats with a caption, the chat, a bar of race buttons
 * and the message composer. The room itself lives in SpellingLogic; this widget reads it anew on
 * each rebuild and keeps only view state such as the expanded flag. Room events arrive in
 * _onRoomEvent, which closes the dialog, refreshes the chat or rebuilds seats and buttons. Taps on
 * the buttons go the other way, as requests to the server or calls to the dialog frame. Since the
 * list area is placed by hand, a rebuild has to end in _layoutListArea.
 */
#include "pages/spelling/spelling_room_body.h"

#include "data/account/account.h"
#include "data/http/device_util.h"
#include "data/http/http.h"
#include "event/events.h"
#include "pages/spelling/dialogs/spelling_member_profile_dialog.h"
#include "pages/spelling/logics/room_chat_scroll_controller.h"
#include "pages/spelling/spelling_room_dialog.h"
#include "pages/spelling/widgets/spelling_chat_composer.h"
#include "pages/spelling/widgets/spelling_chat_message_list.h"
#include "platform/clock/clock.h"
#include "platform/overlay/overlay_manager.h"
#include "services/rooms/spelling_logic.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "utils/time_util.h"
#include "widget/mouse_hover.h"
#include "widget/user_decoration_views.h"

#include <QClipboard>
#include <QDateTime>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

void bodyToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

QLabel* bodyLabel(const QString& text, int px, const QColor& color, QWidget* parent, QFont::Weight weight = QFont::Normal) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(px);
    f.setWeight(weight);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

// Mixes by channel into an opaque colour, so nothing under a tag shows through: at alpha 0.18 a
// channel of 1.0 over 0.5 gives 0.18 + 0.41 = 0.59.
QColor over(const QColor& top, double alpha, const QColor& below) {
    return QColor::fromRgbF(top.redF() * alpha + below.redF() * (1 - alpha),
                            top.greenF() * alpha + below.greenF() * (1 - alpha),
                            top.blueF() * alpha + below.blueF() * (1 - alpha));
}

// The status tag on a seat's avatar: the colour washed over the panel, bordered, the text
// in the colour itself.
class SeatTag : public QLabel {
public:
    // Sits on the anchor's top-left corner, its own corner 6 px above and left of it, wherever
    // the layout puts the anchor (a sibling).
    SeatTag(const QString& text, const QColor& color, QWidget* anchor, QWidget* parent)
        : QLabel(text, parent), _color(color), _anchor(anchor) {
        setObjectName(QStringLiteral("seatTag"));
        // The tag is in no layout, so it watches the anchor and follows it. Both must share one
        // parent, because the anchor's geometry is used unchanged as the base of the tag's
        // position.
        anchor->installEventFilter(this);
        setAlignment(Qt::AlignCenter);
        QFont f = font();
        f.setPixelSize(10);
        f.setWeight(QFont::DemiBold);
        setFont(f);
        const int w = std::max(32, QFontMetrics(f).horizontalAdvance(text) + 10);
        setFixedSize(w, 18);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == _anchor && (e->type() == QEvent::Move || e->type() == QEvent::Resize || e->type() == QEvent::Show)) {
            move(_anchor->geometry().topLeft() - QPoint(6, 6));
            raise();
        }
        return QLabel::eventFilter(watched, e);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = ThemeUtil::isDarkMode();
        const QColor container = ThemeUtil::containerColor();
        QColor border = _color;
        border.setAlphaF(dark ? 0.38 : 0.26);
        QPainterPath path;
        // The half-pixel inset centres the 1 px border on whole pixels, so its outer half is not
        // cut off at the widget's edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.fillPath(path, over(_color, dark ? 0.18 : 0.10, container));
        p.setPen(QPen(border, 1));
        p.drawPath(path);
        p.setPen(_color);
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QColor _color;
    QWidget* _anchor;
};

// The empty seat's circle with a plus sign.
class EmptySeatCircle : public QWidget {
public:
    explicit EmptySeatCircle(QWidget* parent) : QWidget(parent) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::pageBgColor());
        p.drawEllipse(rect());
        p.setPen(QPen(ThemeUtil::subtitleColor(), 1.6, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = QRectF(rect()).center();
        p.drawLine(c - QPointF(7, 0), c + QPointF(7, 0));
        p.drawLine(c - QPointF(0, 7), c + QPointF(0, 7));
    }
};

// The race bar's pill button.
MouseHover* pillButton(const QString& name, const QString& text, const QColor& fill, const QColor& textColor,
                       bool pointer, std::function<void()> onTap, QWidget* parent) {
    // The pointer argument picks only the cursor; a pill without it still receives taps, so onTap
    // has to check for itself whether the action is allowed. The width is the text plus 14 px on
    // each side, measured with the same font the painter uses.
    auto* b = new MouseHover(parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    QFont f = b->font();
    f.setPixelSize(12);
    const int w = QFontMetrics(f).horizontalAdvance(text) + 28;
    b->setFixedContentSize(QSize(w, 28));
    b->setCursor(pointer ? Qt::PointingHandCursor : Qt::ArrowCursor);
    b->setPainter([fill, textColor, text, f](QPainter& p, const QRect& r, bool) {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(r), r.height() / 2.0, r.height() / 2.0);
        p.fillPath(path, fill);
        p.setFont(f);
        p.setPen(textColor);
        p.drawText(r, Qt::AlignCenter, text);
    });
    b->setOnTap([onTap = std::move(onTap)](QWidget*, QPoint) {
        if (onTap) {
            onTap();
        }
    });
    return b;
}

QCoro::Task<ResponseEntity> postLiveRoomAction(const API& api, Json body) {
    HttpRequestArgs args;
    args.data = std::move(body);
    QCoro::Task<ResponseEntity> request = Http::request(api, std::move(args));
    const ResponseEntity response = co_await request;
    co_return response;
}

} // namespace

// ---- what the seats show ----

QList<RoomUserEntity> SpellingRoomBody::occupants(const RoomEntity& room) {
    // A running room seats the members with status 3 or 6, any other room those with 1 or 2;
    // tagText shows what 2, 3 and 6 stand for.
    const bool running = room.status == QLatin1String("2");
    QList<RoomUserEntity> out;
    for (const RoomUserEntity& m : room.roomUserList) {
        const QString s = m.status.value_or(QString());
        if (running ? (s == QLatin1String("3") || s == QLatin1String("6"))
                    : (s == QLatin1String("1") || s == QLatin1String("2"))) {
            out.append(m);
        }
    }
    // Stable, so members with the same joinIndex keep the order of roomUserList; a missing index
    // counts as 0 and sorts before positive ones.
    std::stable_sort(out.begin(), out.end(), [](const RoomUserEntity& a, const RoomUserEntity& b) {
        return a.joinIndex.value_or(0) < b.joinIndex.value_or(0);
    });
    return out;
}

// A running room has no empty seats. Otherwise the count is the room's maximum, so with a maximum
// of 5 and 3 occupants _rebuildGrid draws two invitations; a missing or negative maximum gives no
// seats.
int SpellingRoomBody::seatCount(const RoomEntity& room) {
    if (room.status == QLatin1String("2")) {
        return static_cast<int>(occupants(room).size());
    }
    return static_cast<int>(std::max<qint64>(0, room.maxUserCount.value_or(0)));
}

// The order of the tests decides: status 1 yields no tag even for the owner, and the owner tag
// wins over ready, racing or given up. The test that userId is set keeps two unset ids from
// matching as equal.
QString SpellingRoomBody::tagText(const RoomEntity& room, const RoomUserEntity& member) {
    const QString s = member.status.value_or(QString());
    if (s == QLatin1String("1")) {
        return {};
    }
    if (member.userId && member.userId == room.ownerUserId) {
        return QStringLiteral("房主");
    }
    if (s == QLatin1String("2")) {
        return QStringLiteral("已准备");
    }
    if (s == QLatin1String("3")) {
        return QStringLiteral("拼字中");
    }
    if (s == QLatin1String("6")) {
        return QStringLiteral("已弃权");
    }
    return {};
}

QColor SpellingRoomBody::tagColor(const RoomEntity& room, const RoomUserEntity& member) {
    if (member.userId && member.userId == room.ownerUserId) {
        return ThemeUtil::accentColor();
    }
    const QString s = member.status.value_or(QString());
    if (s == QLatin1String("2")) {
        return ThemeUtil::successColor();
    }
    if (s == QLatin1String("3")) {
        return ThemeUtil::accentColor();
    }
    if (s == QLatin1String("6")) {
        return ThemeUtil::errorColor();
    }
    return ThemeUtil::mutedTextColor();
}

// Sixty minutes after creation, reckoned from now: 20 whole minutes after creation, at 14:00, 40
// remain and the result is 14:40. HH:mm has five characters, which _rebuildGrid relies on when it
// cuts the time out.
QString SpellingRoomBody::latestStartTime(const RoomEntity& room, qint64 nowMs) {
    qint64 minutes = 0;
    try {
        const qint64 created = TimeUtil::getFormattedTimeMilliseconds(room.createdAt.value_or(QString()));
        minutes = (nowMs - created) / 1000 / 60;
    } catch (const std::exception&) {
        minutes = 0; // an unreadable creation time counts as just made
    }
    return QDateTime::fromMSecsSinceEpoch(nowMs + (60 - minutes) * 60'000).toString(QStringLiteral("HH:mm"));
}

// Three racing and one given up read as 3/4 while running. Otherwise the line counts waiting users
// against the maximum and ends in the latest start, a tail whose wording _rebuildGrid searches
// for, so both must change together.
QString SpellingRoomBody::captionText(const SpellingLogic& logic, qint64 nowMs) {
    const std::optional<RoomEntity>& room = logic.joinedRoom();
    if (!room) {
        return {};
    }
    const QString target = SpellingRoomDialog::roomTargetText(*room);
    if (logic.isRunning()) {
        return QString::number(logic.runningUserCount()) + QStringLiteral("/") +
               QString::number(logic.runningUserCount() + logic.abstainUserCount()) + QStringLiteral("人·") + target;
    }
    return QString::number(logic.waitingStartUserCount()) + QStringLiteral("/") +
           QString::number(room->maxUserCount.value_or(0)) + QStringLiteral("人·") + target + QStringLiteral("·最晚") +
           latestStartTime(*room, nowMs) + QStringLiteral("开始");
}

// The width less 10 px on either side is split into seatsPerRow cells with a width-to-height ratio
// of 0.8, so an 80 px wide cell is 100 px high. A width of 20 or less gives no positive height,
// which gridHeight checks.
double SpellingRoomBody::rowHeight(double width) {
    return (width - 20) / seatsPerRow / 0.8;
}

// For rows of 100 px and a height of 600, 289 px are available. Collapsed the grid takes 100;
// expanded it takes 200 for two rows and 289 for three, and 3.5 rows is the upper limit on tall
// areas. At a height of 250 only 96.5 px remain, less than one row, so 0 is returned and the grid
// is hidden.
double SpellingRoomBody::gridHeight(double width, double height, int seats, bool expanded) {
    const double available = std::max(0.0, 0.55 * height - 41);
    const double row = rowHeight(width);
    if (row <= 0 || available < row) {
        return 0;
    }
    if (!expanded) {
        return row;
    }
    const int rows = (seats + seatsPerRow - 1) / seatsPerRow;
    return std::min({available, rows * row, 3.5 * row});
}

// Checked in this order, so the count of unready members appears only when enough people are
// present but not everyone is prepared.
QString SpellingRoomBody::statusText(const SpellingLogic& logic) {
    if (logic.isPreparedAll()) {
        return QStringLiteral("所有人均已准备，等待房主开启拼字");
    }
    if (logic.waitingStartUserCount() < logic.requiredStartUserCount()) {
        return QStringLiteral("当前房间人数不足");
    }
    return QStringLiteral("有") + QString::number(logic.unReadyCount()) + QStringLiteral("人未准备");
}

// ---- the view ----

SpellingRoomBody::SpellingRoomBody(SpellingLogic& logic, SpellingRoomDialog* frame, QWidget* parent)
    : QWidget(parent), _logic(logic), _frame(frame) {
    setObjectName(QStringLiteral("spellingRoomBody"));
    _scrollController = new RoomChatScrollController(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // This area has no layout: _layoutListArea sets the geometry of the grid, the caption line and
    // the chat inside it.
    _listArea = new QWidget(this);
    _listArea->setObjectName(QStringLiteral("roomListArea"));
    _grid = new QScrollArea(_listArea);
    _grid->setObjectName(QStringLiteral("seatGrid"));
    _grid->setFrameShape(QFrame::NoFrame);
    _grid->setWidgetResizable(true);
    _grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _grid->viewport()->setAutoFillBackground(false);
    _captionLine = new QWidget(_listArea);
    _captionLine->setObjectName(QStringLiteral("seatCaptionLine"));
    auto* captionRow = new QHBoxLayout(_captionLine);
    captionRow->setContentsMargins(10, 0, 10, 0);
    captionRow->addStretch(1);
    _caption = bodyLabel(QString(), 12, ThemeUtil::subtitleColor(), _captionLine);
    _caption->setObjectName(QStringLiteral("seatCaption"));
    // Switches this one label from plain to rich text for the coloured start time; whatever
    // _rebuildGrid puts into it has to be escaped.
    _caption->setTextFormat(Qt::RichText);
    captionRow->addWidget(_caption);
    captionRow->addStretch(1);
    _expandControl = bodyLabel(QString(), 10, ThemeUtil::accentColor(), _captionLine);
    _expandControl->setObjectName(QStringLiteral("seatExpand"));
    _expandControl->setCursor(Qt::PointingHandCursor);
    auto* expand = new MouseHover(_captionLine);
    expand->setObjectName(QStringLiteral("seatExpandControl"));
    auto* expandRow = new QHBoxLayout(expand);
    expandRow->setContentsMargins(0, 0, 0, 0);
    // Adding the label here makes the hover widget its parent, which is why _layoutListArea shows
    // and hides the control through parentWidget().
    expandRow->addWidget(_expandControl);
    expand->setCursor(Qt::PointingHandCursor);
    expand->setOnTap([this](QWidget*, QPoint) {
        _expanded = !_expanded;
        _rebuild();
    });
    captionRow->addWidget(expand);
    const std::optional<UserEntity>& me = Account::instance().user();
    _chat = new SpellingChatMessageList(_scrollController, _logic.roomMessages(),
                                        me ? me->userId : std::nullopt, _listArea);
    column->addWidget(_listArea, 1);

    _functionBar = new QWidget(this);
    _functionBar->setObjectName(QStringLiteral("roomFunctionBar"));
    _functionBar->setFixedHeight(functionBarHeight);
    _functionBar->setAutoFillBackground(true);
    _functionRow = new QHBoxLayout(_functionBar);
    _functionRow->setContentsMargins(15, 0, 15, 0);
    _functionRow->setSpacing(8);
    column->addWidget(_functionBar);

    QPointer<SpellingRoomBody> self(this);
    // The returned flag tells the composer whether the message was accepted; a body that is gone
    // answers false.
    _composer = new SpellingChatComposer([self](const QString& text) { return self && self->_sendRoomMessage(text); },
                                         this);
    column->addWidget(_composer);
    column->addSpacing(5);

    // Labels and pills copied their colours when they were made, so a theme change needs a rebuild
    // besides the bar's new background.
    ThemeUtil::follow(this, [this] {
        QPalette pal = _functionBar->palette();
        pal.setColor(QPalette::Window, ThemeUtil::containerColor());
        _functionBar->setPalette(pal);
        _rebuild();
    });

    eventBus().fire(RoomListNeedUpdateEvent{});
    _logic.setRoomViewOpen(true);
    _logic.updateSpellingGlobalEntry();
    _roomEvents = eventBus().on<RoomEvent>([this](const RoomEvent& e) { _onRoomEvent(static_cast<int>(e.type)); });
    // Put off to the event loop because _checkDevice may close the dialog this body is still being
    // built for. With this as the context object the call is dropped if the body dies first.
    QTimer::singleShot(0, this, [this] { _checkDevice(); });
    _rebuild();
}

SpellingRoomBody::~SpellingRoomBody() {
    _logic.setRoomViewOpen(false);
    _logic.updateSpellingGlobalEntry();
    _roomEvents = EventSubscription();
    eventBus().fire(RoomListNeedUpdateEvent{});
    _scrollController->dispose();
}

// Having no joined room counts like having one on another device: the dialog closes and the logic
// is asked to activate the room here.
void SpellingRoomBody::_checkDevice() {
    const std::optional<RoomEntity>& room = _logic.joinedRoom();
    if (room && _logic.isCurrentDeviceRoom(*room)) {
        return;
    }
    OverlayManager::instance().close(QString::fromLatin1(SpellingRoomDialog::tag));
    ErrorZone::spawn(_logic.activateJoinedRoomOnCurrentDevice());
}

void SpellingRoomBody::_onRoomEvent(int type) {
    switch (static_cast<RoomEventType>(type)) {
    case RoomEventType::roomExit:
        OverlayManager::instance().close(QString::fromLatin1(SpellingRoomDialog::tag));
        break;
    case RoomEventType::updateMessageList: {
        const std::optional<UserEntity>& me = Account::instance().user();
        _chat->setMessages(_logic.roomMessages(), me ? me->userId : std::nullopt);
        _scrollController->_scheduleCorrection();
        break;
    }
    default:
        _rebuild();
        break;
    }
}

void SpellingRoomBody::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    _layoutListArea();
}

void SpellingRoomBody::_rebuild() {
    _rebuildGrid();
    _rebuildFunctionBar();
    _layoutListArea();
}

QWidget* SpellingRoomBody::_seat(const RoomEntity& room, const RoomUserEntity* member, QWidget* parent) {
    auto* seat = new QWidget(parent);
    seat->setObjectName(member ? QStringLiteral("seat") : QStringLiteral("emptySeat"));
    auto* col = new QVBoxLayout(seat);
    // The 14 px at the top leave room for the tag, which reaches 6 px above the avatar.
    col->setContentsMargins(2, 14, 2, 2);
    col->setSpacing(4);
    const bool running = room.status == QLatin1String("2");
    if (member) {
        AvatarWithFrameOptions o;
        o.avatarUrl = member->userAvatar;
        o.avatarDisplayable = member->userAvatarAvailable != false;
        o.avatarFrame = member->avatarFrame();
        o.size = 38;
        o.frameScale = 1.18;
        auto* avatarHost = new MouseHover(seat);
        avatarHost->setObjectName(QStringLiteral("seatAvatar"));
        const int side = qRound(38 * 1.18);
        avatarHost->setFixedContentSize(QSize(side, side));
        avatarHost->setCursor(Qt::PointingHandCursor);
        auto* avatar = new AvatarWithFrame(o, avatarHost);
        avatar->setGeometry(0, 0, side, side);
        avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The tap comes after _rebuildGrid has returned and its list of people is gone, so the
        // handler keeps a copy instead of the pointer.
        const RoomUserEntity copy = *member;
        avatarHost->setOnTap([copy](QWidget*, QPoint) { SpellingMemberProfileDialog::show(copy); });
        col->addWidget(avatarHost, 0, Qt::AlignHCenter);
        auto* nick = bodyLabel(QString(), 10, ThemeUtil::titleColor(), seat);
        nick->setObjectName(QStringLiteral("seatNick"));
        nick->setAlignment(Qt::AlignHCenter);
        nick->setText(member->userNick.value_or(QString()));
        nick->setMinimumWidth(1);
        // With an ignored size hint a long nick cannot widen its column; it is cut at the seat's
        // width.
        nick->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        col->addWidget(nick);
        const QString tag = tagText(room, *member);
        if (!tag.isEmpty()) {
            new SeatTag(tag, tagColor(room, *member), avatarHost, seat);
        }
    } else {
        auto* circleHost = new MouseHover(seat);
        circleHost->setObjectName(QStringLiteral("emptySeatCircle"));
        circleHost->setFixedContentSize(QSize(40, 40));
        new EmptySeatCircle(circleHost);
        circleHost->setCursor(running ? Qt::ArrowCursor : Qt::PointingHandCursor);
        QPointer<SpellingRoomDialog> frame = _frame;
        SpellingLogic* logic = &_logic;
        circleHost->setOnTap([frame, logic](QWidget*, QPoint) {
            // Tested at the tap, as the race may have begun since the seat was drawn, and the
            // frame may be gone.
            if (frame && !logic->isRunning()) {
                frame->copyShareLink();
            }
        });
        col->addWidget(circleHost, 0, Qt::AlignHCenter);
        col->addWidget(bodyLabel(QStringLiteral("邀请"), 10, ThemeUtil::subtitleColor(), seat), 0, Qt::AlignHCenter);
    }
    col->addStretch(1);
    return seat;
}

void SpellingRoomBody::_rebuildGrid() {
    const std::optional<RoomEntity>& room = _logic.joinedRoom();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("seatGridContent"));
    content->setAutoFillBackground(false);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(10, 0, 10, 0);
    grid->setSpacing(0);
    if (room) {
        const QList<RoomUserEntity> people = occupants(*room);
        const int seats = seatCount(*room);
        for (int i = 0; i < seats; ++i) {
            QWidget* seat = _seat(*room, i < people.size() ? &people[i] : nullptr, content);
            grid->addWidget(seat, i / seatsPerRow, i % seatsPerRow);
        }
        // Equal stretch on every column, used or not, keeps a few seats at their normal width
        // instead of spreading them over the row.
        for (int c = 0; c < seatsPerRow; ++c) {
            grid->setColumnStretch(c, 1);
        }
        const QString head = captionText(_logic, Clock::instance().nowMs());
        if (_logic.isRunning()) {
            _caption->setText(head.toHtmlEscaped());
        } else {
            // The latest start time in the title colour.
            const int at = head.lastIndexOf(QStringLiteral("·最晚"));
            // The index points at the marker written by captionText; 3 is its length and 5 that of
            // HH:mm. From "·最晚14:40开始" this takes 14:40. The search runs from the end, so the same
            // words inside the target text do no harm.
            const QString time = head.mid(at + 3, 5);
            _caption->setText(head.left(at + 3).toHtmlEscaped() + QStringLiteral("<span style=\"color:") +
                              ThemeUtil::titleColor().name() + QStringLiteral("\">") + time +
                              QStringLiteral("</span>开始"));
        }
    } else {
        _caption->clear();
    }
    QPalette pal = _caption->palette();
    pal.setColor(QPalette::WindowText, ThemeUtil::subtitleColor());
    _caption->setPalette(pal);
    _grid->setWidget(content);
}

void SpellingRoomBody::_layoutListArea() {
    const std::optional<RoomEntity>& room = _logic.joinedRoom();
    const int w = _listArea->width();
    const int h = _listArea->height();
    const int seats = room ? seatCount(*room) : 0;
    const int rows = (seats + seatsPerRow - 1) / seatsPerRow;
    const double gh = gridHeight(w, h, seats, _expanded);
    const double row = rowHeight(w);
    _grid->setVisible(gh > 0);
    _grid->setGeometry(0, 0, w, qRound(gh));
    _grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (QWidget* content = _grid->widget()) {
        // Never lower than the visible part, and higher when there are more rows: four rows of 100
        // px in a 289 px view make 400 px of content, of which the rest is scrolled to.
        content->setFixedHeight(std::max(qRound(gh), qRound(rows * row)));
        auto* grid = qobject_cast<QGridLayout*>(content->layout());
        for (int r = 0; grid && r < rows; ++r) {
            grid->setRowMinimumHeight(r, qRound(row));
        }
    }
    // A single row has nothing to unfold, and without a visible grid the control would have no
    // effect.
    const bool showExpand = rows > 1 && gh > 0;
    _expandControl->parentWidget()->setVisible(showExpand);
    _expandControl->setText(_expanded ? QStringLiteral("收起 ▴") : QStringLiteral("下拉 ▾"));
    const int top = qRound(gh);
    _captionLine->setGeometry(0, top + 1, w, 30);
    // One pixel of gap plus the 30 px caption: with a 100 px grid the caption starts at 101 and
    // the chat at 131. The chat's height is held at 0 when less is left.
    const int chatTop = top + 31;
    _chat->setGeometry(0, chatTop, w, std::max(0, h - chatTop));
    update();
}

void SpellingRoomBody::_rebuildFunctionBar() {
    while (QLayoutItem* item = _functionRow->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // Deleted later, so a button whose own tap led to this rebuild still exists until its
            // handler has returned.
            w->deleteLater();
        }
        delete item;
    }
    if (!_logic.joinedRoom() || _logic.isRunning()) {
        return; // the bar stays empty while the race runs
    }
    auto* status = bodyLabel(statusText(_logic), 12, ThemeUtil::subtitleColor(), _functionBar);
    status->setObjectName(QStringLiteral("roomStatusText"));
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _functionRow->addWidget(status, 1);
    QPointer<SpellingRoomBody> self(this);
    const bool owner = _logic.isRoomOwnerSelf();
    const bool all = _logic.isPreparedAll();
    if (!owner && all) {
        _functionRow->addWidget(pillButton(QStringLiteral("urgeButton"), QStringLiteral("催促房主"),
                                           QColor(0xF2, 0xA9, 0x2A), Qt::white, true,
                                           [self] {
                                               if (self) self->_urgingRoomOwner();
                                           },
                                           _functionBar));
    }
    if (!owner) {
        const bool prepared = _logic.isPreparedSelf();
        _functionRow->addWidget(pillButton(QStringLiteral("prepareButton"),
                                           prepared ? QStringLiteral("取消") : QStringLiteral("准备"),
                                           ThemeUtil::titleColor(), ThemeUtil::containerColor(), true,
                                           [self] {
                                               if (self) {
                                                   // The state is read again at the tap: if it changed
                                                   // since the label was drawn, the request still asks
                                                   // for the opposite of the present state.
                                                   ErrorZone::spawn(self->_switchPrepareStatus(!self->_logic.isPreparedSelf()));
                                               }
                                           },
                                           _functionBar));
    } else {
        _functionRow->addWidget(pillButton(QStringLiteral("startButton"), QStringLiteral("开始拼字"),
                                           all ? ThemeUtil::titleColor() : ThemeUtil::containerShadowColor(),
                                           all ? ThemeUtil::containerColor() : QColor(Qt::white), all,
                                           [self] {
                                               // The greyed pill still receives taps, so the
                                               // condition behind its look is tested again here.
                                               if (self && self->_logic.isPreparedAll() && self->_frame) {
                                                   ErrorZone::spawn(self->_frame->startPk());
                                               }
                                           },
                                           _functionBar));
    }
}

QCoro::Task<void> SpellingRoomBody::_switchPrepareStatus(bool isPrepared) {
    const std::optional<RoomEntity>& room = _logic.joinedRoom();
    // One switch at a time: a second tap while the first request or its refresh is running is
    // ignored.
    if (_switchingPrepare || !room || !room->id) {
        co_return;
    }
    QPointer<SpellingRoomBody> self(this);
    // Body and logic are watched separately, since either can be destroyed during the request. A
    // closed body does not stop the refresh of a logic that still exists.
    QPointer<SpellingLogic> logic(&_logic);
    _switchingPrepare = true;
    try {
        QCoro::Task<ResponseEntity> request = postLiveRoomAction(
            API::roomUserPrepare(), Json{{"roomId", *room->id},
                                         {"deviceUuid", DeviceUtil::instance().deviceUuid.toStdString()},
                                         {"isPrepared", isPrepared}});
        const ResponseEntity response = co_await request;
        if (response.status == 200) {
            if (logic) {
                QCoro::Task<void> refresh = logic->refreshJoinedRoomInfo();
                // Awaited while the flag is still set, so the next accepted tap starts from the
                // refreshed state.
                co_await refresh;
            }
        } else {
            bodyToast(response.message);
        }
    } catch (...) {
        // Without this reset a failed request would leave the flag set and block every later tap.
        // The exception goes on to the caller's ErrorZone.
        if (self) {
            self->_switchingPrepare = false;
        }
        throw;
    }
    if (self) {
        self->_switchingPrepare = false;
    }
}

void SpellingRoomBody::_urgingRoomOwner() {
    const std::optional<RoomEntity>& room = _logic.joinedRoom();
    if (!room || !room->id) {
        return;
    }
    // The room id is passed as a parameter, not captured: a coroutine copies its parameters into
    // its frame, while captures would die with the temporary lambda at the end of this statement.
    // Nothing here touches the body, so the toast comes even after the dialog has closed.
    ErrorZone::spawn([](qint64 roomId) -> QCoro::Task<void> {
        QCoro::Task<ResponseEntity> request = postLiveRoomAction(
            API::urgingRoomOwner(),
            Json{{"roomId", roomId}, {"deviceUuid", DeviceUtil::instance().deviceUuid.toStdString()}});
        const ResponseEntity response = co_await request;
        bodyToast(response.status == 200 ? QStringLiteral("已催促房主开始拼字") : response.message);
    }(*room->id));
}

bool SpellingRoomBody::_sendRoomMessage(const QString& text) {
    // A refused message returns before the scroll, so this call moves the reader's place in the
    // chat only for a message that was accepted.
    if (!_logic.sendRoomMessage(text)) {
        return false;
    }
    _scrollController->scrollToLatest();
    return true;
}
