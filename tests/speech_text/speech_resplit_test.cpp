// Re-splitting only around an edit gives exactly the units and cuts of a whole split of the
// edited text, for both voice kinds, and drops a cut forced by a resume offset.
#include "tvlo_onnxruntime/src/text/speech_sentence.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

std::string describe(const SpeechSentence::Split& split) {
    std::string out;
    for (const SpeechSentence& unit : split.sentences) {
        out += "[" + std::to_string(unit.start()) + "," + std::to_string(unit.end()) + ") " +
               unit.text().toStdString() + "\n";
    }
    out += "cuts:";
    for (qint64 c : split.cuts) {
        out += " " + std::to_string(c);
    }
    return out;
}

// Replaces [from, from + removed) of `before` by `inserted`, re-splitting around it.
SpeechSentence::Split edited(const QString& before, bool offline, qsizetype from, qsizetype removed,
                             const QString& inserted, std::optional<qint64> forced = std::nullopt) {
    SpeechSentence::Split split = SpeechSentence::splitWithCuts(before, offline, forced);
    if (forced) {
        SpeechSentence::resplit(before, offline, *forced, 0, 0, split);
    }
    const QString after = QString(before).replace(from, removed, inserted);
    SpeechSentence::resplit(after, offline, from, removed, inserted.size(), split);
    return split;
}

struct EditCase {
    const char* name;
    QString before;
    qsizetype from;
    qsizetype removed;
    QString inserted;
};

TEST(SpeechResplit, AnEditGivesTheWholeSplitOfTheNewText) {
    const QString prose = QStringLiteral("第一句。第二句！\n他说：“走吧。”然后走了，") +
                          QStringLiteral("字").repeated(90) + QStringLiteral("。\n价格是3.5元。末尾");
    const QString english = QStringLiteral("Hello. World, this is version 3.14 of https://a.b/c_d. Done");
    // The hard limit cuts right after position 79; a digit there turns the next point decimal.
    const QString limit = QStringLiteral("字").repeated(79) + QStringLiteral("x.5元。");
    const EditCase cases[] = {
        {"the unit before a cut decides a decimal point", limit, 79, 1, QStringLiteral("9")},
        {"insert into the first sentence", prose, 1, 0, QStringLiteral("插")},
        {"insert at the very start", prose, 0, 0, QStringLiteral("开头。")},
        {"insert at the very end", prose, prose.size(), 0, QStringLiteral("。又一句")},
        {"delete the end", prose, prose.size() - 2, 2, QString()},
        {"delete the whole text", prose, 0, prose.size(), QString()},
        {"join two sentences", prose, 3, 1, QString()},
        {"split one sentence", prose, 2, 0, QStringLiteral("。")},
        {"a closer after a mark joins the sentence", prose, 4, 0, QStringLiteral("”")},
        {"a line feed is removed", prose, 8, 1, QString()},
        {"a character shifts the hard limit", prose, 22, 0, QStringLiteral("多")},
        {"soft mark", prose, 20, 0, QStringLiteral("，")},
        {"decimal point becomes a full stop", prose, prose.indexOf(QStringLiteral("3.5")) + 2, 1,
         QStringLiteral("a")},
        {"paste of many sentences", prose, 10, 0,
         QStringLiteral("粘贴一。粘贴二？\n粘贴三！") + QStringLiteral("长").repeated(200)},
        {"replace across sentences", prose, 2, 12, QStringLiteral("替换")},
        {"into an empty text", QString(), 0, 0, QStringLiteral("新的一句。又一句")},
        {"english word", english, 8, 0, QStringLiteral("wide ")},
        {"decimal digits", english, english.indexOf(QStringLiteral("3.14")) + 1, 1, QString()},
    };
    for (const EditCase& c : cases) {
        const QString after = QString(c.before).replace(c.from, c.removed, c.inserted);
        for (bool offline : {false, true}) {
            EXPECT_EQ(describe(edited(c.before, offline, c.from, c.removed, c.inserted)),
                      describe(SpeechSentence::splitWithCuts(after, offline)))
                << c.name << (offline ? " offline" : "");
        }
    }
}

TEST(SpeechResplit, ACutForcedByAResumeOffsetGoesAwayAtTheNextEdit) {
    // Leading white space: the forced cut at the first unit moves the hard limit of the run.
    const QString text = QStringLiteral("  ") + QStringLiteral("字").repeated(100) + QStringLiteral("。后面的句子。");
    for (bool offline : {false, true}) {
        ASSERT_NE(describe(SpeechSentence::splitWithCuts(text, offline, 2)),
                  describe(SpeechSentence::splitWithCuts(text, offline)));
        const QString after = text + QStringLiteral("尾");
        EXPECT_EQ(describe(edited(text, offline, text.size(), 0, QStringLiteral("尾"), 2)),
                  describe(SpeechSentence::splitWithCuts(after, offline)))
            << offline;
    }
}

TEST(SpeechResplit, RandomEditsOfMixedTextMatchAWholeSplit) {
    const QStringList pieces{QStringLiteral("字"), QStringLiteral("字"), QStringLiteral("字"), QStringLiteral("a"),
                             QStringLiteral("1"), QStringLiteral("."), QStringLiteral("。"), QStringLiteral("！"),
                             QStringLiteral("”"), QStringLiteral("\""), QStringLiteral(" "), QStringLiteral("\n"),
                             QStringLiteral("，"), QStringLiteral(":"), QStringLiteral("…"),
                             QString::fromUtf8("\xF0\xA0\x80\x80")};
    QRandomGenerator rng(2024);
    const auto randomText = [&](int units) {
        QString s;
        for (int k = 0; k < units; ++k) {
            // Long runs of one kind reach the limits.
            const QString& piece = pieces[rng.bounded(int(pieces.size()))];
            s += rng.bounded(8) == 0 ? piece.repeated(1 + rng.bounded(60)) : piece;
        }
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        const bool offline = round % 2 == 1;
        const QString before = randomText(rng.bounded(400));
        const qsizetype from = rng.bounded(int(before.size()) + 1);
        const qsizetype removed = rng.bounded(int(std::min<qsizetype>(before.size() - from, 30)) + 1);
        const QString inserted = randomText(rng.bounded(4) == 0 ? 40 : rng.bounded(3));
        std::optional<qint64> forced;
        if (round % 3 == 0 && !before.isEmpty()) {
            forced = rng.bounded(int(before.size()));
        }
        const QString after = QString(before).replace(from, removed, inserted);
        const std::string expected = describe(SpeechSentence::splitWithCuts(after, offline));
        const std::string got = describe(edited(before, offline, from, removed, inserted, forced));
        ASSERT_EQ(got, expected) << "round " << round << " from " << from << " removed " << removed;
    }
}

} // namespace
