/*
 * Fills the name-to-factory table from its constructor and guards it with a reader/writer lock:
 * lookups share the lock and add() holds it alone. A name keeps the place of its first
 * registration even when its factory is replaced.
 */
#include "generated/json/json_convert_class_collection.h"

#include "entity/service_records.h"
#include "entity/writing_records.h"

#include <mutex>

JsonConvertClassCollection& JsonConvertClassCollection::instance() {
    static JsonConvertClassCollection registry;
    return registry;
}

JsonConvertClassCollection::JsonConvertClassCollection() {
    registerWritingRecords(*this);
    registerServiceRecords(*this);
}

bool JsonConvertClassCollection::containsKey(const QString& typeName) const {
    std::shared_lock guard(_lock);
    return _factories.contains(typeName);
}

JsonConvertClassCollection::Factory JsonConvertClassCollection::operator[](const QString& typeName) const {
    std::shared_lock guard(_lock);
    // The pointer is copied out under the lock and called after its release, so a factory is free
    // to look up the types of nested records.
    return _factories.value(typeName, nullptr);
}

QStringList JsonConvertClassCollection::typeNames() const {
    std::shared_lock guard(_lock);
    return _order;
}

void JsonConvertClassCollection::add(const QString& typeName, Factory factory) {
    std::unique_lock guard(_lock);
    if (!_factories.contains(typeName)) {
        _order.append(typeName);
    }
    _factories.insert(typeName, factory);
}
