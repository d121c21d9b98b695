#pragma once
// The ids one identity repair replaced, as the views that hold ids receive them.
#include <QHash>
#include <QMap>
#include <QString>

// Old id to new id.
using IdReplacements = QMap<QString, QString>;
// Data type ("group", "book", ... "mindMap") to its replacements.
using IdReplacementsByType = QMap<QString, IdReplacements>;

struct SyncIdentityRepairResult {
    IdReplacementsByType replacements;

    // Old id to new id for one data type; empty when none was replaced.
    IdReplacements replacementsFor(const QString& dataType) const { return replacements.value(dataType); }
    IdReplacements bookReplacements() const { return replacementsFor(QStringLiteral("book")); }
    IdReplacements volumeReplacements() const { return replacementsFor(QStringLiteral("volume")); }
    IdReplacements chapterReplacements() const { return replacementsFor(QStringLiteral("chapter")); }
    // The same pairs as the editor's panes and catalogue take them.
    QHash<QString, QHash<QString, QString>> toHash() const {
        QHash<QString, QHash<QString, QString>> out;
        for (auto type = replacements.begin(); type != replacements.end(); ++type) {
            QHash<QString, QString>& map = out[type.key()];
            for (auto it = type.value().begin(); it != type.value().end(); ++it)
                map.insert(it.key(), it.value());
        }
        return out;
    }
    bool isEmpty() const {
        for (const auto& map : replacements)
            if (!map.isEmpty())
                return false;
        return true;
    }
};
