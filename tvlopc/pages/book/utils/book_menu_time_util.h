#pragma once
// The time shown in catalog rows: the chapter's modification time, or its creation time when
// the writer chose so. The choice is one global preference; `changes` rises on every save so
// that open catalogs redraw their rows.
#include "entity/book/chapter_entity.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

class BookMenuTimeChanges : public QObject {
    Q_OBJECT
public:
    int value() const { return _value; }
    void raise() { Q_EMIT changed(++_value); }

Q_SIGNALS:
    void changed(int value);

private:
    int _value = 0;
};

class BookMenuTimeUtil {
public:
    static constexpr const char* showCreatedAtKey = "showBookMenuCreatedAt";

    static BookMenuTimeChanges& changes();
    static bool showCreatedAt();
    // "yyyy-MM-dd HH:mm" in local time, or "修改时间未知" / "创建时间未知" when not known.
    static QString format(const ChapterEntity& chapter);
    // Stores the preference unless the account session moved on from `generation`; true when
    // stored. A failed write reaches the caller as an exception.
    static QCoro::Task<bool> setShowCreatedAt(bool value, int generation);
};
