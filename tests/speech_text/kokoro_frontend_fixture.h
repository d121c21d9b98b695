#pragma once
// A voice package's front-end files in a temporary folder: tokens.txt, lexicon-zh.txt and
// lexicon-us-en.txt with known ids. Shared by the front-end and the engine tests.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace speechfrontend {

// Token ids of the fixture: the space, the spoken marks, then p0..p59 at 100 + n.
constexpr int spaceId = 0;
constexpr int commaId = 1;
constexpr int periodId = 2;
constexpr int exclamationId = 3;
constexpr int hyphenId = 7;
constexpr int p(int n) { return 100 + n; }
// Letter a..z is p(30 + index); q's line names an unknown symbol and is skipped.
constexpr int letter(char c) { return p(30 + (c - 'a')); }

struct FrontendFixtureOptions {
    int generatedWords = 1100;
    bool withPeriod = true;
    QByteArray extraTokenLine;
};

class FrontendFixture {
public:
    explicit FrontendFixture(const FrontendFixtureOptions& options = {}) {
        QByteArray tokens = "  0\r\n";
        // An earlier "." is replaced by the later line; a line without a space is ignored.
        tokens += "nospace\n\n, 1\n";
        if (options.withPeriod) {
            tokens.prepend(". 99\n");
            tokens += ". 2\n";
        }
        tokens += "! 3\n? 4\n; 5\n: 6\n- 7\n";
        for (int n = 0; n < 60; ++n) {
            tokens += "p" + QByteArray::number(n) + " " + QByteArray::number(p(n)) + "\n";
        }
        tokens += options.extraTokenLine;
        write("tokens.txt", tokens);

        QString zh;
        // Generated ideographs from U+4E00; the words the tests use have their own ids.
        for (int k = 0; k < options.generatedWords; ++k) {
            zh += QChar(char16_t(0x4E00 + k)) + QStringLiteral(" p%1\n").arg(k % 20);
        }
        zh += QStringLiteral("中华人民 p21 p22 p23 p24\n中华人 p25\n中华 p26\n中 p27\n华 p28\n"
                             "人 p29\n民 p20\n国 p20 p20\n甲 p1 p2 p3\n"
                             "坏 p1 unknown\n你好 p10 p11\n");
        write("lexicon-zh.txt", zh.toUtf8());

        QByteArray en = "hello\tp56 p57\nworld p58 p59\ndon't p55\n";
        for (char c = 'a'; c <= 'z'; ++c) {
            en += QByteArray(1, c) + "  " + (c == 'q' ? QByteArray("missing") : "p" + QByteArray::number(30 + (c - 'a'))) + "\n";
        }
        write("lexicon-us-en.txt", en);
    }

    QString path() const { return _dir.path(); }
    void write(const char* name, const QByteArray& bytes) const {
        QFile file(_dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    void remove(const char* name) const { QFile::remove(_dir.filePath(QString::fromLatin1(name))); }

private:
    QTemporaryDir _dir;
};

} // namespace speechfrontend
