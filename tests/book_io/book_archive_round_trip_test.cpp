// A whole book through export and import on a real writing database: fresh ids throughout,
// every link rewritten, and nothing written when any part is refused.
#include "book_io_fixture.h"
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_group.h"
#include "data/local/mapper/writer/tb_book_character_relation.h"
#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "planning_mappers/planning_fixture.h"
#include "services/book_io/book_archive_exporter.h"
#include "services/book_io/book_archive_import_parser.h"
#include "services/book_io/book_import_writer.h"

using namespace bookio_test;
using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

// Builds the title and content from the id. Archive imports hand out new ids, so the title is what
// still identifies a chapter afterwards. An empty volumeId leaves the chapter loose; the fixture
// uses type 0 for text and types 1 and 3 for outlines.
ChapterEntity makeChapter(const QString& id, const QString& volumeId, qint64 type, qint64 sort) {
    ChapterEntity c;
    c.id = id;
    c.bookId = QStringLiteral("b1");
    c.volumeId = volumeId;
    c.title = QStringLiteral("标题") + id;
    c.content = QStringLiteral("正文 ") + id;
    c.type = type;
    c.sort = sort;
    return c;
}

// A root with a single child, and the binding sits on the child. The code that rewrites targets
// therefore has to go down the tree and cannot stop at the root.
QString boundDocument(const QString& targetId, const QString& title = QStringLiteral("根")) {
    Json child = {{"id", "n1"},
                  {"topic", "绑定"},
                  {"binding", {{"type", "chapter"}, {"targetId", JsonUtil::s(targetId)}}}};
    return JsonUtil::dumpQ(Json{
        {"schemaVersion", 1},
        {"data", {{"nodeData", {{"id", "root"}, {"topic", JsonUtil::s(title)}, {"children", {child}}}}}}});
}

// Gives each test the book b1 with links of every kind the archive carries, some of them
// deliberately unusable: an unknown cover preset, a character in an expunged group and a relation
// to a deleted character. The helpers run the real path, from loadBook through the exporter to
// text, and from text through the import parser to the writer.
class BookArchiveRoundTripTest : public PlanningTest {
protected:
    LogCatcher logs;

    void SetUp() override {
        PlanningTest::SetUp();
        BookEntity book;
        book.id = QStringLiteral("b1");
        book.name = QStringLiteral("山海");
        // No such preset exists, and the export is expected to put book_cover_01 in its place.
        book.coverPreset = QStringLiteral("not-a-preset");
        book.quickInput = QStringLiteral("好的;谢谢");
        runSync(TBBook().createBook(book));
        for (const QString& v : {QStringLiteral("v0"), QStringLiteral("v1")}) {
            VolumeEntity volume;
            volume.id = v;
            volume.bookId = QStringLiteral("b1");
            volume.title = QStringLiteral("卷") + v;
            volume.sort = v == QStringLiteral("v0") ? 1 : 2;
            runSync(TBVolume().createVolume(volume));
        }
        // Eight rows: three chapters in the two volumes, three loose ones and two outlines. The
        // tests count on this number, so adding a row here changes their totals.
        for (ChapterEntity c :
             {makeChapter("v0c0", "v0", 0, 1), makeChapter("v0c1", "v0", 0, 2),
              makeChapter("v1c0", "v1", 0, 1), makeChapter("c0", "", 0, 1), makeChapter("c1", "", 0, 2),
              makeChapter("c2", "", 0, 3), makeChapter("o0", "", 1, 1), makeChapter("o1", "", 3, 2)}) {
            runSync(TBChapter().createChapter(c));
        }
        for (const auto& [id, expunged] :
             {std::pair{QStringLiteral("g1"), 0}, std::pair{QStringLiteral("gx"), 1}}) {
            BookCharacterGroupEntity group;
            group.id = id;
            group.bookId = QStringLiteral("b1");
            group.name = QStringLiteral("组") + id;
            group.expunged = expunged;
            runSync(TBBookCharacterGroup().createGroup(group));
        }
        // Sets the flag straight in the row, so gx is expunged whatever createGroup does with the
        // field. The character cb still points at it.
        exec("UPDATE book_character_group SET expunged=1 WHERE id='gx'");
        auto character = [](const QString& id, const QString& group, const QString& outline) {
            BookCharacterEntity c;
            c.id = id;
            c.bookId = QStringLiteral("b1");
            c.groupId = group;
            c.name = QStringLiteral("角色") + id;
            c.outlineChapterId = outline;
            c.aliasesJson = QStringLiteral(R"([{"id":"a1","name":"别名","enableMatch":true}])");
            // The second tag is a single space. The export leaves it out, so one tag is expected
            // in the archive.
            c.tagsJson = QStringLiteral(R"(["勇敢"," "])");
            return c;
        };
        for (BookCharacterEntity c :
             {character("ca", "g1", "o1"), character("cb", "gx", ""), character("ct", "", "")}) {
            runSync(TBBookCharacter().createCharacter(c));
        }
        // Marks ct as deleted while its row stays in the table. Row counts of book_character
        // therefore still give 3, though an export carries two characters.
        exec("UPDATE book_character SET deletedAt=5 WHERE id='ct'");
        auto relation = [](const QString& id, const QString& b) {
            BookCharacterRelationEntity r;
            r.id = id;
            r.bookId = QStringLiteral("b1");
            r.characterAId = QStringLiteral("ca");
            r.characterBId = b;
            r.aToBLabel = QStringLiteral("师父");
            return r;
        };
        // r2 leads to the deleted character, so the export has to skip it and log its id. r1 stays
        // valid even though the group of cb is expunged.
        for (BookCharacterRelationEntity r : {relation("r1", "cb"), relation("r2", "ct")}) {
            runSync(TBBookCharacterRelation().createRelation(r));
        }
        BookForeshadowEntity f;
        f.id = QStringLiteral("f1");
        f.bookId = QStringLiteral("b1");
        f.note = QStringLiteral("玉佩");
        f.status = 1;
        f.plantChapterId = QStringLiteral("c1");
        f.plantText = QStringLiteral("正文");
        f.plantOffsetHint = 0;
        runSync(TBBookForeshadow().createForeshadow(f));
        // The document is bound to a chapter inside a volume, so its reference has to name the
        // volume as well as the chapter.
        addMindMap(QStringLiteral("m1"), QStringLiteral("人物图"), boundDocument(QStringLiteral("v0c1")));
    }

