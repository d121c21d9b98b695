/*
 * Shows the supporters of one post in an overlay and fetches further pages as the user scrolls.
 * The static show() gives the overlay manager a factory; the content widget it builds draws itself
 * once and then starts the first load. _loadList() fetches a page, merges it into _supporters and
 * calls rebuild(), which draws a fresh body from the list, the two loading flags and the page
 * numbers. Nearing the end of the list, the footer button and the refresh button all lead back to
 * _loadList(). The flags are set before rebuild() is called, since they decide what it draws.
 */
#include "pages/circle/detail/circle_supporter_list_dialog.h"

#include "pages/circle/detail/circle_post_detail_views.h"
#include "pages/circle/members/circle_user_profile_dialog.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/learning/widgets/learning_buttons.h"
#include "pages/learning/widgets/learning_style.h"
#include "platform/overlay/overlay_manager.h"
#include "services/community/circle_time_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/small_views.h"
#include "widget/user_decoration_views.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

void supporterToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

} // namespace

// The post id ends the tag, so different posts get different overlay tags: post 42 gives
// "circle_supporter_list_dialog_42".
QString CircleSupporterListDialog::dialogTag(qint64 postId) {
    return QString::fromLatin1(tagPrefix) + QString::number(postId);
}

void CircleSupporterListDialog::show(qint64 postId,
                                     std::function<void(const CircleTopicEntity&)> onTopicSelected) {
    OverlayOptions options;
    options.tag = dialogTag(postId);
    options.maskColor = QColor(0, 0, 0, qRound(255 * 0.24));
    options.maskClickCloses = true;
    const QString tag = options.tag;
    OverlayManager::instance().show(
        [postId, tag, onTopicSelected] {
            auto* content = new CircleSupporterListDialogContent(postId, tag, onTopicSelected);
            const QSize window = OverlayManager::instance().windowSize();
            // Measured when the factory runs and fixed from then on. The 520 cap takes over from a
            // window width of 635; at 634 the width is int(519.88) = 519. A window 701 high gives
            // int(532.76) = 532.
            content->setFixedSize(std::min(520, int(window.width() * 0.82)), int(window.height() * 0.76));
            return content;
        },
        options);
}

// rebuild() uses both _scroll and _bodyLayout, so they are set before it is called. _loading
// starts out true, which makes that first call draw the spinner rather than the empty placeholder.
CircleSupporterListDialogContent::CircleSupporterListDialogContent(
    qint64 postId, QString tag, std::function<void(const CircleTopicEntity&)> onTopicSelected,
    QWidget* parent)
    : QWidget(parent), _postId(postId), _tag(std::move(tag)), _onTopicSelected(std::move(onTopicSelected)) {
    setObjectName(QStringLiteral("circleSupporterListDialog"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* surface = new ContainerPanel(10, this);
    outer->addWidget(surface);
    auto* column = new QVBoxLayout(surface);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QWidget(surface);
    bar->setFixedHeight(52);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(18, 0, 10, 0);
    barRow->setSpacing(6);
    barRow->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/circle_volunteer.svg"), 20,
                                        CircleStyle::accentColor(), bar));
    barRow->addWidget(
        circleLabel(QStringLiteral("支持者"), 16, ThemeUtil::titleColor(), QFont::DemiBold, bar), 1);
    QPointer<CircleSupporterListDialogContent> self(this);
    barRow->addWidget(new CircleDetailIconButton(
        QStringLiteral("assets/svgs/refresh.svg"), QStringLiteral("刷新"),
        [self] {
            if (self) {
                ErrorZone::spawn(self->_loadList(true));
            }
        },
        {}, bar));
    // A copy of the tag, so that the close callback needs nothing from this object while the
    // overlay is being closed.
    const QString closeTag = _tag;
    barRow->addWidget(new CircleDetailIconButton(
        QStringLiteral("assets/svgs/close.svg"), QStringLiteral("关闭"),
        [closeTag] { OverlayManager::instance().close(closeTag); }, {}, bar));
    column->addWidget(bar);
    _scroll = new QScrollArea(surface);
    _scroll->setObjectName(QStringLiteral("supporterList"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    auto* host = new QWidget();
    host->setAutoFillBackground(false);
    _bodyLayout = new QVBoxLayout(host);
    _bodyLayout->setContentsMargins(14, 4, 14, 14);
    _scroll->setWidget(host);
    // setWidget() turns autoFillBackground on for the widget it takes, so it has to be turned off
    // again after that call, or the host would paint over the panel behind it.
    host->setAutoFillBackground(false);
    column->addWidget(_scroll, 1);
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _handleScroll(); });
    rebuild();
    ErrorZone::spawn(_loadList(true));
}

// A load still suspended in _loadList() may resume after this; it finds its QPointer null and
// leaves without touching a member.
CircleSupporterListDialogContent::~CircleSupporterListDialogContent() {
    _loader.dispose();
}

