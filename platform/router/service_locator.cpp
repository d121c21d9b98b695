/*
 * Keeps one shared object per type, each tagged with the id of the route being built when it was
 * registered. Replacing or deleting first takes the object out of the map and destroys it only
 * when the function ends, so a controller destructor that calls back into the locator never meets
 * a half-changed map.
 */
#include "platform/router/service_locator.h"

ServiceLocator& ServiceLocator::instance() {
    static ServiceLocator locator;
    return locator;
}

void ServiceLocator::insert(std::type_index type, const char* name, std::shared_ptr<void> object) {
    // Keep the old instance alive until the new one is in place: its destructor may look up
    // other controllers.
    std::shared_ptr<void> previous;
    auto it = _entries.find(type);
    if (it != _entries.end()) {
        previous = std::move(it->second.object);
    }
    _entries[type] = Entry{std::move(object), currentOwner(), QString::fromLatin1(name)};
}

bool ServiceLocator::erase(std::type_index type) {
    auto it = _entries.find(type);
    if (it == _entries.end()) {
        return false;
    }
    std::shared_ptr<void> doomed = std::move(it->second.object);
    _entries.erase(it);
    return true;
}

std::shared_ptr<void> ServiceLocator::detach(std::type_index type) {
    auto it = _entries.find(type);
    if (it == _entries.end()) {
        return {};
    }
    std::shared_ptr<void> object = std::move(it->second.object);
    _entries.erase(it);
    return object;
}

void ServiceLocator::deleteRoute(const QString& routeId) {
    // An empty id is the owner tag of process-wide controllers, so without this check the loop
    // would delete them all.
    if (routeId.isEmpty()) {
        return;
    }
    std::vector<std::shared_ptr<void>> doomed;
    for (auto it = _entries.begin(); it != _entries.end();) {
        if (it->second.owner == routeId) {
            doomed.push_back(std::move(it->second.object));
            it = _entries.erase(it);
        } else {
            ++it;
        }
    }
    // Destroyed here, after the map is consistent again.
}

// No OwnerScope may be alive here, since its destructor pops from _owners.
void ServiceLocator::resetForTesting() {
    auto old = std::move(_entries);
    _entries.clear();
    _owners.clear();
}
