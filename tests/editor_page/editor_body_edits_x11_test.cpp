// Drags, drops, middle clicks and the keys Qt's own text field edits with, in the real chapter
// body on an X display (Qt's drag loop, X11's primary selection and its key bindings need one):
// the test runs itself again under a private Xvfb, with a stock QTextEdit beside the body as the
// control. A drag within a field is a real one, pressed, moved and released with xdotool, each
// step once the one before has reached the field; a drop from elsewhere is the drag events a
// drag from another program brings. A letter follows each edit without an event-loop turn.
#include "editor_page_fixture.h"

#include "pages/book/widgets/chapter_body_text_edit.h"
#include "support/coro.h"
#include "support/prerequisite.h"
#include "support/xvfb_server.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTextEdit>
#include <functional>
#include <memory>

namespace {

bool underX() { return !qEnvironmentVariableIsEmpty("TVLO_BODY_EDITS_CHILD"); }

// A key that types a character, as a keyboard layout sends it.
void typeLetter(QWidget* field, const QString& letter) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, letter);
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, letter);
    QApplication::sendEvent(field, &release);
}

// Runs the steps of a real drag: each xdotool step starts once the target has seen the drag
// where the step before put it; the letter goes in right after the drop, inside its delivery.
class RealDrag : public QObject {
public:
    RealDrag(QWidget* target, QPoint from, QPoint to, QString letter)
        : _target(target), _from(from), _to(to), _letter(std::move(letter)) {
        _target->installEventFilter(this);
        connect(&_xdotool, &QProcess::finished, this, [this] { advance(); });
        const QPoint a = _target->mapToGlobal(_from);
        // Pressed on the selection, then moved past the drag distance: Qt's drag loop starts.
        run({"mousemove", QString::number(a.x()), QString::number(a.y()), "mousedown", "1", "mousemove",
             QString::number(a.x() + 4), QString::number(a.y()), "mousemove", QString::number(a.x() + 30),
             QString::number(a.y())});
    }
    bool done() const { return _dropped && _xdotool.state() == QProcess::NotRunning; }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::DragMove) {
            const QPoint at = static_cast<QDragMoveEvent*>(e)->position().toPoint();
            _dragging = true;
            _atTarget = _step == 1 && (at - _to).manhattanLength() <= 2;
            advance();
        }
        if (e->type() == QEvent::Drop && !_inDrop) {
            _inDrop = true;
            QApplication::sendEvent(_target, e);
            _inDrop = false;
            _dropped = true;
            typeLetter(_target->parentWidget(), _letter);
            return true;
        }
        return false;
    }

private:
    // The next step, once the last one has run and the field has seen its effect.
    void advance() {
        if (_xdotool.state() != QProcess::NotRunning) return;
        if (_step == 0 && _dragging) {
            _step = 1;
            const QPoint b = _target->mapToGlobal(_to);
            run({"mousemove", QString::number(b.x()), QString::number(b.y())});
        } else if (_step == 1 && _atTarget) {
            _step = 2;
            run({"mouseup", "1"});
        }
    }
    void run(const QStringList& args) { _xdotool.start(QStringLiteral("xdotool"), args); }

    QWidget* _target;
    QPoint _from;
    QPoint _to;
    QString _letter;
    QProcess _xdotool;
    int _step = 0;
    bool _dragging = false;
    bool _atTarget = false;
    bool _inDrop = false;
    bool _dropped = false;
};

class EditorBodyUnderXTest : public EditorPageTest {
protected:
    ChapterBodyTextEdit* body = nullptr;
    std::unique_ptr<QTextEdit> control;

