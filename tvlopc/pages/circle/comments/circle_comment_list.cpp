/*
 * Shows a post's comments and carries out what the user does with them: paging, sorting,
 * filtering, replying, reacting, deleting and reporting. State changes go into the list's fields
 * and then through rebuild(), which renews the header and footer and hands the comments to
 * startCards(). That keeps the cards whose key is unchanged and queues the rest for
 * buildCardSlice(), which works in timed slices. In long lists refreshWindow() decides which
 * places hold a card at all. Network steps are coroutines that check, after each wait, that the
 * list still exists before they touch it.
 */
#include "pages/circle/comments/circle_comment_list.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "pages/circle/comments/circle_comment_content.h"
#include "pages/circle/members/circle_member_kit.h"
#include "pages/circle/utils/circle_overlay_util.h"
#include "pages/circle/widgets/circle_action_dialogs.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/learning/widgets/learning_style.h"
#include "services/community/circle_time_util.h"
#include "utils/error_zone.h"
#include "utils/memory_trim.h"
#include "utils/theme_util.h"
#include "widget/account_refresh.h"
#include "widget/mouse_hover.h"
#include "widget/user_decoration_views.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QAbstractScrollArea>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// A collapsed card shows this many replies. The slice weight, the reply block and its toggle all
// use the number, so a comment with 3 replies gets no toggle, while one with 4 shows 3 and offers
// all 4.
constexpr int kVisibleReplies = 3;

// A slice of card building ends once it holds this much text (characters the cards put in at
// once, plus a share for each card's own views), or once it ran kSliceMs with at least
// kTimedWeight: small pages build at once, long ones a few cards a turn.
constexpr qsizetype kSliceWeight = 6000;
// Below this weight the clock is not looked at, so a slow machine still gets some cards per turn.
// With comments of 200 characters a card weighs 500: the time limit counts from the third card on,
// and the twelfth reaches 6000 and ends the slice.
constexpr qsizetype kTimedWeight = 1500;
constexpr qint64 kSliceMs = 8;
constexpr qsizetype kCardWeight = 300;

// Past this many comments the list keeps cards only for the places near the view (a screen
// above and below it); the others keep the height their card had.
constexpr qsizetype kLiveCards = 60;
// The height of a place whose card was never shown, until it is.
constexpr int kUnseenCardHeight = 150;

// The text counts only up to the part the content view puts in at first, so one huge comment
// weighs no more than one that just fills that part. A comment without content still weighs 300
// for its views.
qsizetype shownWeight(const CircleCommentEntity& comment) {
    return kCardWeight + std::min<qsizetype>(comment.content ? comment.content->size() : 0,
                                             CircleCommentContent::firstSliceChars);
}

// The reaction the server answered: a number as it is, else its text as an integer; 0 otherwise.
qint64 reactionOf(const Json& data) {
    // Integers are tested first because is_number() is true for them as well, and going through
    // double would round large values.
    if (data.is_number_integer()) {
        return data.get<qint64>();
    }
    if (data.is_number()) {
        return static_cast<qint64>(data.get<double>());
    }
    if (data.is_string()) {
        bool ok = false;
        // Surrounding spaces are allowed, so " 1 " gives 1. Text that is not a whole integer, such
        // as "1.0" or an empty string, fails the conversion and counts as no reaction.
        const qint64 v = QString::fromStdString(data.get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? v : 0;
    }
    return 0;
}

// A 12-pixel action label: red when dangerous, accent while hovered, else the secondary colour.
class CommentActionText : public MouseHover {
public:
    // The size is fixed from the label's width plus 8 pixels, and the label is not changed
    // afterwards. A different text, such as the one shown while deleting, therefore means a new
    // widget, which the card rebuild provides.
    CommentActionText(const QString& label, bool danger, std::function<void()> onTap, QWidget* parent)
        : MouseHover(parent), _label(label), _danger(danger) {
        setAccessibleName(label);
        setObjectName(QStringLiteral("commentAction"));
        setCursor(Qt::PointingHandCursor);
        QFont f;
        f.setPixelSize(12);
        f.setWeight(QFont::Medium);
        setFont(f);
        setFixedSize(QFontMetrics(f).horizontalAdvance(label) + 8, 24);
        setPainter([this](QPainter& p, const QRect& r, bool hovering) {
            p.setFont(font());
            p.setPen(_danger    ? CircleStyle::redAccent()
                     : hovering ? CircleStyle::accentColor()
                                : CircleStyle::secondaryTextColor());
            p.drawText(r, Qt::AlignCenter, _label);
        });
        // An empty callback is allowed: the label is drawn as usual and a click does nothing. The
        // reply toggle of a comment without an id relies on this.
        setOnTap([onTap](QWidget*, QPoint) {
            if (onTap) {
                onTap();
            }
        });
    }

private:
    QString _label;
    bool _danger;
};

} // namespace

// The comment cards one under another at the column's width, placed by the column itself once
// a turn: a card shown or grown never lays the other cards out again, as a layout would for
// every card shown (a long list then cost more with every page). A place without a card (a
// long list keeps cards only near the view) takes the height its comment had when last shown.
class CircleCommentCardColumn : public QWidget {
public:
    static constexpr int spacing = 10;

