#pragma once
// The stored memo Delta text and the document shown in the editor: decoding through
// JsonUtil (its nesting limit), saving unedited notes byte for byte and edited ones in
// canonical form, and the plain text of the list previews.
#include "platform/rich_text/rich_text_document.h"

#include <QString>

namespace MemoDeltaCodec {
inline constexpr const char* imageText = "[图片]";
// Loads the stored text; a blank, undecodable or non-Delta text gives an empty document and
// false.
bool load(RichTextDocument& document, const QString& stored);
// The text to store: the loaded text itself while the document is unmodified.
QString encode(const RichTextDocument& document);
// Text with every embed as "[图片]", trimmed.
QString plainText(const RichTextDocument& document);
// The plain text of image embeds; memo pages add the picture.
void registerImageText(RichTextDocument& document);
}  // namespace MemoDeltaCodec
