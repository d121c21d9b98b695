/*
 * Reads the memo groups, their counts and the notes to show, and keeps the last result taken over.
 * Loading and taking over are separate: load fills a Loaded value and leaves the shown lists
 * alone, and the caller hands it to apply while isCurrent still holds. Each load raises the
 * generation first, which makes the earlier ones stale. Between loads, updateNote and replaceIds
 * keep the entries in step with single saves and with changed ids.
 */
#include "pages/memo/memo_note_list.h"

#include "data/account/account.h"
#include "data/local/database_operation_gate.h"
#include "data/local/mapper/writer/tb_memo_group.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "pages/memo/utils/memo_note_list_util.h"
#include "services/visibility/content_visibility_service.h"

#include <QPointer>

std::optional<MemoGroupEntity> MemoNoteList::selectedGroup() const {
    // No value stands for every note and an empty id for the ungrouped ones; neither has a group
    // entity to return.
    if (!_selectedGroupId || _selectedGroupId->isEmpty()) return std::nullopt;
    for (const MemoGroupEntity& g : _groups) {
        if (g.id.value() == *_selectedGroupId) return g;
    }
    return std::nullopt;
}

bool MemoNoteList::listHolds(const QList<MemoNoteEntity>& list, const QString& id) {
    for (const MemoNoteEntity& n : list) {
        if (n.id.value() == id) return true;
    }
    return false;
}

bool MemoNoteList::holds(const QString& noteId) const { return listHolds(_notes, noteId); }

bool MemoNoteList::isCurrent(const Loaded& loaded) const {
    // The session is compared too, because a change of account does not by itself raise the
    // generation of this list. Callers can ask again after waits of their own.
    return _loadGeneration == loaded.generation && Account::instance().sessionGeneration() == loaded.session;
}

QCoro::Task<std::optional<MemoNoteList::Loaded>> MemoNoteList::load(bool trash) {
    QPointer<MemoNoteList> self(this);
    Loaded out;
    // Raised before the first wait, so whichever load was started last wins, whatever order the
    // reads finish in.
    out.generation = ++_loadGeneration;
    out.session = Account::instance().sessionGeneration();
    const MemoListSettings settings = MemoListSettings::read();
    std::optional<QString> selected = _selectedGroupId;
    auto stillCurrent = [self, &out] { return self && self->isCurrent(out); };
    try {
        TBMemoGroup groupMapper;
        TBMemoNote noteMapper;
        QCoro::Task<QList<MemoGroupEntity>> listingGroups = groupMapper.findMemoGroupList(std::nullopt, false);
        out.groups = co_await listingGroups;
        // One scope serves both the counts and the live list, so a group's number agrees with the
        // rows shown for it.
        const ContentVisibilityScope scope = ContentVisibilityPreferences::memos();
        MemoNoteListFilter live;
        live.visibility = scope;
        live.isDeleted = false;
        live.isExpunged = false;
        // One pass for every count: the row's flags sit behind its long texts.
        QCoro::Task<QHash<QString, qint64>> counting = noteMapper.getTotalRowByGroup(live);
        const QHash<QString, qint64> counts = co_await counting;
        // Counts of 2 for the empty id and 3 for group "a" give 5 in all, 2 ungrouped and 3 for
        // "a". A group missing from the result gets 0.
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) out.allCount += it.value();
        out.ungroupedCount = counts.value(QString());
        for (MemoGroupEntity& g : out.groups) g.noteCount = counts.value(g.id.value());
        if (selected && !selected->isEmpty()) {
            bool found = false;
            for (const MemoGroupEntity& g : out.groups) found = found || g.id.value() == *selected;
            // A group that is no longer listed falls back to every note. The empty id is not
            // looked up, as no group row stands for it.
            if (!found) selected.reset();
        }
        MemoNoteListFilter listFilter;
        listFilter.isExpunged = false;
        listFilter.sortField = settings.sortField;
        listFilter.descending = settings.sortDescending;
        // Rows show a preview only; the gallery's cards read the Delta for their pictures.
        listFilter.previewOnly = !settings.isGallery() || trash;
        if (trash) {
            // The trash is read without group or visibility scope, so it lists the deleted notes
            // of all groups, hidden ones too.
            listFilter.isDeleted = true;
        } else {
            listFilter.visibility = scope;
            listFilter.groupId = selected;
            listFilter.isDeleted = false;
        }
        QCoro::Task<QList<MemoNoteEntity>> listing = noteMapper.findMemoNoteList(listFilter);
        out.notes = co_await listing;
    } catch (const WriterDatabaseSessionChangedException&) {
        co_return std::nullopt;
    } catch (...) {
        // An error of an overtaken load concerns nobody any more and is dropped; that of the
        // current load goes to the caller.
        if (!stillCurrent()) co_return std::nullopt;
        throw;
    }
    if (!stillCurrent()) co_return std::nullopt;
    out.selectedGroupId = selected;
    co_return out;
}