    // emptyHeight answers, for a place index and a width, how tall a place without a card is. It
    // is called during measuring, so the list's comments and this column's places have to match by
    // index.
    CircleCommentCardColumn(std::function<int(qsizetype, int)> emptyHeight, QWidget* parent)
        : QWidget(parent), _emptyHeight(std::move(emptyHeight)) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // The cards in order (null: an empty place); cards left out are the caller's to delete.
    void setCards(const QList<QWidget*>& cards) {
        _cards = cards;
        for (QWidget* card : _cards) {
            // Cards that already belong to the column are not reparented, because setParent()
            // hides a widget and the cards on screen would blink on every rebuild.
            if (card && card->parentWidget() != this) {
                card->setParent(this);
            }
        }
        changed();
    }
    // The card, shown, in place i (the card there before is the caller's to delete); null
    // empties the place.
    void replace(qsizetype i, QWidget* card) {
        if (card) {
            if (card->parentWidget() != this) {
                card->setParent(this);
            }
            // Needed after setParent(), which hides the card, and for a fresh child, which starts
            // hidden. A card left hidden would be measured as 0 and take no room.
            card->show();
        }
        // This list runs parallel to the owner's own card list. Whoever changes a place there has
        // to change it here too before the old card is really deleted, or the next measuring would
        // use a dead pointer.
        _cards[i] = card;
        changed();
    }
    // The top of each place and, last, the bottom of the column.
    QList<int> tops() const {
        // The result has one entry more than there are places, so tops[i + 1] can be read for the
        // last one. Heights 100, 0 (hidden) and 50 give 0, 100, 110, 160: the gap is added before
        // the third place and the last entry is the column's bottom.
        QList<int> out;
        out.reserve(_cards.size() + 1);
        // Before the column has a width, 560 serves as an assumed one, the same as in sizeHint()
        // and changed(), so the three agree with each other.
        const int w = width() > 0 ? width() : 560;
        int y = 0;
        bool first = true;
        for (qsizetype i = 0; i < _cards.size(); ++i) {
            const int h = placeHeight(i, w);
            if (h > 0) {
                y += first ? 0 : spacing;
                first = false;
            }
            out << y;
            y += std::max(h, 0);
        }
        out << y;
        return out;
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // The sum for the last width asked is kept, since layouts ask repeatedly and measuring
        // walks through all places. It goes stale when a card changes, so changes to the cards
        // have to go through changed(), which drops it.
        if (_hfwWidth != width) {
            _hfwWidth = width;
            int h = 0;
            bool first = true;
            for (qsizetype i = 0; i < _cards.size(); ++i) {
                const int ch = placeHeight(i, width);
                if (ch <= 0) {
                    continue;
                }
                h += (first ? 0 : spacing) + ch;
                first = false;
            }
            _hfwHeight = h;
        }
        return _hfwHeight;
    }
    QSize sizeHint() const override {
        const int w = width() > 0 ? width() : 560;
        return {w, heightForWidth(w)};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    bool event(QEvent* event) override {
        // A card's size hint changed (posted, so once a turn however many changed).
        if (event->type() == QEvent::LayoutRequest) {
            changed();
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent*) override { place(); }
    // place() does nothing while the column is hidden, so cards set or grown in that time get
    // their positions here.
    void showEvent(QShowEvent*) override { place(); }

private:
    static int cardHeight(QWidget* card, int width) {
        const int h = card->heightForWidth(width);
        return h >= 0 ? h : card->sizeHint().height();
    }
    // 0 for a hidden card (a stand-in still to be built).
    int placeHeight(qsizetype i, int width) const {
        QWidget* card = _cards[i];
        if (!card) {
            return _emptyHeight(i, width);
        }
        // isHidden() asks whether the card itself was hidden, not whether an ancestor is. The
        // cards therefore keep their heights while the whole column is out of sight, and measuring
        // before the first show works.
        return card->isHidden() ? 0 : cardHeight(card, width);
    }
    void changed() {
        const int before = _hfwHeight;
        _hfwWidth = -1;
        // The parent layout is bothered only when the total differs from the last one. Placing
        // follows in any case: one card may have grown by as much as another shrank, which moves
        // the cards between them with the total unchanged.
        if (heightForWidth(width() > 0 ? width() : 560) != before) {
            updateGeometry();
        }
        place();
    }
    void place() {
        // Before the column has its width nothing is placed: a card's text laid out at no width
        // would take a line per character.
        if (width() <= 0 || !isVisible()) {
            return;
        }
        int y = 0;
        bool first = true;
        for (qsizetype i = 0; i < _cards.size(); ++i) {
            const int h = placeHeight(i, width());
            if (h <= 0) {
                continue;
            }
            y += first ? 0 : spacing;
            first = false;
            // An empty place has nothing to move but still pushes the ones below it down by its
            // assumed height, which keeps the scroll range and the positions of the cards steady.
            if (QWidget* card = _cards[i]) {
                card->setGeometry(0, y, width(), h);
            }
            y += h;
        }
    }

    // Height of a place without a card, by place index and width.
    std::function<int(qsizetype, int)> _emptyHeight;
    QList<QWidget*> _cards;
    // The width and the sum that heightForWidth() last worked out. They are mutable because that
    // method is const; a width of -1 marks the sum as stale.
    mutable int _hfwWidth = -1;
    mutable int _hfwHeight = 0;
};

// The timers and the card column have to exist before the first rebuild() at the end, because
// startCards() stops the card timer and fills the column. No comments are requested here, so the
// list starts with a state box until a load runs.
CircleCommentList::CircleCommentList(qint64 postId, bool manageMode, CircleCommentListHost host,
                                     QWidget* parent)
    : QWidget(parent), _postId(postId), _manageMode(manageMode), _host(std::move(host)) {
    setObjectName(QStringLiteral("circleCommentList"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(10);
    _cardsBox = new CircleCommentCardColumn([this](qsizetype i, int w) { return emptyHeight(i, w); }, this);
    _cardsBox->setObjectName(QStringLiteral("commentCards"));
    // A single shot with no delay fires once the event loop gets back to it, so input and painting
    // have their turn between two slices of card building.
    _cardTimer = new QTimer(this);
    _cardTimer->setSingleShot(true);
    _cardTimer->setInterval(0);
    connect(_cardTimer, &QTimer::timeout, this, [this] { buildCardSlice(); });
    _windowTimer = new QTimer(this);
    _windowTimer->setSingleShot(true);
    _windowTimer->setInterval(0);
    // refreshWindow() starts the card timer itself for the places it queues. The direct build here
    // applies when it returned early, for instance because the column is hidden, and places are
    // still queued with no timer running.
    connect(_windowTimer, &QTimer::timeout, this, [this] {
        refreshWindow();
        if (!_pendingCards.isEmpty() && !_cardTimer->isActive()) {
            buildCardSlice();
        }
    });
    AccountRefreshMixin::Hooks hooks;
    hooks.rebuild = [this] { rebuild(); };
    _mixin = new AccountRefreshMixin(this, hooks);
    rebuild();
}

CircleCommentList::~CircleCommentList() {
    _commentLoader.dispose();
    if (_comments.size() > kLiveCards) {
        // A long thread leaves its freed pages in the heap's arenas.
        MemoryTrim::soon();
    }
}

// Replaces the record that the permission checks read, so the header, the notice and the actions
// on the cards can all change. It redraws with the comments at hand and requests none.
void CircleCommentList::setPost(CirclePostRecord post) {
    _post = std::move(post);
    rebuild();
}

bool CircleCommentList::_isCommunityManager() const {
    return circleMemberIsManager();
}

// Managers use the manage calls in manage mode, or when the post has a status other than "2". A
// manager reading a post of status "2" outside manage mode goes through the ordinary calls, as
// does one whose post has no status yet.
bool CircleCommentList::_useManageApi() const {
    return _isCommunityManager() &&
           (_manageMode || (_post && _post->status && *_post->status != QStringLiteral("2")));
}

// A missing status compares unequal to "2", so a post whose status is unknown allows no
// interaction. A true result also means _post is set, which lets callers read it right after.
bool CircleCommentList::_canInteract() const {
    return _post && _post->status == QStringLiteral("2");
}
bool CircleCommentList::_canLoadComments() const {
    return _useManageApi() || _canInteract();
}
// An unset commentClosed counts as open; the flag has to be true to block new comments.
bool CircleCommentList::_canCreateComment() const {
    return _canInteract() && _post->commentClosed != true;
}

// A user id of 0 stands for signed out and matches nobody, not even a comment whose author id is
// 0. An author without an id does not match either, since an unset optional differs from any
// number.
bool CircleCommentList::_isMineComment(const CircleCommentEntity& comment) const {
    const qint64 me = Account::instance().isLogin() ? Account::instance().userId() : 0;
    return me != 0 && comment.author && comment.author->id == me;
}

// Decides whether the delete action appears. A manager may delete other people's comments too, and
// _deleteComment() picks the matching call by the same manager check.
bool CircleCommentList::_canDeleteComment(const CircleCommentEntity& comment) const {
    return _isMineComment(comment) || _isCommunityManager();
}

bool CircleCommentList::requireLogin() const {
    return circleMemberDemandSignIn();
}

// Searches the comments and their direct replies. The pointer leads into _comments and is valid
// until that list changes, so code that waits for a reply has to look the comment up again instead
// of keeping it.
CircleCommentEntity* CircleCommentList::findComment(qint64 id) {
    for (CircleCommentEntity& c : _comments) {
        if (c.id == id) {
            return &c;
        }
        for (CircleCommentEntity& r : c.replies) {
            if (r.id == id) {
                return &r;
            }
        }
    }
    return nullptr;
}

QCoro::Task<void> CircleCommentList::_loadComments(bool reset) {
    if (!_canLoadComments()) {
        // Without access the list goes back to empty at page 1 of 1. Nothing of an earlier,
        // permitted state stays on screen, and since 1 < 1 is false the button for more comments
        // goes too.
        _commentLoader.invalidate();
        _comments.clear();
        _commentPage = 1;
        _commentTotalPage = 1;
        _commentsRefreshing = false;
        _commentsLoadingMore = false;
        rebuild();
        co_return;
    }
    // The next page is requested only if no load is running and pages are left; at page 2 of 2
    // this returns. A reset skips the check, so a new sort order or filter takes effect even while
    // another load is under way.
    if (!reset &&
        (_commentLoader.isLoading() || _commentLoader.currentPage() >= _commentLoader.totalPage())) {
        co_return;
    }
    // One of the two flags is set, and rebuild() turns it into the matching sign: the header's
    // spinner for a reset, the inactive bottom button for a further page.
    _commentsRefreshing = reset;
    _commentsLoadingMore = !reset;
    rebuild();
    const bool manage = _useManageApi();
    const API api = manage ? API::getCircleManagePostComments(_postId) : API::getCirclePostComments(_postId);
    Json query{{"pageSize", pageSize}, {"sortType", _commentSortType.toStdString()}};
    // The author filter belongs to the ordinary call. The manage call is sent without it, and the
    // header leaves out the filter chip in that case.
    if (!manage) {
        // Sent as the text the server reads.
        query["onlyAuthor"] = _onlyAuthorComments ? "true" : "false";
    }
    QPointer<CircleCommentList> self(this);
    const std::optional<Json> noBody;
    const std::optional<Json> queryParameters = query;
    QCoro::Task<std::optional<ResponseEntity>> loading =
        _commentLoader.load(api, reset, noBody, queryParameters);
    const std::optional<ResponseEntity> reply = co_await loading;
    // After the wait the list may be gone, so self is checked before any field is used. An empty
    // reply also ends here, without a merge, a message or a redraw.
    if (!self || !reply) {
        co_return;
    }
    if (const std::optional<PageEntity> page = circleMemberPage(*reply)) {
        QList<CircleCommentEntity> incoming;
        for (const Json& item : page->list) {
            if (item.is_object()) {
                incoming << CircleCommentEntity::fromJson(item);
            }
        }
        // Merged by comment id. Whether this is the first page is taken from the page number in
        // the reply, not from the reset argument.
        mergeCircleItems(
            _comments, incoming, [](const CircleCommentEntity& c) { return c.id; }, page->currentPage == 1);
        _commentPage = page->currentPage;
        _commentTotalPage = page->totalPage;
    } else {
        // On failure the comments and page numbers stay as they were, so the user keeps what was
        // loaded and the button can ask for the same page again.
        circleMemberToast(reply->message);
    }
    _commentsRefreshing = false;
    _commentsLoadingMore = false;
    rebuild();
}

QString CircleCommentList::sortLabel(const QString& sortType) {
    if (sortType == QStringLiteral("hot")) {
        return QStringLiteral("最热");
    }
    if (sortType == QStringLiteral("old")) {
        return QStringLiteral("最早");
    }
    // "new" and any unknown sort type end here with the label for newest.
    return QStringLiteral("最新");
}

QCoro::Task<void> CircleCommentList::_showCommentSortMenu(QWidget* anchor) {
    QList<CircleOverlayMenuEntry<QString>> entries;
    for (const QString& value : {QStringLiteral("new"), QStringLiteral("hot"), QStringLiteral("old")}) {
        CircleOverlayMenuEntry<QString> e;
        e.value = value;
        e.height = 42;
        const bool current = value == _commentSortType;
        // The row is built when the menu asks for it, which may be after this loop has moved on,
        // so the value and the check state are captured as copies.
        e.content = [value, current] {
            auto* row = new QWidget();
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(14, 0, 12, 0);
            line->addWidget(circleLabel(sortLabel(value), 13,
                                        current ? CircleStyle::accentColor() : ThemeUtil::titleColor(),
                                        current ? QFont::Bold : QFont::Normal, row));
            line->addStretch(1);
            if (current) {
                line->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/check.svg"), 14,
                                                  CircleStyle::accentColor(), row));
            }
            return row;
        };
        entries << e;
    }
    QPointer<CircleCommentList> self(this);
    QCoro::Task<std::optional<QString>> showing = CircleOverlayUtil::showMenu<QString>(anchor, entries, 112);
    // The list can be destroyed while the menu is open, hence the check of self below. With
    // nothing picked, the empty result is passed on and _applyCommentSort() ignores it.
    const std::optional<QString> picked = co_await showing;
    if (self) {
        self->_applyCommentSort(picked);
    }
}

void CircleCommentList::_applyCommentSort(const std::optional<QString>& sortType) {
    if (!sortType || *sortType == _commentSortType) {
        return;
    }
    _commentSortType = *sortType;
    // Expanded replies are collapsed, as the new order starts the reading afresh. The old comments
    // are not cleared, so they stay visible until the first page in the new order arrives.
    _expandedReplyIds.clear();
    rebuild();
    ErrorZone::spawn(_loadComments(true));
}

// The flag is read when the query is put together, so it has to be flipped before the load starts.
// As with a new sort order, the load is a reset to the first page.
void CircleCommentList::_toggleOnlyAuthorComments() {
    _onlyAuthorComments = !_onlyAuthorComments;
    _expandedReplyIds.clear();
    rebuild();
    ErrorZone::spawn(_loadComments(true));
}

void CircleCommentList::_toggleReplies(qint64 commentId) {
    if (_expandedReplyIds.contains(commentId)) {
        _expandedReplyIds.remove(commentId);
    } else {
        _expandedReplyIds.insert(commentId);
    }
    // The expanded state is part of the card key. The whole list is gone through, but cards whose
    // key did not change are kept and the toggled one is built anew.
    rebuild();
}

QCoro::Task<void> CircleCommentList::_reactComment(qint64 commentId, int reaction) {
    // Taken before the request and asked again after it, so that a reply meant for an earlier
    // account is not written into the present one's comments.
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current()) {
        co_return;
    }
    // The pending set lets one reaction per comment run at a time. The lookup drops taps from a
    // card whose comment has meanwhile left the list.
    if (!requireLogin() || !_canInteract() || _reactingCommentIds.contains(commentId) ||
        !findComment(commentId)) {
        co_return;
    }
    _reactingCommentIds.insert(commentId);
    // Redraws the card with spinners in place of the tap handlers while the request runs.
    rebuild();
    QPointer<CircleCommentList> self(this);
    HttpRequestArgs args;
    args.data = Json{{"commentId", commentId}, {"reaction", reaction}};
    QCoro::Task<ResponseEntity> sending = Http::request(API::reactCircleComment(), args);
    const ResponseEntity reply = co_await sending;
    if (!self || !current()) {
        co_return;
    }
    if (reply.status == 200) {
        // Looked up anew because a load may have replaced the comments during the wait. If the
        // comment is gone, the counts are simply not updated.
        if (CircleCommentEntity* c = findComment(commentId)) {
            const qint64 before = c->myReaction.value_or(0);
            const qint64 after = reactionOf(reply.data);
            qint64 support = c->supportCount.value_or(0);
            qint64 oppose = c->opposeCount.value_or(0);
            // The old reaction is taken out and the answered one put in. With 5 for and 2 against,
            // changing from 1 to -1 gives 4 and 3; an answer of 0 withdraws the vote and gives 4
            // and 2. An unchanged reaction cancels itself out.
            support -= before == 1 ? 1 : 0;
            oppose -= before == -1 ? 1 : 0;
            support += after == 1 ? 1 : 0;
            oppose += after == -1 ? 1 : 0;
            constexpr qint64 maxCount = qint64(1) << 31;
            // Missing counts were read as 0, so removing an old vote could give -1. The clamp
            // keeps the result between 0 and 2^31.
            c->supportCount = std::clamp<qint64>(support, 0, maxCount);
            c->opposeCount = std::clamp<qint64>(oppose, 0, maxCount);
            c->myReaction = after;
        }
    } else {
        circleMemberToast(reply.message);
    }
    // The mark is removed after success and failure alike; otherwise the comment would keep its
    // spinners and accept no further reaction.
    _reactingCommentIds.remove(commentId);
    rebuild();
}

void CircleCommentList::_confirmDeleteComment(qint64 commentId) {
    if (_deletingCommentIds.contains(commentId) || !findComment(commentId)) {
        return;
    }
    QPointer<CircleCommentList> self(this);
    // The dialog may outlive the list, so the action holds a guarded pointer and does nothing once
    // the list is gone.
    const std::function<void()> action = [self, commentId] {
        if (self) {
            ErrorZone::spawn(self->_deleteComment(commentId));
        }
    };
    const QString title = QStringLiteral("删除评论");
    const QString message = QStringLiteral("删除后关联回复也会被删除，确认删除吗？");
    const QString confirm = QStringLiteral("删除");
    // The host's dialog is preferred and the built-in one is the fallback. The two take the same
    // texts in a different order: the host gets the button label first and the title after the
    // action.
    if (_host.showConfirmDialog) {
        _host.showConfirmDialog(confirm, message, action, title, true);
    } else {
        CircleConfirmDialog::show(QStringLiteral("circle_post_confirm_dialog_") + QString::number(_postId),
                                  title, message, confirm, true, action);
    }
}

QCoro::Task<void> CircleCommentList::_deleteComment(qint64 commentId) {
    const std::function<bool()> current = _mixin->accountRequest();
    // Checked again here although _confirmDeleteComment() did so, because time passes while the
    // dialog is open and the same comment may have been confirmed elsewhere.
    if (!current() || _deletingCommentIds.contains(commentId)) {
        co_return;
    }
    _deletingCommentIds.insert(commentId);
    rebuild();
    QPointer<CircleCommentList> self(this);
    const API api = _isCommunityManager() ? API::deleteCircleManageComment(commentId)
                                          : API::deleteCircleComment(commentId);
    QCoro::Task<ResponseEntity> sending = Http::request(api);
    const ResponseEntity reply = co_await sending;
    if (!self || !current()) {
        co_return;
    }
    if (reply.status == 200) {
        circleMemberToast(QStringLiteral("已删除"));
        // With a host the whole post detail is reloaded, otherwise just the comments. The deleting
        // mark stays until that has finished, so the comment keeps its deleting label until the
        // reloaded list is there.
        if (_host.loadDetail) {
            QCoro::Task<void> reloading = _host.loadDetail(true);
            co_await reloading;
            if (!self) {
                co_return;
            }
        } else {
            QCoro::Task<void> reloading = _loadComments(true);
            co_await reloading;
            if (!self) {
                co_return;
            }
        }
    } else {
        circleMemberToast(reply.message);
    }
    _deletingCommentIds.remove(commentId);
    rebuild();
}

// Sign-in comes first, then the state of the post, with separate messages for closed comments and
// for a post not open to them. The host receives the target; the reply itself is not written here.
void CircleCommentList::_prepareReply(const CircleCommentEntity& comment) {
    if (!requireLogin()) {
        return;
    }
    if (!_canCreateComment()) {
        circleMemberToast(_post && _post->commentClosed == true ? QStringLiteral("帖子已关闭评论")
                                                                : QStringLiteral("当前帖子暂不可评论"));
        return;
    }
    if (_host.switchReplyTarget) {
        _host.switchReplyTarget(comment);
    }
}

QString CircleCommentList::_commentMetaText(const CircleCommentEntity& comment) {
    QStringList parts;
    // A missing floor or time is left out together with its separator: floor 3 with a time of
    // "3分钟前" gives "3楼 · 3分钟前", and without a floor just the time remains.
    if (comment.floorNo) {
        parts << QString::number(*comment.floorNo) + QStringLiteral("楼");
    }
    if (comment.createdAt && !comment.createdAt->isEmpty()) {
        parts << CircleTimeUtil::format(comment.createdAt);
    }
    return parts.join(QStringLiteral(" · "));
}

// Empties the list and drops the pending marks, whose requests belong to the former account state.
// Expanded replies survive unless the session itself changed, so comments loaded again under the
// same session open as before. Loading them is left to the caller.
void CircleCommentList::resetForAccountChange(bool sessionChanged) {
    if (sessionChanged) {
        _expandedReplyIds.clear();
    }
    _commentLoader.invalidate();
    _comments.clear();
    _reactingCommentIds.clear();
    _deletingCommentIds.clear();
    _commentsRefreshing = false;
    _commentsLoadingMore = false;
    _commentPage = 1;
    _commentTotalPage = 1;
    rebuild();
}

// ---- views ----

void CircleCommentList::rebuild() {
    // Everything but the cards goes at once; the cards are replaced in slices.
    while (QLayoutItem* item = _column->takeAt(0)) {
        // The card column is taken out of the layout but kept, and is added again further down.
        // The other widgets are deleted later, not at once, because rebuild() can be running
        // inside a click on one of them, such as the sort chip.
        if (QWidget* w = item->widget(); w && w != _cardsBox) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    _column->addWidget(headerRow());
    if (_canInteract() && _post->commentClosed == true) {
        auto* notice = new QLabel(QStringLiteral("评论已关闭，现有评论仍可查看"), this);
        notice->setObjectName(QStringLiteral("commentsClosedNotice"));
        notice->setTextFormat(Qt::PlainText);
        notice->setStyleSheet(
            QStringLiteral("QLabel{border:1px solid %1;border-radius:8px;padding:8px 12px;color:%2;}")
                .arg(CircleStyle::borderColor().name(QColor::HexArgb),
                     CircleStyle::secondaryTextColor().name(QColor::HexArgb)));
        _column->addWidget(notice);
    }
    bool showCards = false;
    if (_canInteract() || _useManageApi()) {
        // The loading box is for a first load with nothing to show. When comments are already
        // there, a refresh leaves their cards in place and the header's spinner alone tells of it.
        if (_commentsRefreshing && _comments.isEmpty()) {
            _column->addWidget(stateBox(QStringLiteral("评论加载中")));
        } else if (_commentsRefreshing || !_comments.isEmpty()) {
            showCards = true;
        } else {
            _column->addWidget(stateBox(QStringLiteral("暂无评论")));
        }
    } else {
        _column->addWidget(stateBox(QStringLiteral("当前状态暂不开放评论")));
    }
    _column->addWidget(_cardsBox);
    // Has to come before startCards(), which looks at the column's visibility to find the cards on
    // screen and, for long lists, the places near the view.
    _cardsBox->setVisible(showCards);
    startCards(showCards);
    if (_commentPage < _commentTotalPage) {
        QPointer<CircleCommentList> self(this);
        // While a page is loading the button carries no action, so further clicks request nothing.
        auto* more = _commentsLoadingMore ? new CircleLoadMoreButton(QStringLiteral("评论加载中"), {}, this)
                                          : new CircleLoadMoreButton(
                                                QStringLiteral("加载更多评论"),
                                                [self] {
                                                    if (self) {
                                                        ErrorZone::spawn(self->_loadComments(false));
                                                    }
                                                },
                                                this);
        more->setObjectName(QStringLiteral("commentsLoadMore"));
        _column->addWidget(more);
    }
    updateGeometry();
}

// Counts queued places only. In a long list, places far from the view are empty without being
// queued, so this can be false while they have no card.
bool CircleCommentList::isBuildingCards() const {
    return !_pendingCards.isEmpty();
}

// Collects what a card's look depends on; startCards() keeps a card as long as its key stays
// equal. Whoever makes commentItem() or its rows depend on something new has to add it here, or
// cards will go on showing the old state.
QByteArray CircleCommentList::cardKey(const CircleCommentEntity& comment) const {
    const qint64 postAuthor = _post && _post->author && _post->author->id ? *_post->author->id : 0;
    const bool expanded = comment.id && _expandedReplyIds.contains(*comment.id);
    QByteArray key;
    const auto flag = [&key](bool on) { key += on ? '1' : '0'; };
    flag(_canCreateComment());
    flag(_canInteract());
    flag(expanded);
    // Colours are written into the cards' style sheets and labels when they are built. A theme
    // change that alters these two has to change the key, so that the cards are built again.
    key += QByteArray::number(ThemeUtil::titleColor().rgba()) + ',' + QByteArray::number(ThemeUtil::pageBgColor().rgba());
    // The comment and the replies its card shows, each with what its rows depend on.
    const auto one = [&](const CircleCommentEntity& c, bool reply) {
        const qint64 id = c.id.value_or(0);
        key += '|';
        flag(_reactingCommentIds.contains(id));
        flag(_deletingCommentIds.contains(id));
        flag(_isMineComment(c));
        flag(_canDeleteComment(c));
        flag(postAuthor != 0 && c.author && c.author->id == postAuthor);
        // Relative times ("3分钟前") move on.
        key += (reply ? CircleTimeUtil::format(c.createdAt) : _commentMetaText(c)).toUtf8();
    };
    one(comment, false);
    // All replies go in, collapsed ones too, because the toggle shows their number and expanding
    // uses them. A change in a reply that is not visible therefore rebuilds the card as well.
    for (const CircleCommentEntity& r : comment.replies) {
        one(r, true);
    }
    // The record as JSON with its long texts stood in for by their hashes: the key of a long
    // comment costs no more than hashing its text once.
    const auto light = [](CircleCommentEntity c, const auto& self) -> CircleCommentEntity {
        // Texts of up to 64 characters stay as they are. A text of 500 characters becomes its hash
        // in hex followed by "#500", so two long texts have to agree in both hash and length to
        // count as equal.
        const auto stand = [](std::optional<QString>& text) {
            if (text && text->size() > 64) {
                text = QString::number(qHash(*text), 16) + QLatin1Char('#') + QString::number(text->size());
            }
        };
        stand(c.content);
        if (c.richContent) {
            for (CircleCommentPartEntity& part : c.richContent->parts) {
                stand(part.text);
            }
        }
        // A lambda cannot name itself, so it is passed in as an argument to treat the replies the
        // same way at any depth.
        for (CircleCommentEntity& r : c.replies) {
            r = self(std::move(r), self);
        }
        return c;
    };
    const std::string json = light(comment, light).toJson().dump();
    key += '|' + QCryptographicHash::hash(QByteArrayView(json.data(), qsizetype(json.size())),
                                          QCryptographicHash::Sha256);
    return key;
}

void CircleCommentList::startCards(bool show) {
    // Queued indexes refer to the previous order of comments. Carried over, they would put cards
    // in the wrong places, so the queue is emptied before anything else.
    _cardTimer->stop();
    _pendingCards.clear();
    const qsizetype count = show ? _comments.size() : 0;
    // A card whose comment and look are unchanged stays as it is, wherever its comment now
    // stands.
    QHash<qint64, qsizetype> reusable;
    for (qsizetype j = 0; j < _cards.size(); ++j) {
        if (!_cards[j]) {
            continue;
        }
        const QVariant id = _cards[j]->property("commentId");
        if (!_cardKeys[j].isEmpty() && id.isValid() && !reusable.contains(id.toLongLong())) {
            reusable.insert(id.toLongLong(), j);
        }
    }
    QList<QWidget*> next(count, nullptr);
    QList<QByteArray> nextKeys(count);
    QList<bool> used(_cards.size(), false);
    for (qsizetype i = 0; i < count; ++i) {
        const CircleCommentEntity& comment = _comments[i];
        const auto it = comment.id ? reusable.constFind(*comment.id) : reusable.constEnd();
        // One card can serve one place. If an id occurs twice among the comments, the second place
        // gets a card of its own.
        if (it == reusable.constEnd() || used[*it]) {
            continue;
        }
        QByteArray key = cardKey(comment);
        if (key == _cardKeys[*it]) {
            next[i] = _cards[*it];
            nextKeys[i] = std::move(key);
            used[*it] = true;
        }
    }
    // The other places: the old cards left over stand in for the cards to build, in order
    // (the column keeps its height), then empty stand-ins; old cards past those go at once,
    // so none shows a comment twice meanwhile.
    QList<qsizetype> toBuild;
    qsizetype spare = 0;
    const bool windowed = count > kLiveCards;
    for (qsizetype i = 0; i < count; ++i) {
        if (next[i]) {
            continue;
        }
        if (windowed) {
            // An empty place at its comment's last height; built once it comes near the view.
            toBuild << i;
            continue;
        }
        while (spare < _cards.size() && used[spare]) {
            ++spare;
        }
        if (spare < _cards.size()) {
            // Its key stays empty in nextKeys although it still carries its old comment's id. If
            // another rebuild comes before its turn, it is therefore not mistaken for a finished
            // card.
            next[i] = _cards[spare];
            used[spare] = true;
        } else {
            // Hidden: it takes no room until its card takes its place.
            auto* standIn = new QWidget(_cardsBox);
            standIn->setObjectName(QStringLiteral("commentStandIn"));
            standIn->hide();
            next[i] = standIn;
        }
        toBuild << i;
    }
    for (qsizetype j = 0; j < _cards.size(); ++j) {
        if (!used[j] && _cards[j]) {
            // Before hide(), because a hidden card's height is not recorded.
            rememberHeight(_cards[j]);
            _cards[j]->hide();
            _cards[j]->deleteLater();
        }
    }
    // The cards in the new order: moved, not built again.
    _cardsBox->setCards(next);
    _cards = next;
    _cardKeys = nextKeys;
    if (windowed) {
        // Chooses the places near the view and fills the queue from them, which replaces the list
        // gathered in toBuild. The first of them are then built in this same turn.
        refreshWindow();
        buildCardSlice();
        return;
    }
    // The cards on screen first, then the rest from the top.
    const QRect seen = _cardsBox->isVisible() ? _cardsBox->visibleRegion().boundingRect() : QRect();
    QList<qsizetype> rest;
    for (const qsizetype i : toBuild) {
        if (!seen.isEmpty() && _cards[i] && _cards[i]->isVisible() && _cards[i]->geometry().intersects(seen)) {
            _pendingCards << i;
        } else {
            rest << i;
        }
    }
    _pendingCards += rest;
    // The first slice runs straight away, so a short page is complete on return and needs no timer
    // turn.
    buildCardSlice();
}

void CircleCommentList::buildCardSlice() {
    QElapsedTimer clock;
    clock.start();
    qsizetype weight = 0;
    while (!_pendingCards.isEmpty()) {
        // Checked before each card with the weight starting at 0, so every call builds at least
        // one card and the queue keeps shrinking, however heavy a single comment is.
        if (weight >= kSliceWeight || (weight >= kTimedWeight && clock.elapsed() >= kSliceMs)) {
            _cardTimer->start();
            return;
        }
        const qsizetype i = _pendingCards.takeFirst();
        const CircleCommentEntity& comment = _comments[i];
        // The cards span the list (an unplaced list's width means nothing: no hint then).
        const int width = testAttribute(Qt::WA_Resized) ? this->width() : 0;
        QWidget* card = commentItem(comment, false, width);
        // Placed and shown at once at its own size, in the place of the card it replaces: the
        // next layout counts it, the column keeps its height, and its text stays laid out at
        // the width it was built at.
        QWidget* old = _cards[i];
        // The new card takes over the top of the old one, or the calculated top of a place that
        // was empty.
        QRect place(0, old ? old->y() : _cardsBox->tops()[i], width, 0);
        if (old && old->isHidden() && i > 0 && _cards[i - 1]) {
            place.moveTop(_cards[i - 1]->geometry().bottom() + 1 + CircleCommentCardColumn::spacing);
        }
        if (width > 0) {
            const int height = card->heightForWidth(width);
            place.setHeight(height > 0 ? height : card->sizeHint().height());
            card->setGeometry(place);
            // Kept so that the place holds this height should refreshWindow() later take the card
            // away.
            if (comment.id) {
                _shownHeights.insert(*comment.id, {width, place.height()});
            }
        }
        // The column gets the new card before the old one is scheduled for deletion, so it holds
        // no pointer to a widget about to go.
        _cardsBox->replace(i, card);
        if (old) {
            old->hide();
            old->deleteLater();
        }
        _cards[i] = card;
        // From here on the card counts as finished and a later rebuild may keep it. The key is
        // taken from the same state the card was just built from.
        _cardKeys[i] = cardKey(comment);
        weight += shownWeight(comment);
        // Replies weigh as much as comments, counted as the card shows them: up to 3 when
        // collapsed, all when expanded.
        const bool expanded = comment.id && _expandedReplyIds.contains(*comment.id);
        const qsizetype replies =
            expanded ? comment.replies.size() : std::min<qsizetype>(comment.replies.size(), kVisibleReplies);
        for (qsizetype r = 0; r < replies; ++r) {
            weight += shownWeight(comment.replies[r]);
        }
    }
    // The built cards may have moved the places near the view.
    if (_comments.size() > kLiveCards) {
        // Through the timer, so the places are checked on a later turn and several requests in
        // between come down to one check.
        _windowTimer->start();
    }
}

int CircleCommentList::emptyHeight(qsizetype i, int width) const {
    if (i < _comments.size() && _comments[i].id) {
        const auto it = _shownHeights.constFind(*_comments[i].id);
        if (it != _shownHeights.constEnd()) {
            // Shown at another width: its text wraps to about as many more lines as it narrowed.
            return it->first == width || width <= 0 ? it->second
                                                    : int(qint64(it->second) * it->first / width);
        }
    }
    return kUnseenCardHeight;
}

// Skips cards without a comment id, hidden ones and ones without a size, as their heights would
// give the empty place a wrong size later.
void CircleCommentList::rememberHeight(QWidget* card) {
    const QVariant id = card->property("commentId");
    if (id.isValid() && !card->isHidden() && card->width() > 0 && card->height() > 0) {
        _shownHeights.insert(id.toLongLong(), {card->width(), card->height()});
    }
}

QRect CircleCommentList::nearRect() {
    // The nearest scroll area above the list is looked for until one is found and then kept, so
    // its scroll bar is connected once. Scrolling just restarts the timer, and many steps within a
    // turn lead to one refresh.
    if (!_scrollArea) {
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
                _scrollArea = area;
                connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _windowTimer->start(); });
                break;
            }
        }
    }
    QWidget* view = _scrollArea ? _scrollArea->viewport() : window();
    // Maps the visible part into the column's coordinates and adds its height above and below. A
    // view 800 high whose top lies at 2000 in the column gives a range from 1200, 2400 high.
    // Without a scroll area the window serves as the view.
    const QRect seen(_cardsBox->mapFrom(view, QPoint(0, 0)), view->size());
    return seen.adjusted(0, -seen.height(), 0, seen.height());
}

