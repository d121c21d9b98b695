/*
 * Shows the pictures of a post being edited and turns mouse actions on them into calls on
 * CirclePostImageService. The grid holds the layout and the drag state, while the media object
 * holds the pictures; a tile keeps an index and looks its picture up there. A tile tells a tap
 * from a drag and reports to the grid in grid coordinates: _dragStarted, then _dragMoved for each
 * step, then _dragEnded, which asks the service for the new order. A tile's size and index are
 * fixed when it is built, so showing a changed list or another tile side takes a refresh, which
 * builds new tiles.
 */
#include "pages/circle/editor/circle_post_image_grid.h"

#include "pages/circle/members/circle_member_kit.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/cached_image.h"
#include "widget/mouse_hover.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// paintDecor steps from badge to badge by 24, so this height leaves a gap of 4 between two of
// them.
constexpr int postImageBadgeHeight = 20;
// Measured as Manhattan distance from the press: 3 across and 2 down gives 5 and is still a tap, 3
// and 3 gives 6 and starts a drag.
constexpr int postImageDragThreshold = 6;

// The marks over a tile's picture; paints through the tile and lets every click through.
class CirclePostEditorImageTileDecor : public QWidget {
public:
    CirclePostEditorImageTileDecor(CirclePostEditorImageTile* tile) : QWidget(tile), _tile(tile) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        _tile->paintDecor(painter);
    }

private:
    // The tile is also the Qt parent and deletes this widget with itself, so a plain pointer is
    // enough.
    CirclePostEditorImageTile* _tile;
};

// Sizes the chip from the text in the same font it is drawn with, plus 6 on either side. The
// painter keeps the changed font and pen, so code drawing after a badge has to set its own.
void paintPostImageBadge(QPainter& painter, int x, int y, const QString& text) {
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    const int w = QFontMetrics(font).horizontalAdvance(text) + 12;
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, postImageBadgeHeight), 5, 5);
    painter.fillPath(path, QColor(0, 0, 0, qRound(255 * 0.52)));
    painter.setPen(Qt::white);
    painter.drawText(QRect(x, y, w, postImageBadgeHeight), Qt::AlignCenter, text);
}

} // namespace

