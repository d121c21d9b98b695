/*
 * Lays out characters and relations as a graph and shows it in a child viewport that pans, zooms
 * and reports taps. New parameters, text settings, resizes, showing and controller signals end in
 * rebuild(), which runs _updateLayout() and then refreshPainter(). The first settles the layout
 * and the transformation by comparing new inputs with those of the last update, or with a snapshot
 * saved per view key; the second copies the result into the painter and republishes accessibility
 * nodes if needed. Viewport events go back to the graph, which owns the transformation, the hover
 * cursor and the pending requests, so these outlive a replaced viewport.
 */
#include "pages/book/characters/widgets/book_character_relation_graph.h"

#include "entity/character/book_character_entity.h"
#include "entity/character/book_character_relation_entity.h"

#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QVariant>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

// Compared with a squared length, so 1e-8 stands for a shift of 0.0001 viewport pixels.
constexpr double kRelGraphTranslationEpsilon = 1e-8;

// Flattens the inputs that decide the layout into one comparable list: two values per character,
// five per relation. Callers pass lists sorted by id, otherwise a mere reordering would read as a
// change and force a recompute.
QList<QVariant> relGraphLayoutKeys(const CharacterRefList& characters, const RelationRefList& relations) {
    QList<QVariant> keys;
    keys.reserve(characters.size() * 2 + relations.size() * 5);
    for (const CharacterRef& c : characters) {
        keys << CharacterGraphRecords::id(*c) << c->name;
    }
    for (const RelationRef& r : relations) {
        keys << CharacterGraphRecords::id(*r) << r->characterAId << r->characterBId << r->aToBLabel
             << r->bToALabel;
    }
    return keys;
}

// Tracks which record objects are in use, by address, plus the highlight colour. A reload that
// yields equal data in new objects changes these keys but not the layout keys, so the layout is
// re-pointed instead of recomputed.
QList<QVariant> relGraphEntityKeys(const CharacterRefList& characters, const RelationRefList& relations) {
    QList<QVariant> keys;
    keys.reserve(characters.size() * 2 + relations.size());
    for (const CharacterRef& c : characters) {
        keys << QVariant::fromValue(quintptr(c.get())) << c->highlightColor;
    }
    for (const RelationRef& r : relations) {
        keys << QVariant::fromValue(quintptr(r.get()));
    }
    return keys;
}

// Tells whether a layout shares at least one character with the list. A null layout or an empty
// list gives false.
bool relGraphHoldsAny(const CharacterRelationGraphLayoutRef& layout, const CharacterRefList& characters) {
    if (!layout) {
        return false;
    }
    for (const CharacterRef& c : characters) {
        if (layout->node(CharacterGraphRecords::id(*c))) {
            return true;
        }
    }
    return false;
}

// Returning nullptr for other objects leaves them to the remaining accessibility factories. The
// viewport class has no Q_OBJECT macro, so it is recognised by dynamic_cast rather than by class
// name or qobject_cast.
QAccessibleInterface* relGraphViewportAccessible(const QString&, QObject* object) {
    if (auto* viewport = dynamic_cast<BookCharacterRelationGraphViewport*>(object)) {
        return new CharacterGraphAccessibleWidget(viewport, &viewport->accessibility());
    }
    return nullptr;
}

// Measures the transformed unit vectors of both axes and takes the longer, so translation plays no
// part: a uniform scale of 0.5 gives 0.5.
double relGraphScaleOf(const QTransform& t) {
    return std::max(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22()));
}

} // namespace

// Clears the focus request so that fit and focus are not both set. The request stays set after the
// signal; the graph copies it in _onController(), and emitting on each call lets a repeated
// command work again.
void BookCharacterRelationGraphController::fitToView() {
    _fitRequested = true;
    _focusId.reset();
    Q_EMIT changed();
}

// The counterpart of fitToView(): the latest command replaces the earlier one, and asking for the
// same character again still emits.
void BookCharacterRelationGraphController::focusCharacter(const QString& characterId) {
    _fitRequested = false;
    _focusId = characterId;
    Q_EMIT changed();
}

