/*
 * Declares a small launcher and the widget it puts on screen. The launcher is a plain value that
 * carries a book id and a starting list; both of its ways to open return a QPointer, which becomes
 * null by itself once the widget is deleted, so callers test it before use. The widget offers its
 * state through const getters and its actions as public methods, which lets several views drive
 * the same entry points. Loading, saving and identity repair are coroutines: their work can end
 * after the call has returned, so a caller that needs the outcome must await the task.
 */
#pragma once
// 角色关系图: the relation graph of one book next to the list and form of its relations. The
// content holds all the dialog's state; the graph panel, list, form and selector only show it
// and call back. It reloads after its own saves and deletes and after sync activity, and
// rewrites the ids it holds when the sync engine repairs identities.
#include "data/local/sync_identity_repair_result.h"
#include "entity/character/book_character_entity.h"
#include "entity/character/book_character_relation_entity.h"
#include "event/event_bus.h"
#include "pages/book/characters/utils/character_relation_graph_projection.h"

#include <QMap>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <qcoro/qcorotask.h>

// Names alone are enough here because the header uses these types only as pointers, references or
// template arguments; code that calls into one of them must include its full header. The content
// class is named first since the launcher's return types mention it before its definition.
class BookCharacterRelationContent;
class BookCharacterRelationGraphController;
class BookCharacterRelationGraphPanel;
class BookCharacterSelectorPanel;
class CharacterDialogFrame;
class QHBoxLayout;
class QVBoxLayout;
struct SyncStateUpdateEvent;

class BookCharacterRelationDialog {
public:
    static constexpr const char* tag = "book-character-relations";

    QString bookId;
    // The book's characters as the opener knows them; shown until the first load arrives.
    QList<BookCharacterEntity> characters;

    // Opens the dialog centred over a black mask at 25 %; the content while it is shown.
    QPointer<BookCharacterRelationContent> show() const;
    // The character panel's and the edit dialog's way in.
    static QPointer<BookCharacterRelationContent> open(const QString& bookId,
                                                       const QList<BookCharacterEntity>& characters);
};

class BookCharacterRelationContent : public QWidget {
    Q_OBJECT
public:
    using CharacterPtr = std::shared_ptr<BookCharacterEntity>;
    using RelationPtr = std::shared_ptr<BookCharacterRelationEntity>;

    static constexpr int wideMinWidth = 720;
    static constexpr int dialogWidth = 1020;
    static constexpr int dialogHeight = 740;
    // The enlarged size adds 160 to the normal width and 80 to its height, and both widths are
    // above wideMinWidth.
    static constexpr int enlargedWidth = 1180;
    static constexpr int enlargedHeight = 820;

    // The list arrives as plain entities while the content keeps shared pointers, so its elements
    // have to be wrapped before they can go into _characters.
    BookCharacterRelationContent(QString dialogTag, QString bookId, const QList<BookCharacterEntity>& characters,
                                 QWidget* parent = nullptr);
    ~BookCharacterRelationContent() override;

    // State, read by the views and by tests.
    const QString& bookId() const { return _bookId; }
    // The reference is to the live member, so a caller that holds it across a reload sees the new
    // content; take a copy where the old list is needed. Such a copy duplicates the pointers only,
    // and the entities behind them stay shared.
    const QList<CharacterPtr>& characters() const { return _characters; }
    const QList<RelationPtr>& relations() const { return _relations; }
    const CharacterRelationGraphProjection& projection() const { return _projection; }
    const QString& characterAId() const { return _characterAId; }
    const QString& characterBId() const { return _characterBId; }
    const QString& aToBText() const { return _aToBText; }
    const QString& bToAText() const { return _bToAText; }
    const QString& descriptionText() const { return _descriptionText; }
    const RelationPtr& editingRelation() const { return _editingRelation; }
    bool formOpen() const { return _formOpen; }
    bool isSaving() const { return _isSaving; }
    const QString& focusCharacterId() const { return _focusCharacterId; }
    int batchIndex() const { return _batchIndex; }
    const QMap<QString, int>& batchByFocus() const { return _batchByFocus; }
    const QString& selectorMode() const { return _selectorMode; }
    bool expanded() const { return _expanded; }
    bool graphTabSelected() const { return _graphTabSelected; }
    int loadGeneration() const { return _loadGeneration; }
    bool isNarrow() const { return _narrow; }
    BookCharacterRelationGraphController* graphController() const { return _graphController; }
    BookCharacterRelationGraphPanel* graphPanel() const { return _graphPanel; }
    QWidget* managementPane() const { return _management; }
    BookCharacterSelectorPanel* selectorPanel() const { return _selector; }
    CharacterDialogFrame* frame() const { return _frame; }
    // Kept as a bare pointer: the content does not own the frame through it, and frame() returns
    // null until this has been called.
    void setFrame(CharacterDialogFrame* frame) { _frame = frame; }

