/*
 * Converts article HTML to a Delta, trims its doubled final newline and splits lines that are too
 * costly to lay out. Conversion goes through one shared converter, from the prepared fragment when
 * there is one and from the HTML text otherwise. learningBreakLongLines is a separate pass over a
 * finished Delta: it gathers the runs of one line together with their text, then learningEmitLine
 * finds break offsets in that text and cuts the runs there. Offsets count UTF-16 units with an
 * embed as one, and the runs and the text must agree on this or the breaks land in the wrong
 * place.
 */
#include "pages/learning/utils/learning_article_delta.h"

#include "platform/html_dom/html_dom.h"

#include "platform/rich_text/rich_text_document.h"
#include "services/learning/learning_article_text.h"
#include "utils/string_util.h"

#include <memory>

Json LearningArticleHtmlToOperations::paragraphToOp(const HtmlNode&, Json standardOps) const {
    // The last insert is compared as a whole: a final op "\n" is enough, while a final op "abc"
    // gets a separate "\n" op without attributes after it.
    const bool endsWithOwnNewline = !standardOps.empty() && standardOps.back().contains("insert") &&
                                    standardOps.back()["insert"] == "\n";
    if (!endsWithOwnNewline) standardOps.push_back(Json{{"insert", "\n"}});
    return standardOps;
}

namespace {
const HtmlToDeltaConverter& learningDeltaConverter() {
    // Built on the first call and shared by later ones, so the operations object must keep no
    // state between conversions.
    static const HtmlToDeltaConverter converter(std::make_shared<const LearningArticleHtmlToOperations>(),
                                                QStringList{QStringLiteral("form")});
    return converter;
}
} // namespace

namespace {
// Without two terminal newlines the Delta goes on as it is, not copied.
Json learningWithoutRedundantTerminalNewline(Json ops) {
    if (!learningHasDuplicateTerminalNewline(ops)) return ops;
    return learningRemoveRedundantTerminalNewline(ops);
}
} // namespace

Json convertLearningArticleHtmlToDelta(const QString& preparedHtml) {
    return learningWithoutRedundantTerminalNewline(learningDeltaConverter().convert(preparedHtml));
}

Json convertLearningArticleDocumentToDelta(const LearningArticleNativeDocument& prepared) {
    if (!prepared.fragment) return convertLearningArticleHtmlToDelta(prepared.html);
    return learningWithoutRedundantTerminalNewline(learningDeltaConverter().convert(*prepared.fragment->root()));
}

