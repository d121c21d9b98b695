#pragma once
// The relation graph view: one batch laid out and painted inside an own pan-and-zoom viewport.
// On every update it decides whether the layout is recomputed (ids, names, ends or labels
// changed), only re-pointed at new records, or kept, and where the viewport looks: the picture
// stays steady across reloads, each batch keeps its zoom and position while the dialog is open,
// and the toolbar's fit and locate commands arrive through the controller.
#include "pages/book/characters/utils/character_relation_graph_layout.h"
#include "widget/painted_accessibility.h"
#include "pages/book/characters/widgets/character_relation_graph_painter.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QTransform>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The toolbar's requests to the graph view: fit the whole batch, or centre one character.
class BookCharacterRelationGraphController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool fitRequested() const { return _fitRequested; }
    const std::optional<QString>& focusId() const { return _focusId; }
    void fitToView();
    void focusCharacter(const QString& characterId);

Q_SIGNALS:
    void changed();

private:
    bool _fitRequested = false;
    std::optional<QString> _focusId;
};

class BookCharacterRelationGraphViewport;

class BookCharacterRelationGraph : public QWidget {
    Q_OBJECT
public:
    struct Parameters {
        CharacterRefList characters;
        RelationRefList relations;
        QString focusCharacterId;
        QString viewKey;
        QColor surfaceColor;
        QColor titleColor;
        QColor mutedColor;
        QColor accentColor = QColor::fromRgba(0xFF0099FF);
        bool interactive = true;
        QPointer<BookCharacterRelationGraphController> controller;
        std::function<void(const QString&)> onCharacterTap;
        std::function<void(const RelationRef&)> onRelationTap;
    };

    static constexpr double maxZoom = 4;
    static constexpr double fitMargin = 56;
    static constexpr double firstShowMinScale = 0.85;
    static constexpr double tapTolerance = 8;
    static constexpr int maxSnapshots = 16;
    // One wheel notch zooms by this factor about the pointer.
    static constexpr double wheelStep = 1.1;

    explicit BookCharacterRelationGraph(QWidget* parent = nullptr);
    ~BookCharacterRelationGraph() override;

    // Takes new parameters and brings the layout and the viewport up to date.
    void setParameters(Parameters parameters);
    const Parameters& parameters() const { return _p; }

    // The text settings the layout is measured with (the font list's family id, "" = default).
    void setTextSettings(double textScale, const QString& fontFamily);

    // State, read by the view and by tests.
    const QTransform& transformation() const { return _transformation; }
    CharacterRelationGraphLayoutRef layout() const { return _layout; }
    int viewerGeneration() const { return _viewerGeneration; }
    QSizeF viewportSize() const { return _viewportSize; }
    Qt::CursorShape hoverCursor() const { return _hoverCursor; }
    QStringList snapshotKeys() const;
    // The current scale: the largest on either axis.
    double currentScale() const;
    BookCharacterRelationGraphViewport* viewport() const { return _viewport; }
    // "角色关系图，共N个角色、M条关系。…"
    static QString accessibleLabel(int characters, int relations);

    // Steps of an update, open for tests.
    void _updateLayout(double textScale, const QString& fontFamily, const QSizeF& viewportSize);
    static QTransform _centeredMatrix(const QPointF& centre, const QSizeF& viewportSize, double scale);
    void _rememberView();
    void _handleTap(const QPointF& viewportPosition);
    CharacterGraphHit _hit(const QPointF& viewportPosition) const;
    void _activateCharacter(const QString& characterId);
    void _activateRelation(const RelationRef& relation);
    void _handleHover(const QPointF& viewportPosition);

    // Pan and zoom of the viewport (user gestures).
    void panBy(const QPointF& delta);
    void zoomAbout(const QPointF& viewportPoint, double factor);
    double minScale() const;

protected:
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    struct Snapshot {
        CharacterRelationGraphLayoutRef layout;
        QList<QVariant> layoutKeys;
        double textScale = 1;
        QString fontFamily;
        QTransform matrix;
        QSizeF viewportSize;
    };
    void _onController();
    void rebuild();
    void replaceViewport();
    void setTransformation(const QTransform& t, bool clamp = false);
    void clampTransformation(QTransform& t) const;
    void refreshPainter();

    Parameters _p;
    QPointer<BookCharacterRelationGraphController> _listened;
    QMetaObject::Connection _controllerConnection;
    double _textScale = 1;
    QString _fontFamily;

    QTransform _transformation;
    std::vector<std::pair<QString, Snapshot>> _snapshots;
    CharacterRelationGraphLayoutRef _layout;
    std::optional<QList<QVariant>> _layoutKeys;
    std::optional<QList<QVariant>> _entityKeys;
    std::optional<double> _stateTextScale;
    std::optional<QString> _stateFontFamily;
    QSizeF _viewportSize{0, 0};
    std::optional<QString> _viewKey;
    QString _focusId;
    bool _pendingFit = false;
    std::optional<QString> _pendingFocusId;
    int _viewerGeneration = 0;
    bool _refreshRequested = false;
    Qt::CursorShape _hoverCursor = Qt::OpenHandCursor;

    CharacterRelationGraphPainter _painter;
    std::optional<CharacterRelationGraphPainter> _publishedPainter;
    CharacterGraphCallback<QString> _characterCallback;
    CharacterGraphCallback<RelationRef> _relationCallback;
    BookCharacterRelationGraphViewport* _viewport = nullptr;
    friend class BookCharacterRelationGraphViewport;
};

// The pan-and-zoom surface: paints the canvas through the graph's transformation, pans on
// drag, zooms on the wheel (about the pointer) and on pinch gestures, and reports taps and
// hover. Replaced whenever the graph raises viewerGeneration, dropping a gesture in progress.
class BookCharacterRelationGraphViewport : public QWidget {
public:
    BookCharacterRelationGraphViewport(BookCharacterRelationGraph* graph, int generation);
    int generation() const { return _generation; }
    // The boxes and labels as accessibility nodes, where they are on screen now.
    void publishNodes();
    const CharacterGraphAccessibility& accessibility() const { return _accessibility; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    bool event(QEvent*) override;

private:
    BookCharacterRelationGraph* _graph;
    int _generation;
    CharacterGraphAccessibility _accessibility;
    bool _pressed = false;
    bool _dragging = false;
    QPointF _pressPos;
    QPointF _lastPos;
};
