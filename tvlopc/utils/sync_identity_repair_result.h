#pragma once
// The ids one identity repair replaced, as the views that hold ids receive them.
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
    bool isEmpty() const {
        for (const auto& map : replacements)
            if (!map.isEmpty())
                return false;
        return true;
    }
};
