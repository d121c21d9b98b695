/*
 * Puts one room's ranking into an overlay dialog and keeps it live. Opening builds a card whose
 * content starts a first read at once and a timer for the later ones. A reply passes a number
 * check, is stored in the members, and _redraw then builds the rows from that stored state. The
 * theme callback runs the same _redraw, so a colour change needs no new read. Row order, rank and
 * score texts come from RoomResultPresentation; bar shares and activity dots are worked out here.
 */
#include "pages/spelling/spelling_rank_dialog.h"

#include "data/account/account.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/service_locator.h"
#include "services/rooms/room_result_presentation.h"
#include "services/rooms/spelling_logic.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "utils/time_util.h"
#include "widget/dialog_frame.h"
#include "widget/user_decoration_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QLabel* rankLabelView(const QString& text, int px, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(px);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

// The 10 px bar of a row: blue over the page background.
class RankProgressBar : public QWidget {
public:
    RankProgressBar(double share, QWidget* parent) : QWidget(parent), _share(share) {
        setObjectName(QStringLiteral("rankProgress"));
        setFixedHeight(10);
        // The share is also set as a dynamic property, readable from outside although the class is
        // local to this file.
        setProperty("share", share);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath track;
        track.addRoundedRect(QRectF(rect()), 5, 5);
        p.fillPath(track, ThemeUtil::pageBgColor());
        // A zero share draws the bare track. Otherwise the fill spans that part of the width: 0.25
        // of a 200 px bar paints 50 px.
        if (_share > 0) {
            QPainterPath fill;
            fill.addRoundedRect(QRectF(0, 0, width() * _share, height()), 5, 5);
            p.fillPath(fill, ThemeUtil::accentColor());
        }
    }

private:
    double _share;
};

// The avatar's activity dot: blue after a recent write.
class RankActivityDot : public QWidget {
public:
    RankActivityDot(bool active, QWidget* parent) : QWidget(parent), _active(active) {
        setObjectName(QStringLiteral("rankActivity"));
        setProperty("active", active);
        setFixedSize(6, 6);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_active ? QColor::fromRgba(0xFF0099FF) : ThemeUtil::placeholderColor());
        p.drawEllipse(rect());
    }

private:
    bool _active;
};

} // namespace

QWidget* SpellingRankDialog::_titleBar(QWidget* parent) {
    // The close takes the topmost ordinary dialog: flying comments and the floating entry are
    // permanent and stay.
    return DialogFrame::topBar(
        QStringLiteral("拼字排行"), [] { OverlayManager::instance().close(); }, parent);
}

void SpellingRankDialog::show(qint64 roomId) {
    // The shown flag counts as well as the tag: a stack entry with this tag that is not shown does
    // not block a new dialog.
    for (const OverlayDialogInfo& d : OverlayManager::instance().dialogStack()) {
        if (d.tag == tag && d.shown) {
            return;
        }
    }
    OverlayOptions o;
    o.tag = tag;
    o.maskColor = QColor(0, 0, 0, 0x40);
    o.maskClickCloses = false;
    // The builder holds roomId by value, so it does not depend on this call's arguments still
    // being alive.
    OverlayManager::instance().show(
        [roomId] {
            auto* card = new DialogCard(maxWidth);
            card->setObjectName(QStringLiteral("spellingRankDialog"));
            card->column()->addWidget(_titleBar());
            card->column()->addWidget(new SpellingRankContent(roomId));
            return card;
        },
        o);
}

// ---- the ranking ----

SpellingRankContent::SpellingRankContent(qint64 roomId, QWidget* parent) : QWidget(parent), _roomId(roomId) {
    setObjectName(QStringLiteral("spellingRankContent"));
    setFixedWidth(SpellingRankDialog::maxWidth);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 12);
    col->setSpacing(8);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    _rows = new QVBoxLayout(list);
    _rows->setContentsMargins(16, 0, 20, 0);
    _rows->setSpacing(0);
    // This stretch stays the last item for good. It presses the rows to the top, and _redraw
    // relies on it both when clearing and when inserting.
    _rows->addStretch(1);
    auto* scroll = DialogFrame::transparentScroll(list, this);
    scroll->setWidgetResizable(true);
    scroll->setObjectName(QStringLiteral("rankList"));
    scroll->setFixedHeight(470);
    col->addWidget(scroll);
    _footer = rankLabelView(QString(), 12, ThemeUtil::subtitleColor(), this);
    _footer->setObjectName(QStringLiteral("rankFooter"));
    _footer->setAlignment(Qt::AlignCenter);
    col->addWidget(_footer);
    // Registered once _rows and _footer exist, because _redraw uses both.
    ThemeUtil::follow(this, [this] { _redraw(); });
    ErrorZone::spawn(_getRoomRankData());
    _scheduleRefresh();
}

SpellingRankContent::~SpellingRankContent() = default;

void SpellingRankContent::_scheduleRefresh() {
    QPointer<SpellingRankContent> self(this);
    // Each firing starts a read and arms the next timer without waiting for the reply, so reads
    // slower than refreshMs can overlap; _getRoomRankData sorts that out by number.
    _refreshTimer = Clock::instance().singleShot(refreshMs, [self] {
        if (!self) {
            return;
        }
        ErrorZone::spawn(self->_getRoomRankData());
        self->_scheduleRefresh();
    });
}

QString SpellingRankContent::footerText() const {
    return _targetText + QStringLiteral("·") + _elapsedText;
}

