#pragma once
// Shared by the speech benchmarks: a generated chapter and the front-end files of a voice
// package in a temporary folder.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <iterator>

namespace tvlo::bench {

// Prose with numbers, dates, clock times, percentages and English words.
inline QString makeSpeechChapter(qsizetype length) {
    QRandomGenerator rng(7);
    static const QString inserts[] = {
        QStringLiteral("2024-01-05"), QStringLiteral("12:30"), QStringLiteral("3.14"),
        QStringLiteral("50%"), QStringLiteral("-12"), QStringLiteral("1998年"),
        QStringLiteral(" hello world "), QStringLiteral("3-5"), QStringLiteral("“走吧。”")};
    QString text;
    text.reserve(length + 64);
    while (text.size() < length) {
        text.append(QStringLiteral("\u3000\u3000"));
        const int sentences = 2 + rng.bounded(5);
        for (int s = 0; s < sentences; ++s) {
            const int chars = 8 + rng.bounded(40);
            for (int c = 0; c < chars; ++c) {
                text.append(QChar(char16_t(0x4E00 + rng.bounded(0x5000))));
                if (rng.bounded(30) == 0) {
                    text.append(inserts[rng.bounded(int(std::size(inserts)))]);
                }
            }
            text.append(rng.bounded(3) == 0 ? QStringLiteral("，") : QStringLiteral("。"));
        }
        text.append(QLatin1Char('\n'));
    }
    text.truncate(length);
    return text;
}

// A model folder whose lexicon covers every basic ideograph and the English words used.
class SpeechBenchModel {
public:
    SpeechBenchModel() {
        QByteArray tokens = "  0\n, 1\n. 2\n! 3\n? 4\n; 5\n: 6\n- 7\n";
        for (int n = 0; n < 100; ++n) {
            tokens += "p" + QByteArray::number(n) + " " + QByteArray::number(100 + n) + "\n";
        }
        write("tokens.txt", tokens);
        QString zh;
        for (char16_t c = 0x4E00; c <= 0x9FFF; ++c) {
            zh += QChar(c) + QStringLiteral(" p%1 p%2\n").arg(c % 100).arg((c / 100) % 100);
        }
        write("lexicon-zh.txt", zh.toUtf8());
        write("lexicon-us-en.txt", "hello p1 p2 p3\nworld p4 p5 p6\n");
    }
    QString path() const { return _dir.path(); }

private:
    void write(const char* name, const QByteArray& bytes) {
        QFile file(_dir.filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(bytes);
        }
    }
    QTemporaryDir _dir;
};

} // namespace tvlo::bench