void CircleCommentList::refreshWindow() {
    // Short lists keep all their cards. While the column is hidden or has no width, its positions
    // mean nothing, and acting on them would drop cards that are in view.
    if (_comments.size() <= kLiveCards || _cards.size() != _comments.size() || !_cardsBox->isVisible() ||
        _cardsBox->width() <= 0) {
        return;
    }
    const QRect near = nearRect();
    // Calculated once for the whole pass. This holds because a card taken away leaves its recorded
    // height behind, so emptying a place does not shift the ones after it.
    const QList<int> tops = _cardsBox->tops();
    const QSet<qsizetype> pending(_pendingCards.cbegin(), _pendingCards.cend());
    QList<qsizetype> onScreen;
    QList<qsizetype> around;
    bool emptied = false;
    for (qsizetype i = 0; i < _cards.size(); ++i) {
        const bool isNear = tops[i + 1] >= near.top() && tops[i] <= near.bottom();
        QWidget* card = _cards[i];
        if (isNear) {
            // The queue is put together from nothing, so places still waiting are entered again
            // along with those that have no card.
            if (!card || pending.contains(i)) {
                // The near range is three views high, so cutting a third off each end leaves the
                // visible part. With a range of 1200 to 3599, places touching 2000 to 2799 count
                // as on screen.
                const bool seen = tops[i + 1] >= near.top() + near.height() / 3 &&
                                  tops[i] <= near.bottom() - near.height() / 3;
                (seen ? onScreen : around) << i;
            }
        } else if (card) {
            // The height is recorded first, as hide() would prevent it. The pointer and key are
            // then cleared so that the place counts as empty and is built again on return.
            rememberHeight(card);
            card->hide();
            card->deleteLater();
            _cards[i] = nullptr;
            _cardKeys[i].clear();
            emptied = true;
        }
    }
    if (emptied) {
        // Done before control returns to the event loop, where the scheduled deletions happen, so
        // the column does not touch a deleted card.
        _cardsBox->setCards(_cards);
    }
    // Places that went out of reach before their turn stay empty; the ones on screen first.
    _pendingCards = onScreen + around;
    if (!_pendingCards.isEmpty() && !_cardTimer->isActive()) {
        _cardTimer->start();
    }
}

