/*
 * Decodes an archive text and builds a new book from it. The book's own fields are copied into
 * fresh entities with new ids, and the character, foreshadow and mind map parts are moved over
 * with their refs unresolved.
 */
#include "services/book_io/book_archive_import_parser.h"

#include "model/book_archive_data.h"
#include "services/book_io/book_archive_codec.h"
#include "services/book_io/book_io_text.h"
#include "utils/book_cover_util.h"
#include "utils/mind_map/mind_map_node_marker_config.h"

namespace {

ChapterEntity newChapter(const BookArchiveChapterData& data) {
    ChapterEntity chapter;
    chapter.id = BookIoText::newId();
    chapter.title = data.title;
    chapter.content = data.content;
    chapter.type = data.type;
    chapter.sort = data.sort;
    return chapter;
}

// Keeps the order, as the refs in the planning parts count positions in these lists.
QList<ChapterEntity> newChapters(const QList<BookArchiveChapterData>& list) {
    QList<ChapterEntity> out;
    out.reserve(list.size());
    for (const auto& data : list) {
        out.append(newChapter(data));
    }
    return out;
}

} // namespace

std::optional<BookImportData> BookArchiveImportParser::parse(const QString& text) {
    std::optional<BookArchiveData> archive = BookArchiveCodec::decode(text);
    if (!archive) {
        return std::nullopt;
    }
    BookImportData data;
    data.format = BookImportFormat::archiveV1;
    // The book is built before the moves below, which leave the archive partly emptied.
    data.book = _createBook(*archive);
    data.characterData = std::move(archive->characterData);
    data.foreshadowData = std::move(archive->foreshadowData);
    data.mindMapData = std::move(archive->mindMapData);
    return data;
}

BookEntity BookArchiveImportParser::_createBook(const BookArchiveData& archive) {
    BookEntity book;
    book.id = BookIoText::newId();
    book.coverPreset = BookCoverUtil::resolvePreset(archive.coverPreset);
    book.name = archive.name;
    book.author = archive.author;
    book.tag = archive.tag;
    book.quickInput = archive.quickInput;
    // Decoding and encoding again stores the markers in the application's own form instead of the
    // file's raw text.
    book.mindMapMarkerJson = MindMapNodeMarkerConfig::decode(archive.mindMapMarkerJson).encode();
    book.outlineList = newChapters(archive.outlines);
    book.chapterList = newChapters(archive.chapters);
    // Volumes get their ids here, and their chapters go through the same helper as the chapters
    // outside volumes.
    for (const auto& data : archive.volumes) {
        VolumeEntity volume;
        volume.id = BookIoText::newId();
        volume.title = data.title;
        volume.sort = data.sort;
        volume.chapterList = newChapters(data.chapters);
        book.volumeList.append(std::move(volume));
    }
    return book;
}
