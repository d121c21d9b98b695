/*
 * Keeps a comment draft as one plain string plus a sorted list of mention ranges over it, and
 * derives the rich parts from both on demand. Insertions build a new value and pass it to
 * setValue, which compares old and new text to move or drop ranges; insertMention then records its
 * own range. document cuts the text at the ranges and hands the stretches between them to
 * _appendText, which splits out emoji tokens. requestContent and contentLength both read document,
 * so what is sent and what is counted agree.
 */
#include "services/community/circle_comment_text_controller.h"

#include <QRegularExpressionMatchIterator>
#include <algorithm>

namespace {

QSet<QString> everyCatalogCode() {
    QSet<QString> codes;
    for (const CircleCommentEmoji& emoji : CircleCommentEmojiCatalog::all()) {
        codes.insert(emoji.code());
    }
    return codes;
}

CircleCommentPartEntity textPart(const QString& text) {
    CircleCommentPartEntity part;
    part.type = QStringLiteral("text");
    part.text = text;
    return part;
}

} // namespace

CircleCommentTextController::CircleCommentTextController(QObject* parent)
    : QObject(parent), _supportedEmojiCodes(everyCatalogCode()) {}

void CircleCommentTextController::setValue(const CircleCommentTextValue& value) {
    if (value.text != _value.text && !_mentions.isEmpty()) {
        const QString& before = _value.text;
        const QString& after = value.text;
        // The changed stretch: the common prefix first (greedily), then the common suffix.
        int prefix = 0;
        const int shorter = int(std::min(before.size(), after.size()));
        while (prefix < shorter && before.at(prefix) == after.at(prefix)) {
            ++prefix;
        }
        int oldEnd = int(before.size());
        int newEnd = int(after.size());
        // The suffix stops at the prefix so that the two never claim the same character. From "hi
        // @Al x" to "hey hi @Al x" the prefix is 1, oldEnd 1 and newEnd 5, so the mention at 3..6
        // moves by 4 to 7..10.
        while (oldEnd > prefix && newEnd > prefix && before.at(oldEnd - 1) == after.at(newEnd - 1)) {
            --oldEnd;
            --newEnd;
        }
        const int delta = int(after.size() - before.size());
        QList<CircleCommentMentionRange> kept;
        kept.reserve(_mentions.size());
        for (const CircleCommentMentionRange& range : std::as_const(_mentions)) {
            CircleCommentMentionRange moved = range;
            // Ranges ending at or before the change stay put. Of the others, one that starts
            // before oldEnd was cut into and is dropped, while one starting at or after it is
            // moved; typing directly in front of a mention therefore keeps it.
            if (range.end > prefix) {
                if (range.start < oldEnd) {
                    continue;
                }
                moved = range.shift(delta);
            }
            // The final comparison drops a range whose text no longer stands at its place,
            // whatever the steps above concluded.
            if (moved.start >= 0 && moved.end <= after.size() &&
                QStringView(after).mid(moved.start, moved.end - moved.start) == moved.text) {
                kept.append(moved);
            }
        }
        _mentions = std::move(kept);
    }
    _value = value;
    Q_EMIT changed();
}

void CircleCommentTextController::setText(const QString& text) {
    const int end = int(text.size());
    setValue({text, end, end});
}

void CircleCommentTextController::clearMentions() {
    if (_mentions.isEmpty()) {
        return;
    }
    _mentions.clear();
    Q_EMIT changed();
}

// Listeners are notified although the text is unchanged, because the codes decide which tokens
// become emoji parts and so alter both the document and the length.
void CircleCommentTextController::setSupportedEmojiCodes(const QSet<QString>& codes) {
    _supportedEmojiCodes = codes;
    Q_EMIT changed();
}

int CircleCommentTextController::insertText(const QString& text) {
    const int length = int(_value.text.size());
    int start = length;
    int end = length;
    if (_value.selectionStart >= 0 && _value.selectionEnd >= 0) {
        // A selection may run backwards or reach past the text. In "hello" with selection 4..1,
        // inserting "X" gives "hXo", the caret at 2 and the answer 1.
        const int lo = std::min(_value.selectionStart, _value.selectionEnd);
        const int hi = std::max(_value.selectionStart, _value.selectionEnd);
        start = std::clamp(lo, 0, length);
        end = std::clamp(hi, start, length);
    }
    // A fresh value also carries no composing range, so an insertion ends any composition recorded
    // in the old one.
    CircleCommentTextValue next;
    next.text = _value.text.left(start) + text + _value.text.mid(end);
    next.selectionStart = next.selectionEnd = start + int(text.size());
    setValue(next);
    return start;
}

int CircleCommentTextController::insertEmoji(const CircleCommentEmoji& emoji) {
    return insertText(emoji.token());
}

