/*
 * Builds in-memory character and relation records and runs the graph layout over them with a text
 * measurer that depends only on its arguments, so expected sizes can be worked out by hand. The
 * two list-filling functions append to lists the caller owns, using the single-record builders.
 * Those lists then go through the layout call, and node rectangles are read back from its result
 * by character id. The random draws start from a fixed seed, so the generator gives the same
 * number sequence on each call.
 */
#pragma once
// Records and a font-independent measurer for the relation graph tests.
#include "entity/character/book_character_entity.h"
#include "entity/character/book_character_relation_entity.h"
#include "pages/book/characters/utils/character_graph_records.h"
#include "pages/book/characters/utils/character_relation_graph_layout.h"

#include <QHash>
#include <QRectF>
#include <QStringList>
#include <array>
#include <memory>

namespace graph_test {

inline std::shared_ptr<BookCharacterEntity> character(const QString& id, const QString& name = QString(),
                                                      qint64 sort = 0, qint64 createdAt = 0) {
    auto c = std::make_shared<BookCharacterEntity>();
    c->id = id;
    c->bookId = QStringLiteral("book");
    // Only a null name falls back to the id. An empty, non-null string stays empty, which is how a
    // blank-named character is made.
    c->name = name.isNull() ? id : name;
    c->sort = sort;
    c->createdAt = createdAt;
    return c;
}

inline std::shared_ptr<BookCharacterRelationEntity> relation(const QString& id, const QString& a,
                                                             const QString& b,
                                                             const QString& aToB = QString(),
                                                             const QString& bToA = QString()) {
    auto r = std::make_shared<BookCharacterRelationEntity>();
    r->id = id;
    r->bookId = QStringLiteral("book");
    // The ends are stored in the order given, with no sorting or check, so reversed pairs,
    // repeated pairs and a == b all pass through.
    r->characterAId = a;
    r->characterBId = b;
    r->aToBLabel = aToB;
    r->bToALabel = bToA;
    return r;
}

// 8 per code point, cut at the maximum width; line height 1.2 of the font size.
inline QSizeF fixedMeasure(const QString& text, double maxWidth, bool label) {
    // Counting UCS-4 makes a surrogate pair one character. Two code points give 16, or 10 if
    // maxWidth is 10; the height stays one line even when the width is cut.
    const double width = 8.0 * double(text.toUcs4().size());
    return QSizeF(std::min(width, maxWidth), (label ? 11.0 : 13.0) * 1.2);
}

inline CharacterRelationGraphLayoutRef layoutOf(const CharacterRefList& characters,
                                                const RelationRefList& relations,
                                                const QHash<QString, QRectF>& earlier = {},
                                                const QSizeF& minimumSize = QSizeF(0, 0)) {
    return CharacterRelationGraphLayout::build(characters, QString(), minimumSize, earlier, relations, 1.0,
                                               fixedMeasure);
}

inline QRectF rectOf(const CharacterRelationGraphLayoutRef& layout, const QString& id) {
    const CharacterGraphNodeRef node = layout->node(id);
    // An unknown id gives a null rectangle instead of a dereference of a null node.
    return node ? node->rect : QRectF();
}

// Twelve characters of a story and fifteen relations: two of one pair, a self relation,
// empty and long labels, a blank name and a long name.
inline void storyFixture(CharacterRefList& characters, RelationRefList& relations) {
    const QStringList names{"林远",    "苏晚晴", "老掌柜", "",       "慕容长风", "小六",
                            "陆judge", "沈三娘", "顾北辰", "云中鹤", "白",       "唐门门主之女唐小棠"};
    for (int i = 0; i < names.size(); ++i) {
        characters << character(QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')), names[i], i);
    }
    // The ids must match the zero-padded ones built above. The relations form three components:
    // c00 to c07, c08 with c09, and c10 with c11.
    const QList<std::array<const char*, 4>> pairs{
        {"c00", "c01", "师兄", "师妹"}, {"c00", "c02", "东家", ""},
        {"c01", "c03", "", ""},         {"c00", "c04", "宿敌", "宿敌"},
        {"c04", "c05", "少爷", "小厮"}, {"c05", "c06", "", "朋友"},
        {"c06", "c07", "徒弟", "师父"}, {"c07", "c00", "恩人之子", "恩人"},
        {"c08", "c09", "兄", "弟"},     {"c09", "c09", "自省", ""},
        {"c10", "c11", "护卫", "小姐"}, {"c00", "c01", "未婚夫", "未婚妻"},
        {"c02", "c07", "旧识", "旧识"}, {"c03", "c05", "", "邻居"},
        {"c01", "c04", "救命恩人", ""},
    };
    for (int i = 0; i < pairs.size(); ++i) {
        relations << relation(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0')), pairs[i][0], pairs[i][1],
                              pairs[i][2], pairs[i][3]);
    }
}

// One dense component at the batch limit: n characters, m relations, every character on a
// ring so that the component is connected, the rest between seeded random pairs.
inline void denseBatch(CharacterRefList& characters, RelationRefList& relations, int n = 40, int m = 140) {
    static const QStringList surnames{"林", "苏", "慕容", "沈", "顾", "唐", "陆", "白", "云", "欧阳"};
    static const QStringList given{"远", "晚晴", "长风", "三娘", "北辰", "小棠", "离", "中鹤", "少恭", "六"};
    static const QStringList labels{"师父", "徒弟", "宿敌", "恩人", "兄", "妹", "", "旧识", "东家", "未婚妻"};
    quint32 state = 44;
    auto next = [&state](int bound) {
        // Unsigned arithmetic wraps, keeping the sequence well defined. The high 16 bits are used
        // because the low bits of such a generator repeat quickly; bound must be positive.
        state = state * 1103515245u + 12345u;
        return int((state >> 16) % quint32(bound));
    };
    for (int i = 0; i < n; ++i) {
        // The quotient shifts the given name on each pass through the surnames: i = 0 takes
        // entries 0 and 0, i = 10 takes 0 and 1. Index pairs stay distinct up to n = 100.
        characters << character(
            QStringLiteral("c%1").arg(i, 3, 10, QLatin1Char('0')),
            surnames[i % surnames.size()] + given[(i / surnames.size() + i) % given.size()], i);
    }
    for (int i = 0; i < m; ++i) {
        // Ring steps draw no numbers for their ends; an added or removed draw changes every later
        // value. Indexes count from the list's start, so the characters list must arrive empty.
        const int a = i < n ? i : next(n);
        int b = i < n ? (i + 1) % n : next(n);
        if (b == a) {
            // The offset from a is 1 to n - 1, so b cannot land on a again: with n = 40 and a = 5,
            // a draw of 38 gives 44 % 40 = 4. This needs n of at least 2.
            b = (a + 1 + next(n - 1)) % n;
        }
        relations << relation(QStringLiteral("r%1").arg(i, 3, 10, QLatin1Char('0')),
                              CharacterGraphRecords::id(*characters[a]),
                              CharacterGraphRecords::id(*characters[b]), labels[next(labels.size())],
                              labels[next(labels.size())]);
    }
}

} // namespace graph_test
