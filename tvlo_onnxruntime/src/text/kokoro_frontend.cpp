/*
 * Turns text into the integer ids the speech model takes. The constructor loads the token table,
 * then rewrites every lexicon line from symbols into ids, so the table has to be filled first.
 * After that, encode normalises its input and walks it from left to right, trying skipped marks,
 * spoken marks, English words and the longest lexicon match in that order. The ids are packed into
 * chunks as they are found. A throw gives up the whole text, since the chunks are local.
 */
#include "kokoro_frontend.h"

#include "speech_chars.h"
#include "speech_normalizer.h"
#include "tvlo_onnxruntime/src/speech_errors.h"

#include <QFile>
#include <QStringDecoder>

namespace {

using speech_chars::isWhiteSpace;

// Decodes one whole file strictly: bad bytes raise a format error instead of turning into
// replacement characters.
QString frontendReadText(const QString& directory, const QString& name) {
    const QString path = directory + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw SpeechFileSystemError(QStringLiteral("无法打开文件：") + file.errorString(), path);
    }
    const QByteArray bytes = file.readAll();
    // readAll has no failure result of its own; without this test a failed read would pass for a
    // short or empty file.
    if (file.error() != QFileDevice::NoError) {
        throw SpeechFileSystemError(QStringLiteral("无法读取文件：") + file.errorString(), path);
    }
    // Stateless makes a sequence cut off at the end of the file count as an error; otherwise the
    // decoder would hold it back for a next call. The conversion to QString does the decoding, so
    // hasError is asked after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        throw SpeechFormatError(QStringLiteral("文件不是有效的 UTF-8：") + name);
    }
    return text;
}

// Lines at a line feed, a carriage return or both.
QList<QStringView> frontendLines(QStringView text) {
    // The views point into the caller's text, which must outlive them.
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\n' || c == u'\r') {
            lines.append(text.sliced(start, i - start));
            // Takes "\r\n" as one break, so no empty line appears between the two.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    // A text ending in a line break yields an empty last line; both readers skip it.
    lines.append(text.sliced(start));
    return lines;
}

// Splits at runs of white space, so repeated, leading or trailing blanks give no empty fields. The
// fields are views into the line.
QList<QStringView> frontendFields(QStringView line) {
    QList<QStringView> fields;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && isWhiteSpace(line[i].unicode())) {
            ++i;
        }
        const qsizetype start = i;
        while (i < line.size() && !isWhiteSpace(line[i].unicode())) {
            ++i;
        }
        if (i > start) {
            fields.append(line.sliced(start, i - start));
        }
    }
    return fields;
}

// encode steps over these before any lookup. An apostrophe inside a word has by then been taken by
// frontendEnglishWord: "rock'n'roll" is read as "rock'n", a skipped mark and "roll".
bool frontendIsSkippedMark(char16_t c) {
    return QStringView(u"()[]{}<>\"'*/\\_~|@#^&+=`").contains(QChar(c));
}

bool frontendIsSpokenMark(char16_t c) { return QStringView(u",.!?;:-").contains(QChar(c)); }

// An ideograph in these ranges with no lexicon entry stops encode; other unknown characters are
// dropped silently.
bool frontendIsRefusedIdeograph(char32_t cp) {
    return (cp >= 0x3400 && cp <= 0x9FFF) || (cp >= 0x20000 && cp <= 0x3134F);
}

// Length of the English word starting at i: letters, then at most one apostrophe followed by
// letters; 0 when no letter starts here.
qsizetype frontendEnglishWord(QStringView text, qsizetype i) {
    qsizetype j = i;
    while (j < text.size() && speech_chars::isAsciiLetter(text[j].unicode())) {
        ++j;
    }
    if (j == i) {
        return 0;
    }
    // The apostrophe counts only with a letter behind it: "don't" has length 5, while "dogs'" has
    // length 4 and leaves the mark to the caller.
    if (j + 1 < text.size() && text[j] == u'\'' &&
        speech_chars::isAsciiLetter(text[j + 1].unicode())) {
        j += 2;
        while (j < text.size() && speech_chars::isAsciiLetter(text[j].unicode())) {
            ++j;
        }
    }
    return j - i;
}

} // namespace

