#pragma once
// The node drag in progress: the dragged node, the pointer, and where a drop would put it.
// The target search is cheap and throttled because pointer moves arrive faster than frames:
// candidates are built once per layout map, the inverse transform once per transform, and
// pure pointer movement notifies at most once per 16 ms while a new target notifies at once.
#include "mindmap_engine/src/layout/layout_engine.h"
#include "mindmap_engine/src/models/node_data.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QTransform>
#include <optional>
#include <vector>

namespace mindmap {

class DragManager : public QObject {
    Q_OBJECT

public:
    static constexpr double dropEdgeReach = 12;
    static constexpr qint64 throttleUs = 16000;
    static constexpr double resolveMinMove = 6;

    static inline const QString insertBefore = QStringLiteral("before");
    static inline const QString insertAfter = QStringLiteral("after");
    static inline const QString insertIn = QStringLiteral("in");

    explicit DragManager(QObject* parent = nullptr) : QObject(parent) {}

    bool isDragging() const { return _draggedNodeId.has_value(); }
    const std::optional<QString>& draggedNodeId() const { return _draggedNodeId; }
    const std::optional<QPointF>& dragPosition() const { return _dragPosition; }
    const std::optional<QString>& dropTargetNodeId() const { return _dropTargetNodeId; }
    const std::optional<QString>& dropInsertType() const { return _dropInsertType; }

    void startDrag(const QString& nodeId, QPointF screenPosition);
    void updateDrag(QPointF screenPosition, const LayoutMapPtr& layouts, const QTransform& transform,
                    const NodeData& root);
    void resolveDropTargetNow(const LayoutMapPtr& layouts, const QTransform& transform, const NodeData& root);
    // The last drop target; clears every state.
    std::optional<QString> endDrag();
    void cancelDrag();
    void dispose();

Q_SIGNALS:
    void changed();

private:
    struct _DropCandidate {
        QString nodeId;
        QRectF box;
    };
    struct ResolvedTarget {
        std::optional<QString> nodeId;
        std::optional<QString> insertType;
    };

    void clearState();
    void _ensureDraggedSubtreeCache(const NodeData& root);
    void _ensureDropCandidates(const LayoutMapPtr& layouts);
    const QTransform& _resolveInverseTransform(const QTransform& transform);
    ResolvedTarget _resolveDropTarget(QPointF screenPosition, const QTransform& transform);
    bool _shouldResolveDropTarget(QPointF position, qint64 nowUs) const;
    static qint64 nowUs();

    std::optional<QString> _draggedNodeId;
    std::optional<QPointF> _dragPosition;
    std::optional<QString> _dropTargetNodeId;
    std::optional<QString> _dropInsertType;
    qint64 _lastNotifyUs = 0;
    std::optional<qint64> _lastResolveUs;
    QPointF _lastResolvePosition;
    QSet<QString> _draggedSubtree;
    std::vector<_DropCandidate> _candidates;
    LayoutMapPtr _candidateLayouts;
    std::optional<QTransform> _lastTransform;
    QTransform _inverseTransform;
};

} // namespace mindmap
