// Correction edits: which lists fit a text, carrying them out, shifting the rest, hashing;
// and the text pieces of the proofreading status lines.
#include "correction_edit_maker.h"
#include "data/correction/correction_edits.h"
#include "data/correction/correction_texts.h"
#include "entity/correction/correction_task_entity.h"

#include <gtest/gtest.h>

namespace {

CorrectionEditEntity edit(const char* id, qint64 start, qint64 end, const QString& original,
                          const QString& replacement) {
    CorrectionEditEntity e = correctionEdit(id, start, end, original, replacement);
    e.type = QStringLiteral("typo");
    return e;
}

// Gives ok for an accepted list, otherwise the text of the format error, so that one table can
// hold both outcomes. Other exceptions are not caught.
QString failureOf(const QString& text, const QList<CorrectionEditEntity>& edits) {
    try {
        CorrectionEdits::validate(text, edits);
        return QStringLiteral("ok");
    } catch (const CorrectionFormatError& e) {
        return QString::fromUtf8(e.what());
    }
}

const QString kText = QStringLiteral("abcdef");
const QString kLone = QString(QChar(0xD83D)); // a high surrogate without its partner

} // namespace

TEST(CorrectionEdits, ApplyAllOrOneThenTheShiftedRest) {
    const CorrectionEditEntity x = edit("1", 1, 3, "bc", "X");
    const CorrectionEditEntity y = edit("2", 4, 4, "", "Y");
    // Offsets count from 0 in the unchanged text and the end is exclusive: units 1 to 3 (bc)
    // become X, and Y goes in before the unit at 4, which is e.
    EXPECT_EQ(CorrectionEdits::apply(kText, {x, y}), "aXdYef");
    EXPECT_EQ(CorrectionEdits::apply(kText, {y, x}), "aXdYef");

    const QList<CorrectionEditEntity> sorted = CorrectionEdits::validate(kText, {y, x});
    ASSERT_EQ(sorted.size(), 2);
    EXPECT_EQ(sorted[0].id, "1") << "sorted by start";

    const QString once = CorrectionEdits::apply(kText, {x});
    EXPECT_EQ(once, "aXdef");
    // x turns two units into one, so the insertion at 4 moves to 3 and stays empty. Applying the
    // rest to the new text then gives the same result as applying both at once.
    const QList<CorrectionEditEntity> rest = CorrectionEdits::remaining(sorted, x);
    ASSERT_EQ(rest.size(), 1);
    EXPECT_EQ(rest[0].start, 3);
    EXPECT_EQ(rest[0].end, 3);
    EXPECT_EQ(sorted[1].start, 4) << "the input list is not changed";
    EXPECT_EQ(CorrectionEdits::apply(once, rest), "aXdYef");
    EXPECT_EQ(CorrectionEdits::apply(kText, {}), kText);
    EXPECT_TRUE(CorrectionEdits::validate(kText, {}).isEmpty());
}

TEST(CorrectionEdits, RemainingMovesOnlyTheEditsAfterTheAppliedOne) {
    // Ends where two of the applied edits begin, so it also checks that touching the change does
    // not move an edit.
    const CorrectionEditEntity before = edit("a", 0, 1, "a", "A");
    const CorrectionEditEntity after = edit("c", 4, 5, "e", "E");
    struct Case {
        CorrectionEditEntity applied;
        // The old start plus the change in length: 4 + 0 - 2 = 2, 4 + 3 - 0 = 7 and 4 + 2 - 2 = 4.
        qint64 shiftedStart;
    } cases[] = {
        {edit("d", 1, 3, "bc", ""), 2},   // a deletion of two units moves back by 2
        {edit("i", 2, 2, "", "xyz"), 7},  // an insertion of three moves forward by 3
        {edit("r", 1, 3, "bc", "QQ"), 4}, // same length: nothing moves
    };
    for (const Case& c : cases) {
        const QList<CorrectionEditEntity> rest =
            CorrectionEdits::remaining({before, c.applied, after}, c.applied);
        ASSERT_EQ(rest.size(), 2) << c.applied.id.toStdString();
        EXPECT_EQ(rest[0].start, 0);
        EXPECT_EQ(rest[1].start, c.shiftedStart) << c.applied.id.toStdString();
        EXPECT_EQ(rest[1].end - rest[1].start, 1);
    }
}