KokoroFrontend::KokoroFrontend(const QString& modelDirectory) {
    const QString tokens = frontendReadText(modelDirectory, QStringLiteral("tokens.txt"));
    const QString zh = frontendReadText(modelDirectory, QStringLiteral("lexicon-zh.txt"));
    const QString en = frontendReadText(modelDirectory, QStringLiteral("lexicon-us-en.txt"));

    for (const QStringView line : frontendLines(tokens)) {
        // The last space is the separator, because the symbol may itself be a space: a line of two
        // spaces and "3" maps " " to 3.
        const qsizetype space = line.lastIndexOf(u' ');
        if (space < 0) {
            continue;
        }
        const QStringView id = line.sliced(space + 1);
        bool ok = !id.isEmpty();
        // toInt alone would also accept a plus sign or surrounding white space. It still has to
        // catch a lone "-" and a number too large for int.
        for (qsizetype k = 0; ok && k < id.size(); ++k) {
            ok = speech_chars::isAsciiDigit(id[k].unicode()) || (k == 0 && id[k] == u'-');
        }
        const int value = ok ? id.toInt(&ok) : 0;
        if (!ok) {
            throw SpeechFormatError(QStringLiteral("tokens.txt 的编号无效：") + id.toString());
        }
        _tokens.insert(line.first(space).toString(), value);
    }

    const auto readLexicon = [this](const QString& text, bool chinese) {
        for (const QStringView line : frontendLines(text)) {
            const QList<QStringView> fields = frontendFields(line);
            if (fields.size() < 2) {
                continue;
            }
            QList<int> ids;
            ids.reserve(fields.size() - 1);
            bool known = true;
            // One symbol missing from the token table drops the whole entry, so no word is stored
            // with part of its sound lost.
            for (qsizetype k = 1; known && k < fields.size(); ++k) {
                const auto found = _tokens.constFind(fields[k].toString());
                known = found != _tokens.constEnd();
                if (known) {
                    ids.append(*found);
                }
            }
            if (!known) {
                continue;
            }
            _lexicon.insert(fields[0].toString(), ids);
            // Counted in UTF-16 units and bounds the longest-match search in encode. English words
            // are looked up whole and need no such bound.
            if (chinese) {
                _maxWordLength = std::max(_maxWordLength, int(fields[0].size()));
            }
        }
    };
    readLexicon(zh, true);
    readLexicon(en, false);

    // The count is taken after unusable lines were dropped, so lexicons that do not fit the token
    // table fail here too.
    if (_lexicon.size() < 1000 || !_tokens.contains(QStringLiteral("."))) {
        throw SpeechFormatError(QStringLiteral("读音词典不完整"));
    }
}

QList<QList<int>> KokoroFrontend::encode(QStringView input, int maxTokens) const {
    if (maxTokens < 32 || maxTokens > 480) {
        throw SpeechArgumentError(QStringLiteral("maxTokens 须在 32 到 480 之间：") +
                                  QString::number(maxTokens));
    }
    const QString text = SpeechNormalizer::normalize(input);
    QList<QList<int>> chunks;
    QList<int> current;
    // Breaks chunks between entries, never inside one. With maxTokens 100 and 98 ids held, a 2-id
    // word still fits, while a 3-id word closes the chunk and starts the next. The empty test
    // keeps an oversized word from leaving an empty chunk before it.
    const auto appendWord = [&](const QList<int>& ids) {
        if (!current.isEmpty() && current.size() + ids.size() > maxTokens) {
            chunks.append(std::move(current));
            current = {};
        }
        current.append(ids);
    };
    const auto space = _tokens.constFind(QStringLiteral(" "));

    const qsizetype n = text.size();
    qsizetype i = 0;
    // Each pass moves i forward by at least one unit or throws, which is what ends the loop.
    while (i < n) {
        const char16_t c = text[i].unicode();
        if (isWhiteSpace(c) || frontendIsSkippedMark(c)) {
            ++i;
            continue;
        }
        if (frontendIsSpokenMark(c)) {
            const auto mark = _tokens.constFind(QString(QChar(c)));
            // A mark is added without the budget test and so stays with the word before it. One
            // the table lacks falls through to the lexicon search.
            if (mark != _tokens.constEnd()) {
                current.append(*mark);
                ++i;
                continue;
            }
        }
        // Digits are already Chinese characters here, so "B2B" arrives as "B二B" and gives two
        // separate English words.
        if (const qsizetype length = frontendEnglishWord(text, i); length > 0) {
            const QStringView word = QStringView(text).sliced(i, length);
            const auto whole = _lexicon.constFind(word.toString().toLower());
            if (whole != _lexicon.constEnd()) {
                appendWord(*whole);
            } else {
                // Spells an unknown word by its letters' own entries. Each letter is budgeted
                // alone, so a chunk may end in the middle of the word.
                for (const QChar letter : word) {
                    if (letter == u'\'') {
                        continue;
                    }
                    const auto entry = _lexicon.constFind(QString(letter.toLower()));
                    if (entry == _lexicon.constEnd()) {
                        throw SpeechFormatError(QStringLiteral("暂不支持这段英文：") + word.toString());
                    }
                    appendWord(*entry);
                }
            }
            // Spaces in the text were skipped above, so the separator after an English word has to
            // be added here.
            if (space != _tokens.constEnd()) {
                current.append(*space);
            }
            i += length;
            continue;
        }
        bool matched = false;
        // Runs from long to short, so the first hit is the longest: with entries for both 银 and
        // 银行, the text 银行 takes the second. The cap at n - i keeps the slice inside the text.
        for (qsizetype length = std::min<qsizetype>(_maxWordLength, n - i); length >= 1;
             --length) {
            const auto entry = _lexicon.constFind(text.sliced(i, length));
            if (entry != _lexicon.constEnd()) {
                appendWord(*entry);
                i += length;
                matched = true;
                break;
            }
        }
        if (matched) {
            continue;
        }
        // Reads a surrogate pair as one code point, so the range test sees the real character and
        // i never stops between its halves.
        int units = 1;
        const char32_t cp = speech_chars::codePointAt(text, i, &units);
        if (frontendIsRefusedIdeograph(cp)) {
            throw SpeechFormatError(QStringLiteral("本地词典暂未收录“") +
                                    text.sliced(i, units) +
                                    QStringLiteral("”，可手动改用系统音色"));
        }
        i += units;
    }
    if (!current.isEmpty()) {
        chunks.append(std::move(current));
    }
    // Reached when everything was skipped, as with "《》". A lone "。" still gives a chunk, because
    // the constructor insists on a token for ".".
    if (chunks.isEmpty()) {
        throw SpeechFormatError(QStringLiteral("这段内容没有可朗读的文字"));
    }
    return chunks;
}