namespace {
// A text run of a line: grapheme clusters too long to shape shortened, each cut a run of its
// own that keeps the whole cluster for copying.
void learningAppendRun(std::vector<Json>& line, QString& text, const Json& op, const QString& run) {
    // Each cut pairs a range of the original run (textFrom to textTo) with the range that replaces
    // it in the shown text (shownFrom to shownTo).
    QList<StringUtil::ClusterCut> cuts;
    const QString shown = StringUtil::shortenedClusters(run, &cuts);
    if (cuts.isEmpty()) {
        Json part = op;
        part["insert"] = JsonUtil::s(run);
        line.push_back(std::move(part));
        text += run;
        return;
    }
    qsizetype at = 0;
    const auto add = [&](qsizetype from, qsizetype to, const QString* whole) {
        // Skips the empty gap before a cut at the start, between adjoining cuts or after a final
        // one, so no empty insert is made.
        if (to <= from) return;
        Json part = op;
        part["insert"] = JsonUtil::s(shown.mid(from, to - from));
        if (whole) {
            if (!part.contains("attributes")) part["attributes"] = Json::object();
            part["attributes"][RichTextDocument::wholeTextKey] = JsonUtil::s(*whole);
        }
        line.push_back(std::move(part));
    };
    // If "ab", one overlong cluster and "c" are shown as "ab", "X" and "c", the cut's shown range
    // is 2 to 3. Three ops result, and the one for "X" carries the original cluster.
    for (const StringUtil::ClusterCut& cut : cuts) {
        add(at, cut.shownFrom, nullptr);
        const QString whole = run.mid(cut.textFrom, cut.textTo - cut.textFrom);
        add(cut.shownFrom, cut.shownTo, &whole);
        at = cut.shownTo;
    }
    add(at, shown.size(), nullptr);
    // The shortened text is added, not the original, because break offsets are later applied to
    // the shortened inserts.
    text += shown;
}

// One line's content ops and their text (an embed as U+FFFC), then its breaks made.
// A run costs the text document as much as some dozens of characters to put in and lay out:
// a line holds at most this many.
constexpr size_t learningMaxLineRuns = 400;

void learningEmitLine(Json& out, std::vector<Json>& line, const QString& text, const Json& end) {
    std::vector<qsizetype> breaks;
    for (qsizetype at = learningArticleLineEnd(text, 0); at < text.size(); at = learningArticleLineEnd(text, at)) {
        // An offset that does not advance ends the search, which would otherwise loop forever.
        if (!breaks.empty() && at <= breaks.back()) break;
        breaks.push_back(at);
    }
    if (line.size() > learningMaxLineRuns) {
        // Lines of many short runs (200,000 inline elements in a paragraph) break at a run's
        // start as well, every so many runs since the last break.
        std::vector<qsizetype> merged;
        // With 1,000 one-character runs and no earlier breaks, run 401 starts at offset 400 and
        // gets a break, then run 801 at offset 800. The lines hold 400, 400 and 200 runs.
        size_t next = 0;
        size_t runs = 0;
        qsizetype at = 0;
        for (const Json& op : line) {
            // Breaks already due by this run's start go in first and restart the count. This keeps
            // the merged list ascending, as the cutting loop below needs.
            while (next < breaks.size() && breaks[next] <= at) {
                merged.push_back(breaks[next++]);
                runs = 0;
            }
            if (++runs > learningMaxLineRuns && at > 0 && (merged.empty() || merged.back() < at)) {
                merged.push_back(at);
                runs = 1;
            }
            const Json& insert = op["insert"];
            // The length is taken after decoding, since the insert is UTF-8 and its byte count
            // would overstate the offset: "图" is three bytes but one unit.
            at += insert.is_string() ? QString::fromStdString(insert.get_ref<const std::string&>()).size() : 1;
        }
        while (next < breaks.size()) merged.push_back(breaks[next++]);
        breaks = std::move(merged);
    }
    if (breaks.empty()) {
        for (Json& op : line) out.push_back(std::move(op));
        return;
    }
    Json soft = Json{{"insert", "\n"}};
    // The soft break copies the attributes of the line's real end, so each part keeps the same
    // line format. A last line without a newline passes an empty object and gets just the break
    // key.
    Json softAttributes = end.contains("attributes") ? end["attributes"] : Json::object();
    softAttributes[RichTextDocument::layoutBreakKey] = true;
    soft["attributes"] = std::move(softAttributes);
    size_t next = 0;
    qsizetype at = 0;
    for (Json& op : line) {
        const Json& insert = op["insert"];
        if (!insert.is_string()) {
            while (next < breaks.size() && breaks[next] <= at) {
                out.push_back(soft);
                ++next;
            }
            out.push_back(std::move(op));
            ++at;
            continue;
        }
        const QString piece = QString::fromStdString(insert.get_ref<const std::string&>());
        const qsizetype pieceEnd = at + piece.size();
        qsizetype from = 0;
        // For "abc" and "defg" with breaks at 3 and 5, the break at 3 is not below the first
        // piece's end and waits for the second. The output is "abc", break, "de", break, "fg".
        while (next < breaks.size() && breaks[next] < pieceEnd) {
            const qsizetype cut = breaks[next] - at;
            if (cut > from) {
                Json part = op;
                part["insert"] = JsonUtil::s(piece.mid(from, cut - from));
                out.push_back(std::move(part));
            }
            out.push_back(soft);
            from = std::max(from, cut);
            ++next;
        }
        // Nothing was cut off the front, so the op goes out whole, even when a break was put right
        // before it.
        if (from == 0) {
            out.push_back(std::move(op));
        } else if (from < piece.size()) {
            op["insert"] = JsonUtil::s(piece.mid(from));
            out.push_back(std::move(op));
        }
        at = pieceEnd;
    }
}
} // namespace

