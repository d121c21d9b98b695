// How the notebook looks: the batch command menu, the move dialog's create row, and pictures a
// note's body borrows from another note.
#include "memo_notebook_fixture.h"
#include "pages/memo/dialogs/memo_move_group_dialog.h"
#include "pages/memo/widgets/memo_thumbnail.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "widget/custom_popover_menu.h"

#include <QApplication>
#include <QLineEdit>
#include <QTextLayout>
#include <QTextBlock>

using tvlo::test::runSync;

class MemoLookTest : public MemoNotebookTest {
protected:
    // What show opens, in both themes: the window, or only its named part.
    void showBoth(const QString& name, const std::function<void()>& show, const QString& part = {}) {
        for (bool dark : {false, true}) {
            tvlo::test::useTheme(window.get(), dark);
            Q_EMIT ThemeUtil::notifier().themeChanged();
            show();
            settle();
            QWidget* shown = part.isEmpty() ? window.get() : window->findChild<QWidget*>(part);
            ASSERT_NE(shown, nullptr);
            tvlo::test::capturePng(shown, name + (dark ? "_dark" : "_light"));
            OverlayManager::instance().close();
            for (int i = 0; i < 40 && !OverlayManager::instance().dialogs().isEmpty(); ++i) {
                clock.advance(100);
                settle();
            }
        }
    }
};

TEST_F(MemoLookTest, EveryEntryOfTheBatchMenuHasAnIconSoTheTextsLineUp) {
    addNote("a", "甲", "一");
    open();
    page->batch().enter(listed("a"));
    const QList<CustomPopoverMenuItem> items = page->menus().moreItems();
    ASSERT_EQ(items.size(), 6);
    for (const CustomPopoverMenuItem& i : items) EXPECT_FALSE(i.icon.isEmpty()) << i.title.toStdString();
    showBoth(
        "memo_batch_menu", [this] { page->menus().showMore(page->findChild<QWidget*>("moreActionsButton")); },
        "customPopoverMenu");
}

TEST_F(MemoLookTest, TheMoveDialogsNameFieldShowsItsWholePlaceholder) {
    addNote("a", "甲", "一");
    open();
    // A writer's system font of 16 px.
    const QFont before = QApplication::font();
    QFont large = before;
    large.setPixelSize(16);
    QApplication::setFont(large);
    showBoth("memo_move_group_field", [this] {
        page->batch().showMoveGroupMenu(QSet<QString>{"a"});
        settle();
        auto* name = qobject_cast<QLineEdit*>(inTop("memoNewGroupName"));
        ASSERT_NE(name, nullptr);
        const int text = name->fontMetrics().horizontalAdvance(name->placeholderText());
        EXPECT_GE(name->contentsRect().width() - name->textMargins().left() - name->textMargins().right(), text + 8)
            << "the placeholder is cut";
        // However little room the row has, the field keeps its hint.
        EXPECT_GE(name->minimumWidth(), text + 8);
    });
    QApplication::setFont(before);
}

// A copy of another note's body refers to that note's pictures: its trash preview and its
// editor draw them, not the placeholder.
TEST_F(MemoLookTest, APictureOfAnotherNoteThatTheBodyRefersToIsDrawn) {
    addNote("a", "甲", "");
    addNote("copy", "副本", "");
    const MemoAssetEntity pic = addAsset("x", "a");
    const std::string delta = R"([{"insert":"前文"},{"insert":{"image":"memo-image://x"}},{"insert":"\n"}])";
    exec("UPDATE memo_note SET contentDelta=? WHERE id IN ('a','copy')", tvlo::db::sqlArgs(delta));
    open();
    const QString source = MemoImagePictureCache::fileSource(pic.localPath);
    auto drawsThePicture = [&](const QString& name) {
        EXPECT_TRUE(tvlo::test::waitUntil([&] {
            settle();
            return MemoImagePictureCache::instance().state(source) == MemoImagePictureCache::State::loaded;
        }));
        body()->viewport()->update();
        settle();
        // The stored 4 by 3 red picture; the placeholder has no red.
        EXPECT_GE(memoStrongRedPixels(body()->grab().toImage()), 12) << name.toStdString();
        for (bool dark : {false, true}) {
            tvlo::test::useTheme(window.get(), dark);
            Q_EMIT ThemeUtil::notifier().themeChanged();
            settle();
            tvlo::test::capturePng(window.get(), name + (dark ? "_dark" : "_light"));
        }
    };
    // The list's thumbnail too.
    const std::optional<MemoThumbnailSource> thumb = runSync(MemoThumbnail::loadSource("copy", QString::fromStdString(delta)));
    ASSERT_TRUE(thumb && thumb->asset);
    EXPECT_EQ(thumb->asset->id.value(), "x");
    openNote("copy");
    ASSERT_EQ(page->currentAssets().size(), 1);
    drawsThePicture("memo_borrowed_picture_editor");

    exec("UPDATE memo_note SET deletedAt=? WHERE id='copy'", tvlo::db::sqlArgs(clock.nowMs()));
    runSync(page->trash().enter());
    openNote("copy");
    drawsThePicture("memo_borrowed_picture_trash");
    EXPECT_EQ(asset("x")["expunged"], 0) << "another note's picture is left alone";
    EXPECT_TRUE(fileExists(pic.localPath));
}

