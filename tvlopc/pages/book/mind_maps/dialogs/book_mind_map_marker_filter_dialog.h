#pragma once
// Chooses which markers' nodes the open map shows at full strength; every toggle reaches the
// page at once, there is no confirm button.
#include "mindmap_engine/src/models/node_data.h"
#include "utils/mind_map/mind_map_node_marker_config.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <functional>

class QVBoxLayout;

class BookMindMapMarkerFilterDialog {
public:
    static inline const QString tag = QStringLiteral("book-mind-map-marker-filter");
    using ChangeCallback = std::function<void(QSet<QString>)>;

    BookMindMapMarkerFilterDialog(MindMapNodeMarkerConfig markerConfig, mindmap::NodePtr rootNode,
                                  QSet<QString> initialFilter, ChangeCallback onFilterChanged)
        : _config(std::move(markerConfig)), _root(std::move(rootNode)), _initial(std::move(initialFilter)),
          _onChanged(std::move(onFilterChanged)) {}
    // Centred over a black mask at 25 %; the mask and the back key close it.
    void show() const;

private:
    MindMapNodeMarkerConfig _config;
    mindmap::NodePtr _root;
    QSet<QString> _initial;
    ChangeCallback _onChanged;
};

class _FilterDialogContent : public QWidget {
    Q_OBJECT
public:
    _FilterDialogContent(const MindMapNodeMarkerConfig& config, const mindmap::NodePtr& root,
                         const QSet<QString>& initialFilter, BookMindMapMarkerFilterDialog::ChangeCallback onChanged,
                         QWidget* parent = nullptr);
    const QSet<QString>& selected() const { return _selected; }
    void _toggle(const QString& id);
    void _toggleAll();

private:
    struct Row {
        QString id;
        QString name;
        QColor color;
    };
    void rebuild();
    void notify();

    BookMindMapMarkerFilterDialog::ChangeCallback _onChanged;
    QStringList _allIds;
    QList<Row> _rows;
    QSet<QString> _selected;
    QHash<QString, int> _counts;
    QVBoxLayout* _list = nullptr;
};
