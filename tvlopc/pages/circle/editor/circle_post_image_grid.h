#pragma once
// The post editor's picture section: the count, the add button and the pictures as square
// tiles in wrapping rows. A tile previews, edits or removes its picture; dragging a tile onto
// another moves it there (press, move and release on the tiles, no platform drag), and the
// first picture is the cover.
#include "services/community/circle_post_media.h"
#include "widget/press_control.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class CircleMemberButton;
class CircleDialogButton;
class CirclePostEditorImageGrid;

// For the keyboard and a reader a button named by its place and badges that opens the preview.
class CirclePostEditorImageTile : public PressableWidget {
    Q_OBJECT
public:
    enum class Mode { normal, dragging, draggingFeedback };

    CirclePostEditorImageTile(CirclePostEditorImageGrid* grid, int index, int side, Mode mode, QWidget* parent);

    int index() const { return _index; }
    Mode mode() const { return _mode; }
    // Decode width of the picture: 192 for a long picture, else 384.
    int decodeWidth() const;
    // The badges shown, top to bottom ("封面", "长图").
    QStringList badges() const;
    bool isHovering() const { return _hovering; }
    bool isDropTarget() const;
    void setMode(Mode mode);
    bool canPress() const override { return _mode == Mode::normal; }
    void press() override;

    // Paints the tile's marks over the picture (called by the decor layer).
    void paintDecor(QPainter& painter);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    const CircleEditorImage& image() const;

    QPointer<CirclePostEditorImageGrid> _grid;
    int _index;
    int _side;
    Mode _mode;
    QImage _local;
    QWidget* _decor = nullptr;
    QWidget* _zoom = nullptr;
    QWidget* _edit = nullptr;
    QWidget* _remove = nullptr;
    bool _hovering = false;
    std::optional<QPoint> _pressAt;
    bool _dragged = false;
};

class CirclePostEditorImageGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 10;
    static constexpr int minTile = 88;
    static constexpr int maxTile = 128;

    CirclePostEditorImageGrid(CirclePostEditorMediaRef media, QWidget* parent = nullptr);

    const CirclePostEditorMediaRef& media() const { return _media; }
    // (width − 40) / 5, within 88..128.
    static int tileSide(int availableWidth);
    std::optional<int> draggingImageIndex() const { return _dragging; }
    std::optional<int> dropTargetImageIndex() const { return _dropTarget; }
    QList<CirclePostEditorImageTile*> tiles() const;
    // Rebuilds header and tiles from the state.
    void refresh();

    void _previewEditorImages(int index);
    void _pickImages();
    void _editImage(int index);
    void _removeImage(int index);

    // Drag steps, in this grid's coordinates.
    void _dragStarted(int index, QPoint grabOffset, QPoint at);
    void _dragMoved(QPoint at);
    void _dragEnded(bool drop);
    bool isBusy() const { return _media->busy(); }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    CirclePostEditorImageTile* tileAt(QPoint at) const;
    void layoutTiles();

    CirclePostEditorMediaRef _media;
    QLabel* _header = nullptr;
    QLabel* _hint = nullptr;
    CircleDialogButton* _addButton = nullptr;
    QWidget* _tilesArea = nullptr;
    QList<CirclePostEditorImageTile*> _tiles;
    CirclePostEditorImageTile* _feedback = nullptr;
    QPoint _grabOffset;
    std::optional<int> _dragging;
    std::optional<int> _dropTarget;
    int _laidOutSide = 0;
};
