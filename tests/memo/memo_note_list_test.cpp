// The memo list's order, sections and previews, and the settings that govern them.
#include "memo_fixture.h"
#include "pages/memo/utils/memo_note_list_util.h"
#include "support/manual_clock.h"

namespace {
// Checks how notes are sorted, cut into labelled sections and turned into preview text, and how
// stored values become list settings. The sorting and section tests build notes in memory with
// listNote, hand them to MemoNoteListUtil and compare the outcome as plain strings made by ids and
// labels. The settings test instead writes through HiveUtil and reads back with MemoListSettings.
// A manual clock stands in for the shared one during each test, so labels such as 今天 do not depend
// on the day of the run.
MemoNoteEntity listNote(const QString& id, qint64 updatedAt, qint64 pinnedAt = 0, const QString& title = {},
                        qint64 createdAt = 0) {
    MemoNoteEntity n;
    n.id = id;
    n.updatedAt = updatedAt;
    // Zero means "same as updatedAt", so a creation time of 0 cannot be asked for.
    n.createdAt = createdAt ? createdAt : updatedAt;
    n.pinnedAt = pinnedAt;
    n.title = title;
    return n;
}

QStringList ids(const QList<MemoNoteEntity>& notes) {
    QStringList out;
    for (const MemoNoteEntity& n : notes) out.append(n.id.value());
    return out;
}

QStringList labels(const QList<MemoNoteSection>& sections) {
    QStringList out;
    for (const MemoNoteSection& s : sections) out.append(s.label.value_or(QStringLiteral("<none>")) + ":" + ids(s.notes).join(","));
    return out;
}
} // namespace

class MemoNoteListTest : public MemoTest {
protected:
    // 2023-11-15 06:13:20 in Shanghai.
    ManualClock clock{1'700'000'000'000};
    static constexpr qint64 day = 86'400'000;
    void SetUp() override {
        MemoTest::SetUp();
        Clock::setInstance(&clock);
    }
    void TearDown() override {
        // The clock is a member of this fixture, so the shared pointer to it must be dropped
        // before the fixture goes.
        Clock::setInstance(nullptr);
        MemoTest::TearDown();
    }
};

