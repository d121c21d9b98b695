/*
 * Shows a small read-only card of one character and leads on from it to the full edit dialog.
 * openFromEditor() sets a details callback that spawns openDetails(), which reads the book's
 * roster before it opens the edit dialog. The card itself appears at once under a default group
 * name and is redrawn when the group's row has been read.
 */
#include "pages/book/characters/dialogs/book_character_quick_dialog.h"

#include "data/local/mapper/writer/tb_book_character_group.h"
#include "pages/book/characters/dialogs/book_character_edit_dialog.h"
#include "pages/book/characters/utils/character_roster.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "pages/book/characters/widgets/character_profile_content.h"
#include "pages/book/logics/editor_fishing_reminder_logic.h"
#include "pages/book/widgets/editor_reminder_pause_scope.h"
#include "utils/error_zone.h"
#include "widget/dialog_frame.h"

#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

OverlayEntry* BookCharacterQuickDialog::show() const {
    // The tag is made from the character's id, so the character must have one.
    const QString tag = tagFor(character.id.value());
    const BookCharacterEntity shown = character;
    const std::function<void()> onView = onViewDetails;
    return CharacterDialogFrame::showDialog(tag, [tag, shown, onView] {
        auto* profile = new CharacterQuickProfile(shown);
        CharacterDialogFrame::Options o;
        o.tag = tag;
        o.title = QStringLiteral("角色资料");
        o.content = profile;
        o.width = dialogWidth;
        o.maxHeight = dialogMaxHeight;
        o.actions = {new CharacterDialogButton(QStringLiteral("关闭"),
                                               [tag] { CharacterDialogFrame::dismiss(tag); }),
                     // The card goes first, so the full dialog never opens under it.
                     new CharacterDialogButton(
                         QStringLiteral("查看角色详情"),
                         [tag, onView] { CharacterDialogFrame::dismiss(tag, onView); }, true, false, 100)};
        return new EditorReminderPauseScope(EditorWorkSurface::character, new CharacterDialogFrame(o));
    });
}

void BookCharacterQuickDialog::openFromEditor(BookCharacterEntity character, std::function<void()> afterSave) {
    BookCharacterQuickDialog d;
    d.character = character;
    // Captures copies, since d is a local that is gone by the time the button is tapped.
    d.onViewDetails = [character, afterSave] { ErrorZone::spawn(openDetails(character, afterSave)); };
    d.show();
}

// The parameters are taken by value because the coroutine suspends on the roster read and must not
// depend on references owned by the caller.
QCoro::Task<void> BookCharacterQuickDialog::openDetails(BookCharacterEntity character, std::function<void()> afterSave) {
    const QString bookId = character.bookId;
    QCoro::Task<CharacterRoster> reading = CharacterRoster::load(bookId);
    const CharacterRoster roster = co_await std::move(reading);

    BookCharacterEditDialog dialog;
    dialog.bookId = bookId;
    dialog.character = character;
    // One pass finds the character's own row and collects the outlines bound to the others. With
    // the opened character on outline 1, a second on outline 2 and a third on none, only 2 becomes
    // unavailable. If the roster lacks the character, the copy set above stays.
    for (const BookCharacterEntity& c : roster.characters) {
        if (c.id.value() == character.id.value()) {
            // The stored card, with the counts the editor showed.
            BookCharacterEntity fresh = c;
            dialog.character = fresh;
        } else if (!c.outlineChapterId.isEmpty()) {
            dialog.unavailableOutlineIds.insert(c.outlineChapterId);
        }
    }
    *dialog.outlines = roster.settingOutlines;
    *dialog.groups = roster.groups;
    dialog.onSaved = std::move(afterSave);
    dialog.startEditing = false;
    dialog.show();
}

CharacterQuickProfile::CharacterQuickProfile(BookCharacterEntity character, QWidget* parent)
    : QWidget(parent), _character(std::move(character)) {
    setObjectName(QStringLiteral("characterQuickProfile"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // rebuild() fills layout(), so the layout has to be set before this call.
    rebuild();
    if (!_character.groupId.isEmpty()) ErrorZone::spawn(_loadGroup());
}

// The table object is a local of the coroutine and so lives through the awaited read. A group row
// that isn't found gives the ungrouped name and still counts as looked up.
QCoro::Task<void> CharacterQuickProfile::_loadGroup() {
    QPointer<CharacterQuickProfile> self(this);
    const QString groupId = _character.groupId;
    if (groupId.isEmpty()) co_return;
    TBBookCharacterGroup groups;
    QCoro::Task<std::optional<BookCharacterGroupEntity>> reading = groups.findGroup(groupId);
    const std::optional<BookCharacterGroupEntity> group = co_await std::move(reading);
    // The card may have been closed during the read; its members must not be touched then.
    if (!self) co_return;
    _groupName = group ? group->name : QStringLiteral("未分组");
    _groupLookedUp = true;
    rebuild();
}

void CharacterQuickProfile::rebuild() {
    clearCharacterLayout(layout());
    CharacterProfileContent::Options o;
    o.groupName = _groupName;
    o.outlineTitle = QStringLiteral("未绑定");
    o.showOutline = false;
    o.showHighlightColor = false;
    o.showAliasMatch = false;
    auto* scroll = DialogFrame::transparentScroll(new CharacterProfileContent(_character, o), this);
    layout()->addWidget(scroll);
}
