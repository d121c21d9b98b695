#pragma once
// A foreshadow with its planting and payoff anchors. An anchor locates chapter text by its
// chapter, the text, an offset hint and a little context on either side.
#include "generated/json/json_fields.h"

class BookForeshadowEntity : public JsonRecord<BookForeshadowEntity> {
public:
    static constexpr const char* typeName = "BookForeshadowEntity";

    enum Status : qint64 { toPlant = 0, planted = 1, paidOff = 2 };

    Required<QString, "id"> id;
    qint64 userId = 0;
    QString bookId;
    QString title;
    QString note;
    qint64 status = toPlant;
    QString plantChapterId;
    QString plantText;
    qint64 plantOffsetHint = -1; // -1 = none
    QString plantPrefix;
    QString plantSuffix;
    QString payoffChapterId;
    QString payoffText;
    qint64 payoffOffsetHint = -1;
    QString payoffPrefix;
    QString payoffSuffix;
    qint64 completedAt = 0; // 0 = not paid off
    qint64 usn = 0;
    qint64 dirty = 0;
    qint64 expunged = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    qint64 deletedAt = 0;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("userId", s.userId);
        v("bookId", s.bookId);
        v("title", s.title);
        v("note", s.note);
        v("status", s.status);
        v("plantChapterId", s.plantChapterId);
        v("plantText", s.plantText);
        v("plantOffsetHint", s.plantOffsetHint);
        v("plantPrefix", s.plantPrefix);
        v("plantSuffix", s.plantSuffix);
        v("payoffChapterId", s.payoffChapterId);
        v("payoffText", s.payoffText);
        v("payoffOffsetHint", s.payoffOffsetHint);
        v("payoffPrefix", s.payoffPrefix);
        v("payoffSuffix", s.payoffSuffix);
        v("completedAt", s.completedAt);
        v("usn", s.usn);
        v("dirty", s.dirty);
        v("expunged", s.expunged);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
        v("deletedAt", s.deletedAt);
    }

    bool isSynced() const { return usn != 0; }
    bool hasPlantAnchor() const { return !plantChapterId.isEmpty() && !plantText.isEmpty(); }
    bool hasPayoffAnchor() const { return !payoffChapterId.isEmpty() && !payoffText.isEmpty(); }
    bool hasPlantData() const;
    bool hasPayoffData() const;
    QString displayTitle() const;
    QString statusLabel() const;

    // Moves to newStatus: paid off stamps completedAt with now and keeps both anchors; back to
    // planted clears the payoff; back to "to plant" clears both. The caller confirms first.
    void changeStatus(qint64 newStatus, qint64 nowMs);

private:
    void clearPlant();
    void clearPayoff();
};