bool CircleCommentTextController::insertMention(const CircleAuthorEntity& author) {
    const qint64 userId = author.id.value_or(0);
    const QString name = author.nick.value_or(QString()).trimmed();
    if (userId <= 0 || name.isEmpty()) {
        return false;
    }
    int selStart = _value.selectionStart;
    int selEnd = _value.selectionEnd;
    if (selStart < 0 || selEnd < 0) {
        selStart = selEnd = int(_value.text.size());
    } else if (selStart > selEnd) {
        std::swap(selStart, selEnd);
    }
    // A user already mentioned may be mentioned again; the limit counts distinct users that
    // the insertion leaves in place.
    QSet<qint64> others;
    for (const CircleCommentMentionRange& range : std::as_const(_mentions)) {
        // A caret strictly inside a mention counts as overlapping, since inserting there breaks
        // it; a caret at either edge does not.
        const bool overlapped = selStart < range.end && range.start < selEnd;
        if (!overlapped) {
            others.insert(range.userId);
        }
    }
    if (others.size() >= maxMentionedUsers && !others.contains(userId)) {
        return false;
    }
    const QString mention = QLatin1Char('@') + name;
    {
        // One notification, once the new range is in.
        const QSignalBlocker quiet(this);
        const int at = insertText(mention + QLatin1Char(' '));
        const int end = at + int(mention.size());
        // setValue leaves the ranges alone when the text comes out the same, as when a selected
        // "@Al " is replaced by "@Al ". The old range would then lie under the new one, so it is
        // removed here.
        _mentions.removeIf([&](const CircleCommentMentionRange& r) { return r.start < end && at < r.end; });
        _mentions.append({at, end, userId, mention});
        // document walks the ranges with a cursor that only moves forward and would skip a range
        // listed out of order.
        std::sort(_mentions.begin(), _mentions.end(),
                  [](const CircleCommentMentionRange& a, const CircleCommentMentionRange& b) {
                      return a.start < b.start;
                  });
    }
    Q_EMIT changed();
    return true;
}

void CircleCommentTextController::_appendText(QList<CircleCommentPartEntity>& parts, const QString& text) const {
    if (text.isEmpty()) {
        return;
    }
    qsizetype cursor = 0;
    QRegularExpressionMatchIterator it = CircleCommentEmojiCatalog::tokenPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedStart() > cursor) {
            parts.append(textPart(text.mid(cursor, match.capturedStart() - cursor)));
        }
        const QString token = match.captured();
        const CircleCommentEmoji* emoji = CircleCommentEmojiCatalog::byTokenText(token);
        if (emoji && _supportedEmojiCodes.contains(emoji->code())) {
            CircleCommentPartEntity part;
            part.type = QStringLiteral("emoji");
            part.text = token;
            part.code = emoji->code();
            parts.append(part);
        } else {
            // A token that is not supported becomes a text part of its own and is not joined to
            // the text around it.
            parts.append(textPart(token));
        }
        cursor = match.capturedEnd();
    }
    if (cursor < text.size()) {
        parts.append(textPart(text.mid(cursor)));
    }
}

CircleCommentRichContentEntity CircleCommentTextController::document() const {
    CircleCommentRichContentEntity doc;
    doc.version = 1;
    const QString& text = _value.text;
    int cursor = 0;
    for (const CircleCommentMentionRange& range : _mentions) {
        // A range that overlaps the previous one or runs past the text is left out as a mention;
        // its characters still go out as ordinary text. For "hi @Al x" with a mention at 3..6 the
        // parts are "hi ", the mention and " x".
        if (range.start < cursor || range.end > text.size()) {
            continue;
        }
        _appendText(doc.parts, text.mid(cursor, range.start - cursor));
        CircleCommentPartEntity part;
        part.type = QStringLiteral("mention");
        part.text = range.text;
        part.userId = range.userId;
        doc.parts.append(part);
        cursor = range.end;
    }
    _appendText(doc.parts, text.mid(cursor));
    return doc;
}

Json CircleCommentTextController::requestContent() const {
    Json parts = Json::array();
    for (const CircleCommentPartEntity& part : document().parts) {
        Json map = Json::object();
        if (part.type) {
            map["type"] = JsonUtil::s(*part.type);
        }
        if (part.text) {
            map["text"] = JsonUtil::s(*part.text);
        }
        if (part.code) {
            map["code"] = JsonUtil::s(*part.code);
        }
        if (part.userId) {
            map["userId"] = *part.userId;
        }
        parts.push_back(std::move(map));
    }
    return Json{{"version", 1}, {"parts", std::move(parts)}};
}

int CircleCommentTextController::codePointCount(const QString& text) {
    int count = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        // A surrogate without its partner counts as one, so malformed text still gets a definite
        // length.
        if (text.at(i).isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            ++i;
        }
        ++count;
    }
    return count;
}

int CircleCommentTextController::contentLength() const {
    int length = 0;
    for (const CircleCommentPartEntity& part : document().parts) {
        // The same token counts 1 while its code is supported and its full number of code points
        // once it is not.
        length += part.type == QStringLiteral("emoji") ? 1 : codePointCount(part.text.value_or(QString()));
    }
    return length;
}

// The supported codes survive a reset, and listeners are notified even if the draft was already
// empty.
void CircleCommentTextController::reset() {
    _mentions.clear();
    _value = CircleCommentTextValue{};
    Q_EMIT changed();
}
