#pragma once
// One kind of trashed record as the trash list shows and changes it: its rows, the time each
// is still kept, restoring one, deleting one for good and emptying, with the texts of the
// kind's confirmations and toasts. An item travels by value (the kind's record in a
// std::any), so an action chosen from a row acts on the record as it was listed, whatever
// reloads came since. Each kind implements it in a few lines; a kind that shows its rows in a
// view of its own (a grid, a note list with a preview pane) still uses it for the actions.
#include <QList>
#include <QString>
#include <QStringList>
#include <any>
#include <functional>
#include <qcoro/qcorotask.h>

class TrashModel {
public:
    struct Texts {
        // The row menu's first entry ("彻底删除" follows it).
        QString restoreAction;
        QString deleteTitle;
        QString deleteContent;
        QString cleanTitle;
        QString cleanContent;
        // A click on a confirmation's mask closes it.
        bool dismissible = false;
        // Emptying asks, and runs, only while something is listed.
        bool cleanOnlyWithRows = false;
        // Deleting one item shows the loading overlay meanwhile.
        bool loadingWhileDeleting = false;
        // The row menu's width; 0 fits its entries.
        int menuWidth = 85;
        // Toasts; an empty one is not shown.
        QString restored;
        QString restoreFailed;
        QString deleted;
        QString deleteFailed;
        QString cleaned = QStringLiteral("清空成功");
        // "%1" stands for how many could not go.
        QString cleanFailed = QStringLiteral("删除失败，请稍后重试");
        QString cleaningMessage = QStringLiteral("加载中");

        // The menu entry and the two confirmations; the rest as above.
        static Texts asking(QString restoreAction, QString deleteTitle, QString deleteContent, QString cleanTitle,
                            QString cleanContent) {
            Texts t;
            t.restoreAction = std::move(restoreAction);
            t.deleteTitle = std::move(deleteTitle);
            t.deleteContent = std::move(deleteContent);
            t.cleanTitle = std::move(cleanTitle);
            t.cleanContent = std::move(cleanContent);
            return t;
        }
    };
    // Puts what a read found in place; the list calls it unless a later read overtook this one.
    using Taking = std::function<void()>;

    virtual ~TrashModel() = default;

    // Reads the trash; none when the read failed, and the rows stay as they were.
    virtual QCoro::Task<Taking> load() = 0;
    virtual qsizetype count() const = 0;
    virtual std::any item(qsizetype row) const = 0;
    virtual QString id(qsizetype row) const = 0;
    virtual qint64 deletedAt(qsizetype row) const = 0;
    // The row's lines as the list shows them.
    virtual QStringList lines(qsizetype row) const { return {rowRetention(row)}; }
    // "剩余保留时间: 3天" at this moment.
    QString rowRetention(qsizetype row) const { return retentionText(deletedAt(row)); }
    static QString retentionText(qint64 deletedAt);

    // Whether the item came back; a failure changes nothing.
    virtual QCoro::Task<bool> restore(std::any item) = 0;
    virtual QCoro::Task<bool> deleteForGood(std::any item) = 0;
    // Deletes for good everything in the trash when the writer confirmed, each item in a
    // transaction of its own so that a failed one does not stop the others; the number that
    // failed. By default the listed items.
    virtual QCoro::Task<int> empty(qint64 confirmedAt);
    // Tells the other views after a change, before the list reads the trash again.
    virtual QCoro::Task<void> changed();
    // The same after a restore; a kind that leaves its trash once a record is back says so here.
    virtual QCoro::Task<void> restoredChanged();

    Texts texts;
};

// The rows of one record type (with `id` and `deletedAt`); the kind adds its reads and writes.
template <typename R> class TrashModelOf : public TrashModel {
public:
    qsizetype count() const override { return items.size(); }
    std::any item(qsizetype row) const override { return items.at(row); }
    QString id(qsizetype row) const override { return items.at(row).id.value(); }
    qint64 deletedAt(qsizetype row) const override { return items.at(row).deletedAt; }
    QCoro::Task<bool> restore(std::any item) final { return restoreItem(std::any_cast<R>(std::move(item))); }
    QCoro::Task<bool> deleteForGood(std::any item) final { return deleteItem(std::any_cast<R>(std::move(item))); }

    virtual QCoro::Task<bool> restoreItem(R item) = 0;
    virtual QCoro::Task<bool> deleteItem(R item) = 0;
    // The taking of a read that found `read`.
    Taking taking(QList<R> read) {
        return [this, read] { items = read; };
    }

    QList<R> items;
};
