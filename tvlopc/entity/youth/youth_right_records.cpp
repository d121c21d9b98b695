/*
 * Prints a credential with its secrets masked, and filters a form field's options after the
 * generic read.
 */
#include "entity/youth/youth_right_records.h"

#include "entity/youth/youth_venue_records.h"

QString YouthCredentialEntity::toString() const {
    // Built key by key instead of from toJson, so a member added to fields stays out of the
    // printed text.
    Json printed = Json::object();
    printed["rightId"] = rightId;
    printed["businessNo"] = JsonFields::writeValue(businessNo);
    printed["credential"] = "[REDACTED]";
    printed["issuedAt"] = JsonFields::writeValue(issuedAt);
    return JsonUtil::dumpQ(printed);
}

YouthActivityFieldEntity YouthActivityFieldEntity::fromJson(const Json& map) {
    YouthActivityFieldEntity field = JsonFields::read<YouthActivityFieldEntity>(map);
    field.options = YouthLists::withoutBlanks(field.options);
    return field;
}
