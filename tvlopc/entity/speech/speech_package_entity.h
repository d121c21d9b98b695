/*
 * Describes one voice package: its identity, file facts, price and the voices inside it. Members
 * are plain values with defaults, so a record cannot tell a missing number from a sent 0.
 */
#pragma once
// One downloadable voice package of the catalogue.
#include "entity/speech/speech_voice_entity.h"

class SpeechPackageEntity : public JsonRecord<SpeechPackageEntity> {
public:
    static constexpr const char* typeName = "SpeechPackageEntity";

    qint64 id = 0;
    QString code;
    QString name;
    QString version;
    QString engine;
    QString minimumVersion;
    QString platforms;
    // SpeechDownloadEntity repeats this value and sizeBytes, and both must match.
    QString sha256; // of the package file; also its install folder's name
    QString description;
    qint64 formatVersion = 0;
    qint64 sampleRate = 0;
    qint64 sizeBytes = 0;
    qint64 unpackedBytes = 0;
    qint64 priceGold = 0;
    // Starts false, so a package counts as incompatible until a value says otherwise.
    bool compatible = false;
    QList<SpeechVoiceEntity> voices; // one bad element empties the list

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("code", s.code);
        v("name", s.name);
        v("version", s.version);
        v("engine", s.engine);
        v("minimumVersion", s.minimumVersion);
        v("platforms", s.platforms);
        v("sha256", s.sha256);
        v("description", s.description);
        v("formatVersion", s.formatVersion);
        v("sampleRate", s.sampleRate);
        v("sizeBytes", s.sizeBytes);
        v("unpackedBytes", s.unpackedBytes);
        v("priceGold", s.priceGold);
        v("compatible", s.compatible);
        v("voices", s.voices);
    }
};