// The two callbacks are made once and copied into the painter on each refresh. They lead to the
// same activation methods as a mouse tap, so both routes rebuild alike. With no viewport yet,
// replaceViewport() creates the first one for generation 0.
BookCharacterRelationGraph::BookCharacterRelationGraph(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("bookCharacterRelationGraph"));
    _characterCallback = CharacterGraphCallback<QString>(
        [this](const QString& id) { _activateCharacter(id); });
    _relationCallback = CharacterGraphCallback<RelationRef>(
        [this](const RelationRef& relation) { _activateRelation(relation); });
    replaceViewport();
    setAccessibleName(accessibleLabel(0, 0));
}

BookCharacterRelationGraph::~BookCharacterRelationGraph() {
    // Cuts the controller off while the members its slot uses still exist; QObject's own
    // destructor would disconnect only after they are gone.
    disconnect(_controllerConnection);
}

QString BookCharacterRelationGraph::accessibleLabel(int characters, int relations) {
    return QStringLiteral("角色关系图，共") + QString::number(characters) + QStringLiteral("个角色、") +
           QString::number(relations) +
           QStringLiteral("条关系。可拖动和缩放，点击角色查看直接关系，点击连线或称谓编辑；关系列表保留完整文字。");
}

// No comparison is needed here: _updateLayout() checks both values against those of the current
// layout. While hidden, the view just stores them.
void BookCharacterRelationGraph::setTextSettings(double textScale, const QString& fontFamily) {
    _textScale = textScale;
    _fontFamily = fontFamily;
    rebuild();
}

// The tests against the old parameters must come before the move into _p, since they need both
// states.
void BookCharacterRelationGraph::setParameters(Parameters parameters) {
    // Losing interactivity requests a new viewport, which drops a drag that is under way.
    if (_p.interactive && !parameters.interactive) {
        _refreshRequested = true;
    }
    if (_p.focusCharacterId != parameters.focusCharacterId) {
        _refreshRequested = true;
    }
    _p = std::move(parameters);
    // Reconnects only when the controller differs, so repeated updates with the same one do not
    // stack connections and run _onController() several times per signal.
    if (_listened != _p.controller) {
        disconnect(_controllerConnection);
        _listened = _p.controller;
        if (_listened) {
            _controllerConnection = connect(_listened.data(), &BookCharacterRelationGraphController::changed,
                                            this, [this] { _onController(); });
        }
    }
    // Set before rebuild(), because publishing nodes copies this name to the viewport.
    setAccessibleName(accessibleLabel(int(_p.characters.size()), int(_p.relations.size())));
    rebuild();
}

void BookCharacterRelationGraph::_onController() {
    if (!_listened) {
        return;
    }
    // Both requests are copied together, so a newer command overrides one that still waits, for
    // instance while the view is hidden.
    _pendingFit = _listened->fitRequested();
    _pendingFocusId = _listened->focusId();
    _refreshRequested = true;
    rebuild();
}

void BookCharacterRelationGraph::rebuild() {
    // A hidden view is brought up to date when it is shown, at the size it is shown at.
    if (!isVisible()) {
        // Pending requests and the refresh flag stay set here and are served by the rebuild in
        // showEvent().
        return;
    }
    // The fallback size keeps the fit scale and the centring on positive numbers when the widget
    // has no area yet.
    QSizeF size = this->size();
    if (size.width() <= 0 || size.height() <= 0) {
        size = QSizeF(360, 300);
    }
    // The layout must be settled first, as refreshPainter() copies _layout into the painter.
    _updateLayout(_textScale, _fontFamily, size);
    refreshPainter();
}

void BookCharacterRelationGraph::resizeEvent(QResizeEvent*) {
    if (_viewport) {
        _viewport->setGeometry(rect());
    }
    rebuild();
}

void BookCharacterRelationGraph::showEvent(QShowEvent*) {
    rebuild();
}

void BookCharacterRelationGraph::refreshPainter() {
    // publishNodes() dereferences the painter's layout without a check, so a null layout is
    // replaced by the empty one.
    _painter.layout = _layout ? _layout : CharacterRelationGraphLayout::empty();
    _painter.nodeFillColor = _p.surfaceColor;
    _painter.nameColor = _p.titleColor;
    _painter.lineColor = _p.mutedColor;
    _painter.accentColor = QColor::fromRgba(0xFF0099FF);
    _painter.focusCharacterId = _p.focusCharacterId;
    _painter.textScale = _textScale;
    _painter.fontFamily = _fontFamily;
    _painter.interactive = _p.interactive;
    _painter.onCharacterTap = _characterCallback;
    _painter.onRelationTap = _relationCallback;
    if (_viewport) {
        _viewport->setCursor(_p.interactive ? _hoverCursor : Qt::ArrowCursor);
        // publishNodes() records the painter it published, and that copy is the reference here. If
        // the semantics are unchanged, only a repaint is scheduled.
        if (!_publishedPainter || _painter.shouldRebuildSemantics(*_publishedPainter)) {
            _viewport->publishNodes();
        }
        _viewport->update();
    }
}

