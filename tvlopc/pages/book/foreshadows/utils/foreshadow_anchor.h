#pragma once
// Anchors tie a foreshadow to chapter text without storing a range: the selected text, where
// the selection started and a little context on either side. The text keeps changing, so an
// anchor is found again by how much of its context still surrounds each occurrence. Offsets
// and lengths are UTF-16 code units, the editor's text positions.
#include <QString>
#include <optional>

enum class ForeshadowAnchorType { plant, payoff };

struct ForeshadowAnchorSnapshot {
    static constexpr int maxLength = 500;
    static constexpr int contextLength = 80;

    QString text;        // as selected, untrimmed
    int offsetHint = 0;  // selection start when taken
    QString prefix;      // up to 80 units before (81 to keep a surrogate pair whole)
    QString suffix;      // up to 80 units after, likewise

    bool operator==(const ForeshadowAnchorSnapshot&) const = default;

    // None for a collapsed or out-of-range selection, a blank one (white space, U+3000, line
    // breaks and U+FEFF only) or one longer than 500 units.
    static std::optional<ForeshadowAnchorSnapshot> fromSelection(const QString& chapterText, int start, int end);

    // Context cuts never split a surrogate pair: a start moves one unit earlier, an end one later.
    static int _safeContextStart(const QString& text, int p);
    static int _safeContextEnd(const QString& text, int p);
};

struct ForeshadowAnchorLocation {
    int offset = 0;
    bool ambiguous = false; // another occurrence scored and lay exactly as well; counts as lost
};

class ForeshadowAnchorLocator {
public:
    // The occurrence of anchorText whose surroundings keep the most of the stored context, the
    // nearest to the offset hint (-1: none) at equal scores; none when it does not occur.
    static std::optional<ForeshadowAnchorLocation> locate(const QString& chapterText, const QString& anchorText,
                                                          qint64 offsetHint, const QString& prefix,
                                                          const QString& suffix);

    struct Score {
        qint64 score = 0;
        qint64 distance = 0;
    };
    static Score _score(const QString& text, int p, int n, qint64 offsetHint, const QString& prefix,
                        const QString& suffix);
    // Units matching backwards from p against the end of the prefix.
    static int _matchingSuffixLength(const QString& text, int p, const QString& prefix);
    // Units matching forwards from end against the start of the suffix.
    static int _matchingPrefixLength(const QString& text, int end, const QString& suffix);
};
