#pragma once
// The room chat of the live room: members' messages as speech bubbles (one's own on the
// right), the room administrator's with the application's logo, room notices as centred grey
// lines, and under the list the "回到最新消息" bar while the writer reads older messages.
#include "entity/room/room_records.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

class QScrollArea;
class QVBoxLayout;
class RoomChatScrollController;

class SpellingChatMessageTile : public QWidget {
    Q_OBJECT
public:
    enum class Kind { member, administrator, notice };
    static inline const QString logoAsset = QStringLiteral("assets/svgs/logo.svg");

    SpellingChatMessageTile(RoomMessageEntity message, std::optional<qint64> userId,
                            QWidget* parent = nullptr);

    const RoomMessageEntity& message() const { return _message; }
    Kind kind() const { return _kind; }
    // The sender is the signed-in user.
    bool isOwn() const { return _own; }
    static Kind kindOf(const RoomMessageEntity& message);
    static bool isOwnMessage(const RoomMessageEntity& message, std::optional<qint64> userId);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QWidget* _messageAvatarWidget();

    RoomMessageEntity _message;
    Kind _kind;
    bool _own;
    QWidget* _bubble = nullptr;
    QWidget* _avatar = nullptr;
};

class SpellingChatMessageList : public QWidget {
    Q_OBJECT
public:
    SpellingChatMessageList(RoomChatScrollController* controller, QList<RoomMessageEntity> messages,
                            std::optional<qint64> userId, QWidget* parent = nullptr);

    // The messages again (oldest first): tiles already shown are kept when the list only grew.
    void setMessages(QList<RoomMessageEntity> messages, std::optional<qint64> userId);
    QScrollArea* scrollArea() const { return _scroll; }
    QWidget* latestBar() const { return _bar; }
    QList<SpellingChatMessageTile*> tiles() const;

private:
    static QString _keyOf(const RoomMessageEntity& message);
    void _appendTile(const RoomMessageEntity& message);

    QPointer<RoomChatScrollController> _controller;
    QList<RoomMessageEntity> _messages;
    std::optional<qint64> _userId;
    QScrollArea* _scroll = nullptr;
    QWidget* _column = nullptr;
    QVBoxLayout* _tiles = nullptr;
    QWidget* _bar = nullptr;
};