Json learningBreakLongLines(Json ops) {
    if (!ops.is_array()) return ops;
    Json out = Json::array();
    std::vector<Json> line;
    QString text;
    for (Json& op : ops) {
        const auto insert = op.find("insert");
        if (insert == op.end() || !insert->is_string()) {
            line.push_back(std::move(op));
            // One placeholder unit stands for the embed, matching the single step learningEmitLine
            // takes for it.
            text += QChar(0xFFFC);
            continue;
        }
        const std::string& all = insert->get_ref<const std::string&>();
        size_t from = 0;
        // Searching bytes is sound because '\n' never occurs inside a multi-byte UTF-8 character.
        // For "ab\ncd" the line "ab" is emitted with its end, and "cd" waits for a later newline
        // or the final call.
        for (size_t nl = all.find('\n'); nl != std::string::npos; nl = all.find('\n', from)) {
            if (nl > from) learningAppendRun(line, text, op, QString::fromUtf8(all.data() + from, qsizetype(nl - from)));
            // Copies the op so that the newline keeps its attributes, which learningEmitLine also
            // reads for the soft breaks.
            Json end = op;
            end["insert"] = "\n";
            learningEmitLine(out, line, text, end);
            out.push_back(std::move(end));
            line.clear();
            text.clear();
            from = nl + 1;
        }
        if (from < all.size()) {
            learningAppendRun(line, text, op, QString::fromUtf8(all.data() + from, qsizetype(all.size() - from)));
        }
    }
    learningEmitLine(out, line, text, Json::object());
    return out;
}

bool learningHasDuplicateTerminalNewline(const Json& ops) {
    if (!ops.is_array()) return false;
    int newlines = 0;
    // Scans backwards and carries the count across ops, so "a\n" followed by "\n" counts two,
    // while "a\n" alone stops at the letter.
    for (auto op = ops.rbegin(); op != ops.rend(); ++op) {
        const auto insert = op->find("insert");
        if (insert == op->end() || !insert->is_string()) return false;
        const std::string& text = insert->get_ref<const std::string&>();
        for (auto c = text.rbegin(); c != text.rend(); ++c) {
            if (*c != '\n') return false;
            if (++newlines == 2) return true;
        }
    }
    return false;
}

Json learningRemoveRedundantTerminalNewline(const Json& ops) {
    if (!learningHasDuplicateTerminalNewline(ops)) return ops;
    auto isEmptyText = [](const Json& op) {
        const auto insert = op.find("insert");
        return insert != op.end() && insert->is_string() && insert->get_ref<const std::string&>().empty();
    };
    // Empty text inserts at the end carry no newline: the last one that does is the one cut.
    std::size_t last = ops.size();
    while (last > 0 && isEmptyText(ops[last - 1])) --last;
    Json out = Json::array();
    for (std::size_t i = 0; i + 1 < last; ++i) {
        if (isEmptyText(ops[i])) continue;
        Json op = Json{{"insert", ops[i]["insert"]}};
        if (ops[i].contains("attributes")) op["attributes"] = ops[i]["attributes"];
        out.push_back(std::move(op));
    }
    // The check above guarantees that this op exists and ends in a newline, so exactly that is
    // removed. From "a\n", "\n" and "", the second op becomes empty and is dropped, leaving "a\n".
    std::string text = ops[last - 1]["insert"].get<std::string>();
    text.pop_back();
    if (!text.empty()) {
        Json op = Json{{"insert", std::move(text)}};
        if (ops[last - 1].contains("attributes")) op["attributes"] = ops[last - 1]["attributes"];
        out.push_back(std::move(op));
    }
    return out;
}

std::optional<LearningArticleEmbedData> LearningArticleEmbeds::embedFromValue(const Json& value,
                                                                             const QList<LearningArticleEmbedData>& embeds) {
    if (!value.is_string()) return std::nullopt;
    const QString text = learningTrim(JsonUtil::q(value.get<std::string>()));
    const QLatin1String prefix(learningArticleEmbedMarkerPrefix);
    if (!text.startsWith(prefix)) return std::nullopt;
    bool ok = false;
    const qlonglong n = text.mid(prefix.size()).toLongLong(&ok, 10);
    // The number is an index into embeds: with three items, 0 to 2 match, while 3, a negative or
    // trailing letters give none.
    if (!ok || n < 0 || n >= embeds.size()) return std::nullopt;
    return embeds[static_cast<qsizetype>(n)];
}

QString LearningArticleEmbeds::toPlainText(const Json& value, const QList<LearningArticleEmbedData>& embeds) {
    if (const auto item = embedFromValue(value, embeds)) return u'[' + item->title + u']';
    return QStringLiteral("[图片]");
}