// Loads the picture once, from the local file if there is one, else by qiniuKey through
// CachedImage. Qt stacks later children above earlier ones, so the order of creation matters:
// picture, decor, magnifier, then handle and buttons. A decor made before the picture would lie
// hidden under it.
CirclePostEditorImageTile::CirclePostEditorImageTile(CirclePostEditorImageGrid* grid, int index, int side, Mode mode, QWidget* parent)
    : PressableWidget(parent), _grid(grid), _index(index), _side(side), _mode(mode) {
    setObjectName(mode == Mode::draggingFeedback ? QStringLiteral("imageTileFeedback") : QStringLiteral("imageTile"));
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    const CircleEditorImage& img = image();
    if (!img.localFile.isEmpty()) {
        QImageReader reader(img.localFile);
        reader.setAutoTransform(true);
        const QSize stored = reader.size();
        // Large files are shrunk while decoding, to save memory, and small ones are never
        // enlarged. A 4000x3000 file with decode width 384 is read as 384x288. The max with 1
        // keeps a very flat picture from getting height 0.
        if (stored.isValid() && stored.width() > decodeWidth()) {
            reader.setScaledSize(QSize(decodeWidth(), std::max(1, qRound(double(stored.height()) * decodeWidth() /
                                                                         stored.width()))));
        }
        // A file that can't be read gives a null image; paintEvent then leaves the plain
        // background.
        _local = reader.read();
    } else {
        CachedImageOptions options;
        options.url = img.qiniuKey;
        options.displayable = img.available;
        options.width = side;
        options.height = side;
        options.fit = ImageFit::cover;
        options.alignment = Qt::AlignCenter;
        options.decodeWidth = decodeWidth();
        options.resizePolicy = ImageResizePolicy::exact;
        auto* picture = new CachedImage(options, this);
        picture->setObjectName(QStringLiteral("tilePicture"));
        picture->setGeometry(0, 0, side, side);
        // The picture covers the whole tile, so the mouse must pass through it to reach the tile's
        // own tap and drag handling.
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    _decor = new CirclePostEditorImageTileDecor(this);
    _decor->setGeometry(0, 0, side, side);

    _zoom = new CircleSvgIcon(QStringLiteral("assets/svgs/magnifier_plus.svg"), 24, Qt::white, this);
    _zoom->setObjectName(QStringLiteral("tileZoom"));
    _zoom->setAttribute(Qt::WA_TransparentForMouseEvents);
    _zoom->move((side - 24) / 2, (side - 24) / 2);
    _zoom->hide();

    // Paints nothing itself: the dots come from paintDecor at the same place, and this widget
    // carries the tooltip. It doesn't take mouse presses, so they go on to the tile, where a drag
    // can start from any spot outside the buttons.
    auto* handle = new QWidget(this);
    handle->setObjectName(QStringLiteral("tileDragHandle"));
    handle->setToolTip(QStringLiteral("拖拽排序"));
    handle->setGeometry(6, side - 28, 22, 22);

    // The button callbacks hold a guarded grid pointer and a copy of the index, not the tile, so
    // they do nothing once the grid is gone.
    QPointer<CirclePostEditorImageGrid> g(grid);
    const int at = index;
    auto* edit = new CircleMemberButton(index == 0 ? QStringLiteral("编辑首图") : QStringLiteral("编辑"),
                                        CircleMemberButton::Look::filled,
                                        [g, at] {
                                            if (g) {
                                                g->_editImage(at);
                                            }
                                        },
                                        this);
    edit->setObjectName(QStringLiteral("tileEditButton"));
    edit->setButtonHeight(22);
    edit->setPixelSize(11);
    edit->adjustSize();
    // Right-aligned by the measured width, so it has to come after the height and font size are
    // set.
    edit->move(side - edit->sizeHint().width() - 6, side - 28);
    _edit = edit;
    auto* remove = new MouseHover(this);
    remove->setObjectName(QStringLiteral("tileRemoveButton"));
    remove->setAccessibleName(QStringLiteral("移除图片"));
    remove->setIcon(QStringLiteral("assets/svgs/close.svg"), QSizeF(12, 12), [] { return QColor(Qt::white); });
    remove->setPainter([](QPainter& p, const QRect& r, bool) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, qRound(255 * 0.55)));
        p.drawEllipse(r);
    });
    remove->setFixedContentSize(QSize(22, 22));
    remove->move(side - 28, 6);
    remove->setOnTap([g, at](QWidget*, QPoint) {
        if (g) {
            g->_removeImage(at);
        }
    });
    _remove = remove;
    // Gives a reader what the badges show, for example "图片1 封面 长图" for a long first picture.
    setAccessibleName((QStringList{QStringLiteral("图片%1").arg(index + 1)} + badges()).join(QLatin1Char(' ')));
    // Has to stay last: it touches the decor, the magnifier and both buttons, which must exist by
    // then.
    setMode(mode);
}

// Falls back to a shared empty image when the grid is gone or the index is outside the list, so
// callers need no check. The reference points into the media list; don't keep it across a change
// to that list.
const CircleEditorImage& CirclePostEditorImageTile::image() const {
    static const CircleEditorImage none;
    if (!_grid || _index < 0 || _index >= _grid->media()->images.size()) {
        return none;
    }
    return _grid->media()->images.at(_index);
}

int CirclePostEditorImageTile::decodeWidth() const {
    return image().isLongImage() ? 192 : 384;
}

