#pragma once
// 分组管理: a book's character groups, created, renamed, reordered and dissolved in place.
// The content holds the dialog's state; every stored change fires CharacterDataChangedEvent,
// calls the opener's callback and reloads. Renames and reorders write only the changed
// column, so that what a sync pulled into the other columns meanwhile stays.
#include "data/local/sync_identity_repair_result.h"
#include "entity/character/book_character_group_entity.h"
#include "pages/book/characters/widgets/character_reorder_kit.h"

#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class BookCharacterGroupManagementDialog {
public:
    static constexpr const char* tag = "book-character-group-management";
    // Opens the dialog for the book; changed runs after every stored change.
    static void show(const QString& bookId, std::function<void()> changed);
};

class BookCharacterGroupManagementContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int dialogWidth = 520;
    static constexpr int dialogHeight = 580;
    static constexpr int dialogMaxHeight = 680;
    static constexpr int handleWidth = 42;
    static constexpr int dissolveWidth = 48;
    static constexpr int maxNameLength = 30;

    BookCharacterGroupManagementContent(QString bookId, std::function<void()> changed, QWidget* parent = nullptr);
    ~BookCharacterGroupManagementContent() override;

    // State, read by the view and by tests.
    const QString& bookId() const { return _bookId; }
    const QList<BookCharacterGroupEntity>& groups() const { return _groupList; }
    const QMap<QString, int>& characterCounts() const { return _characterCounts; }
    bool isLoading() const { return _loading; }
    // Loads that reached the view, for tests that wait for a reload.
    int finishedLoads() const { return _finishedLoads; }
    bool isSaving() const { return _saves.isBusy(); }
    DragReorderList* list() const { return _list; }

    QCoro::Task<void> _load();
    void _confirmDelete(const BookCharacterGroupEntity& group);
    QCoro::Task<void> _deleteGroup(BookCharacterGroupEntity group);
    void _notifyChanged();
    void _showCreateDialog();
    QCoro::Task<void> _createGroup(QString name);
    void _showRenameDialog(const BookCharacterGroupEntity& group);
    QCoro::Task<void> _renameGroup(QString groupId, QString name);
    // A drag ended: the row at from now stands at to (0-based). The save runs after the
    // earlier ones.
    void _onReorder(int from, int to);
    QCoro::Task<void> _handleIdentityRepair(SyncIdentityRepairResult result);

private:
    void rebuild();
    // After a stored change: the change is announced, then the stored state is shown.
    void changedThenReload();
    DragReorderRow _item(const QString& groupId, bool last);
    QCoro::Task<bool> saveOrder(QList<QPair<QString, qint64>> sorts);

    QString _bookId;
    std::function<void()> _changed;
    QList<BookCharacterGroupEntity> _groupList;
    QMap<QString, int> _characterCounts;
    bool _loading = true;
    int _loadGeneration = 0;
    int _finishedLoads = 0;
    CharacterSaveQueue _saves;

    CharacterListArea* _area = nullptr;
    DragReorderList* _list = nullptr;
    std::unique_ptr<CharacterReorderDriver> _driver;
};