// Lists the keys from the oldest snapshot to the newest, which is also the order of eviction.
QStringList BookCharacterRelationGraph::snapshotKeys() const {
    QStringList keys;
    for (const auto& entry : _snapshots) {
        keys << entry.first;
    }
    return keys;
}

double BookCharacterRelationGraph::currentScale() const {
    return relGraphScaleOf(_transformation);
}

QTransform BookCharacterRelationGraph::_centeredMatrix(const QPointF& centre, const QSizeF& viewportSize,
                                                       double scale) {
    // Scales first and then translates so that centre lands in the middle of the viewport. With
    // centre (200, 100), viewport 400 x 300 and scale 0.5 the translation is (100, 100), and x
    // maps to 200 * 0.5 + 100 = 200.
    return QTransform(scale, 0, 0, scale, viewportSize.width() / 2 - centre.x() * scale,
                      viewportSize.height() / 2 - centre.y() * scale);
}

void BookCharacterRelationGraph::_rememberView() {
    // These values are filled together by _updateLayout(), so before the first update there is
    // nothing to save. The call must come before that method overwrites them with the new view's
    // inputs.
    if (!_viewKey || !_layout || !_stateTextScale || !_layoutKeys) {
        return;
    }
    const QString key = *_viewKey;
    // Removing an older entry keeps keys unique, and appending the new one makes it the last to be
    // evicted.
    _snapshots.erase(std::remove_if(_snapshots.begin(), _snapshots.end(),
                                    [&key](const auto& entry) { return entry.first == key; }),
                     _snapshots.end());
    _snapshots.emplace_back(key, Snapshot{_layout, *_layoutKeys, *_stateTextScale,
                                          _stateFontFamily.value_or(QString()), _transformation,
                                          _viewportSize});
    // The front entry is the one saved longest ago; a 17th snapshot pushes it out.
    while (int(_snapshots.size()) > maxSnapshots) {
        _snapshots.erase(_snapshots.begin());
    }
}

