#pragma once
// The type registry: record type name -> factory that builds the record from a JSON object.
// The writing records and then the service records register themselves when the registry is
// built; other subsystems add theirs with add<X>() from their own registration function.
#include "extension/json_util.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <any>
#include <shared_mutex>

class JsonConvertClassCollection {
public:
    using Factory = std::any (*)(const Json& map);

    // The process-wide registry, built (with the writing records) on first use.
    static JsonConvertClassCollection& instance();

    JsonConvertClassCollection();
    JsonConvertClassCollection(const JsonConvertClassCollection&) = delete;
    JsonConvertClassCollection& operator=(const JsonConvertClassCollection&) = delete;

    bool containsKey(const QString& typeName) const;
    // The registered factory, or nullptr.
    Factory operator[](const QString& typeName) const;
    // Type names in the order they were registered.
    QStringList typeNames() const;

    // A later registration of the same name replaces the earlier factory.
    void add(const QString& typeName, Factory factory);
    template <class X> void add() { add(QString::fromLatin1(X::typeName), &construct<X>); }

private:
    template <class X> static std::any construct(const Json& map) { return std::any(X::fromJson(map)); }

    mutable std::shared_mutex _lock;
    QHash<QString, Factory> _factories;
    QStringList _order;
};