double SpellingRankContent::progressOf(const QString& mode, qint64 target, const RoomUserEntity& member) {
    // The target test also keeps the division below from meeting zero. With a target of 120, 30
    // words give 0.25 and 150 words are held at 1.0; a missing count is 0.
    if ((mode != QLatin1String("1") && mode != QLatin1String("3")) || target < 1) {
        return 0;
    }
    return std::clamp(static_cast<double>(member.wordCount.value_or(0)) / static_cast<double>(target), 0.0, 1.0);
}

QCoro::Task<void> SpellingRankContent::_getRoomRankData() {
    SpellingLogic* logic = ServiceLocator::instance().find<SpellingLogic>();
    if (!logic) {
        co_return;
    }
    // The widget can be destroyed while the read is pending, so after the await members are
    // touched only once self has been tested.
    QPointer<SpellingRankContent> self(this);
    const quint64 number = ++_requested;
    QCoro::Task<std::optional<RoomEntity>> reading = logic->getRoomInfo(_roomId);
    const std::optional<RoomEntity> room = co_await reading;
    // Closed meanwhile, or a later request already answered.
    if (!self || number <= _shown) {
        co_return;
    }
    // If requests 4 and 5 are out and 5 answers first, _shown becomes 5 and the late 4 is dropped
    // by the test above.
    _shown = number;
    if (room) {
        _mode = room->mode.value_or(QStringLiteral("1"));
        _target = room->target.value_or(0);
        _targetText = RoomResultPresentation::targetLabel(*room);
        const QString startedAt = room->startedAt.value_or(QString());
        if (!startedAt.isEmpty()) {
            try {
                const qint64 started = TimeUtil::getFormattedTimeMilliseconds(startedAt);
                // Whole minutes, cut off rather than rounded: 150000 ms give 150 s and then 2
                // minutes.
                _elapsedText = QStringLiteral("已用时") +
                               QString::number((Clock::instance().nowMs() - started) / 1000 / 60) + QStringLiteral("分钟");
            } catch (const std::exception&) {
                // An unreadable start keeps the last figure.
            }
        }
    }
    // Stored even when empty: a newest reply without a room clears the rows, while mode, target
    // and the footer's texts keep their last values.
    _room = room;
    _members = room ? RoomResultPresentation::rankedMembers(*room) : QList<RoomUserEntity>();
    _redraw();
}

void SpellingRankContent::_redraw() {
    // Stops at one item, the closing stretch. takeAt hands the layout item over, so it is deleted
    // here; its widget is hidden first because deleteLater acts only when control returns to the
    // event loop.
    while (_rows->count() > 1) {
        QLayoutItem* item = _rows->takeAt(0);
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const qint64 me = Account::instance().userId();
    const qint64 now = Clock::instance().nowMs();
    // The _room test guards the dereferences of *_room in the rank and score labels.
    for (int i = 0; i < _members.size() && _room; ++i) {
        const RoomUserEntity& m = _members[i];
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("rankRow"));
        row->setFixedHeight(44);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* rank = rankLabelView(RoomResultPresentation::rankLabel(*_room, m, i), 13, ThemeUtil::titleColor(), row);
        rank->setObjectName(QStringLiteral("rankLabel"));
        rank->setFixedWidth(24);
        rank->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(rank);
        AvatarWithFrameOptions o;
        o.avatarUrl = m.userAvatar;
        o.avatarDisplayable = m.userAvatarAvailable != false;
        o.avatarFrame = m.avatarFrame();
        o.size = 30;
        o.frameScale = 1.18;
        auto* avatar = new AvatarWithFrame(o, row);
        // The frame enlarges the 30 px avatar: 35.4 rounds to 35, which puts the 6 px dot at 26, 3
        // px inside the corner.
        const int side = qRound(30 * 1.18);
        avatar->setFixedSize(side, side);
        bool active = false;
        if (m.lastWriteAt && !m.lastWriteAt->isEmpty()) {
            try {
                // An age of 4999 ms is active, 5000 ms is not. A missing or unreadable time leaves
                // the dot inactive.
                active = now - TimeUtil::getFormattedTimeMilliseconds(*m.lastWriteAt) < activeWriteMs;
            } catch (const std::exception&) {
                active = false;
            }
        }
        auto* dot = new RankActivityDot(active, avatar);
        dot->move(side - 9, side - 9);
        line->addWidget(avatar);
        auto* middle = new QVBoxLayout;
        middle->setSpacing(4);
        middle->setContentsMargins(0, 6, 0, 6);
        auto* nameRow = new QHBoxLayout;
        nameRow->setSpacing(4);
        const QString nick = m.userNick.value_or(QString());
        auto* name = new UserNickname(nick.isEmpty() ? QStringLiteral("房间成员") : nick);
        name->setObjectName(QStringLiteral("rankNick"));
        name->setColor(ThemeUtil::titleColor());
        nameRow->addWidget(name);
        if (m.userId && *m.userId == me) {
            auto* self = rankLabelView(QStringLiteral("自己"), 10, ThemeUtil::accentColor(), row);
            self->setObjectName(QStringLiteral("rankSelf"));
            nameRow->addWidget(self);
        }
        nameRow->addStretch(1);
        middle->addLayout(nameRow);
        middle->addWidget(new RankProgressBar(progressOf(_mode, _target, m), row));
        line->addLayout(middle, 1);
        auto* score = rankLabelView(RoomResultPresentation::scoreLabel(*_room, m), 12, ThemeUtil::subtitleColor(), row);
        score->setObjectName(QStringLiteral("rankScore"));
        score->setMinimumWidth(60);
        score->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(score);
        // Inserting just before the stretch keeps the rows in the order of _members.
        _rows->insertWidget(_rows->count() - 1, row);
    }
    _footer->setText(footerText());
}