// Expects a viewport size with positive sides, which rebuild() provides. The order of steps
// matters: the old layout, size and keys are read before step 7 overwrites them, and the old
// transformation stays in force until step 11.
void BookCharacterRelationGraph::_updateLayout(double textScale, const QString& fontFamily,
                                               const QSizeF& viewportSize) {
    // 1. Sorted copies and the keys of this update.
    CharacterRefList characters = _p.characters;
    RelationRefList relations = _p.relations;
    // Sorting copies by id makes the keys independent of the order in which the lists arrive,
    // while _p keeps its own order. The stable sort also leaves entries with equal ids in a
    // repeatable order.
    std::stable_sort(characters.begin(), characters.end(), [](const CharacterRef& a, const CharacterRef& b) {
        return CharacterGraphRecords::id(*a) < CharacterGraphRecords::id(*b);
    });
    std::stable_sort(relations.begin(), relations.end(), [](const RelationRef& a, const RelationRef& b) {
        return CharacterGraphRecords::id(*a) < CharacterGraphRecords::id(*b);
    });
    const QList<QVariant> layoutKeys = relGraphLayoutKeys(characters, relations);
    const QList<QVariant> entityKeys = relGraphEntityKeys(characters, relations);

    // 2. What was shown.
    const CharacterRelationGraphLayoutRef oldLayout = _layout;
    const QSizeF oldViewport = _viewportSize;
    const bool oldViewportPositive = oldViewport.width() > 0 && oldViewport.height() > 0;
    std::optional<QPointF> oldCentre;
    if (oldViewportPositive) {
        bool invertible = false;
        // Maps the middle of the old viewport back to canvas coordinates, to find the node the
        // user was looking at. A singular transformation leaves oldCentre unset.
        const QTransform inverse = _transformation.inverted(&invertible);
        if (invertible) {
            oldCentre = inverse.map(QPointF(oldViewport.width() / 2, oldViewport.height() / 2));
        }
    }

    // 3. A new view key remembers the old view and takes out the new one's.
    const bool keyChanged = !_viewKey || *_viewKey != _p.viewKey;
    std::optional<Snapshot> snapshot;
    if (keyChanged) {
        // Must run while _viewKey, _layout and _transformation still describe the view being left.
        _rememberView();
        for (auto it = _snapshots.begin(); it != _snapshots.end(); ++it) {
            if (it->first == _p.viewKey) {
                // Copied before the erase invalidates the iterator. The entry leaves the list even
                // if it then proves foreign; the view is saved again when its key is next left.
                snapshot = it->second;
                _snapshots.erase(it);
                break;
            }
        }
    }

    // 4. A remembered view none of whose characters is here any more is foreign.
    const bool foreign = snapshot && !relGraphHoldsAny(snapshot->layout, characters);
    // A remembered position is used only if no focus character is set or the focus is the same as
    // at the last update. A newly chosen focus therefore overrides it.
    const bool useSnapshot =
        snapshot && !foreign && (_p.focusCharacterId.isEmpty() || _p.focusCharacterId == _focusId);

    // 5. What this update compares against.
    const CharacterRelationGraphLayoutRef base = useSnapshot ? snapshot->layout : oldLayout;
    const std::optional<QList<QVariant>> baseKeys =
        useSnapshot ? std::optional<QList<QVariant>>(snapshot->layoutKeys) : _layoutKeys;
    const std::optional<double> baseScale = useSnapshot ? std::optional<double>(snapshot->textScale)
                                                        : _stateTextScale;
    const std::optional<QString> baseFamily =
        useSnapshot ? std::optional<QString>(snapshot->fontFamily) : _stateFontFamily;

    // 6. Recompute, re-point or keep.
    bool recomputed = false;
    // A missing value means there is no earlier state to compare with, so it counts as a change,
    // as on the first update.
    if (!base || !baseKeys || *baseKeys != layoutKeys || !baseScale || *baseScale != textScale ||
        !baseFamily || *baseFamily != fontFamily) {
        // Hands the earlier node rectangles to the layout builder by id, so it can take known
        // positions into account.
        QHash<QString, QRectF> earlier;
        QSizeF minimum(0, 0);
        if (base) {
            for (const CharacterGraphNodeRef& node : base->nodes()) {
                earlier.insert(node->id(), node->rect);
            }
            // The old canvas size is passed on as a minimum only if at least one character carries
            // over; an unrelated batch starts from 0 x 0.
            if (relGraphHoldsAny(base, characters)) {
                minimum = base->canvasSize();
            }
        }
        _layout = CharacterRelationGraphLayout::build(characters, fontFamily, minimum, earlier, relations,
                                                      textScale);
        recomputed = true;
    } else if (keyChanged || !_entityKeys || *_entityKeys != entityKeys) {
        // A changed view key leads here even when the entity keys match, because _entityKeys
        // describes the view just left and snapshots do not store their own.
        _layout = base->refreshEntities(characters, relations);
    } else {
        _layout = base;
    }

    // 7. The inputs of the current layout.
    _layoutKeys = layoutKeys;
    _entityKeys = entityKeys;
    _stateTextScale = textScale;
    _stateFontFamily = fontFamily;
    _viewKey = _p.viewKey;
    // Kept for the next update, where it decides whether a snapshot still suits the focus.
    _focusId = _p.focusCharacterId;
    _viewportSize = viewportSize;

    // 8. The fit scale and the focus request.
    const QRectF grown =
        _layout->contentBounds().adjusted(-fitMargin, -fitMargin, fitMargin, fitMargin);
    const double fit = std::clamp(std::min(viewportSize.width() / grown.width(),
                                           viewportSize.height() / grown.height()),
                                  0.001, 1.0);
    const double scale = currentScale();
    // An id that is not in the layout gives null, and the request then stays pending for a later
    // update.
    const CharacterGraphNodeRef focusRequest = _pendingFocusId ? _layout->node(*_pendingFocusId) : nullptr;

    // 9. The new transformation, first rule that applies.
    std::optional<QTransform> next;
    if (_pendingFit) {
        next = _centeredMatrix(grown.center(), viewportSize, fit);
    } else if (focusRequest) {
        // Zooms in to at least 1 but keeps a closer view: a scale of 0.3 becomes 1, while 2 stays
        // 2.
        next = _centeredMatrix(focusRequest->rect.center(), viewportSize, std::min(std::max(scale, 1.0), maxZoom));
    } else if (useSnapshot) {
        // Restores the saved matrix and moves it by half the size difference, so the same canvas
        // point stays in the middle. If the viewport grew from 400 to 500 wide, x shifts by 50.
        QTransform m = snapshot->matrix;
        const double dx = (viewportSize.width() - snapshot->viewportSize.width()) / 2;
        const double dy = (viewportSize.height() - snapshot->viewportSize.height()) / 2;
        next = QTransform(m.m11(), m.m12(), m.m21(), m.m22(), m.dx() + dx, m.dy() + dy);
    } else if (oldLayout && !oldLayout->nodes().isEmpty() && oldViewportPositive &&
               relGraphHoldsAny(oldLayout, characters) && !foreign) {
        // This branch keeps the picture steady when old and new content overlap. If neither the
        // layout nor the size changed, next stays empty and the view is left as it is.
        const bool resized = viewportSize != oldViewport;
        if (recomputed || resized) {
            // Starts from half the change in size, which alone holds the centre when no anchor
            // node is found.
            QPointF d((viewportSize.width() - oldViewport.width()) / 2,
                      (viewportSize.height() - oldViewport.height()) / 2);
            CharacterGraphNodeRef anchorOld;
            CharacterGraphNodeRef anchorNew;
            // The focus character is the preferred anchor, provided both layouts contain it.
            if (!_p.focusCharacterId.isEmpty() && oldLayout->node(_p.focusCharacterId) &&
                _layout->node(_p.focusCharacterId)) {
                anchorOld = oldLayout->node(_p.focusCharacterId);
                anchorNew = _layout->node(_p.focusCharacterId);
            } else if (oldCentre) {
                // Otherwise the anchor is the node nearest to the old centre that still exists.
                // Squared distances suffice for comparing.
                double best = 0;
                for (const CharacterGraphNodeRef& node : oldLayout->nodes()) {
                    const CharacterGraphNodeRef now = _layout->node(node->id());
                    if (!now) {
                        continue;
                    }
                    const QPointF delta = node->rect.center() - *oldCentre;
                    const double distance = delta.x() * delta.x() + delta.y() * delta.y();
                    // The test for a missing anchor lets the first candidate in, since best starts
                    // at 0. On a tie the earlier node stays.
                    if (!anchorOld || distance < best) {
                        anchorOld = node;
                        anchorNew = now;
                        best = distance;
                    }
                }
            }
            if (anchorOld && anchorNew) {
                // Cancels the anchor's move on the canvas, converted to viewport pixels. If it
                // went from x = 100 to x = 140 at scale 0.5, it would appear 20 pixels further
                // right, so d.x() gets -20.
                d += (anchorOld->rect.center() - anchorNew->rect.center()) * scale;
            }
            if (d.x() * d.x() + d.y() * d.y() > kRelGraphTranslationEpsilon) {
                const QTransform& t = _transformation;
                next = QTransform(t.m11(), t.m12(), t.m21(), t.m22(), t.dx() + d.x(), t.dy() + d.y());
            }
        }
    } else {
        // Reached on the first show, for unrelated content or for a foreign snapshot. The whole
        // graph is shown if it fits at 0.85 or more.
        if (fit >= firstShowMinScale) {
            next = _centeredMatrix(grown.center(), viewportSize, fit);
        } else {
            // A larger graph is shown in part at 0.85, centred on the focus character, else on the
            // layout's hub, else on the middle of the content.
            CharacterGraphNodeRef centreNode = _layout->node(_p.focusCharacterId);
            if (!centreNode) {
                centreNode = _layout->node(_layout->hubId());
            }
            const QPointF centre = centreNode ? centreNode->rect.center() : grown.center();
            next = _centeredMatrix(centre, viewportSize, firstShowMinScale);
        }
    }

    // 10. A new viewport identity drops any gesture in progress.
    if (keyChanged || recomputed || _refreshRequested || _pendingFit || focusRequest) {
        ++_viewerGeneration;
        replaceViewport();
    }
    // 11.
    if (next && *next != _transformation) {
        // Applied after the replacement, so the new viewport gets the repaint. Unlike pans and
        // zooms, computed views are not clamped.
        setTransformation(*next);
    }
    // 12.
    _pendingFit = false;
    // Clearing the flag also tells a running _activateCharacter() or _activateRelation() that its
    // rebuild has already taken place.
    _refreshRequested = false;
    if (focusRequest) {
        // Dropped only once the character was found; an id still absent from the layout goes on
        // waiting.
        _pendingFocusId.reset();
    }
}

