/*
 * Adds the editor's font, background and sensitive-word record types to the JSON collection that
 * the caller passes in.
 */
#include "entity/editor/dynamic_font_entity.h"
#include "entity/editor/editor_background_item_entity.h"
#include "entity/editor/editor_background_list_entity.h"
#include "entity/editor/editor_sensitive_word_import_result_entity.h"
#include "entity/editor/editor_sensitive_word_item_entity.h"
#include "entity/editor/editor_sensitive_word_list_entity.h"
#include "entity/writing_records.h"

void registerEditorRecords(JsonConvertClassCollection& registry) {
    registry.add<DynamicFontEntity>();
    registry.add<EditorBackgroundListEntity>();
    registry.add<EditorBackgroundItemEntity>();
    // This list and the import result both hold EditorSensitiveWordItemEntity, which is added once
    // for both.
    registry.add<EditorSensitiveWordListEntity>();
    registry.add<EditorSensitiveWordImportResultEntity>();
    registry.add<EditorSensitiveWordItemEntity>();
}
