// Long outside text as the window meets it: a 1 MB post in the detail, a 300 KB comment, a
// 1 MB article in one paragraph and articles of one text shape each (time to the first
// painted screen and the longest time the window's event loop is held meanwhile, until the
// whole text is in and for half a second after), comments of every shape, the comment list
// showing a full page of long comments from the test kit's peer and then changing, paging
// through a post of 5,000 comments (to 300, and to 2,000 with the memory), a feed page holding a 10 MB post and a 1 MB emoji post
// opened and refreshed, and the article open of
// nested tables, nested lists and an element with thousands of attributes at growing sizes.
// Goals, printed in each label: a first screen within 300 ms, no stall over 50 ms, and cost
// that grows linearly with the input (the BigO rows: O(N) with a small RMS).
#include "data/account/account.h"
#include "data/http/network_state_util.h"
#include "pages/circle/comments/circle_comment_content.h"
#include "pages/circle/circle_page.h"
#include "pages/circle/comments/circle_comment_list.h"
#include "pages/circle/detail/circle_post_detail_views.h"
#include "pages/learning/utils/learning_article_delta.h"
#include "pages/learning/widgets/learning_article_rich_text.h"
#include "platform/html_dom/html_dom.h"
#include "platform/rich_text/rich_text_editor.h"
#include "services/learning/learning_article_native_document.h"
#include "support/bench_kit.h"
#include "support/coro.h"
#include "support/hostile_shapes.h"
#include "support/http_test_peer.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/memory_trim.h"
#include "utils/theme_util.h"
#include "widget/user_decoration_views.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QThreadPool>
#include <QTimer>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <atomic>
#include <functional>
#include <memory>

namespace {

QString ltbProse(qsizetype size, bool lines) {
    const QString sentence = QStringLiteral("他推开窗，夜色像一层薄纱落在院子里，远处传来更夫的梆子声，三更了。");
    QString out;
    out.reserve(size + 64);
    while (out.size() < size) {
        out += sentence;
        if (lines) out += u'\n';
    }
    return out;
}

struct LtbFrame {
    double firstScreenMs = -1;
    double longestStallMs = 0;
    double doneMs = -1;
};

// Builds the view (its own cost counts as a stall), then turns the event loop until ready()
// holds and the window has painted, and on until done() holds (when given) and half a second
// has passed; a 0 ms timer ticks on every turn, so the longest gap between ticks is the
// longest time input would have waited.
LtbFrame ltbMeasure(const std::function<QWidget*()>& build, const std::function<bool()>& ready,
                    const std::function<bool()>& done = {}) {
    LtbFrame frame;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        frame.longestStallMs = std::max(frame.longestStallMs, (now - lastTick) / 1e6);
        lastTick = now;
    });
    clock.start();
    ticker.start();
    QWidget* window = build();
    window->show();
    frame.longestStallMs = std::max(frame.longestStallMs, clock.nsecsElapsed() / 1e6);
    lastTick = clock.nsecsElapsed();
    const qint64 deadline = 60'000'000'000LL;
    while (clock.nsecsElapsed() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (frame.firstScreenMs < 0 && ready()) {
            window->repaint();
            frame.firstScreenMs = clock.nsecsElapsed() / 1e6;
            frame.longestStallMs = std::max(frame.longestStallMs, (clock.nsecsElapsed() - lastTick) / 1e6);
            lastTick = clock.nsecsElapsed();
        }
        if (frame.firstScreenMs >= 0 && frame.doneMs < 0 && (!done || done())) frame.doneMs = clock.nsecsElapsed() / 1e6;
        if (frame.doneMs >= 0 && clock.nsecsElapsed() / 1e6 > std::max(frame.firstScreenMs + 500, frame.doneMs)) break;
    }
    ticker.stop();
    QThreadPool::globalInstance()->waitForDone();
    return frame;
}

void ltbReport(benchmark::State& state, const LtbFrame& frame) {
    state.counters["firstScreen_ms"] = frame.firstScreenMs;
    state.counters["longestStall_ms"] = frame.longestStallMs;
    state.SetLabel(QStringLiteral("first screen %1 ms (goal <= 300), longest stall %2 ms (goal <= 50)")
                       .arg(frame.firstScreenMs, 0, 'f', 1)
                       .arg(frame.longestStallMs, 0, 'f', 1)
                       .toStdString());
}

// A scrolling column as the post detail and the comment list hold their texts.
QScrollArea* ltbColumn(QWidget* content) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->addWidget(content);
    layout->addStretch();
    area->setWidget(column);
    area->resize(820, 900);
    return area;
}

