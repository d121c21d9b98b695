#pragma once
// The text of a DOCX file's bytes: the ZIP is read from memory, only "[Content_Types].xml",
// "word/document.xml" and (with markers) "word/styles.xml" are looked at, and each part is
// inflated up to a fixed bound. Every failure is a BookFormatException. Pure; runs on workers.
#include <QByteArray>
#include <QString>
#include <string>

class DocxFileTextExtractor {
public:
    // Above what the parts of a 20 MiB DOCX inflate to; a part past it is refused before it
    // can exhaust memory.
    static constexpr qsizetype maxPartBytes = 256LL * 1024 * 1024;

    static QString extract(const QByteArray& bytes, bool includeStructureMarkers = false);
    // The part's inflated bytes, failing with "DOCX文件结构无效" past maxBytes.
    static std::string _readPart(void* archive, qint64 index, qsizetype maxBytes);
};
