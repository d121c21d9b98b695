#pragma once
// What a general-format (text or DOCX) book export holds.
#include <QString>

enum class BookExportScope { all, body, outline };

// A volume in a general text: its chapters' title lines are titles firstTitle to
// firstTitle + count - 1 of the text, each written as its title, " | " and the volume's.
struct BookTextVolumeSpan {
    qsizetype firstTitle = 0;
    qsizetype count = 0;
    QString title;
};

namespace BookExportScopes {

inline QString label(BookExportScope scope) {
    switch (scope) {
    case BookExportScope::body:
        return QStringLiteral("仅正文");
    case BookExportScope::outline:
        return QStringLiteral("仅大纲");
    case BookExportScope::all:
        break;
    }
    return QStringLiteral("全部");
}
inline bool includesBody(BookExportScope scope) {
    return scope != BookExportScope::outline;
}
inline bool includesOutlines(BookExportScope scope) {
    return scope != BookExportScope::body;
}

} // namespace BookExportScopes
