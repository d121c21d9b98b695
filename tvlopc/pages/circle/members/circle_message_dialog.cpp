#include "pages/circle/members/circle_message_dialog.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "pages/circle/detail/circle_post_detail_views.h"
#include "pages/circle/members/circle_user_profile_dialog.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/learning/widgets/learning_style.h"
#include "platform/overlay/overlay_manager.h"
#include "services/community/circle_time_util.h"
#include "utils/error_zone.h"
#include "utils/string_util.h"
#include "utils/theme_util.h"
#include "widget/account_refresh.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QStringList& messageOpenableActions() {
    static const QStringList actions = {
        QStringLiteral("comment_post"),  QStringLiteral("reply_comment"),   QStringLiteral("post_like"),
        QStringLiteral("post_mention"),  QStringLiteral("comment_mention"), QStringLiteral("comment_support"),
        QStringLiteral("post_support"),  QStringLiteral("review_pass"),     QStringLiteral("review_reject"),
        QStringLiteral("post_mark"),     QStringLiteral("post_hide"),       QStringLiteral("post_restore"),
        QStringLiteral("comment_delete")};
    return actions;
}

QString messageAction(const CircleMessageEntity& message) {
    return message.actionType.value_or(QString());
}

// The picture of a message's icon: an asset of the action type.
QString messageIconAsset(const CircleMessageEntity& message) {
    const QString action = messageAction(message);
    if (action == QStringLiteral("post_like") || action == QStringLiteral("comment_support")) {
        return QStringLiteral("assets/svgs/circle_like.svg");
    }
    if (action == QStringLiteral("post_support")) {
        return QStringLiteral("assets/svgs/circle_red_packet.svg");
    }
    if (action == QStringLiteral("comment_post") || action == QStringLiteral("reply_comment")) {
        return QStringLiteral("assets/svgs/circle_comment.svg");
    }
    if (action == QStringLiteral("review_pass") || action == QStringLiteral("post_restore")) {
        return QStringLiteral("assets/svgs/check_circle.svg");
    }
    if (action == QStringLiteral("review_reject") || action == QStringLiteral("post_hide") ||
        action == QStringLiteral("comment_delete")) {
        return QStringLiteral("assets/svgs/warning.svg");
    }
    if (message.messageType == 2) {
        return QStringLiteral("assets/svgs/notice.svg");
    }
    return QStringLiteral("assets/svgs/circle_message.svg");
}

int& messageDetailSerial() {
    static int serial = 0;
    return serial;
}

// The round icon of a message row, with the unread dot at its top right.
class CircleMessageIcon : public QWidget {
public:
    CircleMessageIcon(const QString& asset, QColor color, bool unread, QWidget* parent)
        : QWidget(parent), _color(color), _unread(unread) {
        setObjectName(QStringLiteral("messageIcon"));
        setProperty("unreadDot", unread);
        setFixedSize(38, 38);
        auto* icon = new CircleSvgIcon(asset, 18, color, this);
        icon->setGeometry(10, 10, 18, 18);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(CircleStyle::withOpacity(_color, 0.11));
        p.drawEllipse(QRectF(1, 1, 36, 36));
        if (_unread) {
            p.setBrush(CircleStyle::redAccent());
            p.drawEllipse(QRectF(28, 2, 8, 8));
        }
    }

private:
    QColor _color;
    bool _unread;
};

} // namespace

// ---- CircleMessageDialog

void CircleMessageDialog::show() const {
    OverlayOptions options;
    options.tag = QString::fromLatin1(tag);
    options.maskColor = QColor(0, 0, 0, qRound(255 * 0.26));
    options.maskClickCloses = true;
    const int type = initialType;
    const auto changed = onChanged;
    const auto unread = onUnreadChanged;
    const auto topic = onTopicSelected;
    OverlayManager::instance().show(
        [type, changed, unread, topic] {
            return new CircleMessageDialogContent(type, changed, unread, topic);
        },
        options);
}

QString CircleMessageDialog::tabLabel(int type) {
    switch (type) {
    case 1:
        return QStringLiteral("互动");
    case 2:
        return QStringLiteral("系统");
    default:
        return QStringLiteral("全部");
    }
}

bool CircleMessageDialog::isAboutPost(const CircleMessageEntity& message) {
    return message.relatedType == QStringLiteral("post") && message.relatedId.has_value();
}

bool CircleMessageDialog::_canOpenRelatedPost(const CircleMessageEntity& message, bool manager) {
    const QString action = messageAction(message);
    return isAboutPost(message) && action != QStringLiteral("user_mute") &&
           (manager || messageOpenableActions().contains(action));
}

