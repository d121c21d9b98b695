// The export dialog on the offscreen window: its rows by mode and method, the suggested
// names, the account guard, re-entry, and the files it writes through the save panel.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/writer_db.h"
#include "pages/book/dialogs/export_book_dialog.h"
#include "services/book_io/book_archive_codec.h"
#include "services/book_io/book_ie_util.h"
#include "services/book_io/common_book_text_codec.h"
#include "settings/settings_fixture.h"
#include "support/file_picker_driver.h"
#include "support/accessibility_walk.h"
#include "support/png_capture.h"
#include "widget/elided_text_view.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Drives the export dialog with clicks and checks what it shows, which file name it suggests and
// which bytes reach the disk. The fixture starts signed out; a test signs in if it needs an
// account, seeds rows if it exports content, then opens the dialog and settles it before touching
// a control. Save paths are queued on the picker before confirming, because the panel is asked
// during the asynchronous save. The outcome then arrives as a toast, and the tests wait for its
// exact text before they look at files or names.
UserEntity writer(qint64 id) {
    UserEntity u;
    u.userId = id;
    u.nick = QStringLiteral("青山");
    return u;
}

class ExportBookDialogTest : public SettingsTest {
protected:
    // Queued answers are the paths the save panel gives back; with none queued the panel counts as
    // cancelled. suggestedNames gains an entry per panel opened, so an empty list shows that the
    // export stopped before asking for a path.
    FilePickerDriver picker;
    // A new folder for each test, removed with the fixture, so a file found here was written by
    // the running test.
    QTemporaryDir out;

