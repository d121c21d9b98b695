// Delta text from outside the editor: what another program puts on the clipboard under the
// editor's own type, and stored memo bodies that a sync brought. Neither may exhaust the stack.
#include "extension/json_util.h"
#include "pages/memo/utils/memo_delta_codec.h"
#include "platform/rich_text/rich_text_editor.h"

#include <QMimeData>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {
class PasteProbe : public RichTextEditor {
public:
    using RichTextEditor::createMimeDataFromSelection;
    using RichTextEditor::insertFromMimeData;
};

// One op whose attributes nest `depth` objects deep.
std::string deepDelta(int depth) {
    std::string s = R"([{"insert":"深","attributes":{"x":)";
    s.reserve(s.size() + static_cast<size_t>(depth) * 6 + 16);
    for (int i = 0; i < depth; ++i) s += R"({"a":)";
    s += "1";
    s.append(static_cast<size_t>(depth), '}');
    s += R"(}},{"insert":"\n"}])";
    return s;
}

std::string wideDelta(int members) {
    std::string s = R"([{"insert":"宽","attributes":{)";
    for (int i = 0; i < members; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    s += R"(}},{"insert":"\n"}])";
    return s;
}
}  // namespace

TEST(RichTextOutsideDelta, AClipboardDeltaThatIsTooDeepOrBadPastesItsPlainText) {
    const struct {
        const char* name;
        std::string delta;
        std::string stored;  // the document after the paste into "前|后"
    } rows[] = {
        {"nested 50,000 deep", deepDelta(50'000), R"([{"insert":"前纯文本后\n"}])"},
        {"more members than an object may hold", wideDelta(10'001), R"([{"insert":"前纯文本后\n"}])"},
        {"not JSON", "[{\"insert\":", R"([{"insert":"前纯文本后\n"}])"},
        {"JSON but no Delta", R"({"insert":"x"})", R"([{"insert":"前纯文本后\n"}])"},
        {"a Delta of ours", R"([{"insert":"粗","attributes":{"bold":true}}])",
         R"([{"insert":"前"},{"insert":"粗","attributes":{"bold":true}},{"insert":"后\n"}])"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RichTextDocument doc;
        ASSERT_TRUE(doc.load(Json::parse(R"([{"insert":"前后\n"}])")));
        PasteProbe editor;
        editor.setRichDocument(&doc);
        editor.setSelection(1, 0);
        QMimeData mime;
        mime.setData(QString::fromLatin1(RichTextEditor::deltaMimeType), QByteArray::fromStdString(row.delta));
        mime.setText(QStringLiteral("纯文本"));
        editor.insertFromMimeData(&mime);
        EXPECT_EQ(JsonUtil::dump(doc.toDelta()).substr(0, 300), row.stored);  // a wrong paste can be huge
    }
}

TEST(RichTextOutsideDelta, AStoredBodyTooDeepIsRefusedAndADeepButAllowedOneWorks) {
    RichTextDocument doc;
    const QString tooDeep = QString::fromStdString(deepDelta(50'000));
    EXPECT_FALSE(MemoDeltaCodec::load(doc, tooDeep));
    EXPECT_EQ(JsonUtil::dump(doc.toDelta()), R"([{"insert":"\n"}])");

    // Within the reader's limit: loaded, shown, encoded, copied and pasted back.
    const QString deep = QString::fromStdString(deepDelta(400));
    ASSERT_TRUE(MemoDeltaCodec::load(doc, deep));
    PasteProbe editor;
    editor.setRichDocument(&doc);
    editor.resize(300, 200);
    editor.show();
    doc.formatText(0, 1, "bold", true);
    const QString encoded = MemoDeltaCodec::encode(doc);
    EXPECT_TRUE(encoded.startsWith(QStringLiteral(R"([{"insert":"深","attributes":{"x":{"a":)"))) << encoded.left(80).toStdString();
    editor.setSelection(0, 1);
    std::unique_ptr<QMimeData> copied(editor.createMimeDataFromSelection());
    editor.setSelection(1, 0);
    editor.insertFromMimeData(copied.get());
    EXPECT_EQ(doc.plainText(), QStringLiteral("深深\n"));
}