bool CircleMessageDialog::_shouldScrollToComments(const CircleMessageEntity& message) {
    static const QStringList actions = {QStringLiteral("comment_post"), QStringLiteral("reply_comment"),
                                        QStringLiteral("comment_support"), QStringLiteral("comment_delete"),
                                        QStringLiteral("comment_mention")};
    return isAboutPost(message) && actions.contains(messageAction(message));
}

bool CircleMessageDialog::_shouldOpenPostInManageMode(bool manager) {
    return manager;
}

bool CircleMessageDialog::_shouldRefreshPostListAfterOpen(const CircleMessageEntity& message) {
    static const QStringList actions = {QStringLiteral("comment_delete"), QStringLiteral("review_pass"),
                                        QStringLiteral("review_reject"),  QStringLiteral("post_mark"),
                                        QStringLiteral("post_hide"),      QStringLiteral("post_restore")};
    return isAboutPost(message) && actions.contains(messageAction(message));
}

qint64 CircleMessageDialog::_toInt(const Json& value) {
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 n = JsonUtil::q(value.get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

QString CircleMessageDialog::badgeText(qint64 count) {
    if (count <= 0) {
        return {};
    }
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

// ---- CircleMessageDialogContent

CircleMessageDialogContent::CircleMessageDialogContent(
    int initialType, std::function<void()> onChanged, std::function<void()> onUnreadChanged,
    std::function<void(const CircleTopicEntity&)> onTopicSelected)
    : CircleMemberDialogFrame(QString::fromLatin1(CircleMessageDialog::tag),
                              QStringLiteral("assets/svgs/circle_message.svg"), CircleStyle::accentColor(),
                              QStringLiteral("互动消息"), Size{720, 0.86, 680, 0.84},
                              [this] {
                                  ErrorZone::spawn(_loadUnreadCounts());
                                  ErrorZone::spawn(_loadMessages(true));
                              }),
      _onChanged(std::move(onChanged)), _onUnreadChanged(std::move(onUnreadChanged)),
      _onTopicSelected(std::move(onTopicSelected)), _type(initialType) {
    setObjectName(QStringLiteral("circleMessageDialog"));
    auto* readAll = new MouseHover(card());
    readAll->setObjectName(QStringLiteral("readAllButton"));
    readAll->setAccessibleName(QStringLiteral("全部已读"));
    readAll->setCursor(Qt::PointingHandCursor);
    readAll->setFixedSize(72, 30);
    readAll->setPainter([](QPainter& p, const QRect& r, bool hovering) {
        QFont f = p.font();
        f.setPixelSize(13);
        f.setWeight(QFont::Medium);
        p.setFont(f);
        p.setPen(hovering ? CircleStyle::accentColor() : CircleStyle::secondaryTextColor());
        p.drawText(r, Qt::AlignCenter, QStringLiteral("全部已读"));
    });
    readAll->setOnTap([this](QWidget*, QPoint) { ErrorZone::spawn(_readAll()); });
    actions()->addWidget(readAll);

    auto* tabHost = new QWidget(card());
    _tabRow = new QHBoxLayout(tabHost);
    _tabRow->setContentsMargins(18, 10, 18, 10);
    _tabRow->setSpacing(8);
    body()->addWidget(tabHost);
    body()->addWidget(circleMemberSeparator(card()));
    _scroll = circleMemberScrollArea(card(), &_list, &_listLayout);
    _listLayout->setSpacing(8);
    body()->addWidget(_scroll, 1);
    circleMemberWatchEnd(_scroll, 120, [this] {
        if (!_loading && !_loadingMore && _page < _totalPage) {
            ErrorZone::spawn(_loadMessages(false));
        }
    });

    AccountRefreshMixin::Hooks hooks;
    hooks.onAccountRefresh = [this] {
        if (Account::instance().isLogin()) {
            ErrorZone::spawn(_loadUnreadCounts());
            ErrorZone::spawn(_loadMessages(true));
        }
    };
    hooks.onAccountInvalidated = [this] {
        _loader.invalidate();
        _messages.clear();
        _page = 1;
        _totalPage = 1;
        _interactionUnread = 0;
        _systemUnread = 0;
        _loading = false;
        _loadingMore = false;
    };
    hooks.rebuild = [this] { rebuild(); };
    _mixin = new AccountRefreshMixin(this, hooks);
    rebuild();
    ErrorZone::spawn(_loadUnreadCounts());
    ErrorZone::spawn(_loadMessages(true));
}

CircleMessageDialogContent::~CircleMessageDialogContent() {
    _loader.dispose();
}

int CircleMessageDialogContent::countingType(const CircleMessageEntity& message) const {
    return message.messageType ? int(*message.messageType) : _type;
}

qint64 CircleMessageDialogContent::_unreadCountForType(int type) const {
    if (type == 0) {
        return _interactionUnread + _systemUnread;
    }
    return type == 2 ? _systemUnread : _interactionUnread;
}

void CircleMessageDialogContent::_decreaseUnreadCount(int type) {
    qint64& count = type == 2 ? _systemUnread : _interactionUnread;
    count = std::max<qint64>(0, count - 1);
}

void CircleMessageDialogContent::_increaseUnreadCount(int type) {
    qint64& count = type == 2 ? _systemUnread : _interactionUnread;
    ++count;
}

void CircleMessageDialogContent::_clearUnreadCount(int type) {
    if (type == 0) {
        _interactionUnread = 0;
        _systemUnread = 0;
    } else if (type == 2) {
        _systemUnread = 0;
    } else {
        _interactionUnread = 0;
    }
}

QCoro::Task<void> CircleMessageDialogContent::_loadUnreadCounts() {
    if (!Account::instance().isLogin()) {
        co_return;
    }
    const std::function<bool()> current = _mixin->accountRequest(QStringLiteral("unread"));
    if (!current()) {
        co_return;
    }
    QPointer<CircleMessageDialogContent> self(this);
    QCoro::Task<ResponseEntity> asking = Http::request(API::getCircleMessageUnreadCounts());
    const ResponseEntity reply = co_await asking;
    if (!self || !current() || !reply.isSuccess() || !reply.data.is_object()) {
        co_return;
    }
    _interactionUnread = CircleMessageDialog::_toInt(reply.data.value("user", Json(nullptr)));
    _systemUnread = CircleMessageDialog::_toInt(reply.data.value("system", Json(nullptr)));
    rebuild();
}

QCoro::Task<void> CircleMessageDialogContent::_loadMessages(bool reset) {
    if (!Account::instance().isLogin()) {
        co_return;
    }
    if (!reset && (_loader.isLoading() || _loader.currentPage() >= _loader.totalPage())) {
        co_return;
    }
    if (reset) {
        _loading = true;
        _loadingMore = false;
    } else {
        _loadingMore = true;
    }
    rebuild();
    Json query = {{"pageSize", 20}};
    if (_type > 0) {
        query["type"] = _type;
    }
    QPointer<CircleMessageDialogContent> self(this);
    const API api = API::getCircleMessageList();
    const std::optional<Json> queryParameters = query;
    QCoro::Task<std::optional<ResponseEntity>> loading =
        _loader.load(api, reset, std::nullopt, queryParameters);
    const std::optional<ResponseEntity> reply = co_await loading;
    if (!self || !reply) {
        co_return;
    }
    if (const std::optional<PageEntity> page = circleMemberPage(*reply)) {
        _page = page->currentPage;
        _totalPage = page->totalPage;
        QList<CircleMessageRecord> incoming;
        for (const Json& item : page->list) {
            if (item.is_object()) {
                incoming << std::make_shared<CircleMessageEntity>(CircleMessageEntity::fromJson(item));
            }
        }
        mergeCircleItems(
            _messages, incoming, [](const CircleMessageRecord& m) { return m->id; }, page->currentPage == 1);
    } else {
        circleMemberToast(reply->message);
    }
    _loading = false;
    _loadingMore = false;
    rebuild();
}

void CircleMessageDialogContent::_selectType(int type) {
    if (type == _type) {
        return;
    }
    _type = type;
    rebuild();
    ErrorZone::spawn(_loadMessages(true));
}

void CircleMessageDialogContent::_tapMessage(CircleMessageRecord message) {
    if (!message) {
        return;
    }
    ErrorZone::spawn(_markMessageRead(message));
    if (CircleMessageDialog::_shouldRefreshPostListAfterOpen(*message) && _onChanged) {
        _onChanged();
    }
    const bool manager = circleMemberIsManager();
    if (!CircleMessageDialog::_canOpenRelatedPost(*message, manager)) {
        _showMessageDetail(message);
        return;
    }
    QPointer<CircleMessageDialogContent> self(this);
    CirclePostDetailOpening opening;
    opening.postId = *message->relatedId;
    opening.onChanged = _onChanged;
    opening.onListChanged = _onChanged;
    opening.onTopicSelected = [self](const CircleTopicEntity& topic) {
        if (self) {
            self->_handleTopicSelected(topic);
        }
    };
    opening.scrollToComments = CircleMessageDialog::_shouldScrollToComments(*message);
    opening.manageMode = CircleMessageDialog::_shouldOpenPostInManageMode(manager);
    CircleMemberPostDetail::open(opening);
}

QCoro::Task<void> CircleMessageDialogContent::_markMessageRead(CircleMessageRecord message) {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current() || !message->id || message->read == true) {
        co_return;
    }
    const int type = countingType(*message);
    message->read = true;
    _decreaseUnreadCount(type);
    if (_onUnreadChanged) {
        _onUnreadChanged();
    }
    rebuild();
    QPointer<CircleMessageDialogContent> self(this);
    const auto unreadChanged = _onUnreadChanged;
    QCoro::Task<ResponseEntity> sending = Http::request(API::readCircleMessage(*message->id));
    const ResponseEntity reply = co_await sending;
    if (!self || !current()) {
        co_return;
    }
    if (reply.isSuccess()) {
        ErrorZone::spawn(_loadUnreadCounts());
        co_return;
    }
    message->read = false;
    _increaseUnreadCount(type);
    if (unreadChanged) {
        unreadChanged();
    }
    rebuild();
    circleMemberToast(reply.message);
}

void CircleMessageDialogContent::_showMessageDetail(const CircleMessageRecord& message) {
    const QString detailTag =
        QString::fromLatin1(CircleMessageDialog::detailTagPrefix) +
        (message->id ? QString::number(*message->id)
                     : QStringLiteral("local_") + QString::number(++messageDetailSerial()));
    const QString title = message->title.value_or(QString());
    const CircleMessageEntity copy = *message;
    auto rows = [copy]() -> QList<QWidget*> {
        QList<QWidget*> out;
        const QString createdAt = copy.createdAt.value_or(QString());
        if (!createdAt.isEmpty()) {
            QLabel* time = circleLabel(CircleTimeUtil::format(copy.createdAt), 12,
                                       CircleStyle::mutedTextColor(), QFont::Normal);
            time->setObjectName(QStringLiteral("messageDetailTime"));
            out << time;
        }
        auto* scroll = new QScrollArea();
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        scroll->viewport()->setAutoFillBackground(false);
        // Laid out in bounded pieces, so a content of any length or shape reads whole.
        auto* content = new CircleSelectableText(copy.content.value_or(QString()), 13.5, QFont::Normal, 1.35,
                                                 CircleStyle::secondaryTextColor());
        content->setObjectName(QStringLiteral("messageDetailContent"));
        scroll->setWidget(content);
        content->setAutoFillBackground(false);
        scroll->setMaximumHeight(320);
        scroll->setMinimumHeight(std::min(320, content->heightForWidth(320) + 8));
        out << scroll;
        return out;
    };
    CircleSmallInfoDialog::show(title.isEmpty() ? QStringLiteral("消息详情") : StringUtil::boundedName(title),
                                QStringLiteral("assets/svgs/notice.svg"), detailTag, rows, 0.18);
}

QCoro::Task<void> CircleMessageDialogContent::_readAll() {
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current()) {
        co_return;
    }
    const int type = _type;
    HttpRequestArgs args;
    if (type >= 1) {
        args.queryParameters = Json{{"type", type}};
    }
    QPointer<CircleMessageDialogContent> self(this);
    QCoro::Task<ResponseEntity> sending = Http::request(API::readAllCircleMessage(), std::move(args));
    const ResponseEntity reply = co_await sending;
    if (!self || !current()) {
        co_return;
    }
    if (!reply.isSuccess()) {
        circleMemberToast(reply.message);
        co_return;
    }
    for (const CircleMessageRecord& m : _messages) {
        m->read = true;
    }
    _clearUnreadCount(type);
    circleMemberToast(QStringLiteral("已全部标记为已读"));
    if (_onUnreadChanged) {
        _onUnreadChanged();
    }
    rebuild();
    ErrorZone::spawn(_loadUnreadCounts());
}

void CircleMessageDialogContent::_handleTopicSelected(const CircleTopicEntity& topic) {
    const auto selected = _onTopicSelected;
    OverlayManager::instance().close(QString::fromLatin1(CircleMessageDialog::tag));
    if (selected) {
        selected(topic);
    }
}

void CircleMessageDialogContent::rebuild() {
    circleMemberClear(_tabRow);
    QPointer<CircleMessageDialogContent> self(this);
    QWidget* tabHost = _tabRow->parentWidget();
    for (int type : _tabTypes) {
        auto* chip = new CircleMemberButton(
            CircleMessageDialog::tabLabel(type),
            type == _type ? CircleMemberButton::Look::chipSelected : CircleMemberButton::Look::chip,
            [self, type] {
                if (self) {
                    self->_selectType(type);
                }
            },
            tabHost);
        chip->setObjectName(QStringLiteral("messageTab"));
        chip->setButtonHeight(32);
        chip->setMinimumContentWidth(70);
        chip->setPixelSize(13.5);
        chip->setBadgeCount(_unreadCountForType(type));
        _tabRow->addWidget(chip);
    }
    _tabRow->addStretch(1);

    circleMemberClear(_listLayout);
    if (_loading && _messages.isEmpty()) {
        _listLayout->addStretch(1);
        _listLayout->addWidget(circleMemberSpinner(_list), 0, Qt::AlignCenter);
        _listLayout->addStretch(1);
        return;
    }
    if (_messages.isEmpty()) {
        auto* empty = new EmptyDataPlaceholder(QStringLiteral("暂无消息"), _list);
        empty->setObjectName(QStringLiteral("listEmpty"));
        _listLayout->addStretch(1);
        _listLayout->addWidget(empty, 0, Qt::AlignCenter);
        _listLayout->addStretch(1);
        return;
    }
    for (const CircleMessageRecord& m : _messages) {
        _listLayout->addWidget(rowView(m));
    }
    if (_loadingMore || _page < _totalPage) {
        _listLayout->addWidget(circleMemberFooter(
            _list, _loadingMore, _page < _totalPage,
            [self] {
                if (self) {
                    ErrorZone::spawn(self->_loadMessages(false));
                }
            },
            false));
    }
    _listLayout->addStretch(1);
}

QWidget* CircleMessageDialogContent::rowView(const CircleMessageRecord& message) {
    const bool unread = message->read != true;
    auto* row = new MouseHover(_list);
    row->setObjectName(QStringLiteral("messageRow"));
    row->setProperty("messageId", message->id ? QVariant(*message->id) : QVariant());
    row->setProperty("unread", unread);
    row->setCursor(Qt::PointingHandCursor);
    row->setPainter([unread](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(box, 8, 8);
        p.fillPath(path, hovering ? LearningStyle::hoverColor() : ThemeUtil::containerColor());
        p.setPen(QPen(unread ? CircleStyle::withOpacity(CircleStyle::accentColor(), 0.22)
                             : CircleStyle::borderColor(),
                      1));
        p.drawPath(path);
    });
    QPointer<CircleMessageDialogContent> self(this);
    row->setOnTap([self, message](QWidget*, QPoint) {
        if (self) {
            self->_tapMessage(message);
        }
    });
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 14, 10);
    layout->setSpacing(12);
    const QColor color = message->messageType == 2 ? CircleStyle::orangeAccent() : CircleStyle::accentColor();
    layout->addWidget(new CircleMessageIcon(messageIconAsset(*message), color, unread, row), 0, Qt::AlignTop);
    auto* text = new QVBoxLayout();
    text->setSpacing(4);
    auto* first = new QHBoxLayout();
    first->setSpacing(8);
    auto* title = new CircleElidedText(StringUtil::boundedName(message->title.value_or(QString())), 14, QFont::DemiBold,
                                       ThemeUtil::titleColor(), 1, row);
    title->setObjectName(QStringLiteral("messageTitle"));
    first->addWidget(title, 1);
    QLabel* time = circleLabel(CircleTimeUtil::format(message->createdAt), 12, CircleStyle::mutedTextColor(),
                               QFont::Normal, row);
    time->setObjectName(QStringLiteral("messageTime"));
    first->addWidget(time);
    text->addLayout(first);
    auto* content = new CircleElidedText(
        StringUtil::shownStart(message->content.value_or(QString()), CircleMessageDialog::maxRowUnits), 13, QFont::Normal,
                                         CircleStyle::secondaryTextColor(), 3, row);
    content->setObjectName(QStringLiteral("messageContent"));
    text->addWidget(content);
    const bool opens = CircleMessageDialog::_canOpenRelatedPost(*message, circleMemberIsManager());
    QLabel* link =
        circleLabel(opens ? QStringLiteral("打开相关帖子") : QStringLiteral("点击查看消息详情"), 12,
                    opens ? CircleStyle::accentColor() : CircleStyle::mutedTextColor(), QFont::Medium, row);
    link->setObjectName(QStringLiteral("messageLink"));
    text->addWidget(link);
    layout->addLayout(text, 1);
    return row;
}
