#pragma once
// Registration of the writing records in the type registry, one function per area.
// registerWritingRecords runs when the registry is first built; calling it again is harmless.
class JsonConvertClassCollection;

void registerWritingRecords(JsonConvertClassCollection& registry);

void registerBookRecords(JsonConvertClassCollection& registry);
void registerCharacterRecords(JsonConvertClassCollection& registry);
void registerForeshadowRecords(JsonConvertClassCollection& registry);
void registerMindMapRecords(JsonConvertClassCollection& registry);
void registerPlanRecords(JsonConvertClassCollection& registry);
void registerNameRecords(JsonConvertClassCollection& registry);
void registerMemoRecords(JsonConvertClassCollection& registry);
void registerVisibilityRecords(JsonConvertClassCollection& registry);
void registerCorrectionRecords(JsonConvertClassCollection& registry);
void registerSpeechRecords(JsonConvertClassCollection& registry);
void registerEditorRecords(JsonConvertClassCollection& registry);
