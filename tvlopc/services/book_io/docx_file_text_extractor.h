#pragma once
// The text of a DOCX file's bytes: the ZIP is read from memory, only "[Content_Types].xml",
// "word/document.xml", "word/styles.xml", "word/numbering.xml" and (with markers, for a text
// without a book header of its own) the title and author of "docProps/core.xml" are looked
// at, and each part is read as it is inflated, up to a fixed bound. Every failure is a
// BookFormatException; a part too large ("DOCX内容过大，无法导入"), an encrypted package, an
// older Word document or a ZIP holding a Word document is a BookRefusalException saying so.
// Pure; runs on workers.
#include <QByteArray>
#include <QString>

class DocxFileTextExtractor {
public:
    // Above what the parts of a 20 MiB DOCX inflate to; what a part costs in memory is the
    // text it gives, and the bound keeps the time of a small bomb within reach.
    static constexpr qsizetype maxPartBytes = 512LL * 1024 * 1024;

    static QString extract(const QByteArray& bytes, bool includeStructureMarkers = false);

    // The refusals' messages.
    static QString encryptedMessage() { return QStringLiteral("该文件已加密，请取消密码后再导入"); }
    static QString legacyDocMessage() {
        return QStringLiteral("这是旧版 Word 文件（.doc），请另存为 .docx 后再导入");
    }
    static QString zipOfDocumentMessage(const QString& innerName) {
        return QStringLiteral("这是一个压缩包（内有 ") + innerName + QStringLiteral("），请先解压再导入");
    }
};