    void SetUp() override {
        SettingsTest::SetUp();
        runSync(Account::instance().clear()); // a settled signed-out session
        pump();
    }
    void TearDown() override {
        // The template override is static and outlives the fixture, so without this reset the
        // broken template of the DOCX test would reach later tests in the same process.
        BookIEUtil::_setDocxTemplateForTesting(std::nullopt);
        SettingsTest::TearDown();
        // Both databases are closed because a test may have worked signed in, signed out, or one
        // after the other.
        runSync(WriterDB::instance().closeOnlineDB());
        runSync(WriterDB::instance().closeOfflineDB());
    }
    void signIn(qint64 id = 42) {
        // The token is derived from the id, so going from 42 to 43 changes both the user and the
        // token.
        Account::instance().setSignedIn(writer(id), QStringLiteral("token-%1").arg(id));
        pump();
    }
    // Book b1 with chapters c1 to c3 and one outline item, in the current session's database.
    void seed() {
        // Call this after signIn when a test needs an account: the rows go to the session that is
        // current now, and a later sign-in would not carry them along.
        BookEntity book;
        book.id = QStringLiteral("b1");
        book.name = QStringLiteral("山海");
        book.author = QStringLiteral("作者");
        runSync(TBBook().createBook(book));
        // One counter runs over chapters and outline alike: c1 to c3 get 1 to 3 and o1 gets 4.
        int sort = 0;
        for (const auto& [id, title, type] : {std::tuple{"c1", "第一章", 0}, std::tuple{"c2", "第二章", 0},
                                              std::tuple{"c3", "第三章", 0}, std::tuple{"o1", "总纲", 1}}) {
            ChapterEntity c;
            c.id = QString::fromUtf8(id);
            c.bookId = QStringLiteral("b1");
            c.title = QString::fromUtf8(title);
            // The text is derived from the title, so each row can be recognised in an exported
            // file: o1 holds 正文总纲, which must be absent from a chapters-only export.
            c.content = QStringLiteral("正文") + c.title.value();
            c.type = type;
            c.sort = ++sort;
            runSync(TBChapter().createChapter(c));
        }
    }
    // Carries an id and a name but no author or chapters, so any chapter text in an exported file
    // has to come from the seeded rows.
    BookEntity book() const {
        BookEntity b;
        b.id = QStringLiteral("b1");
        b.name = QStringLiteral("山海");
        return b;
    }
    // Has no content either; an export that writes 正文第二章 for c2 must have loaded it by id.
    ChapterEntity chapter(const char* id, const char* title) const {
        ChapterEntity c;
        c.id = QString::fromUtf8(id);
        c.title = QString::fromUtf8(title);
        return c;
    }
    // Null once the dialog has closed, which is how the tests tell a finished export from one that
    // left it open.
    QWidget* dialog() { return find(QStringLiteral("exportBookDialog")); }
    QString nameField() { return find<QLineEdit>(QStringLiteral("exportFileName"))->text(); }
    // Read through the property system, so it works for any kind of control; a widget without the
    // property reads as false.
    bool checked(const char* name) { return find(QString::fromUtf8(name))->property("checked").toBool(); }
    // isVisible is also false when a parent is hidden, so a control inside a hidden row counts as
    // not shown.
    bool shown(const char* name) { return find(QString::fromUtf8(name))->isVisible(); }
    QString note() { return find<QLabel>(QStringLiteral("exportNote"))->text(); }
    QString confirmText() { return find(QStringLiteral("confirmButton"))->accessibleName(); }
    // Compares the whole text and also looks at hidden labels, since findChildren does not filter
    // by visibility.
    bool hasLabel(const QString& text) {
        for (QLabel* l : dialog()->findChildren<QLabel*>()) {
            if (l->text() == text)
                return true;
        }
        return false;
    }
    // Lets the asynchronous steps run until the toast shows.
    bool waitForToast(const QString& text) {
        // Advancing inside the condition moves things on at each poll. A different toast does not
        // count, so an unexpected error ends in a false result.
        return waitUntil([&] {
            advance(20);
            return toastText() == text;
        });
    }
    bool promptShows(const QString& text) {
        settle();
        for (OverlayEntry* e : overlay().dialogs()) {
            // The export dialog sits in the same overlay list, so the prompt is picked out by the
            // end of its tag.
            if (e->tag().endsWith(QStringLiteral("-scope-prompt"))) {
                // The alert's message is painted by a view without a meta-object of its own.
                auto* message = dynamic_cast<ElidedTextView*>(e->findChild<QWidget*>(QStringLiteral("alertMessage")));
                // The view breaks the message into lines, so they are joined without a separator
                // before comparing. Text that was cut off would not match.
                return message && message->visibleLines().join(QString()) == text;
            }
        }
        return false;
    }
    void exec_(const std::string& sql) { runSync(TBBase().rawUpdate(sql, {})); }
    void confirm() { click(find(QStringLiteral("confirmButton"))); }
    QString path(const QString& name) const { return out.filePath(name); }
    static QByteArray bytesOf(const QString& path) {
        // A missing or unreadable file gives an empty array, which fails the content checks that
        // follow.
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// Nothing is saved here, so no rows are seeded. The dedicated method shows the archive format
// alone, the general one shows file types and scopes, and the extension label follows the choice:
// .tvlobook, then .txt, then .docx.
TEST_F(ExportBookDialogTest, BookModeShowsEachMethodsRows) {
    ExportBookDialog::showBook(book());
    settle();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(overlay().dialogs().last()->tag().startsWith(QStringLiteral("book-export-")));
    // A click beside the dialog must not dismiss it.
    EXPECT_FALSE(overlay().dialogs().last()->options().maskClickCloses);
    EXPECT_TRUE(hasLabel(QStringLiteral("导出书籍")));
    EXPECT_TRUE(checked("exportMethodDedicated"));
    EXPECT_FALSE(checked("exportMethodGeneral"));
    EXPECT_TRUE(shown("exportArchiveFormat"));
    EXPECT_FALSE(shown("exportTypeTxt"));
    EXPECT_FALSE(shown("exportScopeRow"));
    EXPECT_EQ(nameField(), QStringLiteral("山海"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("exportExtension"))->text(), QStringLiteral(".tvlobook"));
    EXPECT_EQ(note(), QStringLiteral("专用格式固定导出全部，用于完整恢复书籍。"));
    tvlo::test::capturePng(window.get(), QStringLiteral("export_dialog_dedicated"));

    click(find(QStringLiteral("exportMethodGeneral")));
    EXPECT_TRUE(checked("exportMethodGeneral"));
    EXPECT_FALSE(shown("exportArchiveFormat"));
    EXPECT_TRUE(shown("exportTypeTxt") && shown("exportTypeDocx") && checked("exportTypeTxt"));
    EXPECT_TRUE(shown("exportScopeRow"));
    EXPECT_TRUE(checked("exportScope0"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("exportExtension"))->text(), QStringLiteral(".txt"));
    EXPECT_EQ(note(), QStringLiteral("通用格式适合其他应用阅读；仅正文、仅大纲仍保留书名和作者。"));
    click(find(QStringLiteral("exportTypeDocx")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("exportExtension"))->text(), QStringLiteral(".docx"));
    tvlo::test::capturePng(window.get(), QStringLiteral("export_dialog_general"));
}

// Several chapters have no single title to borrow, so the name starts empty and confirming is
// refused before the panel opens; a single chapter lends its own title.
TEST_F(ExportBookDialogTest, ChapterModesPresetTheirNames) {
    seed();
    ExportBookDialog::showChapters(
        {chapter("c1", "第一章"), chapter("c2", "第二章"), chapter("c3", "第三章")});
    settle();
    EXPECT_TRUE(hasLabel(QStringLiteral("导出 3 章")));
    EXPECT_FALSE(shown("exportMethodRow"));
    EXPECT_FALSE(shown("exportScopeRow"));
    EXPECT_EQ(nameField(), QString());
    confirm();
    EXPECT_TRUE(waitForToast(QStringLiteral("文件名不能为空或包含的字符无效")));
    EXPECT_TRUE(picker.suggestedNames.isEmpty());
    // Removes the first dialog and its toast, so the lookups below can only find the second one.
    overlay().reset();

    ExportBookDialog::showChapters({chapter("c2", "第二章")});
    settle();
    EXPECT_TRUE(hasLabel(QStringLiteral("导出 1 章")));
    EXPECT_EQ(nameField(), QStringLiteral("第二章"));
    picker.answers.push_back(path(QStringLiteral("c2.txt")));
    confirm();
    EXPECT_TRUE(waitForToast(QStringLiteral("保存成功")));
    EXPECT_EQ(picker.suggestedNames, QStringList{QStringLiteral("第二章.txt")});
    // Full equality: a single chapter is written as its bare content, with no heading, byte order
    // mark or final line break.
    EXPECT_EQ(bytesOf(path(QStringLiteral("c2.txt"))), QStringLiteral("正文第二章").toUtf8());
}

TEST_F(ExportBookDialogTest, GeneralFormatSavesTheScopeAndDedicatedTheWholeBook) {
    signIn();
    seed();
    ExportBookDialog::showBook(book());
    settle();
    click(find(QStringLiteral("exportMethodGeneral")));
    click(find(QStringLiteral("exportScope1")));
    EXPECT_TRUE(checked("exportScope1"));
    picker.answers.push_back(path(QStringLiteral("body.txt")));
    confirm();
    // Read straight after the click, before any waiting, while the save is still under way.
    EXPECT_EQ(confirmText(), QStringLiteral("处理中"));
    EXPECT_TRUE(waitForToast(QStringLiteral("保存成功")));
    // The name is built from book, method and scope. The whole book adds no scope part and gives
    // 山海-通用格式.txt.
    EXPECT_EQ(picker.suggestedNames, QStringList{QStringLiteral("山海-通用格式-仅正文.txt")});
    const QByteArray body = bytesOf(path(QStringLiteral("body.txt")));
    EXPECT_FALSE(body.startsWith("\xEF\xBB\xBF"));
    const QString text = QString::fromUtf8(body);
    EXPECT_TRUE(text.contains(QStringLiteral("正文第三章")));
    EXPECT_FALSE(text.contains(QStringLiteral("正文总纲")));
    settle();
    EXPECT_EQ(dialog(), nullptr) << "a saved export closes the dialog";
    overlay().reset(); // the toast goes

    ExportBookDialog::showBook(book());
    settle();
    click(find(QStringLiteral("exportMethodGeneral")));
    // A narrow scope is picked and then the method changes: the scope must not leak into the
    // dedicated export, whose name has no scope part.
    click(find(QStringLiteral("exportScope2")));
    click(find(QStringLiteral("exportMethodDedicated")));
    picker.answers.push_back(path(QStringLiteral("all.tvlobook")));
    confirm();
    EXPECT_TRUE(waitForToast(QStringLiteral("保存成功")));
    EXPECT_EQ(picker.suggestedNames.last(), QStringLiteral("山海-专用格式.tvlobook"));
    EXPECT_TRUE(QString::fromUtf8(bytesOf(path(QStringLiteral("all.tvlobook"))))
                    .startsWith(BookArchiveCodec::marker));
}

TEST_F(ExportBookDialogTest, NarrowScopesNeedASignedInAccount) {
    seed();
    ExportBookDialog::showBook(book());
    settle();
    click(find(QStringLiteral("exportMethodGeneral")));
    click(find(QStringLiteral("exportScope2")));
    EXPECT_TRUE(promptShows(QStringLiteral("请先登录后使用书籍自定义导出")));
    // The prompt was opened last, so closing the last entry leaves the export dialog beneath it.
    overlay().close(overlay().dialogs().last()->tag());
    settle();
    // The refused click leaves the earlier choice in place.
    EXPECT_TRUE(checked("exportScope0"));
    EXPECT_FALSE(checked("exportScope2"));
    // The whole book needs no account.
    picker.answers.push_back(path(QStringLiteral("all.txt")));
    confirm();
    EXPECT_TRUE(waitForToast(QStringLiteral("保存成功")));
    EXPECT_EQ(picker.suggestedNames, QStringList{QStringLiteral("山海-通用格式.txt")});
}

// The dialog is bound to the account it was opened under. With 42 replaced by 43, a scope click
// answers with a prompt and confirming with a toast, both with the same text.
TEST_F(ExportBookDialogTest, AChangedAccountRefusesEveryLaterStep) {
    signIn(42);
    seed();
    ExportBookDialog::showBook(book());
    settle();
    click(find(QStringLiteral("exportMethodGeneral")));
    signIn(43);
    const QString changed = QStringLiteral("账号或书籍数据已变化，请关闭窗口后重新导出");
    click(find(QStringLiteral("exportScope1")));
    EXPECT_TRUE(promptShows(changed));
    overlay().close(overlay().dialogs().last()->tag());
    settle();
    confirm();
    EXPECT_TRUE(waitForToast(changed));
    EXPECT_TRUE(picker.suggestedNames.isEmpty());
    overlay().reset();

    // A sign-out while the save panel is open: nothing is written.
    signIn(42);
    ExportBookDialog::showBook(book());
    settle();
    picker.answers.push_back(path(QStringLiteral("late.tvlobook")));
    // Runs while the panel is open, after the export got past its first checks. The panel still
    // returns a path, so only a check made after it can prevent the write.
    picker.onSave = [](const QString&) { runSync(Account::instance().clear()); };
    confirm();
    EXPECT_TRUE(waitForToast(changed));
    // The single name belongs to this second dialog; the first was refused before its panel.
    EXPECT_EQ(picker.suggestedNames.size(), 1);
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("late.tvlobook"))));
}