QWidget* CircleCommentList::headerRow() {
    QPointer<CircleCommentList> self(this);
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("commentsHeader"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/circle_comment.svg"), 18,
                                      ThemeUtil::titleColor(), row));
    QLabel* title =
        circleLabel(QStringLiteral("评论 ") + QString::number(_post ? _post->commentCount.value_or(0) : 0),
                    15, ThemeUtil::titleColor(), QFont::DemiBold, row);
    title->setObjectName(QStringLiteral("commentsTitle"));
    line->addWidget(title);
    line->addStretch(1);
    if (!_useManageApi()) {
        auto* onlyAuthor = new CircleMemberButton(
            QStringLiteral("只看作者"),
            _onlyAuthorComments ? CircleMemberButton::Look::chipSelected : CircleMemberButton::Look::chip,
            [self] {
                if (self) {
                    self->_toggleOnlyAuthorComments();
                }
            },
            row);
        onlyAuthor->setObjectName(QStringLiteral("onlyAuthorChip"));
        line->addWidget(onlyAuthor);
    }
    // The chip anchors the menu under itself.
    auto holder = std::make_shared<QPointer<QWidget>>();
    auto* chip = new CircleMemberButton(
        sortLabel(_commentSortType) + QStringLiteral(" ▾"), CircleMemberButton::Look::chip,
        [self, holder] {
            if (self) {
                ErrorZone::spawn(self->_showCommentSortMenu(holder->data()));
            }
        },
        row);
    *holder = chip;
    chip->setObjectName(QStringLiteral("commentSort"));
    line->addWidget(chip);
    if (_commentsRefreshing) {
        line->addWidget(circleMemberSpinner(row, 16));
    }
    return row;
}