    // Opens c1 holding text, and a stock field holding the same text beside the window.
    void open(const QString& text) {
        tvlo::test::runSync(base.rawUpdate("UPDATE book_chapter SET content=? WHERE id='c1'",
                                           tvlo::db::sqlArgs(text.toStdString())));
        setRecentChapter("c1");
        openEditor();
        ASSERT_TRUE(waitForChapter("c1"));
        body = page->findChild<ChapterBodyTextEdit*>();
        ASSERT_NE(body, nullptr);
        focusBody(true);
        window->activateWindow();
        body->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(tvlo::test::waitUntil([&] {
            pump();
            return body->isVisible() && body->isLaidOut();
        }));
        control = std::make_unique<QTextEdit>();
        control->setAcceptRichText(false);
        control->setPlainText(text);
        control->setGeometry(1320, 40, 520, 300);  // beside the 1280-wide window
        control->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(control.get()));
    }
    void TearDown() override {
        control.reset();
        EditorPageTest::TearDown();
    }
    QString shown() const { return pane()->contentController().text(); }
    QString stored() {
        tvlo::test::runSync(pane()->flushPendingSave());
        return QString::fromStdString(chapterRow("c1")["content"].get<std::string>());
    }
    // Both fields hold text again, with the same selection (a caret when from == to).
    void reset(const QString& text, int from, int to) {
        pane()->contentController().setText(text);
        control->setPlainText(text);
        pump();
        select(from, to);
    }
    void select(int from, int to) {
        pane()->contentController().setSelection({from, to, TextAffinity::downstream, false});
        QTextCursor c(control->document());
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        control->setTextCursor(c);
        pump();
    }
    // The viewport point of the place before offset, and of the middle of the character after it.
    QPoint bodyPlace(int offset) const { return body->caretRectAt(offset).center().toPoint(); }
    QPoint controlPlace(int offset) const {
        QTextCursor c(control->document());
        c.setPosition(offset);
        return control->cursorRect(c).center();
    }
    QPoint bodyCharacter(int offset) const { return (bodyPlace(offset) + bodyPlace(offset + 1)) / 2; }
    QPoint controlCharacter(int offset) const { return (controlPlace(offset) + controlPlace(offset + 1)) / 2; }
    // The fields agree, and the chapter stores what both show.
    void expectSame(const QString& expected) {
        EXPECT_EQ(control->toPlainText(), expected) << "the stock field";
        EXPECT_EQ(shown(), expected);
        EXPECT_EQ(body->toPlainText(), expected) << "what the body shows";
        EXPECT_EQ(stored(), expected);
    }
};

void dropText(QWidget* viewport, QPoint at, const QString& text) {
    QMimeData data;
    data.setText(text);
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
}

