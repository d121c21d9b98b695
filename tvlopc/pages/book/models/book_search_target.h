#pragma once
// The hit the writer chose in the cross-book search, as it travels to the editor.
#include <QMetaType>
#include <QString>

struct BookSearchTarget {
    QString id; // as the search found it; identity repairs apply when it is loaded
    int source = 0; // 0 book, 1 volume, 2 chapter
    QString keyword;
    bool titleMatched = false;
    int sessionGeneration = 0;
    qint64 userId = 0;
};

Q_DECLARE_METATYPE(BookSearchTarget)
