#pragma once
// The book the mind-map benches keep their maps in: settings read, the light theme, book "b1".
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "support/coro.h"
#include "utils/hive/hive_util.h"
#include "utils/theme_util.h"

inline void mindMapBenchBook() {
    tvlo::test::runSync(HiveUtil::init());
    ThemeUtil::setDarkModeForTesting(false);
    BookEntity book;
    book.id = QStringLiteral("b1");
    book.name = QStringLiteral("山海旧事");
    tvlo::test::runSync(TBBook().createBook(book));
}

// Stores one map of book "b1".
inline BookMindMapEntity mindMapBenchMap(const QString& id, const QString& title, QString documentJson,
                                         qint64 sort = 0) {
    BookMindMapEntity m;
    m.id = id;
    m.bookId = QStringLiteral("b1");
    m.title = title;
    m.documentJson = std::move(documentJson);
    m.sort = sort;
    tvlo::test::runSync(TBBookMindMap().createMindMap(m));
    return m;
}
