// Rewriting the chapter bindings of a mind-map document to new target ids.
#include "utils/mind_map/mind_map_document_util.h"

#include <gtest/gtest.h>

namespace {
// The root is bound to c1 as text, the nested node b to 12 as a number, and c to c9, which no case
// maps. Results are compared as text, so key order must survive: id stands before binding, which a
// writer that sorts keys would swap.
const QString kDocument = QStringLiteral(
    R"({"data":{"nodeData":{"id":"r","binding":{"type":"chapter","targetId":"c1","label":"一"},)"
    R"("children":[{"id":"a","children":[{"id":"b","binding":{"type":"outline","targetId":12}}]},)"
    R"({"id":"c","binding":{"type":"chapter","targetId":"c9"}}]}},"theme":"x"})");
}

TEST(MindMapBindingTest, ReplaceTargetBindings) {
    struct Case {
        const char* name;
        QString document;
        QMap<QString, QString> replacements;
        // No value means that no binding matched or the document couldn't be used. A match gives a
        // document even when its text comes out unchanged.
        std::optional<QString> expected;
    };
    // In the first case the number 12 is found under the key "12" and written back as the string
    // "n12". The binding's type plays no part, as chapter and outline targets are both replaced.
    const Case cases[] = {
        {"every bound node, nested too, numbers read as text",
         kDocument,
         {{"c1", "n1"}, {"12", "n12"}},
         QStringLiteral(
             R"({"data":{"nodeData":{"id":"r","binding":{"type":"chapter","targetId":"n1","label":"一"},)"
             R"("children":[{"id":"a","children":[{"id":"b","binding":{"type":"outline","targetId":"n12"}}]},)"
             R"({"id":"c","binding":{"type":"chapter","targetId":"c9"}}]}},"theme":"x"})")},
        {"a mapping to itself still counts",
         QStringLiteral(R"({"data":{"nodeData":{"binding":{"targetId":"c1"}}}})"),
         {{"c1", "c1"}},
         QStringLiteral(R"({"data":{"nodeData":{"binding":{"targetId":"c1"}}}})")},
        {"no binding matches", kDocument, {{"zz", "n"}}, std::nullopt},
        {"an empty map", kDocument, {}, std::nullopt},
        {"an unreadable document", QStringLiteral("{oops"), {{"c1", "n1"}}, std::nullopt},
        {"a document without root", QStringLiteral(R"({"data":[]})"), {{"c1", "n1"}}, std::nullopt},
        {"a binding that is not a map",
         QStringLiteral(R"({"data":{"nodeData":{"binding":"c1"}}})"),
         {{"c1", "n1"}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MindMapDocumentUtil::replaceTargetBindings(c.document, c.replacements), c.expected);
    }
}
