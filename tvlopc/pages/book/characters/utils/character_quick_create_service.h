#pragma once
// Making a character from a name the writer gave or selected.
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

enum class CharacterQuickCreateStatus { created, alreadyExists, invalidSelection, failed };

struct CharacterQuickCreateResult {
    CharacterQuickCreateStatus status = CharacterQuickCreateStatus::failed;
    QString name; // the normalised candidate; empty when the selection gave none
};

class CharacterQuickCreateService {
public:
    static constexpr int maxNameLength = 100; // UTF-16 code units

    // The trimmed text when it is a usable name: one line, 1 to 100 UTF-16 code units.
    static std::optional<QString> normalizeCandidate(const QString& text) {
        if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
            return std::nullopt;
        }
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty() || trimmed.size() > maxNameLength) {
            return std::nullopt;
        }
        return trimmed;
    }

    // Creates a live character of that name in the book unless a live character already
    // answers to it (its name or an alias that takes part in recognition, ignoring case).
    // The check, the insert and the stale mark share one transaction.
    static QCoro::Task<CharacterQuickCreateResult> create(QString bookId, QString selectedText);
};