void BookCharacterRelationGraph::replaceViewport() {
    if (_viewport && _viewport->generation() == _viewerGeneration) {
        return;
    }
    if (_viewport) {
        // It may be delivering the tap that led here.
        _viewport->hide();
        _viewport->deleteLater();
    }
    // The graph is the parent and so owns the viewport. The hover cursor is kept in the graph,
    // which lets the new viewport continue with it.
    _viewport = new BookCharacterRelationGraphViewport(this, _viewerGeneration);
    _viewport->setGeometry(rect());
    _viewport->setCursor(_p.interactive ? _hoverCursor : Qt::ArrowCursor);
    // Publishes from the painter as last refreshed, which may still hold the previous layout.
    // During a rebuild refreshPainter() follows and republishes if the semantics differ.
    _viewport->publishNodes();
    // A child created under a parent that is already visible stays hidden until shown explicitly.
    _viewport->show();
}

// Moves the view without touching the generation, so a drag can call this on each mouse move and
// keep its viewport.
void BookCharacterRelationGraph::setTransformation(const QTransform& t, bool clamp) {
    QTransform next = t;
    if (clamp) {
        clampTransformation(next);
    }
    _transformation = next;
    if (_viewport) {
        // Screen rectangles of the nodes follow the view, for assistive tools only.
        if (QAccessible::isActive()) {
            _viewport->publishNodes();
        }
        _viewport->update();
    }
}