    // Operations.
    QCoro::Task<void> _load();
    void _refreshProjection();
    void _focusCharacter(const QString& characterId, bool fromSelector = false);
    void _selectCharacterFromGraph(const QString& characterId);
    void _showAllRelations();
    void _openBrowseSelector(bool isolated);
    void _startCreate();
    void _beginEdit(const RelationRef& relation);
    void _closeForm();
    // The widget can be deleted while a coroutine member is suspended, so code after an await must
    // check that it still exists before touching a member.
    QCoro::Task<void> _saveRelation();
    void _confirmDeleteRelation(const RelationRef& relation);
    void _handleSyncStateUpdate(const SyncStateUpdateEvent& event);
    // Taken by value so that the result lives in the coroutine's own frame; a reference could
    // dangle once the caller has gone on.
    QCoro::Task<void> _handleIdentityRepair(SyncIdentityRepairResult result);
    void _setBatch(int index);
    void _toggleExpanded();
    void _selectTab(bool graph);
    void _pickCharacter(const QString& slot);
    // A character chosen in the selector of the current mode.
    void _chooseFromSelector(const BookCharacterEntity& character);
    void _setFormTexts(const QString& aToB, const QString& bToA, const QString& description);
    QString _name(const QString& id) const;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void rebuild();
    void arrange();
    void rebuildManagement();
    struct SelectorInputs {
        QList<BookCharacterEntity> characters;
        QString selectedId;
        QString otherId;
    };
    SelectorInputs selectorInputs() const;
    QWidget* _characterSelectorPanel(QWidget* parent);
    QWidget* _paneTab(const QString& text, bool selected, bool graph, QWidget* parent);
    // The shared pointer is passed by value, which keeps the entity alive through the awaits even
    // if _relations drops it meanwhile.
    QCoro::Task<void> deleteRelation(RelationPtr relation);
    bool hasCharacter(const QString& id) const;
    CharacterRefList characterRefs() const;
    RelationRefList relationRefs() const;
    QList<BookCharacterEntity> characterValues() const;
    RelationPtr findRelation(const RelationRef& relation) const;

    QString _dialogTag;
    QString _bookId;
    QList<CharacterPtr> _characters;
    QList<RelationPtr> _relations;
    QString _characterAId;
    QString _characterBId;
    QString _aToBText;
    QString _bToAText;
    QString _descriptionText;
    // Shares ownership, so the entity being edited survives even when _relations is replaced.
    RelationPtr _editingRelation;
    bool _formOpen = false;
    bool _isSaving = false;
    QString _focusCharacterId;
    int _batchIndex = 0;
    QMap<QString, int> _batchByFocus;
    QString _selectorMode;
    bool _expanded = false;
    bool _graphTabSelected = true;
    CharacterRelationGraphProjection _projection;
    int _loadGeneration = 0;
    bool _disposed = false;
    BookCharacterRelationGraphController* _graphController = nullptr;
    EventSubscription _syncSubscription;

    bool _narrow = false;
    CharacterDialogFrame* _frame = nullptr;
    QWidget* _tabs = nullptr;
    QHBoxLayout* _tabsLayout = nullptr;
    BookCharacterRelationGraphPanel* _graphPanel = nullptr;
    QWidget* _management = nullptr;
    QVBoxLayout* _managementLayout = nullptr;
    BookCharacterSelectorPanel* _selector = nullptr;
    QString _selectorBuiltFor;
};