TEST(CorrectionEdits, ListsThatDoNotFitAreRefused) {
    const QString mismatch = QString::fromUtf8(CorrectionEdits::mismatch);
    const QString invalid = QString::fromUtf8(CorrectionEdits::invalidUnicode);
    // Three UTF-16 units: the emoji takes 0 and 1, and b is at 2.
    const QString emoji = QStringLiteral("😀b");
    // Edits may touch but may not share a start. A replacement of 1 to 3 followed by an insertion
    // at 3 is accepted; an insertion at 3 followed by a replacement from 3 is not. The text is
    // checked for lone surrogates even when the list is empty.
    struct Case {
        const char* name;
        QString text;
        QList<CorrectionEditEntity> edits;
        // The case inside a pair has half a pair as its original, yet it reports mismatch;
        // invalidUnicode is expected for a lone surrogate in the text or in a replacement.
        QString expected;
    } cases[] = {
        {"two insertions at one offset",
         kText,
         {edit("1", 2, 2, "", "x"), edit("2", 2, 2, "", "y")},
         mismatch},
        {"insertion then replacement from the same offset",
         kText,
         {edit("1", 3, 3, "", "x"), edit("2", 3, 5, "de", "y")},
         mismatch},
        {"replacement then insertion where it ends",
         kText,
         {edit("1", 1, 3, "bc", "x"), edit("2", 3, 3, "", "y")},
         "ok"},
        {"overlap", kText, {edit("1", 1, 3, "bc", "x"), edit("2", 2, 4, "cd", "y")}, mismatch},
        {"same id", kText, {edit("1", 0, 1, "a", "x"), edit("1", 2, 3, "c", "y")}, mismatch},
        {"empty id", kText, {edit("", 0, 1, "a", "x")}, mismatch},
        {"end below start", kText, {edit("1", 3, 2, "", "x")}, mismatch},
        {"start beyond the text", kText, {edit("1", 7, 7, "", "x")}, mismatch},
        {"negative start", kText, {edit("1", -1, 1, "a", "x")}, mismatch},
        {"original not in the text", kText, {edit("1", 0, 2, "ax", "y")}, mismatch},
        {"original equals replacement", kText, {edit("1", 0, 1, "a", "a")}, mismatch},
        {"inside a surrogate pair", emoji, {edit("1", 1, 2, emoji.mid(1, 1), "x")}, mismatch},
        {"the whole pair", emoji, {edit("1", 0, 2, emoji.left(2), "x")}, "ok"},
        {"lone surrogate in the text", QStringLiteral("ab") + kLone, {}, invalid},
        {"lone low surrogate", QString(QChar(0xDE00)) + "a", {}, invalid},
        {"lone surrogate in a replacement", kText, {edit("1", 0, 1, "a", kLone)}, invalid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf(c.text, c.edits), c.expected) << c.name;
    }
    // apply refuses such a list itself, so a caller that skips validate gets an error and no
    // altered text.
    EXPECT_THROW(CorrectionEdits::apply(kText, cases[0].edits), CorrectionFormatError);
}

TEST(CorrectionEdits, BoundariesNeverSplitASurrogatePair) {
    const QString emoji = QStringLiteral("😀");
    EXPECT_TRUE(CorrectionEdits::boundary(emoji, 0));
    EXPECT_FALSE(CorrectionEdits::boundary(emoji, 1));
    EXPECT_TRUE(CorrectionEdits::boundary(emoji, 2));
    // Offsets outside the text are refused, not clamped; the end of the text, 2 here, is a
    // boundary.
    EXPECT_FALSE(CorrectionEdits::boundary(emoji, 3));
    EXPECT_FALSE(CorrectionEdits::boundary(emoji, -1));
    EXPECT_TRUE(CorrectionEdits::boundary(kLone + "a", 1)) << "an unpaired surrogate does not bind";
}

