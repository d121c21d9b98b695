#pragma once
// Making a character from a name the writer gave or selected.
#include <QString>
#include <optional>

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
};
