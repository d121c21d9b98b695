#include "pages/spelling/widgets/spelling_chat_message_list.h"

#include "extension/json_util.h"
#include "pages/spelling/logics/room_chat_scroll_controller.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/user_decoration_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace {

// A wrapped text on a rounded box whose corners may differ.
class ChatBubbleLabel : public QLabel {
public:
    ChatBubbleLabel(const QString& text, std::function<QColor()> fill, std::array<double, 4> radii,
                    QWidget* parent = nullptr)
        : QLabel(text, parent), _fill(std::move(fill)), _radii(radii) {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

    // As wide as its longest line, up to the room the row leaves it (its maximum width).
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        int widest = 0;
        for (const QString& line : text().split(QLatin1Char('\n'))) {
            widest = std::max(widest, fm.horizontalAdvance(line));
        }
        const QMargins m = contentsMargins();
        const int w = std::min(maximumWidth(), widest + m.left() + m.right() + 2);
        return {w, heightForWidth(w)};
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(_fill());
            p.drawPath(path(QRectF(rect())));
        }
        QLabel::paintEvent(e);
    }

private:
    // Corners: top-left, top-right, bottom-right, bottom-left.
    QPainterPath path(const QRectF& r) const {
        const auto [tl, tr, br, bl] = _radii;
        QPainterPath path;
        path.moveTo(r.left() + tl, r.top());
        path.lineTo(r.right() - tr, r.top());
        path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
        path.lineTo(r.right(), r.bottom() - br);
        path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
        path.lineTo(r.left() + bl, r.bottom());
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
        path.lineTo(r.left(), r.top() + tl);
        path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
        path.closeSubpath();
        return path;
    }

    std::function<QColor()> _fill;
    std::array<double, 4> _radii;
};

// The application's logo in a circle with a thin outline around it.
class ChatLogoAvatar : public QWidget {
public:
    explicit ChatLogoAvatar(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(32, 32); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(1, 1, 30, 30);
        p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle.adjusted(-0.5, -0.5, 0.5, 0.5));
        QPainterPath clip;
        clip.addEllipse(circle);
        p.setClipPath(clip);
        // The logo's own rounded square covers the circle.
        QSvgRenderer logo(QStringLiteral(":/") + SpellingChatMessageTile::logoAsset);
        logo.render(&p, circle.adjusted(-3, -3, 3, 3));
    }
};

void chatTextColour(QLabel* label, std::function<QColor()> colour) {
    ThemeUtil::follow(label, [label, colour] {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, colour());
        label->setPalette(pal);
    });
}

} // namespace

// ---- the tile ----

SpellingChatMessageTile::Kind SpellingChatMessageTile::kindOf(const RoomMessageEntity& message) {
    if (message.type == QLatin1String("1")) {
        return Kind::member;
    }
    if (message.type == QLatin1String("2")) {
        return Kind::administrator;
    }
    return Kind::notice;
}

bool SpellingChatMessageTile::isOwnMessage(const RoomMessageEntity& message, std::optional<qint64> userId) {
    return message.fromUser && message.fromUser->userId && userId && *message.fromUser->userId == *userId;
}

