#pragma once
// A book's custom mind-map node markers as stored in its mindMapMarkerJson column: at most 10
// custom markers after the four built-in ones, and the ids of deleted custom markers.
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One marker with the colours a marked node and its tag take on a light or dark canvas.
struct MindMapNodeMarkerDefinition {
    QString id; // "builtin:" + a word, or "custom:" + a hyphenated version-4 UUID
    QString name;
    QColor color; // opaque; the dot in lists and the colour stored for custom markers
    QColor lightBackground;
    QColor lightText;
    QColor darkBackground;
    QColor darkText;
    int fontWeight = 500;
    qint64 sort = 0;

    bool operator==(const MindMapNodeMarkerDefinition&) const = default;

    // A custom marker's colours, derived from its own: the light text darkened and its
    // saturation bounded, the dark text 72 % towards white, the backgrounds the colour at 16 %
    // over #FAFBFC and at 30 % over #242830.
    static MindMapNodeMarkerDefinition custom(const QColor& color, const QString& id, const QString& name,
                                              qint64 sort);
    static const QList<MindMapNodeMarkerDefinition>& builtins();
};
using MindMapNodeMarkerItem = MindMapNodeMarkerDefinition;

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

    // Nothing when the trimmed name may name a new custom marker, else the message to show.
    std::optional<QString> validateNewName(const QString& name) const;
    // One more item with a fresh id, after the existing ones; throws std::invalid_argument with
    // the validateNewName message when the name is refused.
    MindMapNodeMarkerConfig addCustom(const QString& name, const QColor& color) const;
    // Without the item and with its id among the deleted ones; an id that is not a custom id
    // changes nothing.
    MindMapNodeMarkerConfig deleteCustom(const QString& id) const;

    static bool isCustomId(const QString& id);
    static constexpr int maxCustomItems = 10;
    static const QStringList& builtinIds();
    static const QStringList& builtinNames();
};
