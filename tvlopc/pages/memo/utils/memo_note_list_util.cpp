/*
 * Reads the list settings, sorts notes, cuts them into labelled sections and makes the preview
 * line of a row. Sectioning takes the pinned notes out first and then groups the rest by date if
 * the settings ask for it. Grouping only joins neighbours, so the notes must already be sorted by
 * date when they arrive. The label of a single note is worked out separately by the same rules,
 * and a change to one has to be made in the other.
 */
#include "pages/memo/utils/memo_note_list_util.h"

#include "pages/memo/utils/memo_date_group_util.h"
#include "platform/clock/clock.h"
#include "utils/hive/hive_util.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>

MemoListSettings MemoListSettings::read() {
    const HiveUtil hive;
    MemoListSettings s;
    s.viewMode = static_cast<int>(hive.getInt(QString::fromLatin1(viewModeKey)));
    s.sortField = TBMemoNote::sortFieldFromIndex(static_cast<int>(hive.getInt(QString::fromLatin1(sortFieldKey))));
    const QString desc = QString::fromLatin1(sortDescendingKey);
    // Looks for the key first, because a missing setting means true here and a stored false must
    // still count as false.
    s.sortDescending = hive.containsKey(desc) ? hive.getBool(desc) : true;
    const QString group = QString::fromLatin1(dateGroupEnabledKey);
    s.dateGroupEnabled = hive.containsKey(group) ? hive.getBool(group) : true;
    return s;
}

double MemoListSettings::storedPanelWidth() {
    const double stored = HiveUtil().getDouble(QString::fromLatin1(leftPanelWidthKey));
    // A stored width out of range falls back to the default instead of the nearest limit. NaN does
    // too, since both comparisons are then false.
    return stored >= minPanelWidth && stored <= maxPanelWidth ? stored : defaultPanelWidth;
}

double MemoListSettings::clampPanelWidth(double width) { return std::clamp(width, minPanelWidth, maxPanelWidth); }

// Returns whether a sort was needed, so false means that the order of the list is unchanged.
bool MemoNoteListUtil::sortNotes(QList<MemoNoteEntity>& notes, MemoNoteSortField field, bool descending) {
    auto key = [field](const MemoNoteEntity& n, const MemoNoteEntity& m) -> int {
        if (field == MemoNoteSortField::title) {
            return n.title < m.title ? -1 : (m.title < n.title ? 1 : 0);
        }
        const qint64 a = field == MemoNoteSortField::createdAt ? n.createdAt : n.updatedAt;
        const qint64 b = field == MemoNoteSortField::createdAt ? m.createdAt : m.updatedAt;
        return a < b ? -1 : (a > b ? 1 : 0);
    };
    auto before = [&](const MemoNoteEntity& a, const MemoNoteEntity& b) {
        const int c = key(a, b);
        // Both directions compare strictly, so notes with equal keys stay in their incoming order
        // even when descending. Allowing equality would break the ordering rule that the standard
        // sort requires.
        return descending ? c > 0 : c < 0;
    };
    // A save changes one note, which mostly stays where it was: a sorted list is left as it is
    // (a stable sort would keep it so anyway).
    if (std::is_sorted(notes.cbegin(), notes.cend(), before)) return false;
    std::stable_sort(notes.begin(), notes.end(), before);
    return true;
}