// The order counts twice: paintDecor stacks the badges from the top in this order, and the
// accessible name reads them in it.
QStringList CirclePostEditorImageTile::badges() const {
    QStringList out;
    if (_index == 0) {
        out << QStringLiteral("封面");
    }
    if (image().isLongImage()) {
        out << QStringLiteral("长图");
    }
    return out;
}

// Worked out from the grid's drag state at each call, with no flag stored in the tile. The mode
// check leaves out both the dragged tile and the floating copy, which has the dragged tile's
// index.
bool CirclePostEditorImageTile::isDropTarget() const {
    return _grid && _mode == Mode::normal && _grid->dropTargetImageIndex() == _index &&
           _grid->draggingImageIndex() && *_grid->draggingImageIndex() != _index;
}

// Buttons, focus and magnifier belong to normal mode, the same condition canPress uses, so a tile
// in a drag can't be pressed by keyboard either.
void CirclePostEditorImageTile::setMode(Mode mode) {
    _mode = mode;
    const bool controls = mode == Mode::normal;
    PressControl::updateFocusPolicy(this, controls);
    _edit->setVisible(controls);
    _remove->setVisible(controls);
    if (!controls) {
        _zoom->hide();
    }
    if (mode == Mode::dragging) {
        // The effect fades the tile together with its children, so picture and marks dim as one.
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.42);
        setGraphicsEffect(effect);
    } else {
        // Qt deletes the installed effect here, which brings back full opacity.
        setGraphicsEffect(nullptr);
    }
    update();
    _decor->update();
}

void CirclePostEditorImageTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    painter.setClipPath(clip);
    painter.fillRect(rect(), ThemeUtil::pageBgColor());
    // _local is set for local files alone; a remote picture is drawn by its CachedImage child over
    // this background.
    if (!_local.isNull()) {
        // Cover: the picture's middle filling the square.
        const QSizeF scaled = QSizeF(_local.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        // The overhang is split evenly: a 384x288 picture on a tile of 100 scales to about 133x100
        // and starts at x -16.7, with the clip cutting both sides.
        const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                            scaled.height());
        painter.drawImage(target, _local);
    }
}

void CirclePostEditorImageTile::paintDecor(QPainter& painter) {
    // Inset by 1 so that the 2 wide drop ring, centered on this line, stays inside the tile
    // instead of losing its outer half.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    // The veil is held back on all tiles during a drag, so the drop ring is the one mark that
    // stands out.
    if (_hovering && _mode == Mode::normal && !(_grid && _grid->draggingImageIndex())) {
        QPainterPath veil;
        veil.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(veil, QColor(0, 0, 0, qRound(255 * 0.18)));
    }
    int y = 6;
    for (const QString& badge : badges()) {
        paintPostImageBadge(painter, 6, y, badge);
        y += 24;
    }
    // The drag handle: six dots on a dark chip.
    QPainterPath chip;
    chip.addRoundedRect(QRectF(6, height() - 28, 22, 22), 6, 6);
    painter.fillPath(chip, QColor(0, 0, 0, qRound(255 * 0.45)));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 2; ++c) {
            // Centers at x 14 and 20 and at 22, 17 and 12 above the bottom, which puts the dots
            // evenly around the middle of the 22x22 chip.
            painter.drawEllipse(QPointF(14 + c * 6, height() - 22 + r * 5), 1.3, 1.3);
        }
    }
    if (isDropTarget()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(CircleStyle::accentColor(), 2));
        painter.drawRoundedRect(box, 7, 7);
    } else if (_mode == Mode::draggingFeedback) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(0, 0, 0, qRound(255 * 0.22)), 1));
        painter.drawRoundedRect(box, 7, 7);
    }
}

void CirclePostEditorImageTile::enterEvent(QEnterEvent*) {
    // Recorded in every mode, so the veil is right again when a drag ends with the pointer still
    // over the tile.
    _hovering = true;
    if (_mode == Mode::normal) {
        _zoom->show();
    }
    _decor->update();
}

