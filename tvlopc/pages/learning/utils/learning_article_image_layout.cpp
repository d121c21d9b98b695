/*
 * Turns the style text of an article picture into a small layout value, and later turns that value
 * into real sizes. The style is split into pairs, the lengths among them go through one parser,
 * and the alignment is chosen from the line first. The resolving methods then fit the parsed
 * lengths into the space the caller offers, so one parsed layout can be resolved again for another
 * width.
 */
#include "pages/learning/utils/learning_article_image_layout.h"

#include "services/learning/learning_article_text.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <map>

namespace {
// Clamped to [1, high]; a high bound below 1 wins, so the result never exceeds it.
qreal learningImageClamp(qreal value, qreal high) { return std::min(std::max(value, qreal(1)), high); }
}  // namespace

// Fills at most one member: "50%" with percent allowed gives fraction 0.5, while "300px" and "300"
// give pixels 300. Empty text, "auto", zero, negative and unreadable numbers leave both unset.
LearningArticleImageLayout::Length LearningArticleImageLayout::parseLength(const QString& text, bool allowPercent) {
    const QString t = learningTrim(text).toLower();
    Length out;
    if (t.isEmpty() || t == QLatin1String("auto")) return out;
    bool ok = false;
    if (allowPercent && t.endsWith(u'%')) {
        const double n = learningTrim(t.left(t.size() - 1)).toDouble(&ok);
        if (ok && n > 0) out.fraction = n / 100;
        return out;
    }
    const QString number = t.endsWith(QLatin1String("px")) ? learningTrim(t.left(t.size() - 2)) : t;
    const double n = number.toDouble(&ok);
    if (ok && n > 0) out.pixels = n;
    return out;
}

LearningArticleImageLayout LearningArticleImageLayout::fromDeltaStyle(const QString& lineAlignment, const QString& style) {
    std::map<QString, QString> pairs;
    for (const QString& piece : style.split(u';')) {
        const qsizetype colon = piece.indexOf(u':');
        // Skips pieces without a colon or with nothing before it. A name that appears twice keeps
        // its last value.
        if (colon <= 0) continue;
        pairs[learningTrim(piece.left(colon)).toLower()] = learningTrim(piece.mid(colon + 1)).toLower();
    }
    auto valueOf = [&pairs](const char* name) {
        const auto it = pairs.find(QString::fromLatin1(name));
        return it == pairs.end() ? QString() : it->second;
    };
    LearningArticleImageLayout layout;
    const Length width = parseLength(valueOf("width"), true);
    layout.widthFraction = width.fraction;
    layout.widthPixels = width.pixels;
    layout.heightPixels = parseLength(valueOf("height")).pixels;
    const QString line = learningTrim(lineAlignment).toLower();
    // The style's alignment counts only when the line has none; an unrecognised word stays left.
    const QString align = line.isEmpty() ? valueOf("alignment") : line;
    if (align == QLatin1String("center") || align == QLatin1String("middle")) layout.alignment = Alignment::centre;
    else if (align == QLatin1String("right") || align == QLatin1String("end")) layout.alignment = Alignment::right;
    return layout;
}

qreal LearningArticleImageLayout::resolveWidth(qreal available) const {
    if (available <= 0) return 0;
    if (!std::isfinite(available)) return widthPixels.value_or(640);
    qreal width = available;
    // A fraction wins over pixels: 0.5 of 800 is 400, while 1200 pixels in 800 are cut to 800.
    if (widthFraction) width = *widthFraction * available;
    else if (widthPixels) width = *widthPixels;
    return learningImageClamp(width, available);
}

std::optional<qreal> LearningArticleImageLayout::resolveHeight(qreal maximum) const {
    if (!heightPixels) return std::nullopt;
    if (maximum <= 0) return 0;
    if (!std::isfinite(maximum)) return heightPixels;
    return learningImageClamp(*heightPixels, maximum);
}