TEST_F(ExportBookDialogTest, OneSaveAtATimeAndACancelledPanelKeepsTheDialog) {
    seed();
    ExportBookDialog::showBook(book());
    settle();
    // The second press comes while the first save has its panel open (and then cancels it).
    bool pressedAgain = false;
    // The flag keeps the nested press from repeating itself, as this callback runs again for the
    // second save below.
    picker.onSave = [this, &pressedAgain](const QString&) {
        if (!pressedAgain) {
            pressedAgain = true;
            EXPECT_EQ(confirmText(), QStringLiteral("处理中"));
            confirm();
        }
    };
    confirm();
    // The button returning to 确定 marks the end of the cancelled save, which is what allows the
    // next confirm.
    EXPECT_TRUE(waitUntil([&] { return pressedAgain && confirmText() == QStringLiteral("确定"); }));
    EXPECT_EQ(picker.suggestedNames.size(), 1) << "the second press came while saving";
    ASSERT_NE(dialog(), nullptr) << "a cancelled panel leaves the dialog open";

    picker.answers.push_back(path(QStringLiteral("b.tvlobook")));
    confirm();
    EXPECT_TRUE(waitForToast(QStringLiteral("保存成功")));
    // One name from the cancelled panel and one from the saved file; an accepted second press
    // would have made three.
    EXPECT_EQ(picker.suggestedNames.size(), 2);
    // The callback refers to a local variable while the picker outlives the test body, so it is
    // dropped here.
    picker.onSave = nullptr;
}