void MemoNoteList::apply(Loaded loaded) {
    // Takes over without a check of its own, so isCurrent has to be asked right before, with no
    // wait in between. The selection is replaced as well, which is how a vanished group gets
    // deselected.
    _groups = std::move(loaded.groups);
    _allCount = loaded.allCount;
    _ungroupedCount = loaded.ungroupedCount;
    _selectedGroupId = std::move(loaded.selectedGroupId);
    _notes = std::move(loaded.notes);
}

void MemoNoteList::applyPersistedState(MemoNoteEntity& target, const MemoNoteEntity& source) {
    // The id and visibilityHidden are not copied, so the target keeps its identity and its flag.
    target.groupId = source.groupId;
    target.title = source.title;
    target.contentDelta = source.contentDelta;
    target.plainText = source.plainText;
    target.pinnedAt = source.pinnedAt;
    target.usn = source.usn;
    target.dirty = source.dirty;
    target.expunged = source.expunged;
    target.createdAt = source.createdAt;
    target.updatedAt = source.updatedAt;
    target.deletedAt = source.deletedAt;
}

bool MemoNoteList::sort() {
    const MemoListSettings settings = MemoListSettings::read();
    return MemoNoteListUtil::sortNotes(_notes, settings.sortField, settings.sortDescending);
}

std::optional<MemoNoteEntity> MemoNoteList::updateNote(const MemoNoteEntity& stored) {
    QString updated;
    for (MemoNoteEntity& n : _notes) {
        if (n.id.value() == stored.id.value()) {
            // The flag keeps the value the list was loaded with, whatever the stored row carries.
            const bool hidden = n.visibilityHidden;
            applyPersistedState(n, stored);
            n.visibilityHidden = hidden;
            updated = n.id.value();
            break;
        }
    }
    // A keystroke mostly leaves the note where it is: then only its entry is shown anew.
    const bool reordered = sort();
    // With A above B, a save that lifts B over A returns nothing and the whole list is shown anew.
    // Saving A again returns only A's entry. A note outside this list also returns nothing.
    if (reordered || updated.isEmpty()) return std::nullopt;
    for (const MemoNoteEntity& n : _notes) {
        if (n.id.value() == updated) return n;
    }
    return std::nullopt;
}

void MemoNoteList::replaceIds(const IdReplacements& g, const IdReplacements& n) {
    // An id without a replacement maps to itself, so one pass can run over all entries.
    auto replaced = [](const IdReplacements& map, const QString& id) { return map.value(id, id); };
    // The empty id means ungrouped and is no real id, so it stays.
    if (_selectedGroupId && !_selectedGroupId->isEmpty()) _selectedGroupId = replaced(g, *_selectedGroupId);
    for (MemoGroupEntity& group : _groups) group.id = replaced(g, group.id.value());
    for (MemoNoteEntity& note : _notes) {
        note.id = replaced(n, note.id.value());
        note.groupId = replaced(g, note.groupId);
    }
}