// City " 杭州 " with 30 gold gives "杭州 · 最近支持 30 积分". A missing user, a missing city and a blank one
// all drop the lead-in, and missing gold counts as 0.
QString CircleSupporterListDialogContent::supportLine(const CircleSupporterEntity& supporter) {
    const QString city =
        supporter.user ? supporter.user->provinceCity.value_or(QString()).trimmed() : QString();
    const QString lead = city.isEmpty() ? QStringLiteral("最近支持") : city + QStringLiteral(" · 最近支持");
    return lead + QLatin1Char(' ') + QString::number(supporter.gold.value_or(0)) + QStringLiteral(" 积分");
}

// With reset the guard is skipped, so a refresh can start while another load runs, and the whole
// body turns into a spinner. Without it the call is dropped while the loader is busy or the last
// page is reached; otherwise the rows stay and only the footer shows a spinner.
QCoro::Task<void> CircleSupporterListDialogContent::_loadList(bool reset) {
    if (!reset && (_loader.isLoading() || _currentPage >= _totalPage)) {
        co_return;
    }
    if (reset) {
        _loading = true;
        _loadingMore = false;
    } else {
        _loadingMore = true;
    }
    rebuild();
    // The dialog can be closed during the wait. This pointer lives in the coroutine frame, not in
    // the widget, so it can still be tested after the co_await, and that test comes before any
    // member is used.
    QPointer<CircleSupporterListDialogContent> self(this);
    QCoro::Task<std::optional<ResponseEntity>> loading =
        _loader.load(API::getCirclePostSupporters(_postId), reset, std::nullopt, Json{{"pageSize", 20}});
    const std::optional<ResponseEntity> reply = co_await std::move(loading);
    if (!self || !reply) {
        co_return;
    }
    bool read = false;
    if (reply->isSuccess() && reply->data.is_object()) {
        try {
            // The whole page is parsed before a member is changed. If an entry makes fromJson
            // throw, the list and both page numbers stay as they were; entries that are not
            // objects are just skipped.
            const PageEntity page = PageEntity::fromJson(reply->data);
            QList<CircleSupporterEntity> rows;
            for (const Json& item : page.list) {
                if (item.is_object()) {
                    rows.append(CircleSupporterEntity::fromJson(item));
                }
            }
            _currentPage = page.currentPage;
            _totalPage = page.totalPage;
            // The key is the user id, empty for a supporter without a user. The last argument
            // marks a first page and follows the page number the server reports, not the reset
            // flag.
            mergeCircleItems(
                _supporters, rows,
                [](const CircleSupporterEntity& s) { return s.user ? s.user->id : std::optional<qint64>(); },
                page.currentPage <= 1);
            read = true;
        } catch (const std::exception&) {
            read = false;
        }
    }
    if (!read) {
        supporterToast(reply->isSuccess() && reply->message.isEmpty() ? QStringLiteral("服务器响应格式异常")
                                                                      : reply->message);
    }
    // Cleared after a failed read as well, so the rows loaded earlier come back, or the empty
    // placeholder if there were none.
    _loading = false;
    _loadingMore = false;
    rebuild();
}

void CircleSupporterListDialogContent::_handleScroll() {
    QScrollBar* bar = _scroll->verticalScrollBar();
    if (_loadingMore || _currentPage >= _totalPage || _supporters.isEmpty()) {
        return;
    }
    // With a maximum of 1000, loading starts from a value of 840. With a maximum under 160 the
    // first movement is enough.
    if (bar->value() >= bar->maximum() - 160) {
        ErrorZone::spawn(_loadList(false));
    }
}

void CircleSupporterListDialogContent::_handleTopicSelected(const CircleTopicEntity& topic) {
    const auto onTopic = _onTopicSelected;
    OverlayManager::instance().close(_tag);
    if (onTopic) {
        onTopic(topic);
    }
}

// Builds a complete new body and swaps it for the old one, so no row is updated in place. The
// scroll position is read first, because the swap can change the range of the scroll bar, and put
// back at the end.
void CircleSupporterListDialogContent::rebuild() {
    QWidget* host = _bodyLayout->parentWidget();
    const int offset = _scroll->verticalScrollBar()->value();
    auto* body = new QWidget(host);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    if (_loading) {
        auto* spinner = new LearningSpinner(
            22, 2.5, [] { return CircleStyle::accentColor(); }, body);
        spinner->setObjectName(QStringLiteral("supporterSpinner"));
        column->addStretch(1);
        column->addWidget(spinner, 0, Qt::AlignCenter);
        column->addStretch(1);
        // Fills the viewport so that the spinner sits in the middle without causing a scroll bar:
        // a viewport 400 high gives 380, and the host's margins of 4 and 14 bring that to 398.
        body->setMinimumHeight(std::max(160, _scroll->viewport()->height() - 20));
    } else if (_supporters.isEmpty()) {
        auto* empty = new EmptyDataPlaceholder(QStringLiteral("暂无支持者"), body);
        empty->setObjectName(QStringLiteral("supporterEmpty"));
        column->addWidget(empty, 1);
        body->setMinimumHeight(std::max(200, _scroll->viewport()->height() - 20));
    } else {
        for (const CircleSupporterEntity& supporter : _supporters) {
            column->addWidget(_supporterItemWidget(supporter, body));
        }
        column->addWidget(_loadMoreFooterWidget(body));
        column->addStretch(1);
    }
    if (_body) {
        // replaceWidget() hands back the old layout item, which the caller owns; the widget itself
        // is left alone.
        delete _bodyLayout->replaceWidget(_body, body);
        _body->hide();
        // Deferred, because the click on the footer button runs _loadList() and thereby this
        // method while that button, a child of the old body, is still handling the click.
        _body->deleteLater();
    } else {
        _bodyLayout->addWidget(body);
    }
    // Layouts pass over hidden widgets, so the body is shown before the layout is activated.
    body->show();
    _body = body;
    // Run now rather than on the next event, because setValue() clamps to the current range and
    // should see that of the new rows.
    _bodyLayout->activate();
    _scroll->verticalScrollBar()->setValue(offset);
}

