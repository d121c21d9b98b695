// The memo body editor as a writer drives it: the format keys while the application's hot keys
// are registered, typing on after a toolbar button, and a picture that shows once decoded.
#include "memo_page_fixture.h"
#include "pages/memo/models/memo_toolbar_config.h"
#include "pages/memo/widgets/memo_toolbar.h"
#include "platform/window/window_manager.h"
#include "services/hot_key/hot_key_util.h"
#include "support/png_capture.h"

#include <QDir>
#include <QTest>

using tvlo::test::runSync;

namespace {
// The boss key registered as the main page registers it, dropped again afterwards.
struct RegisteredBossKey {
    // The window is set before the registration, and both ends wait for their work to finish. The
    // key is thus active once the object exists and gone when it leaves scope, so later tests do
    // not meet it.
    explicit RegisteredBossKey(QWidget* window) {
        WindowManager::instance().setWindow(window);
        runSync(HotKeyUtil::instance().registerGlobalHotKey());
    }
    ~RegisteredBossKey() { runSync(HotKeyUtil::instance().unregisterAll()); }
};
}  // namespace

TEST_F(MemoPageTest, CtrlBIAndUFormatWhatIsTypedNextAndTheWindowStays) {
    const struct {
        Qt::Key key;
        const char* attribute;
    } rows[] = {{Qt::Key_B, "bold"}, {Qt::Key_I, "italic"}, {Qt::Key_U, "underline"}};
    // One note for each format, with the attribute as its id, so that each row starts from an
    // empty body.
    for (const auto& row : rows) addNote(QString::fromLatin1(row.attribute), QStringLiteral("题"), QString());
    open();
    RegisteredBossKey boss(window.get());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.attribute);
        const QString id = QString::fromLatin1(row.attribute);
        openNote(id);
        body()->setFocus();
        // An empty selection at the start is just a caret. The format key then has no text to
        // change and applies to what is typed next.
        body()->setSelection(0, 0);
        QTest::keyClicks(body(), "plain");
        QTest::keyClick(body(), row.key, Qt::ControlModifier);
        // The hot key must not take a plain Ctrl and letter, which would hide the window and leave
        // the format unset.
        EXPECT_FALSE(WindowManager::instance().isMinimized());
        QTest::keyClicks(body(), row.attribute);
        QTest::keyClick(body(), row.key, Qt::ControlModifier);
        QTest::keyClicks(body(), "end");
        waitSaved();
        EXPECT_FALSE(WindowManager::instance().isMinimized());
        // Three runs are expected: plain text, the formatted word, plain text again. The closing
        // newline has no format of its own, so it joins the last run.
        EXPECT_EQ(note(id)["contentDelta"], R"([{"insert":"plain"},{"insert":")" + std::string(row.attribute) +
                                                R"(","attributes":{")" + row.attribute +
                                                R"(":true}},{"insert":"end\n"}])");
    }
    // A selection takes the format too, and the same key takes it away again.
    body()->setSelection(0, 5);
    QTest::keyClick(body(), Qt::Key_B, Qt::ControlModifier);
    waitSaved();
    EXPECT_EQ(note("underline")["contentDelta"],
              R"([{"insert":"plain","attributes":{"bold":true}},{"insert":"underline","attributes":{"underline":true}},)"
              R"({"insert":"end\n"}])");
    // The selection is still there after the first press, so the same five characters lose the
    // format. Their neighbour keeps its underline and stays a run of its own.
    QTest::keyClick(body(), Qt::Key_B, Qt::ControlModifier);
    waitSaved();
    EXPECT_EQ(note("underline")["contentDelta"],
              R"([{"insert":"plain"},{"insert":"underline","attributes":{"underline":true}},{"insert":"end\n"}])");
}