TEST_F(ExportBookDialogTest, DocxIsWrittenOrRefusedWithoutAFile) {
    seed();
    ExportBookDialog::showChapters({chapter("c1", "第一章"), chapter("c3", "第三章")});
    settle();
    // The name starts empty for several chapters, so one must be set before confirming.
    find<QLineEdit>(QStringLiteral("exportFileName"))->setText(QStringLiteral("两章"));
    click(find(QStringLiteral("exportTypeDocx")));
    picker.answers.push_back(path(QStringLiteral("two.docx")));
    confirm();
    EXPECT_TRUE(waitForToast(QStringLiteral("保存成功")));
    EXPECT_EQ(picker.suggestedNames.last(), QStringLiteral("两章.docx"));
    // A DOCX file is a ZIP package, and those begin with PK.
    EXPECT_TRUE(bytesOf(path(QStringLiteral("two.docx"))).startsWith("PK"));

    BookIEUtil::_setDocxTemplateForTesting(QByteArrayLiteral("broken"));
    ExportBookDialog::showChapters({chapter("c1", "第一章"), chapter("c3", "第三章")});
    settle();
    find<QLineEdit>(QStringLiteral("exportFileName"))->setText(QStringLiteral("坏"));
    click(find(QStringLiteral("exportTypeDocx")));
    // A path is queued so that a cancelled panel cannot be the reason for the missing file.
    picker.answers.push_back(path(QStringLiteral("bad.docx")));
    confirm();
    EXPECT_TRUE(waitForToast(QStringLiteral("生成DOCX失败")));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("bad.docx"))));
    EXPECT_NE(dialog(), nullptr);
}

