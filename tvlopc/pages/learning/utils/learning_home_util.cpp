/*
 * Derives what a section tile of the learning home shows from the section record, with a fallback
 * for each value that is absent or unusable. Colours are parsed strictly and otherwise come from a
 * palette, icon keys are checked against a fixed list, and the subtitle falls back to a channel
 * count. The last function runs an action behind the sign-in check.
 */
#include "pages/learning/utils/learning_home_util.h"

#include "pages/learning/utils/learning_article_actions.h"

#include <array>

std::optional<QColor> _parseLearningColor(const std::optional<QString>& text) {
    QString rest = text.value_or(QString()).trimmed();
    if (rest.isEmpty()) return std::nullopt;
    if (rest.startsWith(QLatin1Char('#'))) rest.remove(0, 1);
    // Six digits carry no alpha, so an opaque one is put in front: "3F7E6C" becomes "FF3F7E6C".
    if (rest.size() == 6) rest.prepend(QStringLiteral("FF"));
    if (rest.size() != 8) return std::nullopt;
    // toUInt would take a sign or spaces; only hexadecimal digits count.
    for (QChar c : rest) {
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))) return std::nullopt;
    }
    bool ok = false;
    const uint argb = rest.toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    return QColor::fromRgba(argb);
}

QColor learningSectionAccentColor(const LearningSectionEntity& section, int index) {
    static constexpr std::array<QRgb, 5> palette{0xFF3F7E6C, 0xFF5F6FA8, 0xFF9A6A3A, 0xFF7C668C, 0xFF4E7892};
    if (std::optional<QColor> parsed = _parseLearningColor(section.themeColor)) return *parsed;
    const int n = int(palette.size());
    // The double remainder keeps the index in range for negative positions too: 7 gives 2 and -1
    // gives 4.
    return QColor::fromRgba(palette[std::size_t(((index % n) + n) % n)]);
}

QString learningSectionIconAsset(const LearningSectionEntity& section) {
    static const QStringList keys{
        QStringLiteral("book"),     QStringLiteral("culture"), QStringLiteral("school"),  QStringLiteral("history"),
        QStringLiteral("material"), QStringLiteral("article"), QStringLiteral("writing"), QStringLiteral("medicine"),
        QStringLiteral("poetry"),   QStringLiteral("drama"),   QStringLiteral("architecture"),
        QStringLiteral("archive"),  QStringLiteral("guide"),   QStringLiteral("science")};
    const QString key = section.iconKey.value_or(QString()).trimmed();
    // The key becomes part of a file name, so anything outside the list is replaced before the
    // path is built.
    const QString known = keys.contains(key, Qt::CaseSensitive) ? key : QStringLiteral("book");
    return QStringLiteral("assets/svgs/learning_section_") + known + QStringLiteral(".svg");
}

QString learningSectionEntrySubtitle(const LearningSectionEntity& section) {
    const QString description = section.description.value_or(QString()).trimmed();
    if (!description.isEmpty()) return description;
    const qsizetype n = section.channels ? section.channels->size() : 0;
    if (n < 1) return QStringLiteral("进入资料库");
    return QString::number(n) + QStringLiteral(" 个栏目 · 进入资料库");
}

void requireLearningLogin(const std::function<void()>& action) {
    // The sign-in check comes first, so it runs even when the action is empty.
    if (ensureLearningLogin() && action) action();
}