TEST(CorrectionEdits, HashIsSha256OfUtf8WithLoneSurrogatesAsReplacement) {
    EXPECT_EQ(CorrectionEdits::hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(CorrectionEdits::hash("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A lone surrogate has no UTF-8 form and is encoded as U+FFFD. Two different texts can
    // therefore share a hash, so equal hashes do not rule out a lone surrogate.
    EXPECT_EQ(CorrectionEdits::hash(kLone), CorrectionEdits::hash(QString(QChar(0xFFFD))));
    EXPECT_NE(CorrectionEdits::hash("abcdef"), CorrectionEdits::hash("abcdeg"));
}

TEST(CorrectionTexts, QueueWaitsRefundsFailuresAndTheLengthLimit) {
    // From one hour on the seconds are dropped: 3725 is 3600 + 2 * 60 + 5 and reads as 1 hour 2
    // minutes. A negative wait reads as 0 seconds.
    const std::pair<qint64, const char*> waits[] = {{59, "59 秒"},         {60, "1 分 0 秒"},
                                                    {3599, "59 分 59 秒"}, {3600, "1 小时 0 分"},
                                                    {3725, "1 小时 2 分"}, {-5, "0 秒"}};
    for (const auto& [seconds, text] : waits) {
        EXPECT_EQ(correctionQueueWait(seconds), QString::fromUtf8(text)) << seconds;
    }

    // Text appears for the status REFUNDED and not for CHARGED, and it names just the amounts that
    // are not 0.
    struct Refund {
        const char* accounting;
        qint64 gold;
        qint64 freeChars;
        const char* text;
    } refunds[] = {{"REFUNDED", 5, 100, "积分和免费额度已退还。"},
                   {"REFUNDED", 5, 0, "积分已退还。"},
                   {"REFUNDED", 0, 100, "免费额度已退还。"},
                   {"REFUNDED", 0, 0, ""},
                   {"CHARGED", 5, 100, ""}};
    for (const Refund& r : refunds) {
        CorrectionTaskEntity task;
        task.accountingStatus = r.accounting;
        task.gold = r.gold;
        task.freeChars = r.freeChars;
        EXPECT_EQ(correctionRefundText(task), QString::fromUtf8(r.text))
            << r.accounting << r.gold << r.freeChars;
    }

    // Two of these codes share one text, and an empty code gets a general message.
    EXPECT_EQ(correctionFailureText("QUEUE_EXPIRED"), "排队超时，请重试");
    EXPECT_EQ(correctionFailureText("EXECUTION_TIMEOUT"), "检查超时，请重试");
    EXPECT_EQ(correctionFailureText("PROCESS_RESTARTED"), "服务已更新，请重试");
    EXPECT_EQ(correctionFailureText("CONNECTION_CHANGED"), "服务已更新，请重试");
    EXPECT_EQ(correctionFailureText(""), "检查未完成，请重试");

    // The excess is length less limit, 12345 - 10000 = 2345. Commas group each number by
    // thousands, and 999 needs none.
    EXPECT_EQ(correctionTextLimitMessage(12345, 10000, "标准"),
              "当前正文 12,345 字符，超过“标准”单篇 10,000 字符上限，超出 2,345 "
              "字符。请缩减正文或拆分章节后重试。");
    EXPECT_EQ(correctionTextLimitMessage(1234567, 999, "长篇"),
              "当前正文 1,234,567 字符，超过“长篇”单篇 999 字符上限，超出 1,233,568 "
              "字符。请缩减正文或拆分章节后重试。");
}
