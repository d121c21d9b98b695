/*
 * Registers the four voice-package records, inner types first: a catalogue holds packages and a
 * package holds voices, while the download order stands alone.
 */
#include "entity/speech/speech_catalog_entity.h"
#include "entity/speech/speech_download_entity.h"
#include "entity/speech/speech_package_entity.h"
#include "entity/speech/speech_voice_entity.h"
#include "entity/writing_records.h"

void registerSpeechRecords(JsonConvertClassCollection& registry) {
    registry.add<SpeechVoiceEntity>();
    registry.add<SpeechPackageEntity>();
    registry.add<SpeechCatalogEntity>();
    registry.add<SpeechDownloadEntity>();
}