QWidget* CircleCommentList::stateBox(const QString& text) {
    auto* box = new QLabel(text, this);
    box->setObjectName(QStringLiteral("commentsState"));
    box->setTextFormat(Qt::PlainText);
    box->setAlignment(Qt::AlignCenter);
    box->setFixedHeight(88);
    QFont f;
    f.setPixelSize(13);
    box->setFont(f);
    box->setStyleSheet(QStringLiteral("QLabel{background:%1;border-radius:10px;color:%2;}")
                           .arg(ThemeUtil::pageBgColor().name(QColor::HexArgb),
                                CircleStyle::mutedTextColor().name(QColor::HexArgb)));
    return box;
}

// Gives null when no red packet was claimed, so the caller has to check before using the result. A
// claim without a positive amount shows the icon alone.
QWidget* CircleCommentList::rewardBadge(const CircleCommentEntity& comment, bool compact) {
    if (comment.redPacketClaimed != true) {
        return nullptr;
    }
    auto* pill = new QWidget(this);
    pill->setObjectName(QStringLiteral("commentReward"));
    pill->setStyleSheet(
        QStringLiteral("QWidget#commentReward{background:%1;border-radius:8px;}")
            .arg(CircleStyle::withOpacity(CircleStyle::redAccent(), 0.12).name(QColor::HexArgb)));
    pill->setAttribute(Qt::WA_StyledBackground);
    auto* line = new QHBoxLayout(pill);
    line->setContentsMargins(5, 1, 6, 1);
    line->setSpacing(2);
    line->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/circle_red_packet.svg"), compact ? 12 : 13,
                                      CircleStyle::redAccent(), pill));
    if (comment.redPacketGold.value_or(0) > 0) {
        line->addWidget(circleLabel(QStringLiteral("+") + QString::number(*comment.redPacketGold),
                                    compact ? 10 : 11, CircleStyle::redAccent(), QFont::DemiBold, pill));
    }
    return pill;
}

