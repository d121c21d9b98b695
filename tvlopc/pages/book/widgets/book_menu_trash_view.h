#pragma once
// A catalogue trash (chapters, characters, foreshadows, mind maps) on the shared trash list:
// the 44 px header with 完成 and the clear button, then the rows; with a caption, the body
// shows the first read's spinner and the caption while the trash is empty.
#include "pages/book/widgets/book_menu_mode_kit.h"
#include "services/sync/sync_util.h"
#include "widget/trash_list_view.h"

#include <QPointer>
#include <functional>

class EditorConfigLogic;
class MouseHover;
class QScrollArea;

// The trashed records of one book; the book's id follows the recorded identity repairs.
template <typename R> class BookTrashModel : public TrashModelOf<R> {
public:
    explicit BookTrashModel(QString bookId) : bookId(std::move(bookId)) { resolveBookId(); }
    const QString& resolveBookId() {
        bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), bookId);
        return bookId;
    }

    QString bookId;
};

class BookMenuTrashView : public TrashListView {
public:
    struct Look {
        QString objectName;
        // The clear button's accessible name and object name.
        QString clearName;
        QString clearObjectName;
        QString listName;
        // "回收站为空" and the like; none: a bare list.
        QString emptyCaption;
    };

    BookMenuTrashView(std::shared_ptr<TrashModel> model, std::function<void()> onDone, EditorConfigLogic* config,
                      Look look, QWidget* parent = nullptr);

    // The caption while it is shown, else "".
    QString emptyText() const;
    MouseHover* clearButton() const { return _clear; }

protected:
    // The row widget of the model's row `row` (the list takes it).
    virtual QWidget* makeRow(qsizetype row) = 0;
    // A painted trash row of the model's lines, with its menu on a right click.
    BookMenuTrashRow* trashRow(qsizetype row, QList<BookMenuTrashRow::Line> layout, const QString& namePrefix);
    EditorConfigLogic* config() const;
    template <typename R> const BookTrashModel<R>& modelOf() const {
        return static_cast<const BookTrashModel<R>&>(model());
    }

private:
    void showRows() override;

    std::function<void()> _onDone;
    QPointer<EditorConfigLogic> _config;
    MouseHover* _clear = nullptr;
    BookMenuTrashBody _body;
    QScrollArea* _bareList = nullptr;
};
