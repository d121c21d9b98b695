#pragma once
// The trash of one kind of record: reads it through its TrashModel, shows its rows (the
// subclass draws them), and runs what a row's menu and the clear button ask: restore, delete
// for good after a confirmation, empty after a confirmation, each followed by the kind's
// notice, a fresh read and the kind's toast. An action works on the model the list shared out,
// so one started before the list closed still finishes.
#include "widget/trash_model.h"

#include <QPoint>
#include <QWidget>
#include <any>
#include <memory>
#include <qcoro/qcorotask.h>

class TrashListView : public QWidget {
    Q_OBJECT
public:
    explicit TrashListView(std::shared_ptr<TrashModel> model, QWidget* parent = nullptr);

    const TrashModel& model() const { return *_model; }
    // Until the first read is shown.
    bool isLoading() const { return _loading; }

    // Reads the trash again and shows it; a read overtaken by a later one is dropped.
    QCoro::Task<void> _load();
    // The row's menu at the pointer: the kind's restore entry, then "彻底删除" in red. The
    // entry chosen acts on the record as held then, else as it was listed.
    void showRowMenu(qsizetype row, QPoint globalPos);
    void showItemMenu(std::any item, QString id, QPoint globalPos);
    QCoro::Task<void> _restore(std::any item);
    void _confirmHardDelete(std::any item);
    QCoro::Task<void> _hardDelete(std::any item);
    void _confirmClean();
    // Empties the trash as it is now (the confirmation's own run takes its moment).
    QCoro::Task<void> _clean();

Q_SIGNALS:
    // After every read that was shown.
    void loaded();

protected:
    // Shows the model's rows (or the first read's spinner, or the empty trash).
    virtual void showRows() = 0;
    // The reads of a subclass that pages: a read begins (answering its number) and ends;
    // false when a later read overtook it.
    int beginRead();
    bool endRead(int read);
    bool isReading() const { return _reading; }
    TrashModel& mutableModel() { return *_model; }

private:
    QCoro::Task<void> cleanTrash(qint64 confirmedAt);
    QCoro::Task<void> afterChange(QString toast, bool restored = false);
    static void toast(const QString& message);

    std::shared_ptr<TrashModel> _model;
    bool _loading = true;
    bool _reading = false;
    bool _cleaning = false;
    int _generation = 0;
};
