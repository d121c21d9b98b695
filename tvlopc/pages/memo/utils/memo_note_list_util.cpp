#include "pages/memo/utils/memo_note_list_util.h"

#include "pages/memo/utils/memo_date_group_util.h"
#include "utils/hive/hive_util.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>

MemoListSettings MemoListSettings::read() {
    const HiveUtil hive;
    MemoListSettings s;
    s.viewMode = static_cast<int>(hive.getInt(QString::fromLatin1(viewModeKey)));
    s.sortField = TBMemoNote::sortFieldFromIndex(static_cast<int>(hive.getInt(QString::fromLatin1(sortFieldKey))));
    const QString desc = QString::fromLatin1(sortDescendingKey);
    s.sortDescending = hive.containsKey(desc) ? hive.getBool(desc) : true;
    const QString group = QString::fromLatin1(dateGroupEnabledKey);
    s.dateGroupEnabled = hive.containsKey(group) ? hive.getBool(group) : true;
    return s;
}

double MemoListSettings::storedPanelWidth() {
    const double stored = HiveUtil().getDouble(QString::fromLatin1(leftPanelWidthKey));
    return stored >= minPanelWidth && stored <= maxPanelWidth ? stored : defaultPanelWidth;
}

double MemoListSettings::clampPanelWidth(double width) { return std::clamp(width, minPanelWidth, maxPanelWidth); }

void MemoNoteListUtil::sortNotes(QList<MemoNoteEntity>& notes, MemoNoteSortField field, bool descending) {
    auto key = [field](const MemoNoteEntity& n, const MemoNoteEntity& m) -> int {
        if (field == MemoNoteSortField::title) {
            return n.title < m.title ? -1 : (m.title < n.title ? 1 : 0);
        }
        const qint64 a = field == MemoNoteSortField::createdAt ? n.createdAt : n.updatedAt;
        const qint64 b = field == MemoNoteSortField::createdAt ? m.createdAt : m.updatedAt;
        return a < b ? -1 : (a > b ? 1 : 0);
    };
    std::stable_sort(notes.begin(), notes.end(), [&](const MemoNoteEntity& a, const MemoNoteEntity& b) {
        const int c = key(a, b);
        return descending ? c > 0 : c < 0;
    });
}

QList<MemoNoteSection> MemoNoteListUtil::dateGroupedSections(const QList<MemoNoteEntity>& notes,
                                                             const MemoListSettings& settings) {
    QList<MemoNoteSection> out;
    for (const MemoNoteEntity& n : notes) {
        const QString label = MemoDateGroupUtil::label(settings.dateOf(n));
        if (!out.isEmpty() && out.last().label == label) {
            out.last().notes.append(n);
        } else {
            out.append(MemoNoteSection{label, {n}});
        }
    }
    return out;
}

QList<MemoNoteSection> MemoNoteListUtil::sections(const QList<MemoNoteEntity>& notes, const MemoListSettings& settings) {
    QList<MemoNoteEntity> pinned;
    QList<MemoNoteEntity> others;
    for (const MemoNoteEntity& n : notes) (n.pinnedAt > 0 ? pinned : others).append(n);
    const bool dated = settings.effectiveDateGroupEnabled();
    QList<MemoNoteSection> out;
    if (!pinned.isEmpty()) {
        out.append(MemoNoteSection{QStringLiteral("置顶"), pinned});
        if (dated) {
            out.append(dateGroupedSections(others, settings));
        } else if (!others.isEmpty()) {
            out.append(MemoNoteSection{QStringLiteral("备忘录"), others});
        }
        return out;
    }
    if (dated) return dateGroupedSections(notes, settings);
    out.append(MemoNoteSection{std::nullopt, notes});
    return out;
}

QString MemoNoteListUtil::previewText(const QString& plainText) {
    static const QRegularExpression spaces(QStringLiteral("[\\s\\x{3000}\\x{00A0}\\x{FEFF}]+"));
    QString t = plainText;
    t.replace(QChar(0xFFFC), QStringLiteral("[图片]"));
    t.replace(spaces, QStringLiteral(" "));
    t = t.trimmed();
    t.replace(QStringLiteral("[图片]"), QStringLiteral("图片"));
    return t.isEmpty() ? QStringLiteral("无其他文本") : t;
}
