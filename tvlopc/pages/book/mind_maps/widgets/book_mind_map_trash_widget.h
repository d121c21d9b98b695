#pragma once
// The catalogue's mind-map trash: the open book's trashed maps with the time each is still
// kept; a right click restores one or deletes it for good, the header's button empties the
// trash, 完成 goes back to the tabs. Ids go through the recorded identity repairs before every
// write, as a sync may replace them while the trash is open.
#include "entity/mind_map/book_mind_map_entity.h"
#include "pages/book/widgets/book_menu_trash_view.h"

class BookMindMapTrashWidget : public BookMenuTrashView {
    Q_OBJECT
public:
    static constexpr int rowHeight = 58;

    BookMindMapTrashWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config = nullptr,
                           QWidget* parent = nullptr);

    const QString& bookId() const { return modelOf<BookMindMapEntity>().bookId; }
    const QList<BookMindMapEntity>& items() const { return modelOf<BookMindMapEntity>().items; }
    // The two lines of a row at this moment: the title; the time left.
    static QStringList linesOf(const BookMindMapEntity& mindMap);
};