QWidget* CircleCommentList::authorRow(const CircleCommentEntity& comment, bool reply) {
    QPointer<CircleCommentList> self(this);
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(reply ? 6 : 8);
    // Stays empty when the author or the author's id is missing, so there is no profile to open.
    std::function<void()> authorTap;
    if (comment.author && comment.author->id) {
        const qint64 author = *comment.author->id;
        authorTap = [self, author] {
            if (self && self->_host.openUserProfile) {
                self->_host.openUserProfile(author);
            }
        };
    }
    line->addWidget(new CircleAuthorAvatar(comment.author, reply ? 24 : 30, authorTap, 1.18, row));
    QFont nameFont;
    nameFont.setPixelSize(reply ? 12 : 13);
    nameFont.setWeight(reply ? QFont::Medium : QFont::DemiBold);
    auto* name = new UserNickname(comment.author && comment.author->nick ? *comment.author->nick
                                                                         : QStringLiteral("用户"),
                                  QString(), nameFont, false, row);
    name->setObjectName(QStringLiteral("commentAuthor"));
    name->setColor(reply ? CircleStyle::secondaryTextColor() : ThemeUtil::titleColor());
    line->addWidget(name);
    line->addWidget(new CircleAuthorBadgeIcon(comment.author, reply ? 12 : 14, row));
    // The post author's id has to be present: two unset optionals compare equal, and without this
    // check a comment lacking an author id would be tagged as the author's on a post that lacks
    // one too.
    if (_post && _post->author && _post->author->id && comment.author &&
        comment.author->id == _post->author->id) {
        QLabel* tag = circleLabel(QStringLiteral("作者"), reply ? 10 : 11, CircleStyle::accentColor(),
                                  QFont::DemiBold, row);
        tag->setObjectName(QStringLiteral("commentAuthorTag"));
        tag->setStyleSheet(
            QStringLiteral("QLabel{background:%1;border-radius:4px;padding:0px 4px;}")
                .arg(CircleStyle::withOpacity(CircleStyle::accentColor(), 0.11).name(QColor::HexArgb)));
        tag->setFixedHeight(reply ? 15 : 17);
        line->addWidget(tag, 0, Qt::AlignVCenter);
    }
    if (QWidget* badge = rewardBadge(comment, reply)) {
        badge->setFixedHeight(reply ? 16 : 18);
        line->addWidget(badge, 0, Qt::AlignVCenter);
    }
    line->addStretch(1);
    // Replies show just their time; the floor number appears on comments alone.
    QLabel* meta = circleLabel(reply ? CircleTimeUtil::format(comment.createdAt) : _commentMetaText(comment),
                               reply ? 11 : 12, CircleStyle::mutedTextColor(), QFont::Normal, row);
    meta->setObjectName(QStringLiteral("commentMeta"));
    line->addWidget(meta);
    return row;
}

