/*
 * Passes one registry to each area's function in turn; a new area needs a call here as well as its
 * declaration, or this route skips its records.
 */
#include "entity/writing_records.h"

void registerWritingRecords(JsonConvertClassCollection& registry) {
    registerSpeechRecords(registry);
    registerBookRecords(registry);
    registerCharacterRecords(registry);
    registerCorrectionRecords(registry);
    registerEditorRecords(registry);
    registerForeshadowRecords(registry);
    registerMemoRecords(registry);
    registerVisibilityRecords(registry);
    registerMindMapRecords(registry);
    registerPlanRecords(registry);
    registerNameRecords(registry);
}