// A picture after text on its line never lies past the editor's edge, whatever the window's width.
TEST_F(MemoLookTest, APictureAfterTextOnItsLineLiesInsideTheEditor) {
    addNote("a", "甲", "");
    const MemoAssetEntity pic = addAsset("x", "a", 0, {}, QSize(1200, 300));
    for (const char* before : {"桥、灯、船。", "Bridge, lamps, boats. "}) {
        SCOPED_TRACE(before);
        const std::string delta = std::string(R"([{"insert":")") + before +
                                  R"("},{"insert":{"image":"memo-image://x"}},{"insert":"\n"}])";
        exec("UPDATE memo_note SET contentDelta=? WHERE id='a'", tvlo::db::sqlArgs(delta));
        if (!page) open();
        openNote("a");
        const QString source = MemoImagePictureCache::fileSource(pic.localPath);
        ASSERT_TRUE(tvlo::test::waitUntil([&] {
            settle();
            return MemoImagePictureCache::instance().state(source) == MemoImagePictureCache::State::loaded;
        }));
        for (int width : {1600, 1000, 1600}) {
            window->resize(width, 800);
            settle();
            RichTextEditor* e = body();
            e->viewport()->update();
            settle();
            // Where the picture's character lies in the laid-out block, and how wide it is drawn.
            const QTextBlock block = e->document()->firstBlock();
            const int at = block.text().indexOf(QChar::ObjectReplacementCharacter);
            ASSERT_GE(at, 0);
            QTextLayout* layout = block.layout();
            const QTextLine line = layout->lineForTextPosition(at);
            ASSERT_TRUE(line.isValid());
            const qreal left = line.cursorToX(at);
            const qreal right = line.cursorToX(at + 1);
            const qreal edge = e->document()->textWidth() - e->document()->documentMargin();
            EXPECT_GT(right - left, 100) << width;
            EXPECT_LE(right, edge + 0.5) << width << " the picture ends past the editor's edge";
            // It is seen: most of its drawn area is red on the screen.
            const int shown = memoStrongRedPixels(e->viewport()->grab().toImage());
            EXPECT_GE(shown, int((right - left) * (right - left) / 4.0 * 0.8)) << width;
        }
        tvlo::test::capturePng(window.get(), QStringLiteral("memo_picture_after_text"));
    }
}

// A bullet stands apart from its text, as the numbers and to-do boxes do.
TEST_F(MemoLookTest, ListBulletsKeepAGapBeforeTheText) {
    addNote("a", "甲", "");
    exec("UPDATE memo_note SET contentDelta=? WHERE id='a'",
         tvlo::db::sqlArgs(std::string(R"([{"insert":"无序一"},{"insert":"\n","attributes":{"list":"bullet"}},)"
                                       R"({"insert":"有序一"},{"insert":"\n","attributes":{"list":"ordered"}},)"
                                       R"({"insert":"待办一"},{"insert":"\n","attributes":{"list":"unchecked"}}])")));
    open();
    openNote("a");
    settle();
    RichTextEditor* e = body();
    auto ink = [](const QColor& c, const QColor& bg) {
        return std::abs(c.lightness() - bg.lightness()) > 60;
    };
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        tvlo::test::useTheme(window.get(), dark);
        Q_EMIT ThemeUtil::notifier().themeChanged();
        settle();
        const QImage img =
            tvlo::test::capturePng(window.get(), dark ? "memo_list_bullets_dark" : "memo_list_bullets_light");
        const double dpr = img.devicePixelRatio();
        for (int line : {0, 4, 8}) {
            SCOPED_TRACE(line);
            // The text's left edge and the band of its first line, in the window's pixels.
            const QRectF caret = e->caretRect(line).translated(e->mapTo(window.get(), QPoint(0, 0)));
            const int textX = qRound(caret.left() * dpr);
            const int top = qRound(caret.top() * dpr), bottom = qRound(caret.bottom() * dpr);
            const QColor bg = img.pixelColor(textX - qRound(40 * dpr), top);
            int nearest = -1; // the nearest inked column left of the text
            for (int x = textX - 1; x >= std::max(0, textX - qRound(30 * dpr)) && nearest < 0; --x) {
                for (int y = top; y <= bottom && nearest < 0; ++y) {
                    if (ink(img.pixelColor(x, y), bg)) nearest = x;
                }
            }
            ASSERT_GE(nearest, 0) << "a mark before the text";
            if (line == 0) {
                EXPECT_GE(textX - nearest, qRound(7 * dpr)) << "the bullet touches the text";
            }
        }
    }
}