    void addMindMap(const QString& id, const QString& title, const QString& document) {
        BookMindMapEntity m;
        m.id = id;
        m.bookId = QStringLiteral("b1");
        m.title = title;
        m.documentJson = document;
        runSync(TBBookMindMap().createMindMap(m));
    }

    // Loads the book with its content, because the exporter is handed this entity and takes the
    // book from it. Deleted and expunged books are filtered out, and value() fails the test if
    // none is found.
    BookEntity loadBook(const QString& id) {
        BookFindOptions options;
        options.containsContent = true;
        options.isDeleted = false;
        options.isExpunged = false;
        return runSync(TBBook().findBook(id, true, options)).value();
    }

    QString exportBook() { return runSync(BookArchiveExporter::encode(loadBook(QStringLiteral("b1")))); }

    // Expects text that the parser recognises as an archive, since the result is dereferenced
    // without a check. The parsed data is moved into the writer, which does the saving.
    BookImportWriteResult importText(const QString& text) {
        std::optional<BookImportData> data = BookArchiveImportParser::parse(text);
        return runSync(BookImportWriter::save(std::move(*data)));
    }

    qint64 count(const std::string& sql) { return TBBase::firstInt(query(sql)); }
};

} // namespace

TEST_F(BookArchiveRoundTripTest, ImportsAnExportAsANewBookWithEveryLinkRewritten) {
    const QString text = exportBook();
    ASSERT_TRUE(text.startsWith(QStringLiteral("###TVLO-BOOK-ARCHIVE###\n#TVLO-BOOK-ARCHIVE-BEGIN#\n")));
    // The broken relation does not stop the export; it is left out and its id goes to the log.
    EXPECT_TRUE(logs.contains(QStringLiteral("导出书籍时忽略了引用无效的角色关系: r2")));

    const std::optional<BookArchiveData> archive = BookArchiveCodec::decode(text);
    ASSERT_TRUE(archive.has_value());
    EXPECT_EQ(archive->coverPreset, QStringLiteral("book_cover_01"));
    ASSERT_EQ(archive->characterData.characters.size(), 2);
    // The database id g1 appears as g0, so references are names made for the archive and not ids
    // from the database.
    EXPECT_EQ(archive->characterData.characters[0].groupRef, QStringLiteral("g0"));
    // The index counts the outlines from 0 in their order, so o1, the second one, is 1.
    EXPECT_EQ(archive->characterData.characters[0].outlineIndex, 1);
    EXPECT_EQ(archive->characterData.characters[0].tags, QStringList{QStringLiteral("勇敢")});
    EXPECT_EQ(archive->characterData.characters[1].groupRef, QString()); // its group is expunged
    EXPECT_EQ(archive->characterData.relations.size(), 1);
    EXPECT_EQ(archive->foreshadowData.items[0].plantChapterRef, QStringLiteral("c1"));
    // In the archive the binding holds a targetRef in place of the targetId, so no database id has
    // to mean anything to the importing side.
    EXPECT_TRUE(archive->mindMapData.items[0].documentJson.contains(QStringLiteral(R"("targetRef":"v0c1")")));

    const BookImportWriteResult result = importText(text);
    EXPECT_EQ(result.status, BookImportWriteStatus::success);
    // The new id is not known in advance, so the imported book is found as the one row that is not
    // b1.
    const auto books = query("SELECT id, sort, groupId FROM book WHERE id<>'b1'");
    ASSERT_EQ(books.size(), 1u);
    const QString newBook = JsonUtil::q(books[0]["id"].get<std::string>());
    const BookEntity imported = loadBook(newBook);
    EXPECT_EQ(imported.name.value(), QStringLiteral("山海"));
    EXPECT_EQ(imported.quickInput, QStringLiteral("好的;谢谢"));
    ASSERT_EQ(imported.volumeList.size(), 2);
    ASSERT_EQ(imported.volumeList[0].chapterList.size(), 2);
    ASSERT_EQ(imported.chapterList.size(), 3);
    EXPECT_EQ(imported.outlineList.size(), 2);
    EXPECT_EQ(imported.volumeList[0].chapterList[1].title.value(), QStringLiteral("标题v0c1"));
    EXPECT_EQ(imported.chapterList[0].wordCount, 4); // "正文 c0" without its space
    const QString v0c1 = imported.volumeList[0].chapterList[1].id.value();
    EXPECT_NE(v0c1, QStringLiteral("v0c1"));
    // The eight original chapters must still be there under their old ids, which shows that the
    // import added rows and did not take over existing ones.
    EXPECT_EQ(
        count(
            "SELECT COUNT(*) FROM book_chapter WHERE id IN ('c0','c1','c2','o0','o1','v0c0','v0c1','v1c0')"),
        8);

    const Json mindMap = row("book_mind_map", query("SELECT id FROM book_mind_map WHERE bookId=?",
                                                    sqlArgs(newBook.toStdString()))[0]["id"]
                                                  .get<std::string>());
    // Closes the circle for the binding: targetId of the old chapter, targetRef v0c1 in the
    // archive, and now the targetId of the new chapter in the same position.
    EXPECT_TRUE(JsonUtil::q(mindMap["documentJson"].get<std::string>())
                    .contains(QStringLiteral(R"("targetId":")") + v0c1 + u'"'));
    // The ids are fresh, so sorting by name is what makes the first row ca and the second cb. Two
    // rows are expected because the deleted ct was not exported.
    const auto characters =
        query("SELECT id, groupId, outlineChapterId FROM book_character WHERE bookId=? ORDER BY name",
              sqlArgs(newBook.toStdString()));
    ASSERT_EQ(characters.size(), 2u);
    // The outline index 1 of the archive must have become the id of the second imported outline.
    EXPECT_EQ(JsonUtil::q(characters[0]["outlineChapterId"].get<std::string>()),
              imported.outlineList[1].id.value());
    EXPECT_FALSE(characters[0]["groupId"].get<std::string>().empty());
    // The group must be a new row of the imported book. Keeping g1 would tie the character to a
    // group of the original book.
    EXPECT_NE(characters[0]["groupId"].get<std::string>(), "g1");
    const auto relations =
        query("SELECT characterAId, characterBId FROM book_character_relation WHERE bookId=?",
              sqlArgs(newBook.toStdString()));
    ASSERT_EQ(relations.size(), 1u);
    // The ends of a relation are rewritten too, so the first end has to equal the new id of ca.
    EXPECT_EQ(relations[0]["characterAId"], characters[0]["id"]);
    const auto foreshadows = query("SELECT plantChapterId, status FROM book_foreshadow WHERE bookId=?",
                                   sqlArgs(newBook.toStdString()));
    ASSERT_EQ(foreshadows.size(), 1u);
    // The foreshadow was planted in c1, the second loose chapter, so it must point to the second
    // imported one.
    EXPECT_EQ(JsonUtil::q(foreshadows[0]["plantChapterId"].get<std::string>()),
              imported.chapterList[1].id.value());

    // A second import is a second book, placed after the first.
    EXPECT_EQ(importText(text).status, BookImportWriteStatus::success);
    const auto sorts = query("SELECT sort FROM book WHERE id<>'b1' ORDER BY sort");
    ASSERT_EQ(sorts.size(), 2u);
    EXPECT_LT(TBBase::parseInt(sorts[0]["sort"]).value(), TBBase::parseInt(sorts[1]["sort"]).value());
    // Eight original chapters and eight from each of the two imports make 24. Distinct ids show
    // that importing the same text twice does not reuse ids.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT id) FROM book_chapter"), 24);
}

TEST_F(BookArchiveRoundTripTest, ADamagedMindMapStopsTheExport) {
    // Turns the outcome into text: the message of an export refusal, or "<exported>" when the
    // export went through. Another exception type is not caught and would fail the test.
    auto exportError = [&]() -> QString {
        try {
            exportBook();
        } catch (const BookArchiveExportException& e) {
            return e.message();
        }
        return QStringLiteral("<exported>");
    };
    // The document has the same form as that of m1, which exports, so the blank title is what
    // makes this map count as damaged. The message then uses a placeholder name.
    addMindMap(QStringLiteral("m2"), QStringLiteral("  "), boundDocument(QStringLiteral("c0")));
    EXPECT_EQ(exportError(), QStringLiteral("脑图《未命名脑图》内容异常，为避免备份丢失数据，已停止导出"));
    EXPECT_TRUE(logs.contains(QStringLiteral("导出书籍时发现内容损坏的脑图: m2")));
    // A lone brace is not complete JSON. The title is stored with spaces around it and appears
    // trimmed in the message.
    exec("UPDATE book_mind_map SET title=?, documentJson='{' WHERE id='m2'", sqlArgs(" 坏图 "));
    EXPECT_EQ(exportError(), QStringLiteral("脑图《坏图》内容异常，为避免备份丢失数据，已停止导出"));
    // The document is sound again, so this refusal comes from the title, for which 101 characters
    // are too many. The message still quotes it in full.
    exec("UPDATE book_mind_map SET title=?, documentJson=? WHERE id='m2'",
         sqlArgs(JsonUtil::s(QString(101, u'长')), JsonUtil::s(boundDocument(QStringLiteral("c0")))));
    EXPECT_EQ(exportError(), QStringLiteral("脑图《") + QString(101, u'长') +
                                 QStringLiteral("》内容异常，为避免备份丢失数据，已停止导出"));
}

TEST_F(BookArchiveRoundTripTest, NothingIsWrittenWhenAPartIsRefused) {
    const qint64 before = count("SELECT COUNT(*) FROM book_chapter");
    // Compares the row counts with those of the fixture: one book, one mind map, three characters
    // including the deleted one, and the chapters counted beforehand. It runs after each refused
    // import, so a partly written book would show up at once.
    auto unchanged = [&] {
        EXPECT_EQ(count("SELECT COUNT(*) FROM book"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM book_chapter"), before);
        EXPECT_EQ(count("SELECT COUNT(*) FROM book_mind_map"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM book_character"), 3);
    };

    // Node ids that are numbers pass the import's text-form checks but not the stored-document
    // rules, so the book would never export again: the write refuses it.
    BookArchiveData numericIds = sampleArchive();
    // This is a plain text replacement and depends on the compact form of the sample's document.
    // If the text did not match, the archive would stay valid and the status check below would
    // fail.
    numericIds.mindMapData.items[0].documentJson.replace(QStringLiteral(R"("id":"n1")"),
                                                         QStringLiteral(R"("id":7)"));
    EXPECT_EQ(importText(withMarker(BookArchiveCodec::encode(numericIds))).status,
              BookImportWriteStatus::writeFailed);
    // The refusal comes from inside the transaction, so rows written before the mind map have to
    // be rolled back with it.
    EXPECT_TRUE(logs.contains(QStringLiteral("runTransaction 失败: 脑图归档内容无效")));
    unchanged();

    // Data from another road that carries an unreadable document fails the same way.
    BookImportData foreign =
        BookArchiveImportParser::parse(withMarker(BookArchiveCodec::encode(sampleArchive()))).value();
    // Changing the format makes the writer treat the data as not coming from an archive, which
    // shows that the document check applies to other sources as well.
    foreign.format = BookImportFormat::commonText;
    foreign.mindMapData->items[0].documentJson = QStringLiteral("not json");
    // The message expected next is the same one the import above has logged. Without emptying the
    // log first, the check would pass on the old entry.
    logs.take();
    EXPECT_EQ(runSync(BookImportWriter::save(foreign)).status, BookImportWriteStatus::writeFailed);
    EXPECT_TRUE(logs.contains(QStringLiteral("runTransaction 失败: 脑图归档内容无效")));
    unchanged();

    BookArchiveData invalid = sampleArchive();
    // One character over the limit of 40 for a book name. The status is invalidData and not
    // writeFailed, because this is refused before a write is attempted.
    invalid.name = QString(41, u'书');
    EXPECT_EQ(importText(withMarker(BookArchiveCodec::encode(invalid))).status,
              BookImportWriteStatus::invalidData);
    EXPECT_TRUE(logs.contains(QStringLiteral("导入书籍数据未通过写入前校验: 书名超过40个字符")));
    unchanged();
}

TEST_F(BookArchiveRoundTripTest, TextImportsReportCutTitles) {
    BookImportData data;
    data.format = BookImportFormat::commonText;
    data.book.id = QStringLiteral("t1");
    data.book.name = QStringLiteral("文本书");
    ChapterEntity c = makeChapter("tc", "", 0, 1);
    // For a text import a title that is too long is shortened and counted, not refused: 300
    // characters become 255, and the result reports one cut title.
    c.title = QString(300, u'长');
    data.book.chapterList = {c};
    const BookImportWriteResult result = runSync(BookImportWriter::save(data));
    EXPECT_EQ(result.status, BookImportWriteStatus::success);
    EXPECT_EQ(result.truncatedTitleCount, 1);
    // The chapter is found under its given id, so a text import keeps the ids it is handed, unlike
    // an archive import, which replaces them.
    const Json stored = row("book_chapter", "tc");
    EXPECT_EQ(JsonUtil::q(stored["title"].get<std::string>()), QString(255, u'长'));
    // makeChapter had set the book to b1, yet the stored row belongs to t1: the writer takes the
    // book id from the book being saved and not from the chapter.
    EXPECT_EQ(JsonUtil::q(stored["bookId"].get<std::string>()), QStringLiteral("t1"));
}

TEST_F(BookArchiveRoundTripTest, ABindingThatIsNotAMapIsDroppedAndTheBookStillExports) {
    BookArchiveData archive = sampleArchive();
    // Puts a binding that is plain text on the root, next to the valid one on its child. The
    // assertion after it makes sure the replacement matched, since otherwise the test would run on
    // an unchanged document.
    archive.mindMapData.items[0].documentJson.replace(
        QStringLiteral(R"("topic":"根",)"), QStringLiteral(R"("topic":"根","binding":"x",)"));
    ASSERT_TRUE(archive.mindMapData.items[0].documentJson.contains(QStringLiteral(R"("binding":"x")")));

    EXPECT_EQ(importText(withMarker(BookArchiveCodec::encode(archive))).status, BookImportWriteStatus::success);
    // The import goes through and logs how many bindings it removed. One is expected, so the
    // child's valid binding was not counted with it.
    EXPECT_TRUE(logs.contains(QStringLiteral("导入脑图《人物图》时移除了1个无效的节点绑定")));
    const auto books = query("SELECT id FROM book WHERE id<>'b1'");
    ASSERT_EQ(books.size(), 1u);
    const std::string newBook = books[0]["id"].get<std::string>();
    const auto maps = query("SELECT documentJson FROM book_mind_map WHERE bookId=?", sqlArgs(newBook));
    ASSERT_EQ(maps.size(), 1u);
    const Json document = Json::parse(maps[0]["documentJson"].get<std::string>());
    EXPECT_FALSE(document["data"]["nodeData"].contains("binding"));
    // The well-formed binding of the child keeps its target.
    EXPECT_TRUE(document["data"]["nodeData"]["children"][0]["binding"].contains("targetId"));

    // Exports the imported book once more. A map whose content is damaged stops an export, so
    // success shows that the cleaned document meets the rules for stored ones.
    const QString again = runSync(BookArchiveExporter::encode(loadBook(JsonUtil::q(newBook))));
    const std::optional<BookArchiveData> exported = BookArchiveCodec::decode(again);
    ASSERT_TRUE(exported.has_value());
    ASSERT_EQ(exported->mindMapData.items.size(), 1);
    // The chapters have fresh ids by now, so v0c1 cannot be a stored id. The export has turned the
    // new targetId back into an archive reference.
    EXPECT_TRUE(exported->mindMapData.items[0].documentJson.contains(QStringLiteral(R"("targetRef":"v0c1")")));
}
