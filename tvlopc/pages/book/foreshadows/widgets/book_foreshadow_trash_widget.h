#pragma once
// The catalog's foreshadow trash: the open book's trashed foreshadows with the time each is
// still kept; a right click restores one or deletes it for good, the header's button empties
// the trash, 完成 goes back to the tabs.
#include "entity/foreshadow/book_foreshadow_entity.h"
#include "pages/book/widgets/book_menu_trash_view.h"

class BookForeshadowTrashWidget : public BookMenuTrashView {
    Q_OBJECT
public:
    static constexpr int rowMinHeight = 64;

    BookForeshadowTrashWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config = nullptr,
                              QWidget* parent = nullptr);

    const QString& bookId() const { return modelOf<BookForeshadowEntity>().bookId; }
    const QList<BookForeshadowEntity>& items() const { return modelOf<BookForeshadowEntity>().items; }
    // The two lines of a row at this moment: display title; status and time left.
    static QStringList linesOf(const BookForeshadowEntity& foreshadow);
};
