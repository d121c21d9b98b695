/*
 * Tracks which friends a post's plain text mentions and builds the text that adds another.
 * Recorded friends are only candidates: activeMentionFriends filters them against the current
 * content, and activeIds turns the result into the id set that insertMention checks for repeats.
 * All offsets count UTF-16 units of the content.
 */
#include "services/community/circle_post_mentions.h"

#include <QHash>
#include <QStringView>
#include <algorithm>

// Ids are optionals and two empty ones compare equal, so friends without an id share a single
// entry.
void CircleMentionFriends::record(const CircleAuthorEntity& friendRecord) {
    for (CircleAuthorEntity& f : _friends) {
        if (f.id == friendRecord.id) {
            f = friendRecord;
            return;
        }
    }
    _friends.append(friendRecord);
}

QList<CircleAuthorEntity> CirclePostMentions::activeMentionFriends(const QString& content,
                                                                   const CircleMentionFriends& friends,
                                                                   bool pointsUnlock) {
    QList<CircleAuthorEntity> active;
    if (pointsUnlock || friends.isEmpty()) {
        return active;
    }
    const QList<CircleAuthorEntity>& all = friends.values();
    QList<QString> names(all.size());
    // Friends grouped by the first unit of their nickname, so that each "@" of the text is
    // compared only with the names that can start there.
    QHash<QChar, QList<qsizetype>> byFirst;
    // Counts the named friends not yet found, which lets the walk below stop as soon as it reaches
    // zero.
    qsizetype open = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        // Trimmed the same way as in insertMention, so the token written there is found again
        // here.
        names[i] = all[i].nick.value_or(QString()).trimmed();
        if (!names[i].isEmpty()) {
            byFirst[names[i].at(0)].append(i);
            ++open;
        }
    }
    QList<bool> found(all.size(), false);
    const QStringView text(content);
    // The test on at + 1 keeps a lone "@" at the very end from being read past.
    for (qsizetype at = text.indexOf(u'@'); at >= 0 && open > 0 && at + 1 < text.size();
         at = text.indexOf(u'@', at + 1)) {
        const auto bucket = byFirst.constFind(text.at(at + 1));
        if (bucket == byFirst.constEnd()) {
            continue;
        }
        const QStringView rest = text.mid(at + 1);
        for (const qsizetype i : *bucket) {
            // The loop goes on after a hit because one "@" can match several names: "@Ann" marks
            // both "An" and "Ann".
            if (!found[i] && rest.startsWith(names[i])) {
                found[i] = true;
                --open;
            }
        }
    }
    // Going through the list again returns record order, whatever order the names have in the
    // text.
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (found[i]) {
            active.append(all[i]);
        }
    }
    return active;
}

QSet<qint64> CirclePostMentions::activeIds(const QList<CircleAuthorEntity>& active) {
    QSet<qint64> ids;
    for (const CircleAuthorEntity& f : active) {
        if (f.id) {
            ids.insert(*f.id);
        }
    }
    return ids;
}

CircleMentionInsertion CirclePostMentions::insertMention(const QString& content, int selectionStart,
                                                         int selectionEnd, const CircleAuthorEntity& friendRecord,
                                                         const QSet<qint64>& activeFriendIds,
                                                         std::optional<int> replaceStart,
                                                         std::optional<int> replaceEnd) {
    CircleMentionInsertion out;
    out.text = content;
    out.caret = selectionEnd < 0 ? int(content.size()) : selectionEnd;
    const QString nick = friendRecord.nick.value_or(QString()).trimmed();
    if (!friendRecord.id || *friendRecord.id < 1) {
        out.error = QStringLiteral("好友信息异常");
        return out;
    }
    if (nick.isEmpty()) {
        out.error = QStringLiteral("好友昵称为空");
        return out;
    }
    if (activeFriendIds.contains(*friendRecord.id)) {
        out.error = QStringLiteral("已添加该好友");
        return out;
    }
    QString token = QStringLiteral("@") + nick + u' ';
    const int length = int(content.size());
    // A negative offset becomes the end and a too large one is cut back: with length 10, -1 and 25
    // both give 10.
    const auto offset = [length](int v) { return std::clamp(v < 0 ? length : v, 0, length); };
    int start = offset(replaceStart.value_or(selectionStart));
    int end = offset(replaceEnd.value_or(selectionEnd));
    if (end < start) {
        std::swap(start, end);
    }
    const QString before = content.left(start);
    if (!before.isEmpty() && !before.endsWith(u' ')) {
        token.prepend(u' ');
    }
    // Counts the text as it would be afterwards: 14996 units with one "@" replaced by "@Ann " make
    // 14996 - 1 + 5 = 15000, which still passes.
    if (length - (end - start) + token.size() > maxContentLength) {
        out.error = QStringLiteral("正文最多15000字");
        return out;
    }
    // For "Hi @" with range 3 to 4 and nickname "Ann", this gives "Hi @Ann " and caret 3 + 5 = 8.
    out.text = before + token + content.mid(end);
    out.caret = int(before.size() + token.size());
    out.rangeStart = start;
    out.rangeEnd = end;
    out.token = token;
    return out;
}

std::optional<int> CirclePostMentions::typedMentionAt(const QString& content, int selectionStart,
                                                      int selectionEnd) {
    // These bounds must come first, since the next check reads the unit before the caret.
    if (selectionStart != selectionEnd || selectionEnd <= 0 || selectionEnd > content.size()) {
        return std::nullopt;
    }
    if (content.at(selectionEnd - 1) != u'@') {
        return std::nullopt;
    }
    return selectionEnd;
}