void CirclePostEditorImageTile::leaveEvent(QEvent*) {
    _hovering = false;
    _zoom->hide();
    _decor->update();
}

// A set _pressAt means a left press is in progress; the move and release handlers rely on it.
void CirclePostEditorImageTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || _mode != Mode::normal) {
        event->ignore();
        return;
    }
    _pressAt = event->position().toPoint();
    _dragged = false;
    event->accept();
}

void CirclePostEditorImageTile::mouseMoveEvent(QMouseEvent* event) {
    // Mouse tracking is on, so moves also arrive with no button held; those end here.
    if (!_pressAt || !_grid) {
        return;
    }
    const QPoint at = mapTo(_grid, event->position().toPoint());
    if (!_dragged) {
        // A busy grid blocks the start of a drag, but one already under way goes on.
        if ((event->position().toPoint() - *_pressAt).manhattanLength() < postImageDragThreshold ||
            _grid->isBusy()) {
            return;
        }
        _dragged = true;
        // Passes the press point, not the current one, as grab offset, so the floating copy sits
        // under the pointer just as the tile did. The _dragMoved below then runs for this same
        // event and sets the first target.
        _grid->_dragStarted(_index, *_pressAt, at);
    }
    _grid->_dragMoved(at);
}

void CirclePostEditorImageTile::mouseReleaseEvent(QMouseEvent* event) {
    if (!_pressAt || event->button() != Qt::LeftButton) {
        return;
    }
    const bool dragged = _dragged;
    // Cleared before any call to the grid, so whatever that call sets off finds no press in
    // progress on this tile.
    _pressAt.reset();
    _dragged = false;
    if (!_grid) {
        return;
    }
    if (dragged) {
        // Takes the target from the place of release, which may differ from the last move seen.
        _grid->_dragMoved(mapTo(_grid, event->position().toPoint()));
        _grid->_dragEnded(true);
    } else if (rect().contains(event->position().toPoint())) {
        // Without a drag the pointer can still have left the tile, for instance while the grid was
        // busy; a release out there does nothing.
        press();
    }
}

void CirclePostEditorImageTile::press() {
    if (_grid && _mode == Mode::normal) _grid->_previewEditorImages(_index);
}