TEST_F(ExportBookDialogTest, AMissingChapterStopsTheExport) {
    seed();
    // The row goes before the dialog opens, but c2 is still passed in. The title in the refusal
    // can therefore only come from the entity, not from the database.
    exec_("DELETE FROM book_chapter WHERE id='c2'");
    ExportBookDialog::showChapters(
        {chapter("c1", "第一章"), chapter("c2", "第二章"), chapter("c3", "第三章")});
    settle();
    find<QLineEdit>(QStringLiteral("exportFileName"))->setText(QStringLiteral("三章"));
    confirm();
    EXPECT_TRUE(waitForToast(QStringLiteral("章节《第二章》已不存在，无法导出")));
    EXPECT_TRUE(picker.suggestedNames.isEmpty());
}

// Both shapes of the dialog, with every row shown, as a keyboard or screen-reader user meets
// them: named controls, one Tab round that comes back to where it started.
TEST_F(ExportBookDialogTest, TheDialogIsNamedControlsOnOneTabRound) {
    // Keyboard focus moves only within an active window, which the Tab walk depends on.
    QApplication::setActiveWindow(window.get());
    ExportBookDialog::showBook(book());
    settle();
    // The problems are joined and compared with an empty string, so a failure prints them instead
    // of just a count.
    EXPECT_EQ(tvlo::test::accessibilityProblems(dialog()).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(dialog(), 400, true).join("\n").toStdString(), "");
    // Switching the method reveals rows hidden until now, so names and Tab order are checked
    // again.
    click(find(QStringLiteral("exportMethodGeneral")));
    settle();
    EXPECT_EQ(tvlo::test::accessibilityProblems(dialog()).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(dialog(), 400, true).join("\n").toStdString(), "");
    overlay().reset();

    ExportBookDialog::showChapters({chapter("c1", "第一章"), chapter("c2", "第二章")});
    settle();
    EXPECT_EQ(tvlo::test::accessibilityProblems(dialog()).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(dialog(), 400, true).join("\n").toStdString(), "");
}

} // namespace
