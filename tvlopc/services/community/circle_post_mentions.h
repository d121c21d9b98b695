#pragma once
// Mentions inside a post's plain text: a chosen friend is written as "@" + nickname and kept
// under their user id; a friend counts as mentioned only while that text is in the content.
#include "entity/circle/circle_author_entity.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

// Friends chosen for mention, in the order their ids were first recorded.
class CircleMentionFriends {
public:
    // Records the friend under its id; an earlier entry of that id is replaced in place.
    void record(const CircleAuthorEntity& friendRecord);
    void clear() { _friends.clear(); }
    bool isEmpty() const { return _friends.isEmpty(); }
    const QList<CircleAuthorEntity>& values() const { return _friends; }

private:
    QList<CircleAuthorEntity> _friends;
};

struct CircleMentionInsertion {
    std::optional<QString> error; // the toast; nothing changed
    QString text;                 // the content afterwards
    int caret = 0;                // right after the token
    // The range that was replaced and what went in (the leading space included).
    int rangeStart = 0;
    int rangeEnd = 0;
    QString token;
};

class CirclePostMentions {
public:
    static constexpr int maxContentLength = 15000;

    // The recorded friends, in record order, whose trimmed nickname is not empty and for
    // which "@" + that nickname occurs in the content; none for a points-unlock post. One
    // walk over the text, whatever the number of friends.
    static QList<CircleAuthorEntity> activeMentionFriends(const QString& content,
                                                          const CircleMentionFriends& friends, bool pointsUnlock);
    static QSet<qint64> activeIds(const QList<CircleAuthorEntity>& active);

    // Writes "@nick " over the range (the selection when a replace end is absent; negative
    // offsets mean the end of the text), with a space before it unless the text before the
    // range is empty or ends in one. Refusals: "好友信息异常", "好友昵称为空",
    // "已添加该好友", "正文最多15000字".
    static CircleMentionInsertion insertMention(const QString& content, int selectionStart, int selectionEnd,
                                                const CircleAuthorEntity& friendRecord,
                                                const QSet<qint64>& activeFriendIds,
                                                std::optional<int> replaceStart = std::nullopt,
                                                std::optional<int> replaceEnd = std::nullopt);

    // The position P when the caret sits collapsed right behind an "@" (the dialog then
    // replaces that "@"), else none.
    static std::optional<int> typedMentionAt(const QString& content, int selectionStart, int selectionEnd);
};
