// Searching text. The whole-book search in one book of 3,000 chapters of 3,000 characters
// (about 27 MB of UTF-8) for a 4-character word with 10 hits and for a 1-character word in every
// chapter: the word set to the list shown, against `rg -j1 -F --count-matches` over the same
// chapters as 3,000 files with a warm cache (target: within 3 times), the UI thread's longest
// stall (target: under 16 ms), and a word typed at 100 ms per key, of whose searches only the
// last may reach the list. The find box in a 100,000-character chapter with 3,000 hits of one
// character: detection and layer update per keystroke (target: under 8 ms).
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/book_full_search_logic.h"
#include "pages/book/logics/editor_search_box_logic.h"
#include "platform/router/service_locator.h"
#include "support/bench_kit.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {
constexpr int kChapters = 3000;
constexpr int kChapterChars = 3000;
const QString kRareWord = QStringLiteral("青铜古镜");
const QString kCommonWord = QStringLiteral("山");

QString chapterText(QRandomGenerator& random, bool withRareWord) {
    static const QString pool =
        QStringLiteral("天色渐暗风吹过林间小路他抬头望向远处的城墙心中生出一种说不清的感觉"
                       "少年握紧手中长剑脚步没有停下街边灯火一盏盏亮起人群喧闹从四面涌来");
    QString text;
    text.reserve(kChapterChars + 8);
    text += QStringLiteral("\u3000\u3000");
    while (text.size() < kChapterChars) {
        if (text.size() % 200 == 199) {
            text += QStringLiteral("\n\u3000\u3000");
        }
        text += pool[int(random.bounded(int(pool.size())))];
    }
    text[kChapterChars / 2] = kCommonWord[0];
    if (withRareWord) {
        text.replace(kChapterChars / 3, kRareWord.size(), kRareWord);
    }
    return text;
}

// The book in the signed-out database and its chapters as files for rg; made once.
struct SearchBook {
    tvlo::bench::DataHome home;
    QTemporaryDir files;
    BookEntity book;

    SearchBook() {
        book.id = QStringLiteral("big");
        book.name = QStringLiteral("长篇");
        BookEntity created = book;
        std::function<QCoro::Task<void>(tvlo::db::SqlTransaction&)> fill =
            [this, created](tvlo::db::SqlTransaction& txn) mutable -> QCoro::Task<void> {
            co_await TBBook(&txn).createBook(created);
            TBChapter mapper(&txn);
            QRandomGenerator random(7);
            for (int i = 0; i < kChapters; ++i) {
                ChapterEntity c;
                c.id = QStringLiteral("c%1").arg(i);
                c.bookId = created.id.value();
                c.title = QStringLiteral("第%1章").arg(i + 1);
                c.content = chapterText(random, i % 300 == 0);
                c.sort = i;
                QFile f(files.filePath(c.id.value() + QStringLiteral(".txt")));
                if (f.open(QIODevice::WriteOnly)) {
                    f.write(c.content.toUtf8());
                }
                co_await mapper.createChapter(c);
            }
        };
        if (!tvlo::test::runSync(TBBase::runTransaction(std::move(fill)))) {
            throw std::runtime_error("filling the book failed");
        }
    }
    static SearchBook& instance() {
        static SearchBook b;
        return b;
    }
};

struct Editor {
    BookFullSearchLogic* search = nullptr;
    Editor() {
        ServiceLocator::instance()
            .put(std::make_unique<BookEditorLogic>(QVariant::fromValue(SearchBook::instance().book)))
            ->onInit();
        search = ServiceLocator::instance().put(std::make_unique<BookFullSearchLogic>());
        search->onInit();
    }
    ~Editor() {
        search->onClose();
        ServiceLocator::instance().remove<BookFullSearchLogic>();
        ServiceLocator::instance().remove<BookEditorLogic>();
    }
};

void waitForList(BookFullSearchLogic* search) {
    tvlo::test::waitUntil([search] { return !search->isSearching(); }, 60'000);
}

void BM_WholeBookSearch(benchmark::State& state) {
    SearchBook& book = SearchBook::instance();
    const QString word = state.range(0) == 0 ? kRareWord : kCommonWord;
    Editor editor;
    qint64 stall = 0;
    qsizetype rows = 0;
    for (auto _ : state) {
        editor.search->setSearchWord(QString());
        tvlo::bench::StallMeter meter;
        QElapsedTimer t;
        t.start();
        editor.search->setSearchWord(word);
        waitForList(editor.search);
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        stall = std::max(stall, meter.longestMs());
        rows = editor.search->searchResults().size();
    }
    state.counters["rows"] = double(rows);
    state.counters["uiStallMs"] = double(stall);
    state.counters["rgMs"] = tvlo::bench::rgMs(word, book.files.path());
}
BENCHMARK(BM_WholeBookSearch)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A 4-character word typed at 100 ms per key: the lists that reach the panel.
void BM_WholeBookSearchWhileTyping(benchmark::State& state) {
    SearchBook::instance();
    Editor editor;
    int shown = 0;
    QObject::connect(editor.search, &BookFullSearchLogic::changed, [&] {
        if (!editor.search->searchResults().isEmpty()) {
            ++shown;
        }
    });
    for (auto _ : state) {
        editor.search->setSearchWord(QString());
        shown = 0;
        for (int n = 1; n <= kRareWord.size(); ++n) {
            editor.search->setSearchWord(kRareWord.left(n));
            QElapsedTimer key;
            key.start();
            tvlo::test::waitUntil([&] { return key.elapsed() >= 100; }, 200);
        }
        waitForList(editor.search);
    }
    state.counters["listsShown"] = double(shown);
}
BENCHMARK(BM_WholeBookSearchWhileTyping)->Unit(benchmark::kMillisecond)->Iterations(3);

// One keystroke with the find box open: the matches again and the pane's search layer.
void BM_FindBoxDetection(benchmark::State& state) {
    QString text;
    text.reserve(100'000);
    QRandomGenerator random(3);
    while (text.size() < 100'000) {
        text += QChar(char16_t(0x4E00 + random.bounded(2000)));
    }
    const QChar hit(u'字');
    for (int i = 0; i < 3000; ++i) {
        text[i * 33] = hit;
    }
    RichTextEditingController controller;
    controller.setValue(TextEditingValue::of(text, 50'000));
    const QStringList words{QString(hit)};
    qsizetype found = 0;
    for (auto _ : state) {
        TextEditingValue v = controller.value();
        v.text.insert(50'000, QChar(u'新'));
        v.selection = TextSelection::collapsed(50'001);
        controller.setValue(v);
        const QList<RichTextAnnotation> matches = RichTextAnnotation::matchWordList(
            controller.text(), EditorSearchBoxLogic::matchStyle(), AnnotationType::searchResult, words);
        controller.changeSearchAnnotations(true, matches, 1500);
        found = matches.size();
    }
    state.counters["hits"] = double(found);
}
BENCHMARK(BM_FindBoxDetection)->Unit(benchmark::kMillisecond);
} // namespace
