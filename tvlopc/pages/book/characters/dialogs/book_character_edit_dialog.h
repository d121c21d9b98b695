#pragma once
// The one dialog in which a writer creates a character card, reads its details and edits it.
// The form holds the card's state; every change rebuilds its view from that state.
#include "data/local/sync_identity_repair_result.h"
#include "entity/book/chapter_entity.h"
#include "entity/character/book_character_entity.h"
#include "entity/character/book_character_group_entity.h"

#include <QMap>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class CharacterDialogFrame;
class QScrollArea;

// Old id to new id per data type ("book", "chapter", "characterGroup", ...).

using CharacterOutlineList = std::shared_ptr<QList<ChapterEntity>>;
using CharacterGroupList = std::shared_ptr<QList<BookCharacterGroupEntity>>;

class CharacterForm;

class BookCharacterEditDialog {
public:
    QString bookId;
    std::optional<BookCharacterEntity> character; // none: create one
    // The opener's lists: an outline or group created inline is appended to them.
    CharacterOutlineList outlines = std::make_shared<QList<ChapterEntity>>();
    CharacterGroupList groups = std::make_shared<QList<BookCharacterGroupEntity>>();
    QSet<QString> unavailableOutlineIds; // outlines bound to the book's other characters
    std::function<void()> onSaved;
    bool startEditing = false;

    // "book-character-edit-" and the character's id, or "new".
    QString tag() const;
    // Opens the dialog; the form while it is shown.
    QPointer<CharacterForm> show() const;
};

class CharacterForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int dialogWidth = 600;
    static constexpr int dialogHeight = 680;

    CharacterForm(const BookCharacterEditDialog& dialog, QString dialogTag, QWidget* parent = nullptr);
    ~CharacterForm() override;

    // State, read by the view and by tests.
    const QString& dialogTag() const { return _dialogTag; }
    const QString& bookId() const { return _bookId; }
    const std::optional<BookCharacterEntity>& character() const { return _character; }
    QString name() const { return _name; }
    QString summary() const { return _summary; }
    const QList<Json>& aliases() const { return _aliases; }
    const QStringList& tags() const { return _tags; }
    const QList<Json>& attributes() const { return _attributes; }
    QString outlineChapterId() const { return _outlineChapterId; }
    QString groupId() const { return _groupId; }
    QString highlightColor() const { return _highlightColor; }
    bool isNew() const { return _isNew; }
    bool isEditing() const { return _isEditing; }
    bool isSaving() const { return _isSaving; }
    const CharacterOutlineList& outlines() const { return _outlines; }
    const CharacterGroupList& groups() const { return _groups; }
    const QSet<QString>& unavailableOutlineIds() const { return _unavailableOutlineIds; }
    // The outlines offered: those bound to no other character, plus the card's own.
    QList<ChapterEntity> availableOutlines() const;
    CharacterDialogFrame* frame() const { return _frame; }

    // Actions of the view.
    void _save();
    QCoro::Task<bool> _persistCharacter();
    void _cancelEditing();
    void _startEditing();
    void _confirmDelete();
    void _showGroupSelector();
    void _showOutlineSelector();
    void _createGroup();
    void _createOutline();
    void _openOutline(const ChapterEntity& outline);
    void _openAppearances();
    void _openRelations();
    QCoro::Task<void> _copyAttributeStructure();
    QCoro::Task<void> _applyAttributeStructure();
    void _handleIdentityRepair(const IdReplacementsByType& replacements);

    void addTag(const QString& text);
    void removeTag(int index);
    void addAlias(const QString& text);
    void setAliasMatch(int index, bool enabled);
    void removeAlias(int index);
    void addAttribute(const QString& name);
    void setAttributeValue(int index, const QString& value);
    void removeAttribute(int index);
    void selectColor(const QString& colour);
    void selectGroup(const QString& id);
    void selectOutline(const QString& id);

private:
    // A callback that runs f on the form while it is shown, and does nothing once it is gone.
    template <class F> auto whileShown(F f) {
        return [self = QPointer<CharacterForm>(this), f](auto&&... args) {
            if (self) {
                f(self.data(), args...);
            }
        };
    }
    void loadFromRecord();
    void rebuild();
    QWidget* buildEditContent();
    QWidget* buildDetailsContent();
    QList<QWidget*> buildActions();
    QWidget* linkRows(QWidget* parent);
    QString groupName(const QString& id) const;
    std::optional<ChapterEntity> findOutline(const QString& id) const;
    QCoro::Task<void> createGroupNamed(QString name);
    QCoro::Task<void> createOutlineTitled(QString title);
    QCoro::Task<void> deleteCharacter();
    QCoro::Task<void> persistThenOpen(ChapterEntity outline);
    void openOutlineNow(const ChapterEntity& outline);
    // An add button that asks for a name and hands it to onName.
    QWidget* nameButton(const QString& label, const QString& suffix, const QString& hint, int maxLength,
                        void (CharacterForm::*onName)(const QString&), QWidget* parent);
    void showSingleField(const QString& suffix, const QString& title, const QString& hint,
                         const QString& confirmLabel, int maxLength,
                         std::function<void(const QString&)> onConfirm);

    QString _dialogTag;
    QString _bookId;
    std::optional<BookCharacterEntity> _character;
    QString _name;
    QString _summary;
    QList<Json> _aliases;
    QStringList _tags;
    QList<Json> _attributes;
    QString _outlineChapterId;
    QString _groupId;
    QString _highlightColor;
    bool _isNew = false;
    bool _isEditing = false;
    bool _isSaving = false;
    CharacterOutlineList _outlines;
    CharacterGroupList _groups;
    QSet<QString> _unavailableOutlineIds;
    std::function<void()> _onSaved;

    CharacterDialogFrame* _frame = nullptr;
    QScrollArea* _scroll = nullptr;
};
