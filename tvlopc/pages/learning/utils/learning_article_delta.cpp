#include "pages/learning/utils/learning_article_delta.h"

#include "platform/html_dom/html_dom.h"

#include "services/learning/learning_article_text.h"

#include <memory>

Json LearningArticleHtmlToOperations::paragraphToOp(const HtmlNode&, Json standardOps) const {
    const bool endsWithOwnNewline = !standardOps.empty() && standardOps.back().contains("insert") &&
                                    standardOps.back()["insert"] == "\n";
    if (!endsWithOwnNewline) standardOps.push_back(Json{{"insert", "\n"}});
    return standardOps;
}

namespace {
const HtmlToDeltaConverter& learningDeltaConverter() {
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

bool learningHasDuplicateTerminalNewline(const Json& ops) {
    if (!ops.is_array()) return false;
    int newlines = 0;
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
    if (!ok || n < 0 || n >= embeds.size()) return std::nullopt;
    return embeds[static_cast<qsizetype>(n)];
}

QString LearningArticleEmbeds::toPlainText(const Json& value, const QList<LearningArticleEmbedData>& embeds) {
    if (const auto item = embedFromValue(value, embeds)) return u'[' + item->title + u']';
    return QStringLiteral("[图片]");
}
