#pragma once
// Prose for the book benchmarks, from a pool of sentences: it compresses about as well as a
// serial novel's repeated phrasing, so archives stay within their 20 MiB compressed limit.
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace tvlo::bench {

// `length` UTF-16 units; with `paragraphs`, about one sentence in eight ends a line.
inline QString prose(QRandomGenerator& random, qsizetype length, bool paragraphs = false) {
    static const QStringList pool = [] {
        QStringList out;
        QRandomGenerator seed(11);
        for (int i = 0; i < 400; ++i) {
            QString s;
            for (int j = 0; j < 18; ++j) {
                s += QChar(0x4E00 + seed.bounded(3000));
            }
            out << s + QStringLiteral("。");
        }
        return out;
    }();
    QString text;
    text.reserve(length + 32);
    while (text.size() < length) {
        text += pool[random.bounded(pool.size())];
        if (paragraphs && random.bounded(8) == 0) {
            text += u'\n';
        }
    }
    text.truncate(length);
    return text;
}

} // namespace tvlo::bench
