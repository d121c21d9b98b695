#pragma once
// A book's custom mind-map node markers as stored in its mindMapMarkerJson column: at most 10
// custom markers after the four built-in ones, and the ids of deleted custom markers.
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

struct MindMapNodeMarkerItem {
    QString id; // "custom:" + a hyphenated version-4 UUID
    QString name;
    QColor color; // opaque
    qint64 sort = 0;

    bool operator==(const MindMapNodeMarkerItem&) const = default;
};

class MindMapNodeMarkerConfig {
public:
    // Blank, damaged or foreign text gives the empty configuration; invalid items are
    // dropped one by one. Never fails.
    static MindMapNodeMarkerConfig decode(const QString& text);
    // {"version":1,"items":[{"id","name","color","styleVersion","sort"}...],"deletedIds":[...]},
    // sort renumbered as positions.
    QString encode() const;

    // Ordered by sort, ties by id.
    QList<MindMapNodeMarkerItem> items;
    QStringList deletedIds;

    static bool isCustomId(const QString& id);
    static constexpr int maxCustomItems = 10;
    static const QStringList& builtinIds();
    static const QStringList& builtinNames();
};