double BookCharacterRelationGraph::minScale() const {
    const QSizeF canvas = _layout ? _layout->canvasSize() : QSizeF(1, 1);
    const double w = _viewportSize.width() > 0 ? _viewportSize.width() : width();
    const double h = _viewportSize.height() > 0 ? _viewportSize.height() : height();
    // The lower zoom limit lies between 0.001 and 0.01, hence below maxZoom, as std::clamp in
    // zoomAbout() requires. A canvas 100000 wide in a viewport 400 wide allows 0.004, if the
    // height does not ask for less.
    return std::max(std::min({w / canvas.width(), h / canvas.height(), 0.01}), 0.001);
}

void BookCharacterRelationGraph::clampTransformation(QTransform& t) const {
    // The viewport may look past the canvas by twice the longer of both sizes, no further.
    const QSizeF canvas = _layout ? _layout->canvasSize() : QSizeF(1, 1);
    const double margin = 2 * std::max({canvas.width(), canvas.height(), double(width()), double(height())});
    // For a 1000 x 600 canvas in a 400 x 300 widget the margin is 2000, so x may range from -2000
    // to 3000.
    const QRectF boundary = QRectF(QPointF(0, 0), canvas).adjusted(-margin, -margin, margin, margin);
    const double s = relGraphScaleOf(t);
    if (s <= 0) {
        return;
    }
    // The part of the canvas now on screen, in canvas units. The formula holds for matrices made
    // of a uniform scale and a translation, the kind built in this class.
    const QRectF visible(-t.dx() / s, -t.dy() / s, width() / s, height() / s);
    double dx = 0;
    double dy = 0;
    // If more than the whole boundary is visible, no edge can be met, so the view is centred on it
    // instead.
    if (visible.width() >= boundary.width()) {
        dx = visible.center().x() - boundary.center().x();
    } else if (visible.left() < boundary.left()) {
        dx = visible.left() - boundary.left();
    } else if (visible.right() > boundary.right()) {
        dx = visible.right() - boundary.right();
    }
    if (visible.height() >= boundary.height()) {
        dy = visible.center().y() - boundary.center().y();
    } else if (visible.top() < boundary.top()) {
        dy = visible.top() - boundary.top();
    } else if (visible.bottom() > boundary.bottom()) {
        dy = visible.bottom() - boundary.bottom();
    }
    // The excess is in canvas units and the translation in pixels, hence the factor s. At scale 2
    // a left edge of -2010 against a limit of -2000 gives dx = -10; the translation drops from
    // 4020 to 4000 and the edge sits at -2000.
    t = QTransform(t.m11(), t.m12(), t.m21(), t.m22(), t.dx() + dx * s, t.dy() + dy * s);
}

