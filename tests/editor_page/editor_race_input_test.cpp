// What the writer's keys in the chapter body count: for a running word race and for the day's
// writing statistics, typed words count and deleted ones never do.
#include "editor_page_fixture.h"

#include "data/http/device_util.h"
#include "data/socket/socket.h"
#include "entity/room/room_entity.h"
#include "pages/book/widgets/chapter_body_text_edit.h"
#include "pages/book/widgets/editor_body_widget.h"
#include "services/rooms/spelling_logic.h"
#include "support/http_test_peer.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTest>

namespace {

constexpr qint64 kWriter = 42;
const char* const kDevice = "race-device";

// A running race (status 2) in which the writer writes on this device (status 3).
Json runningRace() {
    return Json{{"room", {{"id", 900}, {"name", "晨写"}, {"mode", "1"}, {"status", "2"}}},
                {"roomUserList",
                 Json::array({{{"userId", kWriter},
                               {"userNick", "我"},
                               {"deviceUuid", kDevice},
                               {"wordCount", 0},
                               {"status", "3"},
                               {"joinIndex", 1}}})},
                {"settlementRuleVersion", 2}};
}

// Each character as a key press with its text, as a keyboard layout delivers it.
void typeKeys(QWidget* field, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &release);
    }
}

// What an input method hands over when the writer picks a candidate.
void commit(QWidget* field, const QString& text) {
    QInputMethodEvent preedit(text, {});
    QApplication::sendEvent(field, &preedit);
    QInputMethodEvent done;
    done.setCommitString(text);
    QApplication::sendEvent(field, &done);
}

} // namespace

class EditorRaceInputTest : public EditorPageTest {
protected:
    void SetUp() override {
        HttpTestPeer::shared(); // the deployment's servers are the local peer
        EditorPageTest::SetUp();
        // Nothing listens there: the race keeps its count to report.
        Socket::instance().resetForTesting();
        Socket::instance().setEndpointForTesting(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(HttpTestPeer::refusedPort())));
        DeviceUtil::instance().deviceUuid = QString::fromLatin1(kDevice);
        // A race needs a signed-in writer, whose own database holds the book.
        UserEntity writer;
        writer.userId = kWriter;
        Account::instance().setSignedIn(writer, QStringLiteral("token-42"));
        BookEntity book;
        book.id = QStringLiteral("b1");
        book.name = QStringLiteral("山海旧事");
        tvlo::test::runSync(TBBook().createBook(book));
        addChapter("c1", "第一章 雨夜", "　　正文一");
        race = ServiceLocator::instance().put(std::make_unique<SpellingLogic>());
        race->updateRoomInfo(RoomEntity::fromResponseData(runningRace()));
        ASSERT_TRUE(race->canReportWordCount());
    }
    void TearDown() override {
        EditorPageTest::TearDown();
        Socket::instance().resetForTesting();
        DeviceUtil::instance().resetForTesting();
    }

    ChapterBodyTextEdit* field() const {
        auto* body = page ? page->findChild<EditorBodyWidget*>() : nullptr;
        return body ? body->bodyField() : nullptr;
    }
    qint64 raceCount() const { return race->wordCountAccumulator().total(); }
    qint64 dayWords() const { return bottomBar()->accumulator().totalWords(); }

    SpellingLogic* race = nullptr;
};

TEST_F(EditorRaceInputTest, TypedWordsCountForTheRaceAndTheDayAndDeletionsForNeither) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    focusBody(true);
    ChapterBodyTextEdit* body = field();
    ASSERT_NE(body, nullptr);
    body->setFocus();
    pump();

    typeKeys(body, QStringLiteral("雨夜来客"));
    pump();
    ASSERT_TRUE(pane()->contentController().text().endsWith(QStringLiteral("正文一雨夜来客")));
    EXPECT_EQ(raceCount(), 4);
    EXPECT_EQ(dayWords(), 4);
    EXPECT_EQ(bottomBar()->writingWordCount(), 4);

    struct Step {
        const char* name;
        std::function<void()> keys;
        const char* textEnd;
        qint64 counted; // the race's and the day's words after the step
    };
    const Step steps[] = {
        {"backspace deletes one", [&] { QTest::keyClick(body, Qt::Key_Backspace); }, "正文一雨夜来", 4},
        {"delete at the end deletes nothing", [&] { QTest::keyClick(body, Qt::Key_Delete); },
         "正文一雨夜来", 4},
        {"a selection deleted",
         [&] {
             QTest::keyClick(body, Qt::Key_Left, Qt::ShiftModifier);
             QTest::keyClick(body, Qt::Key_Left, Qt::ShiftModifier);
             QTest::keyClick(body, Qt::Key_Backspace);
         },
         "正文一雨", 4},
        {"typed again", [&] { typeKeys(body, QStringLiteral("声")); }, "正文一雨声", 5},
        {"a selection typed over counts what is typed",
         [&] {
             QTest::keyClick(body, Qt::Key_Left, Qt::ShiftModifier);
             typeKeys(body, QStringLiteral("停了"));
         },
         "正文一雨停了", 7},
        {"an input method's candidate", [&] { commit(body, QStringLiteral("再起风")); }, "正文一雨停了再起风", 10},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.keys();
        pump();
        EXPECT_TRUE(pane()->contentController().text().endsWith(QString::fromUtf8(step.textEnd)))
            << pane()->contentController().text().toStdString();
        EXPECT_EQ(raceCount(), step.counted);
        EXPECT_EQ(dayWords(), step.counted);
        EXPECT_EQ(bottomBar()->writingWordCount(), step.counted);
    }
}
