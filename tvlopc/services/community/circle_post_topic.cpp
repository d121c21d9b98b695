#include "services/community/circle_post_topic.h"

namespace {

// White space as the writer's keyboard makes it: every Unicode space (the full-width one
// included) and the byte-order mark that pasted text sometimes carries.
bool isTopicBlank(QChar c) {
    return c.isSpace() || c == QChar(0xFEFF);
}

QString trimTopic(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isTopicBlank(text.at(start))) {
        ++start;
    }
    while (end > start && isTopicBlank(text.at(end - 1))) {
        --end;
    }
    return text.mid(start, end - start);
}

} // namespace

QString CirclePostTopic::normalizeTopic(const QString& text) {
    QString topic = trimTopic(text);
    while (topic.startsWith(u'#')) {
        topic = trimTopic(topic.mid(1));
    }
    while (topic.endsWith(u'#')) {
        topic.chop(1);
        topic = trimTopic(topic);
    }
    if (topic.size() > maxLength) {
        // Keeping a lone high surrogate would send a broken character.
        const qsizetype cut = topic.at(maxLength - 1).isHighSurrogate() ? maxLength - 1 : maxLength;
        topic.truncate(cut);
    }
    return topic;
}

bool CirclePostTopic::isSameTopic(const QString& a, const QString& b) {
    const auto folded = [](const QString& text) {
        QString out;
        const QString normal = normalizeTopic(text);
        out.reserve(normal.size());
        for (const QChar c : normal) {
            if (!isTopicBlank(c)) {
                out += c;
            }
        }
        return out.toLower();
    };
    return folded(a) == folded(b);
}
