#pragma once
// A character of a book's roster. Aliases, tags and attributes are kept as JSON texts so
// that the row, the sync payload and the archive carry them unchanged.
#include "generated/json/json_fields.h"

#include <QStringList>

class BookCharacterEntity : public JsonRecord<BookCharacterEntity> {
public:
    static constexpr const char* typeName = "BookCharacterEntity";

    Required<QString, "id"> id;
    qint64 userId = 0;
    QString bookId;
    QString groupId; // empty = ungrouped
    QString name;
    QString aliasesJson = QStringLiteral("[]"); // [{"id","name","enableMatch"}]
    QString summary;
    QString tagsJson = QStringLiteral("[]");       // ["tag", ...]
    QString attributesJson = QStringLiteral("[]"); // [{"id","name","value","inputType","sort"}]
    QString outlineChapterId;                      // outline item bound as the long description; empty = none
    QString highlightColor;                        // empty = the roster's default colour
    qint64 sort = 0;
    qint64 usn = 0;
    qint64 dirty = 0;
    qint64 expunged = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    qint64 deletedAt = 0;

    // Local: filled by the character mapper from extra result columns.
    qint64 mentionCount = 0;
    qint64 chapterCount = 0;
    qint64 characterScanStatus = 2; // 0 = the counts are current; else the scan is unfinished

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("userId", s.userId);
        v("bookId", s.bookId);
        v("groupId", s.groupId);
        v("name", s.name);
        v("aliasesJson", s.aliasesJson);
        v("summary", s.summary);
        v("tagsJson", s.tagsJson);
        v("attributesJson", s.attributesJson);
        v("outlineChapterId", s.outlineChapterId);
        v("highlightColor", s.highlightColor);
        v("sort", s.sort);
        v("usn", s.usn);
        v("dirty", s.dirty);
        v("expunged", s.expunged);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
        v("deletedAt", s.deletedAt);
    }

    bool isSynced() const { return usn != 0; }
    bool isDeleted() const { return deletedAt != 0; }

    // Decoded JSON texts; invalid JSON or a non-array gives an empty list, never an error.
    QList<Json> aliases() const { return decodeMapList(aliasesJson); }
    QList<Json> attributes() const { return decodeMapList(attributesJson); }
    QStringList tags() const;
    // Stored as compact JSON, unvalidated and in the given order.
    void setAliases(const QList<Json>& list);
    void setTags(const QStringList& list);
    void setAttributes(const QList<Json>& list);

    // The names the mention scan and the editor's name marks look for: the trimmed name,
    // then each enabled alias once.
    QStringList enabledMentionNames() const;

private:
    static QList<Json> decodeMapList(const QString& text);
};
