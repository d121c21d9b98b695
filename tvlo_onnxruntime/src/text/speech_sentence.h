#pragma once
// Reading units of a text, each with its exact UTF-16 range in the source.
#include <QList>
#include <QtGlobal>
#include <QString>
#include <QStringView>
#include <optional>

class SpeechSentence {
public:
    SpeechSentence(qint64 start, qint64 end, QString text)
        : _start(start), _end(end), _text(std::move(text)) {}

    qint64 start() const { return _start; }
    qint64 end() const { return _end; }
    const QString& text() const { return _text; }
    bool operator==(const SpeechSentence&) const = default;

    // Cuts at terminal marks (with their trailing closers), line feeds, soft marks past the
    // soft limit and the hard limit: 80 code units for system voices, 32 offline, where a run
    // of word-unit characters (an English word, 3.14) is not cut by the limits. resumeOffset
    // forces a cut there so that reading resumes exactly at that position.
    static QList<SpeechSentence> split(QStringView text, bool offline = false,
                                       std::optional<qint64> resumeOffset = std::nullopt);

    // A split with the positions where each piece after the first began (ascending), which lets
    // an edit re-split only the text around it.
    struct Split {
        QList<SpeechSentence> sentences;
        QList<qint64> cuts;
    };
    static Split splitWithCuts(QStringView text, bool offline = false,
                               std::optional<qint64> resumeOffset = std::nullopt);
    // Brings the split of a text, without a resume offset, to the split of `text`, the same text
    // after [from, from + removed) was replaced by `inserted` code units. Only the pieces from the
    // last cut before the edit to the first cut after it that the old text shared are cut again.
    // With removed == inserted == 0 it drops a cut forced by a resume offset at `from`.
    static void resplit(QStringView text, bool offline, qint64 from, qint64 removed, qint64 inserted,
                        Split& split);
    // True when the text holds a letter or a number of any script.
    static bool hasReadableText(QStringView text);

private:
    qint64 _start;
    qint64 _end;
    QString _text;
};
Q_DECLARE_TYPEINFO(SpeechSentence, Q_RELOCATABLE_TYPE);