// Each action follows its own rule, so the row differs by user and post state. Replying needs open
// comments, reacting and reporting a post open to interaction, deleting the right to do so. All
// but replying also need a comment id, since their requests are made by id.
QWidget* CircleCommentList::actionRow(const CircleCommentEntity& comment) {
    QPointer<CircleCommentList> self(this);
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("commentActions"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    const std::optional<qint64> id = comment.id;
    if (_canCreateComment()) {
        // Copied because the button can outlive the record: a load may replace _comments while the
        // card is still on screen.
        const CircleCommentEntity target = comment;
        line->addWidget(new CommentActionText(
            QStringLiteral("回复"), false,
            [self, target] {
                if (self) {
                    self->_prepareReply(target);
                }
            },
            row));
    }
    if (_canInteract() && id) {
        const bool pending = _reactingCommentIds.contains(*id);
        // Against comes before for. A tap sends the button's own value even if it is already
        // selected; the reaction in the server's answer decides what is shown next.
        for (const int value : {-1, 1}) {
            const bool mine = comment.myReaction.value_or(0) == value;
            const qint64 count =
                value == 1 ? comment.supportCount.value_or(0) : comment.opposeCount.value_or(0);
            auto* button = new MouseHover(row);
            button->setObjectName(value == 1 ? QStringLiteral("commentSupport")
                                             : QStringLiteral("commentOppose"));
            button->setAccessibleName(QString::number(count));
            button->setProperty("selected", mine);
            auto* inner = new QHBoxLayout(button);
            inner->setContentsMargins(2, 2, 2, 2);
            inner->setSpacing(3);
            const QColor color = mine ? CircleStyle::accentColor() : CircleStyle::secondaryTextColor();
            inner->addWidget(new CircleSvgIcon(value == 1 ? QStringLiteral("assets/svgs/circle_like.svg")
                                                          : QStringLiteral("assets/svgs/circle_dislike.svg"),
                                               14, color, button));
            inner->addWidget(circleLabel(QString::number(count), 12, color,
                                         mine ? QFont::DemiBold : QFont::Medium, button));
            // With a request under way the button has a spinner and no handler, so it cannot send
            // a second one.
            if (pending) {
                inner->addWidget(circleMemberSpinner(button, 10));
            } else {
                button->setCursor(Qt::PointingHandCursor);
                const qint64 commentId = *id;
                button->setOnTap([self, commentId, value](QWidget*, QPoint) {
                    if (self) {
                        ErrorZone::spawn(self->_reactComment(commentId, value));
                    }
                });
            }
            line->addWidget(button);
        }
    }
    line->addStretch(1);
    if (_canDeleteComment(comment) && id) {
        const qint64 commentId = *id;
        const bool deleting = _deletingCommentIds.contains(commentId);
        line->addWidget(new CommentActionText(
            deleting ? QStringLiteral("删除中") : QStringLiteral("删除"), true,
            [self, commentId] {
                if (self) {
                    self->_confirmDeleteComment(commentId);
                }
            },
            row));
    }
    // Signed-out users own no comment, so they see the report action on all of them.
    if (!_isMineComment(comment) && _canInteract() && id) {
        const qint64 commentId = *id;
        line->addWidget(new CommentActionText(
            QStringLiteral("举报"), false,
            [self, commentId] {
                if (!self) {
                    return;
                }
                if (self->_host.showReportDialog) {
                    self->_host.showReportDialog(commentId, QStringLiteral("comment"),
                                                 QStringLiteral("投诉评论"));
                } else {
                    CircleReportDialog::show(
                        QStringLiteral("circle_report_dialog_comment_") + QString::number(commentId),
                        commentId, QStringLiteral("comment"), QStringLiteral("投诉评论"));
                }
            },
            row));
    }
    return row;
}

// Builds a comment with its replies by calling itself with reply set. The width is the one the
// card will get, so that its text can be laid out right away; 0 means it is not known yet.
QWidget* CircleCommentList::commentItem(const CircleCommentEntity& comment, bool reply, int width) {
    QPointer<CircleCommentList> self(this);
    auto* card = new QWidget(this);
    card->setObjectName(reply ? QStringLiteral("replyItem") : QStringLiteral("commentItem"));
    // startCards() finds reusable cards by this property and rememberHeight() files heights under
    // it. Without an id it is invalid, and the card is neither reused nor measured for later.
    card->setProperty("commentId", comment.id ? QVariant(*comment.id) : QVariant());
    if (!reply) {
        card->setAttribute(Qt::WA_StyledBackground);
        card->setStyleSheet(QStringLiteral("QWidget#commentItem{background:%1;border-radius:10px;}")
                                .arg(ThemeUtil::pageBgColor().name(QColor::HexArgb)));
    }
    auto* column = new QVBoxLayout(card);
    const int side = reply ? 0 : 12;
    column->setContentsMargins(side, side, side, reply ? 0 : 10);
    // Width left for the content after the side margins. A comment at 600 has 576, and its
    // replies, 10 further in on each side, get 556. A width too small for the margins becomes 0,
    // that is, unknown.
    const int inner = width > 2 * side ? width - 2 * side : 0;
    column->setSpacing(reply ? 6 : 8);
    column->addWidget(authorRow(comment, reply));
    const bool deleted = comment.deleted == true;
    CircleCommentTextStyle style;
    style.fontSize = reply ? 13 : 13.5;
    style.lineHeight = reply ? 1.48 : 1.55;
    style.color = deleted ? CircleStyle::mutedTextColor() : ThemeUtil::titleColor();
    auto* content = new CircleCommentContent(
        comment, style,
        [self](qint64 userId) {
            if (self && self->_host.openUserProfile) {
                self->_host.openUserProfile(userId);
            }
        },
        reply, std::nullopt, card, inner);
    content->setObjectName(reply
                               ? QStringLiteral("circle_reply_content_") +
                                     (comment.id ? QString::number(*comment.id)
                                                 : QString::number(reinterpret_cast<quintptr>(&comment), 16))
                               : QStringLiteral("commentContent"));
    column->addWidget(content);
    // Replies get no block of their own, so the nesting ends at one level and the recursion with
    // it.
    if (!reply && !comment.replies.isEmpty()) {
        auto* block = new QWidget(card);
        block->setObjectName(QStringLiteral("replyBlock"));
        block->setAttribute(Qt::WA_StyledBackground);
        block->setStyleSheet(
            QStringLiteral("QWidget#replyBlock{background:%1;border:1px solid %2;border-radius:8px;}")
                .arg(ThemeUtil::containerColor().name(QColor::HexArgb),
                     CircleStyle::borderColor().name(QColor::HexArgb)));
        auto* replies = new QVBoxLayout(block);
        constexpr int replySide = 10;
        replies->setContentsMargins(replySide, 8, replySide, 8);
        replies->setSpacing(10);
        const bool expanded = comment.id && _expandedReplyIds.contains(*comment.id);
        const qsizetype shown =
            expanded ? comment.replies.size() : std::min<qsizetype>(comment.replies.size(), kVisibleReplies);
        for (qsizetype i = 0; i < shown; ++i) {
            replies->addWidget(
                commentItem(comment.replies[i], true, inner > 2 * replySide ? inner - 2 * replySide : 0));
        }
        // Up to 3 replies are all visible, so there is nothing to toggle. With 5, the collapsed
        // label names the full 5, not the 2 that are out of sight.
        if (comment.replies.size() > kVisibleReplies) {
            const QString label = expanded ? QStringLiteral("收起回复 ▴")
                                           : QStringLiteral("查看全部 ") +
                                                 QString::number(comment.replies.size()) +
                                                 QStringLiteral(" 条回复 ▾");
            std::function<void()> tap;
            if (comment.id) {
                const qint64 id = *comment.id;
                tap = [self, id] {
                    if (self) {
                        self->_toggleReplies(id);
                    }
                };
            }
            auto* toggle = new CommentActionText(label, false, tap, block);
            toggle->setObjectName(QStringLiteral("repliesToggle"));
            replies->addWidget(toggle, 0, Qt::AlignLeft);
        }
        column->addWidget(block);
    }
    // A deleted comment keeps its author row, its content in the muted colour and its replies, but
    // offers no actions.
    if (!deleted) {
        column->addWidget(actionRow(comment));
    }
    return card;
}
