#pragma once
// A book, with its catalogue (volumes, loose chapters, outline items) once the loader filled it.
#include "entity/book/chapter_entity.h"
#include "entity/book/volume_entity.h"

#include <variant>

class BookEntity : public JsonRecord<BookEntity> {
public:
    static constexpr const char* typeName = "BookEntity";

    // Local: set by fromJson from the visibility columns of a query, never written.
    bool visibilityHidden = false;
    QString visibilitySyncError;
    bool groupVisibilityHidden = false;

    Required<QString, "id"> id;
    qint64 userId = 0;
    QString groupId; // empty = no group
    QString recentChapterId;
    QString cover; // relative to the application-support folder; empty = none
    QString coverPreset;
    QString mindMapMarkerJson;
    Required<QString, "name"> name;
    QString author;
    QString tag;
    QString quickInput; // phrases separated by ";"
    qint64 sort = 0;
    qint64 usn = 0;
    qint64 dirty = 0;
    qint64 expunged = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    qint64 deletedAt = 0;
    qint64 volumeCount = 0;
    qint64 chapterCount = 0;
    qint64 outlineCount = 0;
    qint64 chapterWordCount = 0;
    qint64 outlineWordCount = 0;

    // Local.
    bool isSelected = false;
    QList<ChapterEntity> chapterList; // loose chapters: type 0, no volume
    QList<VolumeEntity> volumeList;
    QList<ChapterEntity> outlineList;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("userId", s.userId);
        v("groupId", s.groupId);
        v("recentChapterId", s.recentChapterId);
        v("cover", s.cover);
        v("coverPreset", s.coverPreset);
        v("mindMapMarkerJson", s.mindMapMarkerJson);
        v("name", s.name);
        v("author", s.author);
        v("tag", s.tag);
        v("quickInput", s.quickInput);
        v("sort", s.sort);
        v("usn", s.usn);
        v("dirty", s.dirty);
        v("expunged", s.expunged);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
        v("deletedAt", s.deletedAt);
        v("volumeCount", s.volumeCount);
        v("chapterCount", s.chapterCount);
        v("outlineCount", s.outlineCount);
        v("chapterWordCount", s.chapterWordCount);
        v("outlineWordCount", s.outlineWordCount);
    }

    // The generated reader plus the visibility columns: hidden only for the number 1;
    // a visibilitySyncError that is neither text nor null throws JsonConvertError.
    static BookEntity fromJson(const Json& map);

    QString visibilityLabel() const;
    bool isSynced() const { return usn != 0; }
    bool isExpunged() const { return expunged == 1; }

    // The catalogue's top level: the volumes, then the loose chapters. The items point into
    // this book's own lists.
    using Item = std::variant<VolumeEntity*, ChapterEntity*>;
    using ConstItem = std::variant<const VolumeEntity*, const ChapterEntity*>;
    QList<Item> itemList();
    QList<ConstItem> itemList() const;

    // The chapter or outline item with that id inside this book, or nullptr.
    ChapterEntity* getChapterEntity(const QString& chapterId);
    const ChapterEntity* getChapterEntity(const QString& chapterId) const;
    // Removes every chapter with that id from the loose chapters, the outline and each volume.
    void removeChapter(const QString& chapterId);
};
