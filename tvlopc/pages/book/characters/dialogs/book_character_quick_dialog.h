#pragma once
// 角色资料: the read-only card of a character whose highlighted name the writer clicked in the
// chapter text, with the way on to the full character dialog.
#include "entity/character/book_character_entity.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class OverlayEntry;

class BookCharacterQuickDialog {
public:
    static constexpr int dialogWidth = 420;
    static constexpr int dialogMaxHeight = 620;

    BookCharacterEntity character; // as the editor holds it, with its appearance counts
    std::function<void()> onViewDetails;

    static QString tagFor(const QString& characterId) {
        return QStringLiteral("book-character-quick-") + characterId;
    }
    OverlayEntry* show() const;

    // The editor's tap on a name: the card, and from it the full dialog in viewing mode with
    // the book's current groups and setting outlines; afterSave runs after it saved.
    static void openFromEditor(BookCharacterEntity character, std::function<void()> afterSave);
    static QCoro::Task<void> openDetails(BookCharacterEntity character, std::function<void()> afterSave);
};

// The card's content: the profile without outline and colour, under the group's name.
class CharacterQuickProfile : public QWidget {
    Q_OBJECT
public:
    explicit CharacterQuickProfile(BookCharacterEntity character, QWidget* parent = nullptr);
    const QString& groupName() const { return _groupName; }
    // The group row has been read (never for an empty groupId).
    bool groupLookedUp() const { return _groupLookedUp; }
    QCoro::Task<void> _loadGroup();

private:
    void rebuild();

    BookCharacterEntity _character;
    QString _groupName = QStringLiteral("未分组");
    bool _groupLookedUp = false;
};