// The post detail's text in its column, measured until ready(text, window) holds.
LtbFrame ltbPostText(const QString& content,
                     const std::function<bool(CircleSelectableText*, QWidget*)>& ready) {
    std::unique_ptr<QWidget> window;
    CircleSelectableText* text = nullptr;
    return ltbMeasure(
        [&] {
            text = new CircleSelectableText(content, 15.5, QFont::Normal, 1.72, Qt::black);
            window.reset(ltbColumn(text));
            return window.get();
        },
        [&] { return ready(text, window.get()); });
}

void BM_LongPostDetail(benchmark::State& state) {
    const QString content = ltbProse(1 << 20, true);
    LtbFrame frame;
    for (auto _ : state) {
        // The lines of the window's height are laid out.
        frame = ltbPostText(content, [](CircleSelectableText* text, QWidget* window) {
            return text->isLaidOut() || text->laidOutHeight() >= window->height();
        });
    }
    ltbReport(state, frame);
}
BENCHMARK(BM_LongPostDetail)->Unit(benchmark::kMillisecond)->Iterations(2);

// Post text of shapes that never wrap or form long clusters, laid out to its last line: the
// longest stall covers the whole layout, the first screen is its end.
QString ltbRepeat(const QString& piece, int times) {
    QString out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

const char* const ltbShapeNames[] = {"combining marks", "ZWJ chain", "family emoji", "RTL marks", "1 MB line",
                                     "300 KB of lines"};

QString ltbTextShape(int shape) {
    const QString woman = QStringLiteral("\U0001F469");
    switch (shape) {
    case 0: return QStringLiteral("a") + ltbRepeat(QStringLiteral("\u0301"), 19999);
    case 1: return woman + ltbRepeat(QStringLiteral("\u200D") + woman, 10000);
    case 2: return ltbRepeat(QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"), 9000);
    case 3: return ltbRepeat(QStringLiteral("\u200F\u05D0\u200F"), 20000);
    case 4: return ltbRepeat(QStringLiteral("夜色如水"), 1 << 18);
    default: return ltbProse(300 * 1024, true);
    }
}

// The shape's name with how long it took to be whole (the longest stall covers all of it).
void ltbReportShape(benchmark::State& state, const LtbFrame& frame, const char* whole) {
    ltbReport(state, frame);
    state.SetLabel(QStringLiteral("%1: %2 in %3 ms, longest stall %4 ms (goal <= 50)")
                       .arg(QString::fromLatin1(ltbShapeNames[state.range(0)]), QString::fromLatin1(whole))
                       .arg(frame.firstScreenMs, 0, 'f', 1)
                       .arg(frame.longestStallMs, 0, 'f', 1)
                       .toStdString());
}

void BM_PostTextShapes(benchmark::State& state) {
    const QString content = ltbTextShape(int(state.range(0)));
    LtbFrame frame;
    for (auto _ : state) {
        frame = ltbPostText(content, [](CircleSelectableText* text, QWidget*) { return text->isLaidOut() && !text->isDrawPending(); });
    }
    ltbReportShape(state, frame, "laid out whole");
}
BENCHMARK(BM_PostTextShapes)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);

// A comment's text as the list sets it.
CircleCommentTextStyle ltbCommentStyle() {
    CircleCommentTextStyle style;
    style.fontSize = 13.5;
    style.lineHeight = 1.55;
    return style;
}

// A comment of those shapes, and one of 300 KB in lines, put into its view to the end: the
// longest stall covers the whole fill, the first screen is its end.
void BM_CommentTextShapes(benchmark::State& state) {
    CircleCommentEntity comment;
    comment.id = 1;
    comment.content = ltbTextShape(int(state.range(0)));
    const CircleCommentTextStyle style = ltbCommentStyle();
    LtbFrame frame;
    for (auto _ : state) {
        std::unique_ptr<QWidget> window;
        CircleCommentContent* view = nullptr;
        frame = ltbMeasure(
            [&] {
                view = new CircleCommentContent(comment, style, {}, false, std::nullopt, nullptr, 780);
                window.reset(ltbColumn(view));
                return window.get();
            },
            [&] { return view->isLaidOut(); });
    }
    ltbReportShape(state, frame, "put in whole");
}
BENCHMARK(BM_CommentTextShapes)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(1);

// A page of comments as the list shows them: one plain comment of 300 KB with nested markup
// text, one of 2,000 rich parts, one short.
void BM_LongComment(benchmark::State& state) {
    QString content;
    for (int i = 0; content.size() < 300 * 1024; ++i) {
        if (i < 2000) content += QStringLiteral("<div><b><i>");
        content += ltbProse(40, true);
    }
    QList<CircleCommentEntity> comments(3);
    comments[0].id = 1;
    comments[0].content = content;
    comments[1].id = 2;
    CircleCommentRichContentEntity rich;
    rich.version = 1;
    QString richText;
    for (int i = 0; i < 2000; ++i) {
        CircleCommentPartEntity part;
        part.type = QStringLiteral("text");
        part.text = ltbProse(150, false).left(150);
        richText += *part.text;
        rich.parts.append(part);
    }
    comments[1].content = richText;
    comments[1].richContent = rich;
    comments[2].id = 3;
    comments[2].content = QStringLiteral("写得好");
    const CircleCommentTextStyle style = ltbCommentStyle();
    LtbFrame frame;
    for (auto _ : state) {
        std::unique_ptr<QWidget> window;
        frame = ltbMeasure(
            [&] {
                auto* page = new QWidget;
                auto* column = new QVBoxLayout(page);
                for (const CircleCommentEntity& comment : comments) column->addWidget(new CircleCommentContent(comment, style, {}));
                window.reset(ltbColumn(page));
                return window.get();
            },
            [] { return true; });
    }
    ltbReport(state, frame);
}
BENCHMARK(BM_LongComment)->Unit(benchmark::kMillisecond)->Iterations(2);

// A full page of 20 comments as the server sends it: 18 of 300 KB with markup text, one of
// 2,000 rich parts, one short, each with a reply.
Json ltbCommentPage() {
    std::string longText;
    for (int i = 0; longText.size() < 300 * 1024; ++i) {
        if (i < 2000) longText += "<div><b><i>";
        longText += ltbProse(40, true).toStdString();
    }
    Json parts = Json::array();
    for (int i = 0; i < 2000; ++i) parts.push_back({{"type", "text"}, {"text", ltbProse(150, false).left(150).toStdString()}});
    Json list = Json::array();
    for (int i = 0; i < 20; ++i) {
        Json c{{"id", i + 1},
               {"postId", 3},
               {"floorNo", i + 1},
               {"content", i == 2 ? std::string("写得好") : longText},
               {"author", {{"id", 100 + i}, {"nick", "读者" + std::to_string(i)}}},
               {"supportCount", i},
               {"replies", Json::array({{{"id", 1000 + i}, {"parentId", i + 1}, {"rootId", i + 1}, {"content", "同意"},
                                         {"author", {{"id", 5}, {"nick", "小鱼"}}}}})}};
        if (i == 1) c["richContent"] = {{"version", 1}, {"parts", parts}};
        list.push_back(std::move(c));
    }
    return Json{{"status", 200},
                {"data", {{"currentPage", 1}, {"totalPage", 2}, {"pageSize", 20}, {"totalCount", 40}, {"list", list}}}};
}

// Post 4 has 5,000 comments of 60 to 400 characters, each with a reply, 20 a page.
constexpr int ltbPagedTotal = 5000;

Json ltbPagedComments(const RecordedRequest& request) {
    const qint64 page = std::max<qint64>(1, QUrlQuery(QString::fromUtf8(request.query)).queryItemValue("page").toLongLong());
    Json list = Json::array();
    for (int i = 0; i < 20; ++i) {
        const qint64 id = (page - 1) * 20 + i + 1;
        Json c{{"id", id},
               {"postId", 4},
               {"floorNo", id},
               {"content", ltbProse(60 + (id * 37) % 340, id % 3 == 0).toStdString()},
               {"author", {{"id", 100 + id % 50}, {"nick", "读者" + std::to_string(id % 50)}}},
               {"supportCount", id % 7},
               {"replies", Json::array({{{"id", 100000 + id}, {"parentId", id}, {"rootId", id}, {"content", "同意"},
                                         {"author", {{"id", 5}, {"nick", "小鱼"}}}}})}};
        list.push_back(std::move(c));
    }
    return Json{{"status", 200},
                {"data",
                 {{"currentPage", page}, {"totalPage", ltbPagedTotal / 20}, {"pageSize", 20}, {"totalCount", ltbPagedTotal},
                  {"list", list}}}};
}

// A feed page of 12 posts as the server sends it: a 10 MB post, a 1 MB post of family emoji
// without a title (its card's title comes from its text), ten short ones; or twelve short ones.
std::atomic<bool> ltbShortFeed = false;
Json ltbFeedPage(bool longPosts = true) {
    Json list = Json::array();
    for (int i = 0; i < 12; ++i) {
        Json p{{"id", i + 1}, {"status", "2"}, {"likeCount", i}, {"author", {{"id", 100 + i}, {"nick", "作者"}}}};
        if (i == 0 && longPosts) {
            p["title"] = "十兆的长帖";
            p["content"] = ltbProse(10 << 20, true).toStdString();
        } else if (i == 1 && longPosts) {
            p["content"] = ltbRepeat(QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"), 1 << 16)
                               .toStdString();
        } else {
            p["title"] = "帖子" + std::to_string(i + 1);
            p["content"] = "一段短短的正文";
        }
        list.push_back(std::move(p));
    }
    return Json{{"status", 200},
                {"data", {{"currentPage", 1}, {"totalPage", 1}, {"pageSize", 12}, {"totalCount", 12}, {"list", list}}}};
}

// Signed out in a fresh data home; the shared peer answers post 4's comments page by page, other
// comment lists with the comment page, the feed with its long page and the other community
// lists with nothing.
void ltbServe() {
    static const bool ready = [] {
        static tvlo::bench::DataHome home;
        NetworkStateUtil::instance().detachSystemBackend();
        NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
        tvlo::test::runSync(HiveUtil::init());
        // A settled signed-out session: lists send nothing before one.
        tvlo::test::runSync(Account::instance().clear());
        static const Json comments = ltbCommentPage();
        static const QByteArray feed = QByteArray::fromStdString(ltbFeedPage().dump());
        static const QByteArray shortFeed = QByteArray::fromStdString(ltbFeedPage(false).dump());
        HttpTestPeer::shared().setHandler([](const RecordedRequest& r) {
            if (r.path.contains("/post/4/")) return PeerResponse::json(ltbPagedComments(r));
            if (r.path.endsWith("/comments")) return PeerResponse::json(comments);
            if (r.path == "/app/circle/post/list") return PeerResponse::jsonText(ltbShortFeed ? shortFeed : feed);
            if (r.path.startsWith("/app/circle/") && !r.path.startsWith("/app/circle/comment"))
                return PeerResponse::json(Json{{"status", 200}, {"data", nullptr}});
            return PeerResponse::json(comments);
        });
        return true;
    }();
    (void)ready;
}

// The list in the post detail's scrolling column, its page served by the shared peer.
struct LtbCommentList {
    std::unique_ptr<QWidget> window;
    CircleCommentList* list = nullptr;
    explicit LtbCommentList(qint64 postId = 3) {
        ltbServe();
        list = new CircleCommentList(postId, false, {});
        list->setPost(std::make_shared<CirclePostEntity>(CirclePostEntity::fromJson(
            Json{{"id", postId}, {"status", "2"}, {"commentCount", postId == 3 ? 40 : ltbPagedTotal},
                 {"author", {{"id", 101}}}})));
        window.reset(ltbColumn(list));
    }
    // The cards reach past the window's bottom, or all are built.
    bool firstScreen() const {
        return !list->comments().isEmpty() &&
               (!list->isBuildingCards() || list->mapTo(window.get(), QPoint(0, list->height())).y() >= window->height());
    }
};

// A page arriving in the list: the longest stall from the request to half a second after its
// first screen (the rest of the page builds meanwhile).
void BM_CommentListPage(benchmark::State& state) {
    LtbFrame frame;
    for (auto _ : state) {
        LtbCommentList view;
        frame = ltbMeasure(
            [&] {
                ErrorZone::spawn(view.list->_loadComments(true));
                return view.window.get();
            },
            [&] { return view.firstScreen(); });
        tvlo::test::waitUntil([&] { return !view.list->isBuildingCards(); }, 60'000);
    }
    ltbReport(state, frame);
}
BENCHMARK(BM_CommentListPage)->Unit(benchmark::kMillisecond)->Iterations(2);

// A change on that full page that every card shows (the theme), scrolled to its middle.
void BM_CommentListChange(benchmark::State& state) {
    LtbFrame frame;
    for (auto _ : state) {
        LtbCommentList view;
        view.window->show();
        ErrorZone::spawn(view.list->_loadComments(true));
        tvlo::test::waitUntil([&] { return view.list->comments().size() == 20 && !view.list->isBuildingCards(); }, 60'000);
        auto* area = static_cast<QScrollArea*>(view.window.get());
        QCoreApplication::processEvents();
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() / 2);
        frame = ltbMeasure(
            [&] {
                ThemeUtil::setDarkModeForTesting(true);
                view.list->setPost(view.list->post());
                return view.window.get();
            },
            [&] { return !view.list->isBuildingCards(); });
        ThemeUtil::setDarkModeForTesting(false);
    }
    // The old cards stay on screen until their new ones take their place: the time is that of
    // the whole page built again.
    state.counters["allBuilt_ms"] = frame.firstScreenMs;
    state.counters["longestStall_ms"] = frame.longestStallMs;
    state.SetLabel(QStringLiteral("all cards built %1 ms, longest stall %2 ms (goal <= 50)")
                       .arg(frame.firstScreenMs, 0, 'f', 1)
                       .arg(frame.longestStallMs, 0, 'f', 1)
                       .toStdString());
}
BENCHMARK(BM_CommentListChange)->Unit(benchmark::kMillisecond)->Iterations(2);

// "加载更多评论" on a post of 5,000 comments, scrolled to the bottom each time, from the first
// page to 300 comments: the longest stall of every page (from the click to half a second after
// its cards are built); the last page must cost no more than the second.
void BM_CommentListPaging(benchmark::State& state) {
    constexpr int pages = 15;
    std::vector<LtbFrame> frames;
    for (auto _ : state) {
        frames.clear();
        LtbCommentList view(4);
        view.window->show();
        auto* area = static_cast<QScrollArea*>(view.window.get());
        for (int page = 1; page <= pages; ++page) {
            const qsizetype want = page * 20;
            frames.push_back(ltbMeasure(
                [&] {
                    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
                    ErrorZone::spawn(view.list->_loadComments(page == 1));
                    return view.window.get();
                },
                [&] { return view.list->comments().size() == want && !view.list->isBuildingCards(); }));
        }
    }
    double longest = 0;
    for (const LtbFrame& f : frames) longest = std::max(longest, f.longestStallMs);
    state.counters["longestStall_ms"] = longest;
    state.counters["page2Stall_ms"] = frames[1].longestStallMs;
    state.counters["page15Stall_ms"] = frames.back().longestStallMs;
    state.counters["page15Built_ms"] = frames.back().firstScreenMs;
    state.SetLabel(QStringLiteral("to 300 comments: longest stall %1 ms (goal <= 50); page 2 / page 15: stall %2 / %3 ms, "
                                  "built in %4 / %5 ms")
                       .arg(longest, 0, 'f', 1)
                       .arg(frames[1].longestStallMs, 0, 'f', 1)
                       .arg(frames.back().longestStallMs, 0, 'f', 1)
                       .arg(frames[1].firstScreenMs, 0, 'f', 1)
                       .arg(frames.back().firstScreenMs, 0, 'f', 1)
                       .toStdString());
}
BENCHMARK(BM_CommentListPaging)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same paging on to 2,000 comments: the longest stall of any page, the resident memory at
// 300 and at 2,000 comments, the cards alive at the end, the stall of a wheel step up through
// the thread, and the memory once the list is closed (the heap trimmed, as the program does a
// few seconds later).
void BM_CommentListDeepPaging(benchmark::State& state) {
    constexpr int pages = 100;
    double longest = 0;
    double wheel = 0;
    long at300 = 0;
    long atEnd = 0;
    long closed = 0;
    long before = 0;
    qsizetype cards = 0;
    for (auto _ : state) {
        before = tvlo::bench::procStatusKb("VmRSS:");
        auto view = std::make_unique<LtbCommentList>(4);
        view->window->show();
        auto* area = static_cast<QScrollArea*>(view->window.get());
        QScrollBar* bar = area->verticalScrollBar();
        for (int page = 1; page <= pages; ++page) {
            const qsizetype want = page * 20;
            const LtbFrame frame = ltbMeasure(
                [&] {
                    bar->setValue(bar->maximum());
                    ErrorZone::spawn(view->list->_loadComments(page == 1));
                    return view->window.get();
                },
                [&] { return view->list->comments().size() == want && !view->list->isBuildingCards(); });
            longest = std::max(longest, frame.longestStallMs);
            // What the program's event loop does between turns (processEvents here never does).
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (page == 15) at300 = tvlo::bench::procStatusKb("VmRSS:");
        }
        atEnd = tvlo::bench::procStatusKb("VmRSS:");
        for (int step = 0; step < 20; ++step) {
            const LtbFrame frame = ltbMeasure(
                [&] {
                    bar->setValue(bar->value() - 120);
                    return view->window.get();
                },
                [&] { return !view->list->isBuildingCards(); });
            wheel = std::max(wheel, frame.longestStallMs);
        }
        cards = std::count_if(view->list->commentCards().cbegin(), view->list->commentCards().cend(),
                              [](QWidget* card) { return card != nullptr; });
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MemoryTrim::trimHeap();
        closed = tvlo::bench::procStatusKb("VmRSS:");
    }
    state.counters["longestStall_ms"] = longest;
    state.counters["wheelStall_ms"] = wheel;
    state.counters["rss300_MiB"] = double(at300) / 1024;
    state.counters["rss2000_MiB"] = double(atEnd) / 1024;
    state.counters["rssClosed_MiB"] = double(closed) / 1024;
    state.SetLabel(QStringLiteral("to 2,000 comments: longest stall %1 ms, wheel step %2 ms (goal <= 100); RSS before %3 / "
                                  "at 300 %4 / at 2,000 %5 / closed %6 MiB; %7 cards alive")
                       .arg(longest, 0, 'f', 1)
                       .arg(wheel, 0, 'f', 1)
                       .arg(before / 1024)
                       .arg(at300 / 1024)
                       .arg(atEnd / 1024)
                       .arg(closed / 1024)
                       .arg(cards)
                       .toStdString());
}
BENCHMARK(BM_CommentListDeepPaging)->Unit(benchmark::kMillisecond)->Iterations(1);

// The community tab opening on that feed page, then refreshed with its cards shown: the longest
// stall from the request to half a second after the cards are in, and how much the process
// grew (resident size after the refresh and its peak, above the size before the tab).
void BM_FeedWithLongPosts(benchmark::State& state) {
    ltbServe();
    // Range 0: twelve short posts, the figures of the tab itself.
    ltbShortFeed = state.range(0) == 0;
    LtbFrame opened;
    LtbFrame refreshed;
    long growthMb = 0;
    long refreshGrowthMb = 0;
    long peakMb = 0;
    for (auto _ : state) {
        QThreadPool::globalInstance()->waitForDone();
        tvlo::bench::resetPeakRss();
        const long beforeKb = tvlo::bench::procStatusKb("VmRSS:");
        std::unique_ptr<CirclePage> tab;
        const auto shown = [&] { return tab->posts().size() == 12 && !tab->isLoadingFirst(); };
        opened = ltbMeasure(
            [&] {
                tab = std::make_unique<CirclePage>();
                tab->resize(1200, 900);
                return tab.get();
            },
            shown);
        const long openedKb = tvlo::bench::procStatusKb("VmRSS:");
        refreshed = ltbMeasure(
            [&] {
                tab->_refreshAll();
                return tab.get();
            },
            shown);
        refreshGrowthMb = (tvlo::bench::procStatusKb("VmRSS:") - openedKb) / 1024;
        growthMb = (tvlo::bench::procStatusKb("VmRSS:") - beforeKb) / 1024;
        peakMb = (tvlo::bench::procStatusKb("VmHWM:") - beforeKb) / 1024;
    }
    state.counters["open_longestStall_ms"] = opened.longestStallMs;
    state.counters["refresh_longestStall_ms"] = refreshed.longestStallMs;
    state.counters["rssGrowth_MB"] = double(growthMb);
    state.counters["rssPeak_MB"] = double(peakMb);
    state.counters["refreshRssGrowth_MB"] = double(refreshGrowthMb);
    const QString figures = QStringLiteral("open: cards in %1 ms, longest stall %2 ms; refresh: cards in %3 ms, "
                                           "longest stall %4 ms (goal <= 50), RSS +%7 MB; since the tab was made "
                                           "RSS +%5 MB, peak +%6 MB")
                                .arg(opened.firstScreenMs, 0, 'f', 1)
                                .arg(opened.longestStallMs, 0, 'f', 1)
                                .arg(refreshed.firstScreenMs, 0, 'f', 1)
                                .arg(refreshed.longestStallMs, 0, 'f', 1)
                                .arg(growthMb)
                                .arg(peakMb)
                                .arg(refreshGrowthMb);
    state.SetLabel((state.range(0) == 0 ? QStringLiteral("short posts only. ") : QString()).toStdString() +
                   figures.toStdString());
}
BENCHMARK(BM_FeedWithLongPosts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The article's view opened on html: its first screen, the time until the whole body is in
// its document, and the longest stall until then.
void ltbShowArticle(benchmark::State& state, const QString& html) {
    LtbFrame frame;
    for (auto _ : state) {
        std::unique_ptr<LearningArticleRichText> view;
        frame = ltbMeasure(
            [&] {
                view = std::make_unique<LearningArticleRichText>(html, false, nullptr);
                view->resize(960, 800);
                return view.get();
            },
            [&] { return !view->isLoading() && view->document() != nullptr; },
            [&] { return !view->isBuilding(); });
    }
    ltbReport(state, frame);
    state.counters["whole_ms"] = frame.doneMs;
    state.SetLabel(QStringLiteral("first screen %1 ms (goal <= 300), whole in %2 ms, longest stall %3 ms (goal <= 50)")
                       .arg(frame.firstScreenMs, 0, 'f', 1)
                       .arg(frame.doneMs, 0, 'f', 1)
                       .arg(frame.longestStallMs, 0, 'f', 1)
                       .toStdString());
}

void BM_LongOneParagraphArticle(benchmark::State& state) {
    ltbShowArticle(state, QStringLiteral("<p>") + ltbProse(1 << 20, false) + QStringLiteral("</p>"));
}
BENCHMARK(BM_LongOneParagraphArticle)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same length in paragraphs of 200 characters: what the view's layout in steps gives.
void BM_LongManyParagraphArticle(benchmark::State& state) {
    QString html;
    const QString paragraph = ltbProse(200, false);
    while (html.size() < (1 << 20)) html += QStringLiteral("<p>") + paragraph + QStringLiteral("</p>");
    ltbShowArticle(state, html);
}
BENCHMARK(BM_LongManyParagraphArticle)->Unit(benchmark::kMillisecond)->Iterations(2);

// A change to the whole 1 MB article in one paragraph, read from its middle (or its top): the
// window narrowed, compact mode, the dark theme; and the window narrowed over the article in
// paragraphs of 200 characters. First screen: the lines in view laid out again; whole: every
// line laid out again; the longest stall from the change on.
void BM_LongArticleChange(benchmark::State& state) {
    static const char* const names[] = {"width, read at the top", "width", "compact", "theme", "width, in paragraphs"};
    QString html = QStringLiteral("<p>") + ltbProse(1 << 20, false) + QStringLiteral("</p>");
    if (state.range(0) == 4) {
        html.clear();
        const QString paragraph = ltbProse(200, false);
        while (html.size() < (1 << 20)) html += QStringLiteral("<p>") + paragraph + QStringLiteral("</p>");
    }
    LtbFrame frame;
    for (auto _ : state) {
        auto view = std::make_unique<LearningArticleRichText>(html, false, nullptr);
        view->resize(960, 800);
        view->show();
        tvlo::test::waitUntil([&] { return !view->isLoading() && view->document() && !view->isBuilding(); }, 60'000);
        RichTextEditor* editor = view->editor();
        QTextDocument* text = view->document()->textDocument();
        const auto allLaidOut = [text] {
            for (QTextBlock b = text->begin(); b.isValid(); b = b.next()) {
                if (!b.layout() || b.layout()->lineCount() == 0) return false;
            }
            return true;
        };
        tvlo::test::waitUntil([&] { return allLaidOut() && !editor->isPaintPending(); }, 60'000);
        if (state.range(0) != 0) editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->maximum() / 2);
        QCoreApplication::processEvents();
        frame = ltbMeasure(
            [&] {
                switch (state.range(0)) {
                case 0:
                case 1:
                case 4: view->resize(760, 800); break;
                case 2: view->setCompact(true); break;
                default:
                    ThemeUtil::setDarkModeForTesting(true);
                    ThemeUtil::applyTheme();
                    Q_EMIT ThemeUtil::notifier().themeChanged();
                    break;
                }
                return view.get();
            },
            [&] {
                const QTextBlock top = editor->cursorForPosition(QPoint(0, 0)).block();
                return top.layout() && top.layout()->lineCount() > 0 && !editor->isPaintPending();
            },
            allLaidOut);
        if (state.range(0) == 3) {
            ThemeUtil::setDarkModeForTesting(false);
            ThemeUtil::applyTheme();
            Q_EMIT ThemeUtil::notifier().themeChanged();
        }
    }
    ltbReport(state, frame);
    state.counters["whole_ms"] = frame.doneMs;
    state.SetLabel(QStringLiteral("%1: first screen %2 ms, whole in %3 ms, longest stall %4 ms (goal <= 50)")
                       .arg(QString::fromLatin1(names[state.range(0)]))
                       .arg(frame.firstScreenMs, 0, 'f', 1)
                       .arg(frame.doneMs, 0, 'f', 1)
                       .arg(frame.longestStallMs, 0, 'f', 1)
                       .toStdString());
}
BENCHMARK(BM_LongArticleChange)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);

// An article of one paragraph of each text shape, shown to its end.
void BM_ArticleTextShapes(benchmark::State& state) {
    ltbShowArticle(state, QStringLiteral("<p>") + ltbTextShape(int(state.range(0))) + QStringLiteral("</p>"));
}
BENCHMARK(BM_ArticleTextShapes)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);

// The article open off the window's thread: preparation and conversion.
void ltbOpen(benchmark::State& state, const QString& html) {
    for (auto _ : state) {
        const LearningArticleNativeDocument doc = prepareLearningArticleNativeDocument(html);
        Json delta = convertLearningArticleDocumentToDelta(doc);
        benchmark::DoNotOptimize(delta);
    }
    state.SetComplexityN(html.toUtf8().size());
    state.counters["KB"] = html.toUtf8().size() / 1024.0;
    state.SetLabel("goal: linear in N (bytes)");
}

QString ltbNestedTables(int depth) {
    QString html;
    for (int d = 0; d < depth; ++d) html += QStringLiteral("<table><tr><td>外%1</td><td>").arg(d);
    html += QStringLiteral("核心");
    for (int d = 0; d < depth; ++d) html += QLatin1String("</td></tr></table>");
    return html;
}

void BM_NestedTablesOpen(benchmark::State& state) { ltbOpen(state, ltbNestedTables(int(state.range(0)))); }
BENCHMARK(BM_NestedTablesOpen)->RangeMultiplier(2)->Range(500, 8000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_NestedListsOpen(benchmark::State& state) {
    QString html;
    for (int i = 0; i < state.range(0); ++i) html += QLatin1String("<ul><li>");
    html += QStringLiteral("底");
    ltbOpen(state, html);
}
BENCHMARK(BM_NestedListsOpen)->RangeMultiplier(2)->Range(7500, 120000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_ManyAttributesOpen(benchmark::State& state) {
    QString html = QStringLiteral("<p");
    for (int i = 0; i < state.range(0); ++i) html += QStringLiteral(" data-a%1=\"%1\"").arg(i);
    html += QStringLiteral(">正文</p>");
    ltbOpen(state, html);
}
BENCHMARK(BM_ManyAttributesOpen)->RangeMultiplier(2)->Range(7500, 120000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_LongArticleOpen(benchmark::State& state) {
    ltbOpen(state, QStringLiteral("<p>") + ltbProse(state.range(0), false) + QStringLiteral("</p>"));
}
BENCHMARK(BM_LongArticleOpen)->RangeMultiplier(2)->Range(1 << 17, 1 << 21)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// The shared table of hostile shapes through each view that shows outside text: a nickname,
// the post detail's text and an article, each shape shown to its end (laid out to its last
// line, or whole in the article's document). The longest window-thread turn and the peak memory
// the view and shape added (VmHWM after a reset, less what was resident before). Run it pinned
// to two cores: taskset -c 4,5 tvlo_bench_long_text --benchmark_filter=HostileShapes
struct LtbHostileCase {
    QString name;
    enum class View { nickname, postText, article } view;
    QString text; // the article's HTML for articles
};

QList<LtbHostileCase> ltbHostileCases() {
    QList<LtbHostileCase> cases;
    for (const HostileTextShape& shape : hostileTextShapes()) {
        const QString name = QString::fromUtf8(shape.name);
        cases.append({QStringLiteral("nickname, ") + name, LtbHostileCase::View::nickname, shape.text});
        cases.append({QStringLiteral("post text, ") + name, LtbHostileCase::View::postText, shape.text});
        cases.append({QStringLiteral("article, ") + name, LtbHostileCase::View::article,
                      QStringLiteral("<p>") + shape.text.toHtmlEscaped() + QStringLiteral("</p>")});
    }
    cases.append({QStringLiteral("post text, 10 MB"), LtbHostileCase::View::postText, ltbProse(10 << 20, true)});
    cases.append({QStringLiteral("post text, one paragraph of 1 MB"), LtbHostileCase::View::postText, hostileParagraphText(1 << 20)});
    cases.append({QStringLiteral("article, 200,000 inline elements"), LtbHostileCase::View::article, hostileInlineElements(200000)});
    cases.append({QStringLiteral("article, one paragraph of 1 MB"), LtbHostileCase::View::article,
                  QStringLiteral("<p>") + hostileParagraphText(1 << 20) + QStringLiteral("</p>")});
    cases.append({QStringLiteral("article, 50,000 paragraphs"), LtbHostileCase::View::article, hostileParagraphs(50000)});
    cases.append({QStringLiteral("article, 1,000 nested tables"), LtbHostileCase::View::article,
                  hostileNestedTables(1000, QStringLiteral("嵌套表格结束"))});
    return cases;
}

void BM_HostileShapes(benchmark::State& state) {
    const LtbHostileCase c = ltbHostileCases().at(int(state.range(0)));
    LtbFrame frame;
    double addedMb = 0;
    for (auto _ : state) {
        tvlo::bench::resetPeakRss();
        const long before = tvlo::bench::procStatusKb("VmRSS:");
        std::unique_ptr<QWidget> window;
        CircleSelectableText* post = nullptr;
        LearningArticleRichText* article = nullptr;
        frame = ltbMeasure(
            [&]() -> QWidget* {
                switch (c.view) {
                case LtbHostileCase::View::nickname: {
                    auto* row = new QWidget;
                    auto* layout = new QVBoxLayout(row);
                    for (int i = 0; i < 20; ++i) layout->addWidget(new UserNickname(c.text, QStringLiteral("（作者）")));
                    row->resize(320, 600);
                    window.reset(row);
                    break;
                }
                case LtbHostileCase::View::postText:
                    post = new CircleSelectableText(c.text, 15.5, QFont::Normal, 1.72, Qt::black);
                    window.reset(ltbColumn(post));
                    break;
                case LtbHostileCase::View::article:
                    article = new LearningArticleRichText(c.text, false, nullptr);
                    article->resize(960, 800);
                    window.reset(article);
                    break;
                }
                return window.get();
            },
            // An article's first screen may show while the whole is still being prepared.
            [&] { return !article || article->document() != nullptr; },
            [&] { return post ? post->isLaidOut() : !article || (!article->isLoading() && !article->isBuilding()); });
        addedMb = (tvlo::bench::procStatusKb("VmHWM:") - before) / 1024.0;
    }
    ltbReport(state, frame);
    state.counters["added_MB"] = addedMb;
    state.SetLabel(QStringLiteral("%1: longest turn %2 ms (goal <= 50), whole in %3 ms, peak +%4 MB")
                       .arg(c.name)
                       .arg(frame.longestStallMs, 0, 'f', 1)
                       .arg(frame.doneMs, 0, 'f', 1)
                       .arg(addedMb, 0, 'f', 1)
                       .toStdString());
}
// Three views a text shape, and six cases of long text.
BENCHMARK(BM_HostileShapes)->DenseRange(0, int(hostileTextShapes().size()) * 3 + 5)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
