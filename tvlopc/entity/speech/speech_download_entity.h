#pragma once
// A download order of one voice package.
#include "generated/json/json_fields.h"

class SpeechDownloadEntity : public JsonRecord<SpeechDownloadEntity> {
public:
    static constexpr const char* typeName = "SpeechDownloadEntity";

    QString orderNo;
    QString status;
    QString sha256;      // must equal the package's
    QString downloadUrl; // empty when the order can no longer deliver the file
    qint64 packageId = 0;
    qint64 expiresAt = 0;
    qint64 priceGold = 0;
    qint64 sizeBytes = 0; // must equal the package's
    qint64 gold = 0;
    qint64 urlExpiresAt = 0;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("orderNo", s.orderNo);
        v("status", s.status);
        v("sha256", s.sha256);
        v("downloadUrl", s.downloadUrl);
        v("packageId", s.packageId);
        v("expiresAt", s.expiresAt);
        v("priceGold", s.priceGold);
        v("sizeBytes", s.sizeBytes);
        v("gold", s.gold);
        v("urlExpiresAt", s.urlExpiresAt);
    }
};
