#include "pages/memo/utils/memo_delta_codec.h"

#include "extension/json_util.h"

#include <QTextDocument>

bool MemoDeltaCodec::load(RichTextDocument& document, const QString& stored) {
    if (stored.trimmed().isEmpty()) {
        document.load(Json::array(), stored);
        return false;
    }
    const std::optional<Json> decoded = JsonUtil::tryParse(stored);
    if (!decoded || !decoded->is_array() || !document.load(*decoded, stored)) {
        document.load(Json::array(), QString());
        return false;
    }
    return true;
}

QString MemoDeltaCodec::encode(const RichTextDocument& document) {
    if (!document.isModified() && !document.sourceText().isNull()) return document.sourceText();
    return document.deltaText(&JsonUtil::dump);
}

QString MemoDeltaCodec::plainText(const RichTextDocument& document) {
    // Every embed, a picture or any other kind, is one U+FFFC in the document's own text and
    // "[图片]" in the stored plain text, so that previews and search see it.
    QString text = document.textDocument()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar(QChar::ObjectReplacementCharacter), QString::fromUtf8(imageText));
    return text.trimmed();
}

void MemoDeltaCodec::registerImageText(RichTextDocument& document) {
    const RichTextEmbedBuilder* existing = document.embedBuilder("image");
    RichTextEmbedBuilder b = existing ? *existing : RichTextEmbedBuilder{};
    b.plainText = [](const Json&) { return QString::fromUtf8(imageText); };
    document.registerEmbed("image", b);
}