SpellingChatMessageTile::SpellingChatMessageTile(RoomMessageEntity message, std::optional<qint64> userId,
                                                 QWidget* parent)
    : QWidget(parent), _message(std::move(message)), _kind(kindOf(_message)),
      _own(isOwnMessage(_message, userId)) {
    const QString content = _message.content.value_or(QString());
    if (_kind == Kind::notice) {
        setObjectName(QStringLiteral("chatNotice"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(15, 0, 15, 15);
        auto* label = new ChatBubbleLabel(
            content, [] { return QColor(0x9E, 0x9E, 0x9E, qRound(0.35 * 255)); }, {5, 5, 5, 5}, this);
        label->setObjectName(QStringLiteral("chatNoticeText"));
        label->setAlignment(Qt::AlignCenter);
        label->setContentsMargins(8, 3, 8, 3);
        QFont f = label->font();
        f.setPixelSize(11);
        f.setWeight(QFont::DemiBold);
        label->setFont(f);
        chatTextColour(label, [] { return QColor(Qt::white); });
        row->addStretch(1);
        row->addWidget(label, 0, Qt::AlignCenter);
        row->addStretch(1);
        return;
    }
    setObjectName(_own ? QStringLiteral("chatOwnMessage") : QStringLiteral("chatMessage"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(_own ? 70 : 15, 0, _own ? 15 : 70, 15);
    row->setSpacing(5);
    QWidget* avatar = _messageAvatarWidget();
    _avatar = avatar;
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    const Qt::Alignment side = _own ? Qt::AlignRight : Qt::AlignLeft;

    const QString nick = _message.fromUser ? _message.fromUser->nick.value_or(QString()) : QString();
    QFont nickFont = font();
    nickFont.setPixelSize(11);
    nickFont.setWeight(QFont::Medium);
    auto* name = new UserNickname(nick.isEmpty() ? QStringLiteral("房间管理员") : nick, QString(), nickFont,
                                  false, this);
    name->setObjectName(QStringLiteral("chatNickname"));
    name->setAlignment(side | Qt::AlignVCenter);
    ThemeUtil::follow(name, [name] { name->setColor(ThemeUtil::titleColor()); });
    column->addWidget(name);

    const bool own = _own;
    auto* bubble = new ChatBubbleLabel(
        content, [own] { return own ? ThemeUtil::withAlpha(0xFF0099FF, 0.4) : ThemeUtil::pageBgColor(); },
        own ? std::array<double, 4>{10, 2, 10, 10} : std::array<double, 4>{2, 10, 10, 10}, this);
    bubble->setObjectName(QStringLiteral("chatBubble"));
    bubble->setContentsMargins(10, 6, 10, 6);
    QFont bubbleFont = bubble->font();
    bubbleFont.setPixelSize(13);
    bubble->setFont(bubbleFont);
    chatTextColour(bubble, [] { return ThemeUtil::titleColor(); });
    bubble->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    _bubble = bubble;
    auto* bubbleRow = new QHBoxLayout;
    bubbleRow->setContentsMargins(0, 0, 0, 0);
    if (_own) {
        bubbleRow->addStretch(1);
    }
    bubbleRow->addWidget(bubble, 0);
    if (!_own) {
        bubbleRow->addStretch(1);
    }
    column->addLayout(bubbleRow);

    if (_own) {
        row->addLayout(column, 1);
        row->addWidget(avatar, 0, Qt::AlignTop);
    } else {
        row->addWidget(avatar, 0, Qt::AlignTop);
        row->addLayout(column, 1);
    }
}

void SpellingChatMessageTile::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (_bubble) {
        // Margins 70 and 15, the avatar and the gap of 5 leave the bubble the rest of the row.
        const int avatar = _avatar ? _avatar->width() : 0;
        _bubble->setMaximumWidth(std::max(40, width() - 85 - avatar - 5));
    }
}

QWidget* SpellingChatMessageTile::_messageAvatarWidget() {
    if (_kind == Kind::administrator) {
        auto* logo = new ChatLogoAvatar(this);
        logo->setObjectName(QStringLiteral("chatLogo"));
        return logo;
    }
    AvatarWithFrameOptions o;
    o.size = 30;
    o.frameScale = 1.18;
    if (_message.fromUser) {
        o.avatarUrl = _message.fromUser->avatar;
        o.avatarDisplayable = _message.fromUser->avatarAvailable != false;
        o.avatarFrame = _message.fromUser->avatarFrame();
    }
    auto* avatar = new AvatarWithFrame(o, this);
    avatar->setObjectName(QStringLiteral("chatAvatar"));
    avatar->setFixedSize(QSizeF(avatar->sideLength(), avatar->sideLength()).toSize());
    return avatar;
}

// ---- the list ----

SpellingChatMessageList::SpellingChatMessageList(RoomChatScrollController* controller,
                                                 QList<RoomMessageEntity> messages,
                                                 std::optional<qint64> userId, QWidget* parent)
    : QWidget(parent), _controller(controller) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("chatScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DialogFrame::styleThinScrollBar(_scroll->verticalScrollBar());
    _scroll->viewport()->setAutoFillBackground(false);
    _column = new QWidget;
    _column->setAutoFillBackground(false);
    _tiles = new QVBoxLayout(_column);
    _tiles->setContentsMargins(0, 15, 0, 0);
    _tiles->setSpacing(0);
    _tiles->addStretch(1);
    _scroll->setWidget(_column);
    outer->addWidget(_scroll, 1);

    auto* bar = new MouseHover(this);
    bar->setObjectName(QStringLiteral("chatLatestBar"));
    bar->setAccessibleName(QStringLiteral("回到最新消息"));
    bar->setMinimumHeight(30);
    bar->setPainter([bar](QPainter& p, const QRect& r, bool) {
        p.fillRect(r, ThemeUtil::containerColor());
        p.fillRect(QRect(r.left(), r.top(), r.width(), 1), ThemeUtil::containerSeparatorColor());
        QFont f = bar->font();
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(ThemeUtil::accentColor());
        p.drawText(r, Qt::AlignCenter, QStringLiteral("回到最新消息"));
    });
    bar->setOnTap([this](QWidget*, QPoint) {
        if (_controller) {
            _controller->scrollToLatest();
        }
    });
    bar->setVisible(controller && controller->showsLatestButton());
    _bar = bar;
    outer->addWidget(bar);
    if (controller) {
        controller->attach(_scroll);
        connect(controller, &RoomChatScrollController::latestButtonChanged, this,
                [this](bool shown) { _bar->setVisible(shown); });
    }
    setMessages(std::move(messages), userId);
}

QString SpellingChatMessageList::_keyOf(const RoomMessageEntity& m) {
    return m.content.value_or(QString()) + QChar(0x1F) + m.type.value_or(QString()) + QChar(0x1F) +
           m.time.value_or(QString()) + QChar(0x1F) +
           QString::number(m.fromUser ? m.fromUser->userId.value_or(0) : 0);
}

void SpellingChatMessageList::_appendTile(const RoomMessageEntity& message) {
    // Before the closing stretch.
    _tiles->insertWidget(_tiles->count() - 1, new SpellingChatMessageTile(message, _userId, _column));
}

void SpellingChatMessageList::setMessages(QList<RoomMessageEntity> messages, std::optional<qint64> userId) {
    bool grew = userId == _userId && messages.size() >= _messages.size();
    for (qsizetype i = 0; grew && i < _messages.size(); ++i) {
        grew = _keyOf(messages[i]) == _keyOf(_messages[i]);
    }
    if (!grew) {
        for (SpellingChatMessageTile* tile : tiles()) {
            _tiles->removeWidget(tile);
            tile->hide();
            tile->deleteLater();
        }
        _messages.clear();
    }
    _userId = userId;
    for (qsizetype i = _messages.size(); i < messages.size(); ++i) {
        _appendTile(messages[i]);
    }
    _messages = std::move(messages);
}

QList<SpellingChatMessageTile*> SpellingChatMessageList::tiles() const {
    QList<SpellingChatMessageTile*> out;
    for (int i = 0; i < _tiles->count(); ++i) {
        if (auto* tile = qobject_cast<SpellingChatMessageTile*>(_tiles->itemAt(i)->widget())) {
            out.append(tile);
        }
    }
    return out;
}
