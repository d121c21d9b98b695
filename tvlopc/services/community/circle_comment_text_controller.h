#pragma once
// The text of a comment draft: plain text with mentions ("@" + nickname, bound to a user id)
// kept as ranges over it, and emoji written as catalog tokens. Every edit of the text goes
// through setValue, which keeps the ranges standing exactly over their text; the rich
// document sent with a comment and the count the writer sees are built from the same model.
// Offsets are QString (UTF-16) positions, as in the input field.
#include "entity/circle/circle_author_entity.h"
#include "entity/circle/circle_comment_entity.h"
#include "extension/json_util.h"
#include "services/community/circle_comment_emoji_catalog.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

struct CircleCommentMentionRange {
    int start = 0;
    int end = 0; // exclusive; start + text length
    qint64 userId = 0;
    QString text; // "@" + the trimmed nickname; the blank after it is not part of it

    CircleCommentMentionRange shift(int delta) const { return {start + delta, end + delta, userId, text}; }
    bool operator==(const CircleCommentMentionRange&) const = default;
};

// The field's value: its text, the selection (negative: none) and the input method's
// composing range (negative or empty: not composing).
struct CircleCommentTextValue {
    QString text;
    int selectionStart = -1;
    int selectionEnd = -1;
    int composingStart = -1;
    int composingEnd = -1;

    bool isComposing() const { return composingStart >= 0 && composingEnd > composingStart; }
    bool operator==(const CircleCommentTextValue&) const = default;
};

class CircleCommentTextController : public QObject {
    Q_OBJECT
public:
    static constexpr int maxMentionedUsers = 20;

    // Empty, no mentions, every catalog code supported.
    explicit CircleCommentTextController(QObject* parent = nullptr);

    const CircleCommentTextValue& value() const { return _value; }
    QString text() const { return _value.text; }
    // Stores the value; when the text changed, the ranges the edit touched go and those after
    // it move with it. Notifies.
    void setValue(const CircleCommentTextValue& value);
    // The text with the caret at its end.
    void setText(const QString& text);

    const QList<CircleCommentMentionRange>& mentions() const { return _mentions; }
    bool hasMentions() const { return !_mentions.isEmpty(); }
    void clearMentions();

    const QSet<QString>& supportedEmojiCodes() const { return _supportedEmojiCodes; }
    void setSupportedEmojiCodes(const QSet<QString>& codes);

    // Replaces the selection (the end of the text without one) and puts the caret after the
    // inserted text; answers where it went.
    int insertText(const QString& text);
    int insertEmoji(const CircleCommentEmoji& emoji);
    // "@" + nickname + " " at the selection, the mention recorded over "@" + nickname. Refused
    // for an id below 1, a blank nickname, or a 21st distinct user.
    bool insertMention(const CircleAuthorEntity& author);

    // The rich form (version 1) of the text and its mentions.
    CircleCommentRichContentEntity document() const;
    // {version 1, parts}, each part without keys that have no value.
    Json requestContent() const;
    // Emoji parts count 1, every other part its code points.
    int contentLength() const;
    // No mentions, empty text, no selection.
    void reset();

    // Turns a text run into text and emoji parts (tokens of unsupported codes stay text).
    void _appendText(QList<CircleCommentPartEntity>& parts, const QString& text) const;
    // Code points of a text (a pair of surrogates counts once).
    static int codePointCount(const QString& text);

Q_SIGNALS:
    void changed();

private:
    CircleCommentTextValue _value;
    QList<CircleCommentMentionRange> _mentions;
    QSet<QString> _supportedEmojiCodes;
};
