#pragma once
// How the memo list orders, sections and previews its notes, and the five settings that
// govern it (read each time, never cached).
#include "data/local/mapper/writer/tb_memo_note.h"
#include "entity/memo/memo_note_entity.h"

#include <QList>
#include <QString>
#include <optional>

struct MemoNoteSection {
    std::optional<QString> label; // none: the one section of an unsectioned list
    QList<MemoNoteEntity> notes;
};

struct MemoListSettings {
    static constexpr const char* viewModeKey = "memoViewMode";
    static constexpr const char* sortFieldKey = "memoSortField";
    static constexpr const char* sortDescendingKey = "memoSortDescending";
    static constexpr const char* dateGroupEnabledKey = "memoDateGroupEnabled";
    static constexpr const char* leftPanelWidthKey = "memoLeftPanelWidth";
    static constexpr double defaultPanelWidth = 300;
    static constexpr double minPanelWidth = 200;
    static constexpr double maxPanelWidth = 500;

    int viewMode = 0;
    MemoNoteSortField sortField = MemoNoteSortField::updatedAt;
    bool sortDescending = true;
    bool dateGroupEnabled = true;

    bool isGallery() const { return viewMode == 1; }
    bool effectiveDateGroupEnabled() const { return dateGroupEnabled && sortField != MemoNoteSortField::title; }
    // The date that sections and time labels read.
    qint64 dateOf(const MemoNoteEntity& note) const {
        return sortField == MemoNoteSortField::createdAt ? note.createdAt : note.updatedAt;
    }

    static MemoListSettings read();
    // The stored width when within 200..500, else 300.
    static double storedPanelWidth();
    static double clampPanelWidth(double width);
};

class MemoNoteListUtil {
public:
    // Stable: equal keys keep their previous order in either direction. True when the order
    // changed.
    static bool sortNotes(QList<MemoNoteEntity>& notes, MemoNoteSortField field, bool descending);
    static QList<MemoNoteSection> sections(const QList<MemoNoteEntity>& notes, const MemoListSettings& settings);
    // The label of the section sections() puts a note in; anyPinned: whether the list has a
    // pinned note.
    static std::optional<QString> sectionLabel(const MemoNoteEntity& note, const MemoListSettings& settings, bool anyPinned);
    static QList<MemoNoteSection> dateGroupedSections(const QList<MemoNoteEntity>& notes, const MemoListSettings& settings);
    static QString previewText(const QString& plainText);
};
