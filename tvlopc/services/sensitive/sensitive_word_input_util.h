#pragma once
// The normalisation shared by every sensitive-word source and the parser of word lists that
// the writer types or imports: one word per line or several separated by , ， 、 ; ； or TAB;
// empty lines and lines starting with "#" or "//" are skipped; a word is 1 to 128 UTF-16
// units after trimming (White_Space and U+FEFF at both ends).
#include <QString>
#include <QStringList>

struct SensitiveWordInputResult {
    QStringList words;       // the new words in input order
    int duplicateCount = 0;  // repeats within the input or of an existing word
    int invalidCount = 0;    // empty or comment lines, empty or too long items
    bool operator==(const SensitiveWordInputResult&) const = default;
};

class SensitiveWordInputUtil {
public:
    static constexpr int maxWordLength = 128;

    static QString trimWord(const QString& text);
    // Trimmed, bounded and de-duplicated, in the order of first occurrence.
    static QStringList normalizeWordList(const QStringList& words);
    static SensitiveWordInputResult parse(const QString& input, const QStringList& existing);
};
