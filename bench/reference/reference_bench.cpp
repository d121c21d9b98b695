// The reference panel's lists at writer-sized data. 5,000 memos in 100 groups: the grouped
// sections rebuilt from the loaded notes (target: under 5 ms) and the memo list's rows built
// for display. A book of 5,000 chapters in 50 volumes: the chapter list built and painted for
// the first time in a 380 × 700 panel (target: under 100 ms), through the lazy list that
// paints only the rows in view.
#include "pages/book/logics/editor_reference_logic.h"
#include "pages/book/widgets/editor_reference_bookshelf_widget.h"
#include "pages/book/widgets/editor_reference_memo_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {
// Fills an EditorReferenceLogic by hand, with either memo lists or a current book, and times what
// is derived from that data. The two memo benchmarks share fillMemos, and the second includes the
// work of the first, because its rows are made from freshly built sections. The chapter benchmark
// prepares the book once but creates a new widget in each pass, so building, painting and
// destroying the widget are all timed.
constexpr int kGroups = 100;
constexpr int kMemos = 5000;
constexpr int kVolumes = 50;
constexpr int kChaptersPerVolume = 100;

void fillMemos(EditorReferenceLogic& logic) {
    for (int g = 0; g < kGroups; ++g) {
        MemoGroupEntity group;
        group.id = QStringLiteral("g%1").arg(g);
        group.name = QStringLiteral("分组%1").arg(g);
        logic.memoGroups.append(group);
    }
    for (int i = 0; i < kMemos; ++i) {
        MemoNoteEntity note;
        note.id = QStringLiteral("n%1").arg(i);
        // Every 37th memo, from 0 to 4995, gets a null group id, which leaves 136 memos without a
        // group. The rest cycle through the groups: memo 105 goes to g5, while memo 111 = 3 * 37
        // has none.
        note.groupId = i % 37 == 0 ? QString() : QStringLiteral("g%1").arg(i % kGroups);
        note.title = QStringLiteral("备忘%1").arg(i);
        note.plainText = QStringLiteral("　　人物设定与伏笔记录，第%1条。\n\n补充说明。").arg(i);
        // The value falls by 60,000 per memo, so no two memos tie and the input is already in
        // descending order.
        note.updatedAt = 1'700'000'000'000 - i * 60'000;
        logic.memoNotes.append(note);
    }
}

void BM_MemoSections(benchmark::State& state) {
    EditorReferenceLogic logic;
    fillMemos(logic);
    for (auto _ : state) {
        QList<EditorReferenceMemoSection> sections = logic.memoSections();
        benchmark::DoNotOptimize(sections);
    }
    state.counters["memos"] = kMemos;
    state.counters["groups"] = kGroups;
}
BENCHMARK(BM_MemoSections)->Unit(benchmark::kMillisecond);

void BM_MemoListRows(benchmark::State& state) {
    EditorReferenceLogic logic;
    fillMemos(logic);
    const QFont font = QApplication::font();
    for (auto _ : state) {
        QList<EditorReferenceListRow> rows = EditorReferenceMemoWidget::memoRows(logic.memoSections(), nullptr, font);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_MemoListRows)->Unit(benchmark::kMillisecond);

BookEntity bigBook() {
    BookEntity book;
    book.id = QStringLiteral("big");
    book.name = QStringLiteral("长篇");
    for (int v = 0; v < kVolumes; ++v) {
        VolumeEntity volume;
        volume.id = QStringLiteral("v%1").arg(v);
        volume.bookId = book.id.value();
        volume.title = QStringLiteral("第%1卷").arg(v + 1);
        for (int c = 0; c < kChaptersPerVolume; ++c) {
            ChapterEntity chapter;
            chapter.id = QStringLiteral("c%1_%2").arg(v).arg(c);
            chapter.bookId = book.id.value();
            chapter.volumeId = volume.id.value();
            // Chapter numbers run on across volumes: v = 2, c = 5 gives 206, and the last chapter
            // gets 5000.
            chapter.title = QStringLiteral("第%1章 风起").arg(v * kChaptersPerVolume + c + 1);
            chapter.wordCount = 3200;
            volume.chapterList.append(chapter);
        }
        book.volumeList.append(volume);
    }
    return book;
}

void BM_ChapterListFirstPaint(benchmark::State& state) {
    EditorReferenceLogic logic;
    logic.currentOwnBook = bigBook();
    EditorReferenceScrollMemory memory;
    QImage target(380, 700, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        EditorReferenceBookshelfWidget shelf(&logic, &memory);
        shelf.resize(380, 700);
        shelf.rebuild();
        QPainter painter(&target);
        shelf.render(&painter);
        // An image takes one painter at a time, so this one must end before the next pass opens
        // another on the same target.
        painter.end();
        benchmark::DoNotOptimize(target.bits());
        if (shelf.list()) {
            state.counters["rows"] = double(shelf.list()->rows().size());
            // The range is read as half-open: a pair of 3 and 17 counts as 14 painted rows.
            state.counters["painted"] =
                double(shelf.list()->paintedRange().second - shelf.list()->paintedRange().first);
        }
    }
}
BENCHMARK(BM_ChapterListFirstPaint)->Unit(benchmark::kMillisecond);
} // namespace
