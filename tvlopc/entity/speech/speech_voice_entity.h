/*
 * Describes one voice, tied to its package by packageId and held in that package's voices list.
 */
#pragma once
// One voice inside a downloadable voice package.
#include "generated/json/json_fields.h"

class SpeechVoiceEntity : public JsonRecord<SpeechVoiceEntity> {
public:
    static constexpr const char* typeName = "SpeechVoiceEntity";

    qint64 id = 0;
    qint64 packageId = 0;
    QString code;
    qint64 speakerId = 0; // speaker index inside the package's model
    QString name;
    QString description;
    QString previewUrl;
    // Starts true, unlike the package's compatible flag: a voice is on unless a value turns it
    // off.
    bool enabled = true;
    qint64 sort = 0;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("packageId", s.packageId);
        v("code", s.code);
        v("speakerId", s.speakerId);
        v("name", s.name);
        v("description", s.description);
        v("previewUrl", s.previewUrl);
        v("enabled", s.enabled);
        v("sort", s.sort);
    }
};