// The translation applies after scaling, so a pointer movement in pixels is added as it is, at
// whatever zoom.
void BookCharacterRelationGraph::panBy(const QPointF& delta) {
    const QTransform& t = _transformation;
    setTransformation(QTransform(t.m11(), t.m12(), t.m21(), t.m22(), t.dx() + delta.x(), t.dy() + delta.y()),
                      true);
}

void BookCharacterRelationGraph::zoomAbout(const QPointF& point, double factor) {
    const double s = currentScale();
    // A strong pinch inwards can bring 1 + value to zero or below; such a factor is ignored.
    if (s <= 0 || factor <= 0) {
        return;
    }
    const double next = std::clamp(s * factor, minScale(), maxZoom);
    // Finds the canvas point under the pointer and then picks the translation that puts it back
    // there. With the pointer at 100, translation 20 and scale 1, the point is 80; at scale 1.1
    // the translation becomes 100 - 88 = 12. Clamping may still shift the result near the
    // boundary.
    const QPointF scene = (point - QPointF(_transformation.dx(), _transformation.dy())) / s;
    const QPointF translation = point - scene * next;
    setTransformation(QTransform(next, 0, 0, next, translation.x(), translation.y()), true);
}

CharacterGraphHit BookCharacterRelationGraph::_hit(const QPointF& position) const {
    if (!_layout) {
        return {};
    }
    bool invertible = false;
    const QTransform inverse = _transformation.inverted(&invertible);
    if (!invertible) {
        return {};
    }
    // The tolerance is 8 pixels on screen, so it is divided by the scale: at 0.5 it reaches 16
    // canvas units. The floor of 0.001 prevents a division by zero.
    return _layout->hitTest(inverse.map(position), tapTolerance / std::max(currentScale(), 0.001));
}

void BookCharacterRelationGraph::_handleTap(const QPointF& position) {
    const CharacterGraphHit hit = _hit(position);
    // A character takes precedence over a relation, and a tap on empty canvas does nothing.
    if (hit.characterId) {
        _activateCharacter(*hit.characterId);
    } else if (hit.relation) {
        _activateRelation(hit.relation);
    }
}

void BookCharacterRelationGraph::_handleHover(const QPointF& position) {
    const CharacterGraphHit hit = _hit(position);
    const Qt::CursorShape cursor = hit.characterId || hit.relation ? Qt::PointingHandCursor : Qt::OpenHandCursor;
    // Mouse moves arrive often, so the cursor is touched only when its shape changes.
    if (cursor != _hoverCursor) {
        _hoverCursor = cursor;
        if (_viewport) {
            _viewport->setCursor(_p.interactive ? _hoverCursor : Qt::ArrowCursor);
        }
    }
}

void BookCharacterRelationGraph::_activateCharacter(const QString& characterId) {
    // The callback may delete this widget; the guarded pointer notices that before members are
    // used again.
    QPointer<BookCharacterRelationGraph> self(this);
    _refreshRequested = true;
    // A copy, because the callback may call setParameters() and so replace _p, including the
    // function that is running.
    const auto tap = _p.onCharacterTap;
    if (tap) {
        tap(characterId);
    }
    // If the callback already led to a full update, the flag is cleared and a second rebuild is
    // skipped. The check of self must come first, as the flag is a member.
    if (self && _refreshRequested) {
        rebuild();
    }
}

// Follows the same protocol as _activateCharacter(): raise the flag, call a copy of the callback,
// then rebuild only if the widget survives and no update has happened meanwhile.
void BookCharacterRelationGraph::_activateRelation(const RelationRef& relation) {
    QPointer<BookCharacterRelationGraph> self(this);
    _refreshRequested = true;
    const auto tap = _p.onRelationTap;
    if (tap) {
        tap(relation);
    }
    if (self && _refreshRequested) {
        rebuild();
    }
}

