#pragma once
// The process's controller registry, found by type. A controller registered while a route
// builds its page belongs to that route and is deleted when the route is removed; one
// registered outside any route lives until the process ends.
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <typeindex>
#include <vector>

class ServiceLocator {
public:
    static ServiceLocator& instance();

    // Registers obj under T, replacing (and deleting) an earlier instance of T. The owner is
    // the route being built at this moment, or none.
    template <class T>
    T* put(std::unique_ptr<T> obj) {
        T* raw = obj.get();
        insert(std::type_index(typeid(T)), typeid(T).name(), std::shared_ptr<void>(std::move(obj)));
        return raw;
    }
    template <class T>
    T* find() const {
        auto it = _entries.find(std::type_index(typeid(T)));
        return it == _entries.end() ? nullptr : static_cast<T*>(it->second.object.get());
    }
    template <class T>
    bool isRegistered() const {
        return find<T>() != nullptr;
    }
    template <class T>
    bool remove() {
        return erase(std::type_index(typeid(T)));
    }
    // Removes T's registration and hands its ownership to the caller (null when absent): the
    // object then outlives its route.
    template <class T>
    std::shared_ptr<T> take() {
        std::shared_ptr<void> object = detach(std::type_index(typeid(T)));
        return std::shared_ptr<T>(object, static_cast<T*>(object.get()));
    }

    // Deletes every controller that the route registered.
    void deleteRoute(const QString& routeId);
    // The route whose controllers are being registered (empty: process-wide).
    QString currentOwner() const { return _owners.empty() ? QString() : _owners.back(); }
    // The owner of T's registration ("" for process-wide), or a null string when absent.
    template <class T>
    QString ownerOf() const {
        auto it = _entries.find(std::type_index(typeid(T)));
        return it == _entries.end() ? QString() : it->second.owner;
    }
    int count() const { return static_cast<int>(_entries.size()); }
    // Drops every registration (tests).
    void resetForTesting();

    // While alive, registrations belong to the given route.
    class OwnerScope {
    public:
        explicit OwnerScope(const QString& routeId) { instance()._owners.push_back(routeId); }
        ~OwnerScope() { instance()._owners.pop_back(); }
        OwnerScope(const OwnerScope&) = delete;
        OwnerScope& operator=(const OwnerScope&) = delete;
    };

private:
    struct Entry {
        std::shared_ptr<void> object;
        QString owner;
        QString typeName;
    };
    void insert(std::type_index type, const char* name, std::shared_ptr<void> object);
    bool erase(std::type_index type);
    std::shared_ptr<void> detach(std::type_index type);

    std::map<std::type_index, Entry> _entries;
    std::vector<QString> _owners;
};