TEST_F(MemoNoteListTest, SectionsFollowPinsAndDateGrouping) {
    const qint64 now = clock.nowMs();
    // A nonzero pinnedAt makes p pinned. Forty days before 15 November is 6 October, hence 10月 for
    // b below.
    const QList<MemoNoteEntity> mixed = {listNote("p", now, 5), listNote("a", now), listNote("b", now - 40 * day)};
    const QList<MemoNoteEntity> pinned = {listNote("p", now, 5), listNote("q", now - 40 * day, 3)};
    MemoListSettings byTitle;
    byTitle.sortField = MemoNoteSortField::title;
    MemoListSettings byDate;
    MemoListSettings plain;
    plain.dateGroupEnabled = false;
    struct Row {
        const char* name;
        QList<MemoNoteEntity> notes;
        MemoListSettings settings;
        QStringList expected;
    };
    // Sorting by title drops the date groups although byTitle leaves them enabled. The 备忘录 label
    // appears only under a pinned section; without pins the single section has no label. When all
    // notes are pinned, no empty second section follows.
    const QList<Row> rows = {
        {"title sort with pins", mixed, byTitle, {"置顶:p", "备忘录:a,b"}},
        {"title sort without pins", {listNote("a", now), listNote("b", now)}, byTitle, {"<none>:a,b"}},
        {"date groups with pins", mixed, byDate, {"置顶:p", "今天:a", "10月:b"}},
        {"all pinned with date groups", pinned, byDate, {"置顶:p,q"}},
        {"no date groups, no pins", {listNote("a", now)}, plain, {"<none>:a"}},
        {"no date groups, all pinned", pinned, plain, {"置顶:p,q"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(labels(MemoNoteListUtil::sections(r.notes, r.settings)), r.expected);
    }
    MemoListSettings created;
    created.sortField = MemoNoteSortField::createdAt;
    // Updated now but created 40 days ago: the group follows the sort field, otherwise the label
    // would be 今天.
    EXPECT_EQ(labels(MemoNoteListUtil::sections({listNote("c", now, 0, {}, now - 40 * day)}, created)),
              QStringList{"10月:c"});
}

TEST_F(MemoNoteListTest, EqualKeysKeepTheirOrderInBothDirections) {
    // x, z and w share the key 5. Descending must not be the ascending result reversed, which
    // would give y,w,z,x.
    QList<MemoNoteEntity> notes = {listNote("x", 5), listNote("y", 9), listNote("z", 5), listNote("w", 5)};
    MemoNoteListUtil::sortNotes(notes, MemoNoteSortField::updatedAt, true);
    EXPECT_EQ(ids(notes), (QStringList{"y", "x", "z", "w"}));
    MemoNoteListUtil::sortNotes(notes, MemoNoteSortField::updatedAt, false);
    EXPECT_EQ(ids(notes), (QStringList{"x", "z", "w", "y"}));
    QList<MemoNoteEntity> titled = {listNote("b", 1, 0, "乙"), listNote("e", 2, 0, ""), listNote("a", 3, 0, "甲")};
    MemoNoteListUtil::sortNotes(titled, MemoNoteSortField::title, false);
    EXPECT_EQ(ids(titled).first(), "e"); // an empty title is the smallest
}

TEST_F(MemoNoteListTest, PreviewTextFoldsImagesAndBlanks) {
    // Both the [图片] marker and the object replacement character become 图片. Runs of blanks and line
    // breaks shrink to one space, the ends are trimmed, and a text with nothing left gets the
    // fixed 无其他文本.
    const QList<std::pair<QString, QString>> rows = {
        {QStringLiteral("[图片]  [图片]\n"), QStringLiteral("图片 图片")},
        {QString(QChar(0xFFFC)) + QStringLiteral(" 文字"), QStringLiteral("图片 文字")},
        {QStringLiteral(" \n\t "), QStringLiteral("无其他文本")},
        {QString(), QStringLiteral("无其他文本")},
        {QStringLiteral("第一行\n\n第二行"), QStringLiteral("第一行 第二行")},
    };
    for (const auto& [plain, preview] : rows) EXPECT_EQ(MemoNoteListUtil::previewText(plain), preview) << plain.toStdString();
}

TEST_F(MemoNoteListTest, StoredSettingsAreReadWithTheirDefaults) {
    MemoListSettings s = MemoListSettings::read();
    EXPECT_FALSE(s.isGallery());
    EXPECT_EQ(s.sortField, MemoNoteSortField::updatedAt);
    EXPECT_TRUE(s.sortDescending);
    EXPECT_TRUE(s.dateGroupEnabled);
    HiveUtil hive;
    tvlo::test::runSync(hive.setInt("memoViewMode", 1));
    // 7 is no known sort field, so reading falls back to updatedAt.
    tvlo::test::runSync(hive.setInt("memoSortField", 7));
    tvlo::test::runSync(hive.setBool("memoSortDescending", false));
    tvlo::test::runSync(hive.setBool("memoDateGroupEnabled", true));
    s = MemoListSettings::read();
    EXPECT_TRUE(s.isGallery());
    EXPECT_EQ(s.sortField, MemoNoteSortField::updatedAt);
    EXPECT_FALSE(s.sortDescending);
    tvlo::test::runSync(hive.setInt("memoSortField", 2));
    // The stored switch is still true here; sort field 2 alone turns the groups off.
    EXPECT_FALSE(MemoListSettings::read().effectiveDateGroupEnabled());
    // Widths from 200 to 500 are kept, both ends included. Others give the default 300 and are not
    // clamped: 199.9 becomes 300, not 200.
    for (const auto& [stored, start] : QList<std::pair<double, double>>{{150, 300}, {199.9, 300}, {500.1, 300}, {600, 300}, {200, 200}, {500, 500}}) {
        tvlo::test::runSync(hive.setDouble("memoLeftPanelWidth", stored));
        EXPECT_EQ(MemoListSettings::storedPanelWidth(), start) << stored;
    }
}
