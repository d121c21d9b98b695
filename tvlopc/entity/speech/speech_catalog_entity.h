#pragma once
// The voice-package catalogue the server offers to one user.
#include "entity/speech/speech_package_entity.h"

class SpeechCatalogEntity : public JsonRecord<SpeechCatalogEntity> {
public:
    static constexpr const char* typeName = "SpeechCatalogEntity";

    qint64 userId = 0; // compared with the signed-in user
    qint64 serverTime = 0;
    qint64 gold = 0;                     // the user's points balance
    QList<SpeechPackageEntity> packages; // one bad element empties the list

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("userId", s.userId);
        v("serverTime", s.serverTime);
        v("gold", s.gold);
        v("packages", s.packages);
    }
};
