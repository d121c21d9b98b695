#pragma once
// Registration of the online services' records in the type registry, in one fixed order after
// the writing records. Calling it again is harmless.
class JsonConvertClassCollection;

void registerServiceRecords(JsonConvertClassCollection& registry);