BookCharacterRelationGraphViewport::BookCharacterRelationGraphViewport(BookCharacterRelationGraph* graph,
                                                                       int generation)
    : QWidget(graph), _graph(graph), _generation(generation), _accessibility(this) {
    // The static initialiser registers the factory once per process, however many viewports are
    // created.
    static const bool installed = [] {
        QAccessible::installFactory(relGraphViewportAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("relationGraphViewport"));
    setAccessibleName(graph->accessibleName());
    // Without tracking, moves arrive only while a button is held, and hover would not change the
    // cursor.
    setMouseTracking(true);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    grabGesture(Qt::PinchGesture);
}

void BookCharacterRelationGraphViewport::publishNodes() {
    // Remembers what was published, so refreshPainter() can tell whether the semantics have
    // changed since.
    _graph->_publishedPainter = _graph->_painter;
    setAccessibleName(_graph->accessibleName());
    // The nodes are built in canvas coordinates; the transformation passed along relates them to
    // the screen.
    _accessibility.setNodes(_graph->_painter.semanticsBuilder(_graph->_painter.layout->canvasSize()),
                            _graph->_transformation);
}

void BookCharacterRelationGraphViewport::paintEvent(QPaintEvent*) {
    if (!_graph->_layout) {
        return;
    }
    QPainter p(this);
    // The painter draws in canvas coordinates, so pan and zoom need no new layout, only a repaint.
    p.setTransform(_graph->_transformation);
    _graph->_painter.paint(&p, _graph->_layout->canvasSize());
}

void BookCharacterRelationGraphViewport::mousePressEvent(QMouseEvent* e) {
    if (!_graph->_p.interactive || e->button() != Qt::LeftButton) {
        return;
    }
    _pressed = true;
    _dragging = false;
    // _pressPos stays fixed to measure the drag threshold, while _lastPos moves along with the
    // pointer during a drag.
    _pressPos = e->position();
    _lastPos = e->position();
    setCursor(Qt::ClosedHandCursor);
}

void BookCharacterRelationGraphViewport::mouseMoveEvent(QMouseEvent* e) {
    if (!_graph->_p.interactive) {
        return;
    }
    if (!_pressed) {
        _graph->_handleHover(e->position());
        return;
    }
    // Shorter movements still count as a tap. Once passed, the threshold is not tested again, so
    // returning to the start does not turn a drag into a tap.
    if (!_dragging && (e->position() - _pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        _dragging = true;
    }
    if (_dragging) {
        // _lastPos is still the press position on the first pan, so the distance covered below the
        // threshold is not lost: a press at x = 100 that starts dragging at 112 pans by 12.
        _graph->panBy(e->position() - _lastPos);
        _lastPos = e->position();
    }
}

void BookCharacterRelationGraphViewport::mouseReleaseEvent(QMouseEvent* e) {
    if (!_pressed || e->button() != Qt::LeftButton) {
        return;
    }
    // Read before the flags are reset. The reset itself comes before _handleTap(), whose callback
    // may lead to this viewport being hidden and scheduled for deletion.
    const bool tap = !_dragging;
    _pressed = false;
    _dragging = false;
    setCursor(_graph->_p.interactive ? _graph->_hoverCursor : Qt::ArrowCursor);
    if (tap && _graph->_p.interactive) {
        // The tap may replace this viewport; the graph outlives it.
        _graph->_handleTap(e->position());
    }
}

void BookCharacterRelationGraphViewport::wheelEvent(QWheelEvent* e) {
    if (!_graph->_p.interactive) {
        // Passes the wheel on to the parent, so a surrounding scroll area can still scroll.
        e->ignore();
        return;
    }
    const int notches = e->angleDelta().y();
    if (notches == 0) {
        return;
    }
    // A standard notch is 120 units. Two notches give 1.1 squared = 1.21, one notch back gives
    // about 0.91, and finer devices yield fractions of a step.
    _graph->zoomAbout(e->position(), std::pow(BookCharacterRelationGraph::wheelStep, notches / 120.0));
    e->accept();
}

bool BookCharacterRelationGraphViewport::event(QEvent* e) {
    if (e->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(e);
        if (!_graph->_p.interactive) {
            // Native gestures are consumed even when the view is not interactive, or when they are
            // not zooms.
            return true;
        }
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture reports a relative change, so 0.05 becomes a factor of 1.05 about the
            // gesture's position.
            _graph->zoomAbout(gesture->position(), 1 + gesture->value());
        }
        return true;
    }
    return QWidget::event(e);
}