QList<MemoNoteSection> MemoNoteListUtil::dateGroupedSections(const QList<MemoNoteEntity>& notes,
                                                             const MemoListSettings& settings) {
    QList<MemoNoteSection> out;
    // Notes come in date order, so most share the day of the one before: one look at the
    // clock and one conversion per day, not per note.
    const QDate today = QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs()).date();
    // An empty range to begin with: any time from 1 on is at or past dayTo, so the first dated
    // note computes its day.
    qint64 dayFrom = 1;
    qint64 dayTo = 0;
    QString dayLabel;
    for (const MemoNoteEntity& n : notes) {
        const qint64 t = settings.dateOf(n);
        if (t >= 1 && (t < dayFrom || t >= dayTo)) {
            const QDate day = QDateTime::fromMSecsSinceEpoch(t).date();
            dayLabel = MemoDateGroupUtil::labelOfDate(day, today);
            dayFrom = day.startOfDay().toMSecsSinceEpoch();
            // The range runs from one local midnight up to, but not including, the next. Asking
            // the calendar for both ends keeps it right on days that do not have 24 hours.
            dayTo = day.addDays(1).startOfDay().toMSecsSinceEpoch();
        }
        // A note without a valid time gets the label for unknown dates and leaves the remembered
        // day alone, so the next dated note can still use it.
        const QString label = t >= 1 ? dayLabel : MemoDateGroupUtil::label(t);
        // Labels are compared, not days: notes from 3 and 5 days ago both fall under "过去7天" and
        // share a section. Only the last section is looked at, so a label that returns later opens
        // a second one.
        if (!out.isEmpty() && out.last().label == label) {
            out.last().notes.append(n);
        } else {
            out.append(MemoNoteSection{label, {n}});
        }
    }
    return out;
}

std::optional<QString> MemoNoteListUtil::sectionLabel(const MemoNoteEntity& note, const MemoListSettings& settings,
                                                     bool anyPinned) {
    // Pinning outranks the date, just as pinned notes never enter the date groups.
    if (note.pinnedAt > 0) return QStringLiteral("置顶");
    if (settings.effectiveDateGroupEnabled()) return MemoDateGroupUtil::label(settings.dateOf(note));
    // Undated notes need a heading only to set them apart from a pinned section above.
    if (anyPinned) return QStringLiteral("备忘录");
    return std::nullopt;
}

QList<MemoNoteSection> MemoNoteListUtil::sections(const QList<MemoNoteEntity>& notes, const MemoListSettings& settings) {
    QList<MemoNoteEntity> pinned;
    QList<MemoNoteEntity> others;
    // Appending keeps the incoming order within both lists, so neither has to be sorted again.
    for (const MemoNoteEntity& n : notes) (n.pinnedAt > 0 ? pinned : others).append(n);
    const bool dated = settings.effectiveDateGroupEnabled();
    QList<MemoNoteSection> out;
    if (!pinned.isEmpty()) {
        out.append(MemoNoteSection{QStringLiteral("置顶"), pinned});
        if (dated) {
            // With every note pinned this adds nothing, and the pinned section stands alone.
            out.append(dateGroupedSections(others, settings));
        } else if (!others.isEmpty()) {
            out.append(MemoNoteSection{QStringLiteral("备忘录"), others});
        }
        return out;
    }
    if (dated) return dateGroupedSections(notes, settings);
    // Here an empty list still gives one section, unlabelled and without notes, whereas the dated
    // branch above gives none.
    out.append(MemoNoteSection{std::nullopt, notes});
    return out;
}

QString MemoNoteListUtil::previewText(const QString& plainText) {
    static const QRegularExpression spaces(QStringLiteral("[\\s\\x{3000}\\x{00A0}\\x{FEFF}]+"));
    // The preview is one elided line: the first few hundred visible characters are plenty, and
    // a long note is previewed at every repaint of its row while it is typed into.
    constexpr int visibleEnough = 400;
    qsizetype end = plainText.size();
    int visible = 0;
    for (qsizetype i = 0; i < plainText.size(); ++i) {
        const char16_t c = plainText[i].unicode();
        const bool space = c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x3000 || c == 0x00A0 || c == 0xFEFF;
        // Blanks do not use up the limit: a thousand spaces followed by "abc" still preview as
        // "abc". The cut falls right behind the 400th visible character.
        if (!space && ++visible >= visibleEnough) {
            end = i + 1;
            break;
        }
    }
    QString t = plainText.left(end);
    // A raw embed character first takes the bracketed form that stored text already has, so one
    // later step strips the brackets from both: an embed, two line breaks and "b" end as "图片 b".
    t.replace(QChar(0xFFFC), QStringLiteral("[图片]"));
    t.replace(spaces, QStringLiteral(" "));
    t = t.trimmed();
    t.replace(QStringLiteral("[图片]"), QStringLiteral("图片"));
    // Text that was empty or only blanks ends here as a placeholder, so a row never shows an empty
    // line.
    return t.isEmpty() ? QStringLiteral("无其他文本") : t;
}