// Draws a spinner, a button or the end label, in that order of precedence. The button matters for
// a list too short to scroll: its scroll bar value does not change, so _handleScroll() is not
// called.
QWidget* CircleSupporterListDialogContent::_loadMoreFooterWidget(QWidget* parent) {
    auto* footer = new QWidget(parent);
    footer->setObjectName(QStringLiteral("supporterFooter"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 6, 0, 6);
    if (_loadingMore) {
        row->addWidget(new LearningSpinner(
                           16, 2, [] { return CircleStyle::accentColor(); }, footer),
                       0, Qt::AlignCenter);
    } else if (_currentPage < _totalPage) {
        QPointer<CircleSupporterListDialogContent> self(this);
        auto* more = new CircleLoadMoreButton(
            QStringLiteral("加载更多"),
            [self] {
                if (self) {
                    ErrorZone::spawn(self->_loadList(false));
                }
            },
            footer);
        more->setObjectName(QStringLiteral("supporterLoadMore"));
        row->addWidget(more, 0, Qt::AlignCenter);
    } else {
        QLabel* end = circleLabel(QStringLiteral("没有更多了"), 12.5, CircleStyle::mutedTextColor(),
                                  QFont::Normal, footer);
        end->setObjectName(QStringLiteral("supporterEnd"));
        row->addWidget(end, 0, Qt::AlignCenter);
    }
    return footer;
}

QWidget* CircleSupporterListDialogContent::_supporterItemWidget(const CircleSupporterEntity& supporter,
                                                                QWidget* parent) {
    auto* card = new MouseHover(parent);
    card->setObjectName(QStringLiteral("supporterRow"));
    const std::optional<CircleAuthorEntity>& user = supporter.user;
    const bool tappable = user && user->id;
    // Captures just the flag, since painting happens long after this call and the supporter passed
    // in may have left the list by then. Rows that can't be tapped keep the plain colour under the
    // mouse.
    card->setPainter([tappable](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(r), 8, 8);
        p.fillPath(path, tappable && hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor());
    });
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(new CircleAuthorAvatar(user, 38, {}, 1.18, card));
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(4);
    QFont nickFont = card->font();
    nickFont.setPixelSize(14);
    nickFont.setWeight(QFont::DemiBold);
    // Covers a missing user, a missing nick and an empty nick alike.
    const QString nick = user && user->nick && !user->nick->isEmpty() ? *user->nick : QStringLiteral("用户");
    auto* nickname = new UserNickname(nick, QString(), nickFont, std::nullopt, card);
    nickname->setObjectName(QStringLiteral("supporterNick"));
    nickname->setColor(ThemeUtil::titleColor());
    nameRow->addWidget(nickname);
    nameRow->addWidget(new CircleAuthorBadgeIcon(user, 14, card));
    nameRow->addStretch(1);
    texts->addLayout(nameRow);
    auto* line = new CircleElidedText(supportLine(supporter), 12.5, QFont::Normal,
                                      CircleStyle::secondaryTextColor(), 1, card);
    line->setObjectName(QStringLiteral("supporterLine"));
    texts->addWidget(line);
    row->addLayout(texts, 1);
    QLabel* time = circleLabel(CircleTimeUtil::format(supporter.createdAt), 12, CircleStyle::mutedTextColor(),
                               QFont::Normal, card);
    row->addWidget(time);
    if (tappable) {
        card->setCursor(Qt::PointingHandCursor);
        // tappable has already established that both the user and its id are present. The tap
        // handler keeps copies of the id and the callback, so it doesn't depend on the list entry.
        const qint64 userId = *user->id;
        card->setOnTap([userId, onTopicSelected = _onTopicSelected](QWidget*, QPoint) {
            CircleUserProfileDialog{userId, {}, onTopicSelected}.show();
        });
    }
    return card;
}
