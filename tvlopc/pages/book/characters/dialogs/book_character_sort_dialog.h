#pragma once
// 角色排序: the book's characters dragged into order within each group. Every drop that
// changes a place numbers the whole book 1, 2, 3 … (groups in their order, the ungrouped last)
// and writes only the sort of the rows whose number changed, one save after the other.
#include "data/local/sync_identity_repair_result.h"
#include "entity/character/book_character_entity.h"
#include "entity/character/book_character_group_entity.h"
#include "pages/book/characters/widgets/character_reorder_kit.h"

#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <qcoro/qcorotask.h>

class QScrollArea;
class QVBoxLayout;

class BookCharacterSortDialog {
public:
    static constexpr const char* tag = "book-character-sort";
    // Opens the dialog for the book; changed runs after every stored change.
    static void show(const QString& bookId, std::function<void()> changed);
};

class BookCharacterSortContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int dialogWidth = 520;
    static constexpr int dialogHeight = 620;
    static constexpr int dialogMaxHeight = 680;
    static constexpr int handleWidth = 46;

    BookCharacterSortContent(QString bookId, std::function<void()> changed, QWidget* parent = nullptr);
    ~BookCharacterSortContent() override;

    // State, read by the view and by tests.
    const QString& bookId() const { return _bookId; }
    const QList<BookCharacterGroupEntity>& groups() const { return _groupList; }
    // The entry of each loaded group and, under "", the ungrouped characters.
    const QMap<QString, QList<BookCharacterEntity>>& charactersByGroup() const { return _charactersByGroup; }
    bool isLoading() const { return _loading; }
    int finishedLoads() const { return _finishedLoads; }
    bool isSaving() const { return _saves.isBusy(); }
    // The drag list of a shown section (group id, "" for 未分组), else nullptr.
    DragReorderList* sectionList(const QString& groupId) const;
    QScrollArea* scrollArea() const { return _scroll; }

    QCoro::Task<void> _load();
    // A drag in the section ended: the row at from now stands at to (0-based).
    void _onReorder(const QString& groupId, int from, int to);
    // Numbers every character in the shown order and queues the write of the changes.
    void _saveOrder();
    QCoro::Task<void> _handleIdentityRepair(SyncIdentityRepairResult result);

private:
    void rebuild();
    QWidget* _groupSection(const QString& groupId, const QString& name, QWidget* parent);
    DragReorderRow _item(const QString& groupId, const QString& characterId, bool last);
    QCoro::Task<bool> writeOrder(QList<QPair<QString, qint64>> sorts);

    QString _bookId;
    std::function<void()> _changed;
    QList<BookCharacterGroupEntity> _groupList;
    QMap<QString, QList<BookCharacterEntity>> _charactersByGroup;
    bool _loading = true;
    int _loadGeneration = 0;
    int _finishedLoads = 0;
    CharacterSaveQueue _saves;

    CharacterListArea* _area = nullptr;
    QScrollArea* _scroll = nullptr;
    QVBoxLayout* _sections = nullptr;
    std::map<QString, std::unique_ptr<CharacterReorderDriver>> _drivers;
};
