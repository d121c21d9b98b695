#pragma once
// Token ids for the Kokoro model from a voice package's token table and lexicons: Chinese is
// matched longest word first, English words are looked up whole or spelt letter by letter.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

class KokoroFrontend {
public:
    // Reads tokens.txt, lexicon-zh.txt and lexicon-us-en.txt of the model directory. Throws
    // SpeechFileSystemError for a missing or unreadable file, SpeechFormatError otherwise.
    explicit KokoroFrontend(const QString& modelDirectory);

    // The normalised text as chunks of ids, each within maxTokens (32..480) except a single
    // longer word and the marks added after the budget test. Throws; keeps no state.
    QList<QList<int>> encode(QStringView text, int maxTokens) const;

private:
    QHash<QString, int> _tokens;
    QHash<QString, QList<int>> _lexicon;
    int _maxWordLength = 1;
};
