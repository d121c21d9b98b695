#pragma once
// A catalogue trash (chapters, characters, foreshadows, mind maps) on the shared trash list:
// the 44 px header with 完成 and the clear button, then the rows; with a caption, the body
// shows the first read's spinner and the caption while the trash is empty.
#include "pages/book/widgets/book_menu_mode_kit.h"
#include "services/sync/sync_util.h"
#include "services/trash/trash_util.h"
#include "utils/log_util.h"
#include "widget/trash_list_view.h"

#include <QPointer>
#include <functional>

class EditorConfigLogic;
class MouseHover;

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

// What a planning trash (characters, foreshadows, mind maps) differs in: its mapper's list and
// restore, the trash service's delete, the id repairs of its record, its rows and its notice.
template <typename R, typename Mapper, typename Filter> struct PlanningTrashKind {
    TrashModel::Texts texts;
    QString name;
    QCoro::Task<QList<R>> (Mapper::*find)(Filter);
    QCoro::Task<int> (Mapper::*restore)(QString);
    QCoro::Task<bool> (TrashUtil::*hardDelete)(R, std::optional<qint64>);
    R (*resolve)(R);
    QStringList (*lines)(const R&);
    QCoro::Task<void> (*changed)(QString bookId);
    // A restore that changed no row failed.
    bool restoreNeedsRow = false;
};

template <typename R, typename Mapper, typename Filter> class PlanningTrashModel : public BookTrashModel<R> {
public:
    using Kind = PlanningTrashKind<R, Mapper, Filter>;
    PlanningTrashModel(QString bookId, Kind kind) : BookTrashModel<R>(std::move(bookId)), _kind(std::move(kind)) {
        this->texts = _kind.texts;
    }

    QStringList lines(qsizetype row) const override { return _kind.lines(this->items.at(row)); }

    QCoro::Task<TrashModel::Taking> load() override {
        Filter filter;
        filter.bookId = this->resolveBookId();
        filter.isDeleted = true;
        filter.isExpunged = false;
        QList<R> list;
        try {
            Mapper mapper;
            QCoro::Task<QList<R>> reading = (mapper.*_kind.find)(filter);
            list = co_await std::move(reading);
        } catch (const std::exception& e) {
            // The trash stays as it was (the spinner on the first load).
            LogUtil::w(QStringLiteral("读取%1回收站失败: %2").arg(_kind.name, QString::fromUtf8(e.what())));
            co_return TrashModel::Taking();
        }
        co_return this->taking(list);
    }

    QCoro::Task<bool> restoreItem(R item) override {
        const R target = resolved(std::move(item));
        bool ok = false;
        try {
            Mapper mapper;
            QCoro::Task<int> restoring = (mapper.*_kind.restore)(target.id.value());
            const int restored = co_await std::move(restoring);
            ok = restored > 0 || !_kind.restoreNeedsRow;
        } catch (const std::exception& e) {
            LogUtil::w(QStringLiteral("恢复%1失败: %2").arg(_kind.name, QString::fromUtf8(e.what())));
        }
        co_return ok;
    }

    QCoro::Task<bool> deleteItem(R item) override {
        const R target = resolved(std::move(item));
        QCoro::Task<bool> deleting = (TrashUtil::instance().*_kind.hardDelete)(target, std::nullopt);
        const bool ok = co_await std::move(deleting);
        co_return ok;
    }

    QCoro::Task<void> changed() override {
        QCoro::Task<void> telling = _kind.changed(this->resolveBookId());
        co_await std::move(telling);
    }

private:
    R resolved(R item) {
        this->resolveBookId();
        return _kind.resolve(std::move(item));
    }

    Kind _kind;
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
        // The row widget of the model's row (the list takes it).
        QWidget* (*makeRow)(BookMenuTrashView& view, qsizetype row);
    };

    BookMenuTrashView(std::shared_ptr<TrashModel> model, std::function<void()> onDone, EditorConfigLogic* config,
                      Look look, QWidget* parent = nullptr);

    // The caption while it is shown, else "".
    QString emptyText() const;
    MouseHover* clearButton() const { return _clear; }

    // A painted trash row of the model's lines, with its menu on a right click.
    BookMenuTrashRow* trashRow(qsizetype row, QList<BookMenuTrashRow::Line> layout, const QString& namePrefix);
    EditorConfigLogic* config() const;

protected:
    template <typename R> const BookTrashModel<R>& modelOf() const {
        return static_cast<const BookTrashModel<R>&>(model());
    }

private:
    void showRows() override;

    QWidget* (*_makeRow)(BookMenuTrashView&, qsizetype);
    std::function<void()> _onDone;
    QPointer<EditorConfigLogic> _config;
    MouseHover* _clear = nullptr;
    BookMenuTrashBody _body;
};
