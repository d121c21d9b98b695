#pragma once
// Static operations on the edits a proofreading result suggests: accept a list only when
// every edit fits the text exactly, carry edits out, shift the ones left after one was
// applied, and fingerprint a text. Offsets and lengths are UTF-16 code units; plain strings
// and lists in and out, nothing here touches the editor.
#include "entity/correction/correction_edit_entity.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <stdexcept>

// Malformed input (a text or an edit that does not fit); the message is the short reason,
// which callers turn into their own texts.
class CorrectionFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CorrectionEdits {
public:
    static constexpr const char* invalidUnicode = "无效 Unicode";
    static constexpr const char* mismatch = "纠错建议与正文不匹配";

    // Throws CorrectionFormatError(invalidUnicode) when the text holds an unpaired surrogate.
    static void unicode(QStringView text);
    // Whether the offset may start or end an edit: inside the text and not between the two
    // halves of a surrogate pair.
    static bool boundary(QStringView text, qint64 offset);
    // The same edits sorted by start, then end; throws on the first edit that does not fit.
    static QList<CorrectionEditEntity> validate(const QString& text,
                                                const QList<CorrectionEditEntity>& edits);
    // The text with every edit carried out.
    static QString apply(const QString& text, const QList<CorrectionEditEntity>& edits);
    // Copies of the edits other than the applied one, those after it shifted by its change in
    // length. Assumes the list was validated against the text the edit was applied to.
    static QList<CorrectionEditEntity> remaining(const QList<CorrectionEditEntity>& edits,
                                                 const CorrectionEditEntity& applied);
    // SHA-256 of the UTF-8 text (a lone surrogate as U+FFFD), 64 lowercase hex digits.
    static QString hash(const QString& text);
    // How many texts hash has digested in this process (benchmarks count them per keystroke).
    static quint64 hashRuns();
};
