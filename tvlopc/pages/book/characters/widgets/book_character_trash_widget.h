#pragma once
// The catalog's character trash: the open book's trashed characters with the time each is
// still kept; a right click restores one or deletes it for good, the header's button empties
// the whole character trash, 完成 goes back to the tabs.
#include "entity/character/book_character_entity.h"
#include "pages/book/widgets/book_menu_trash_view.h"

class BookCharacterTrashWidget : public BookMenuTrashView {
    Q_OBJECT
public:
    static constexpr int rowMinHeight = 58;

    BookCharacterTrashWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config = nullptr,
                             QWidget* parent = nullptr);

    // Kept current across identity repairs.
    const QString& bookId() const { return modelOf<BookCharacterEntity>().bookId; }
    const QList<BookCharacterEntity>& deletedCharacters() const { return modelOf<BookCharacterEntity>().items; }
    // The three lines of a row at this moment: name, summary or "暂无简介", time left.
    static QStringList linesOf(const BookCharacterEntity& character);

    void _showCleanTrashDialog() { _confirmClean(); }
    // Deletes every listed character for good, one transaction each; failures are counted
    // and told after the reload. An empty trash still tells the other views.
    QCoro::Task<void> _cleanTrash() { return _clean(); }
};