TEST_F(EditorBodyUnderXTest, ASelectionDraggedWithinTheBodyMovesAsOneEdit) {
    if (!underX()) GTEST_SKIP() << "runs in the child process of the X test";
    struct Case {
        const char* name;
        int from, to, place;
        QString expected;
    };
    const Case cases[] = {
        {"forward, before 癸", 2, 4, 9, "甲乙戊己庚辛壬丙丁新癸"},
        {"back, before 乙", 6, 8, 1, "甲庚辛新乙丙丁戊己壬癸"},
    };
    ASSERT_NO_FATAL_FAILURE(open("甲乙丙丁戊己庚辛壬癸"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset("甲乙丙丁戊己庚辛壬癸", c.from, c.to);
        {
            RealDrag drag(control->viewport(), controlCharacter(c.from), controlPlace(c.place), "新");
            ASSERT_TRUE(tvlo::test::waitUntil([&] { return drag.done(); })) << "the stock field's drag";
        }
        {
            RealDrag drag(body->viewport(), bodyCharacter(c.from), bodyPlace(c.place), "新");
            ASSERT_TRUE(tvlo::test::waitUntil([&] { return drag.done(); })) << "the body's drag";
        }
        expectSame(c.expected);
        // The move is one step back.
        pane()->undo();
        pump();
        EXPECT_EQ(shown(), QString(c.expected).remove(QStringLiteral("新")));
        pane()->undo();
        pump();
        EXPECT_EQ(shown(), "甲乙丙丁戊己庚辛壬癸");
    }
}

TEST_F(EditorBodyUnderXTest, ADropOrAMiddleClickPutsTheTextWhereItIsMade) {
    if (!underX()) GTEST_SKIP() << "runs in the child process of the X test";
    ASSERT_TRUE(QGuiApplication::clipboard()->supportsSelection());
    struct Case {
        const char* name;
        bool middleClick;
        int from, to;
    };
    const Case cases[] = {
        {"a drop, the caret at the start", false, 0, 0},
        {"a drop, 丙丁 selected", false, 2, 4},
        {"a middle click, the caret at the start", true, 0, 0},
        {"a middle click, 丙丁 selected", true, 2, 4},
    };
    ASSERT_NO_FATAL_FAILURE(open("甲乙丙丁戊己庚辛壬癸"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset("甲乙丙丁戊己庚辛壬癸", c.from, c.to);
        for (QTextEdit* field : {static_cast<QTextEdit*>(control.get()), static_cast<QTextEdit*>(body)}) {
            const QPoint at = field == body ? bodyPlace(9) : controlPlace(9);
            if (c.middleClick) {
                QGuiApplication::clipboard()->setText("外来", QClipboard::Selection);
                QTest::mouseClick(field->viewport(), Qt::MiddleButton, Qt::NoModifier, at);
            } else {
                dropText(field->viewport(), at, "外来");
            }
            typeLetter(field, "新");
        }
        expectSame("甲乙丙丁戊己庚辛壬外来新癸");
    }
}

TEST_F(EditorBodyUnderXTest, CtrlKDeletesToTheEndOfTheLineAtMostOfItsParagraph) {
    if (!underX()) GTEST_SKIP() << "runs in the child process of the X test";
    ASSERT_TRUE(QKeySequence::keyBindings(QKeySequence::DeleteEndOfLine).contains(QKeySequence(Qt::CTRL | Qt::Key_K)))
        << "the X11 key scheme binds Ctrl+K";
    const QString text = "第一段文字\n第二段文字\n第三段文字";
    ASSERT_NO_FATAL_FAILURE(open(text));
    // Ctrl+K is the editor's immersive key by default: with the writer's keys given elsewhere
    // it reaches the field.
    tvlo::test::runSync(HotKeyUtil::instance().unregisterAll());
    struct Case {
        const char* name;
        int caret;
        QString expected;
    };
    const Case cases[] = {
        {"inside the first paragraph", 2, "第一新\n第二段文字\n第三段文字"},
        {"inside the middle one", 8, "第一段文字\n第二新\n第三段文字"},
        // At a paragraph's end nothing goes, as in Qt's field: the break stays.
        {"at a paragraph's end", 5, "第一段文字新\n第二段文字\n第三段文字"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(text, c.caret, c.caret);
        for (QTextEdit* field : {static_cast<QTextEdit*>(control.get()), static_cast<QTextEdit*>(body)}) {
            QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier);
            typeLetter(field, "新");
        }
        expectSame(c.expected);
    }
}

TEST(EditorBodyUnderX, DragsDropsMiddleClicksAndCtrlKAreEditsAtTheWritersPlace) {
    if (underX()) GTEST_SKIP();
    tvlo::test::XvfbServer server("1920x1080x24");
    TVLO_REQUIRE_PREREQUISITE(server.isRunning(), "no Xvfb");
    TVLO_REQUIRE_PREREQUISITE(!QStandardPaths::findExecutable("xdotool").isEmpty(), "xdotool is not installed");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TVLO_BODY_EDITS_CHILD", "1");
    env.insert("TVLO_TEST_PLATFORM", "xcb");
    env.insert("DISPLAY", QString::fromLatin1(server.display()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=EditorBodyUnderXTest.*"});
    ASSERT_TRUE(child.waitForFinished(300'000));
    const QString out = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("[  PASSED  ] 3 tests"))) << out.toStdString();
}

}  // namespace