CirclePostEditorImageGrid::CirclePostEditorImageGrid(CirclePostEditorMediaRef media, QWidget* parent)
    : QWidget(parent), _media(std::move(media)) {
    setObjectName(QStringLiteral("circlePostImageGrid"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    _header = circleLabel(QString(), 14, ThemeUtil::titleColor(), QFont::DemiBold, this);
    _header->setObjectName(QStringLiteral("imageCount"));
    header->addWidget(_header);
    _hint = circleLabel(QStringLiteral("全部图片需解锁后查看，最多上传9张"), 12, CircleStyle::mutedTextColor(),
                        QFont::Normal, this);
    _hint->setObjectName(QStringLiteral("imageLockedHint"));
    header->addWidget(_hint, 1);
    header->addStretch(0);
    QPointer<CirclePostEditorImageGrid> self(this);
    _addButton = new CircleDialogButton(
        QStringLiteral("添加图片"), false,
        [self] {
            if (self) {
                self->_pickImages();
            }
        },
        this);
    _addButton->setObjectName(QStringLiteral("addImageButton"));
    _addButton->setBordered(true);
    _addButton->setHeight(30);
    header->addWidget(_addButton);
    column->addLayout(header);
    _tilesArea = new QWidget(this);
    _tilesArea->setObjectName(QStringLiteral("imageTiles"));
    column->addWidget(_tilesArea);
    column->addStretch(1);
    // Comes after all the widgets are made, since refresh uses the labels, the button and the tile
    // area.
    refresh();
}

// The 40 is the four gaps of 10 between five tiles. Width 500 gives 460 / 5 = 92, width 300 gives
// 52 and is raised to 88, width 800 gives 152 and is cut to 128.
int CirclePostEditorImageGrid::tileSide(int availableWidth) {
    return std::clamp((availableWidth - 40) / 5, minTile, maxTile);
}

QList<CirclePostEditorImageTile*> CirclePostEditorImageGrid::tiles() const {
    return _tiles;
}

// Throws away all tiles and any drag in progress. Call it after the media state changes, as tiles
// don't follow the list by themselves.
void CirclePostEditorImageGrid::refresh() {
    const qsizetype count = _media->images.size();
    _header->setText(QStringLiteral("图片 ") + QString::number(count) + QStringLiteral("/9"));
    QPalette headerPalette = _header->palette();
    headerPalette.setColor(QPalette::WindowText, ThemeUtil::titleColor());
    _header->setPalette(headerPalette);
    _hint->setVisible(_media->pointsUnlock);
    _addButton->setLabel(_media->imageBusy ? QStringLiteral("上传中") : QStringLiteral("添加图片"));
    // The limit comes from the service, while the 9 in the header and in the hint is plain text; a
    // new limit means changing those too.
    _addButton->setActive(!_media->imageBusy && count < CirclePostImageService::maxImages);
    // Old tiles go later: a refresh may come from inside one of their own mouse events.
    for (CirclePostEditorImageTile* tile : _tiles) {
        tile->hide();
        tile->deleteLater();
    }
    _tiles.clear();
    if (_feedback) {
        _feedback->hide();
        _feedback->deleteLater();
        _feedback = nullptr;
    }
    // With no drag recorded, later moves from an old tile return early in _dragMoved and its
    // release drops nothing.
    _dragging.reset();
    _dropTarget.reset();
    const int side = tileSide(width());
    for (int i = 0; i < count; ++i) {
        auto* tile = new CirclePostEditorImageTile(this, i, side, CirclePostEditorImageTile::Mode::normal, _tilesArea);
        // Needed because Qt keeps a child hidden when it is added to a parent already on screen.
        tile->show();
        _tiles << tile;
    }
    _tilesArea->setVisible(count > 0);
    layoutTiles();
}

void CirclePostEditorImageGrid::layoutTiles() {
    const int side = tileSide(width());
    _laidOutSide = side;
    // One spacing is added to the width because the last tile in a row needs no gap: at width 500
    // and side 92, 510 / 102 gives 5. The max keeps a very narrow grid at one column, so the
    // divisions below never divide by 0.
    const int perRow = std::max(1, (width() + spacing) / (side + spacing));
    for (int i = 0; i < _tiles.size(); ++i) {
        _tiles[i]->move((i % perRow) * (side + spacing), (i / perRow) * (side + spacing));
    }
    // Rounds up: 9 tiles at 4 per row give 12 / 4 = 3 rows, which at side 88 are 3 * 88 + 2 * 10 =
    // 284 high.
    const int rows = _tiles.isEmpty() ? 0 : int((_tiles.size() + perRow - 1) / perRow);
    _tilesArea->setFixedHeight(rows == 0 ? 0 : rows * side + (rows - 1) * spacing);
}

void CirclePostEditorImageGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Tiles can't change size, so another side needs new ones, while an equal side just moves
    // them. From width 500 to 504 the side stays 92; at 505 it becomes 93 and everything is
    // rebuilt.
    if (tileSide(width()) != _laidOutSide) {
        refresh();
    } else {
        layoutTiles();
    }
}

CirclePostEditorImageTile* CirclePostEditorImageGrid::tileAt(QPoint at) const {
    for (CirclePostEditorImageTile* tile : _tiles) {
        // Tiles are children of _tilesArea, so their place is mapped to the grid, where the drag
        // points are given. The floating copy isn't in _tiles and can't be found here, and a point
        // in a gap finds nothing.
        if (tile->isVisible() && QRect(tile->mapTo(this, QPoint(0, 0)), tile->size()).contains(at)) {
            return tile;
        }
    }
    return nullptr;
}

void CirclePostEditorImageGrid::_dragStarted(int index, QPoint grabOffset, QPoint at) {
    _dragging = index;
    _dropTarget.reset();
    _grabOffset = grabOffset;
    if (index >= 0 && index < _tiles.size()) {
        _tiles[index]->setMode(CirclePostEditorImageTile::Mode::dragging);
    }
    // The copy is a child of the grid rather than of the tile area, so it can float over the
    // header as well. The pressed tile stays alive and keeps getting the mouse, which is why it is
    // dimmed and not replaced.
    _feedback = new CirclePostEditorImageTile(this, index, tileSide(width()), CirclePostEditorImageTile::Mode::draggingFeedback,
                                        this);
    _feedback->setAttribute(Qt::WA_TransparentForMouseEvents);
    _feedback->move(at - grabOffset);
    _feedback->show();
    _feedback->raise();
}

void CirclePostEditorImageGrid::_dragMoved(QPoint at) {
    if (!_dragging) {
        return;
    }
    if (_feedback) {
        _feedback->move(at - _grabOffset);
    }
    CirclePostEditorImageTile* over = tileAt(at);
    std::optional<int> target;
    // Over a gap or the dragged tile itself the target is empty, so a release there changes
    // nothing.
    if (over && over->index() != *_dragging) {
        target = over->index();
    }
    if (target != _dropTarget) {
        _dropTarget = target;
        for (CirclePostEditorImageTile* tile : _tiles) {
            tile->update();
            // The ring is painted by the decor child, so the children are asked to repaint too,
            // and this happens just when the target changes rather than at each move.
            for (QWidget* child : tile->findChildren<QWidget*>()) {
                child->update();
            }
        }
    }
}

// Puts the view back to normal in any case and reorders if drop is true and there is a target.
// Dragging the fourth picture onto the first passes 3 and 0.
void CirclePostEditorImageGrid::_dragEnded(bool drop) {
    const std::optional<int> from = _dragging;
    const std::optional<int> to = _dropTarget;
    if (from && from < _tiles.size()) {
        _tiles[*from]->setMode(CirclePostEditorImageTile::Mode::normal);
    }
    if (_feedback) {
        _feedback->hide();
        _feedback->deleteLater();
        _feedback = nullptr;
    }
    // The state was copied above and is cleared before the reorder, so a refresh set off by it
    // finds no drag to undo.
    _dragging.reset();
    _dropTarget.reset();
    if (drop && from && to) {
        CirclePostImageService::reorderImage(_media, *from, *to);
    }
    for (CirclePostEditorImageTile* tile : _tiles) {
        tile->update();
    }
}

void CirclePostEditorImageGrid::_previewEditorImages(int index) {
    if (index < 0 || index >= _media->images.size()) {
        return;
    }
    if (!_media->images.at(index).available) {
        circleMemberToast(QStringLiteral("图片不可显示"));
        return;
    }
    // Unavailable pictures go in as well, because index counts places in the full list; leaving
    // some out would open the wrong picture.
    QList<CirclePostImageEntity> images;
    for (const CircleEditorImage& image : _media->images) {
        images << image.toPostImage();
    }
    CircleImagePreviewDialog::show(images, index);
}

void CirclePostEditorImageGrid::_pickImages() {
    ErrorZone::spawn(CirclePostImageService::pickImages(_media));
}

void CirclePostEditorImageGrid::_editImage(int index) {
    ErrorZone::spawn(CirclePostImageService::editImage(_media, index));
}

void CirclePostEditorImageGrid::_removeImage(int index) {
    if (index < 0 || index >= _media->images.size()) {
        return;
    }
    // A copy, because a reference into the list might not outlive the change that removes the
    // entry.
    const CircleEditorImage image = _media->images.at(index);
    CirclePostImageService::removeImage(_media, image);
}