TEST_F(MemoPageTest, AfterAToolbarButtonTheKeysStillTypeIntoTheNote) {
    addNote("a", "甲", "");
    // Made visible before the page opens, so that the toolbar has a button for each id asked for
    // below.
    for (const char* extra : {"quote", "indent", "subscript", "superscript", "alignment"}) {
        runSync(MemoToolbarConfig::setVisible(QString::fromLatin1(extra), true));
    }
    open();
    openNote("a");
    auto* toolbar = window->findChild<MemoToolbar*>();
    ASSERT_TRUE(toolbar);
    body()->setFocus();
    body()->setSelection(0, 0);
    // Every button that acts at once (the colour, picture, search and menu buttons open
    // something of their own that takes the keys).
    const char* const ids[] = {"bold",       "italic",          "underline",       "strike",         "subscript",
                               "superscript", "clearFormat",    "listNumbers",     "listBullets",    "listCheck",
                               "quote",       "indent_increase", "indent_decrease", "alignment_center", "undo",
                               "redo"};
    int n = 0;
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        QWidget* button = toolbar->button(QString::fromLatin1(id));
        ASSERT_TRUE(button);
        // Typed into whatever has the focus, not into the body by name; a button that kept the
        // focus would swallow the keys. The letter also gives the button a fresh edit to work on,
        // such as one for undo to take back.
        QTest::keyClicks(window->focusWidget(), "y");
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        // Padded to two digits, k01 to k16, so one marker is never found inside another, as k1
        // would be in k10.
        const QString marker = QStringLiteral("k%1").arg(++n, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(window->focusWidget());
        QTest::keyClicks(window->focusWidget(), marker);
        EXPECT_EQ(window->focusWidget(), body());
        // Only the newest marker is looked for, because undo may rightly take earlier text away.
        EXPECT_TRUE(body()->richDocument()->plainText().contains(marker)) << body()->richDocument()->plainText().toStdString();
    }
}

TEST_F(MemoPageTest, ADecodedPictureShowsWithoutAScrollOrAClick) {
    addNote("a", "甲", "");
    MemoAssetEntity pic = addAsset("x", "a");
    // A picture big enough to see: 240 × 160, all red.
    QImage img(240, 160, QImage::Format_RGB32);
    img.fill(Qt::red);
    // The picture is written over the asset's own file. The row stores a path that has to be made
    // absolute first.
    ASSERT_TRUE(img.save(FileUtil::absolutePath(pic.localPath), "PNG"));
    // The row must give the same size as the file, as the pixel count below relies on the picture
    // being shown at 240 by 160.
    exec("UPDATE memo_asset SET width=240, height=160 WHERE id='x'");
    exec("UPDATE memo_note SET contentDelta=? WHERE id='a'",
         tvlo::db::sqlArgs(std::string(R"([{"insert":"前文\n"},{"insert":{"image":"memo-image://x"}},{"insert":"\n后文\n"}])")));
    open();
    openNote("a");
    settle();
    // Counted once the note is open, so the comparison at the end sees only what showing the
    // picture might write.
    const qint64 written = writes("a");
    const QString source = MemoImagePictureCache::fileSource(pic.localPath);
    // Decoding ends some time after the note opens. The wait only lets events run and sends no
    // input, so a repaint has to come from the decoding itself.
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        settle();
        return MemoImagePictureCache::instance().state(source) == MemoImagePictureCache::State::loaded;
    }));
    settle();
    const QImage shot = tvlo::test::captureScreen(window.get());
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/test_png");
    // Saving an image does not create a missing directory, so it is made first.
    QDir().mkpath(dir);
    shot.save(dir + QStringLiteral("/memo_picture_after_decode.png"));
    // The picture has 38400 pixels and 34560 of them must be red. The spare tenth allows for
    // softened edges, while a picture not yet painted falls far short.
    EXPECT_GT(memoStrongRedPixels(shot), 240 * 160 * 9 / 10);
    // Showing the picture is no edit of the note.
    waitSaved();
    EXPECT_EQ(writes("a"), written);
}
