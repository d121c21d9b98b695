#pragma once
// The picture rows of the settings panel's "主题" page: the preset pictures, the writer's own
// pictures and, while signed in, the cloud pictures. Each is a title over a grid of 4 columns
// whose tiles are 1.5 times wider than high; the selected tile has a blue border. The own and
// cloud grids start with an add tile, and a right click on one of their pictures offers
// "删除图片".
#include "entity/editor/editor_background_item_entity.h"
#include "pages/book/widgets/editor_setting_items.h"
#include "widget/press_control.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "widget/cached_image.h"
class EditorBackgroundActions;
class QLabel;

// One tile: a picture scaled to cover, the add picture, or a cloud picture view. For the keyboard
// and a reader a button, checked while its picture is the background, whose menu removes it.
class BgPictureTile : public PressableWidget {
    Q_OBJECT
public:
    static constexpr QRgb selectedBorder = 0xFF0099FF;
    static constexpr double borderWidth = 1.5;
    static constexpr double radius = 4;

    explicit BgPictureTile(QWidget* parent = nullptr);
    void setPicture(const QImage& picture);
    void showAddPicture();
    void showCloud(const QString& key);
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    bool isAddTile() const { return _add; }
    QImage picture() const { return _picture; }
    CachedImage* cloudImage() const { return _cloud; }

    std::function<void()> onTap;
    std::function<void(QPoint globalPos)> onSecondaryTap;

    bool canPress() const override { return static_cast<bool>(onTap); }
    void press() override;
    bool canShowMenu() const override { return static_cast<bool>(onSecondaryTap); }
    void showMenu() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QImage _picture;
    bool _add = false;
    bool _selected = false;
    QPointer<CachedImage> _cloud;
    QWidget* _border = nullptr; // drawn over a cloud view
};

// Tiles in 4 columns at full height.
class BgPictureGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int columns = 4;
    static constexpr int spacing = 8;
    static constexpr double aspect = 1.5;

    explicit BgPictureGrid(QWidget* parent = nullptr);
    // Takes the tiles (the old ones are deleted).
    void setTiles(const QList<BgPictureTile*>& tiles);
    const QList<BgPictureTile*>& tiles() const { return _tiles; }
    QRect tileRect(int position, int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void layoutTiles();
    QList<BgPictureTile*> _tiles;
};

// The preset grid (isDiy false) or the own grid (isDiy true, with the add tile first).
class ImageSelectorItem : public EditorSettingRow {
    Q_OBJECT
public:
    struct Args {
        QString title;
        bool isDiy = false;
        QStringList pictures; // asset paths, or own picture paths under the application folder
        int selectedIndex = -1;
        std::function<void(int)> onSelected;
        std::function<void()> onAdd;
        std::function<void(int)> onRemove;
    };
    ImageSelectorItem(Args args, EditorConfigLogic* config, QWidget* parent = nullptr);
    // New pictures rebuild the tiles; the same ones only move the selection.
    void setPictures(const QStringList& pictures, int selectedIndex);
    BgPictureGrid* grid() const { return _grid; }
    // The tile of picture i (after the add tile of the own grid).
    BgPictureTile* tile(int i) const;
    BgPictureTile* addTile() const;
    int selectedIndex() const { return _args.selectedIndex; }

private:
    void rebuildTiles();
    Args _args;
    BgPictureGrid* _grid;
};

class CloudImageSelectorItem : public EditorSettingRow {
    Q_OBJECT
public:
    struct Args {
        QString title;
        QList<EditorBackgroundItemEntity> items;
        int selectedIndex = -1;
        std::function<void(int)> onSelect;
        std::function<void()> onAdd;
        std::function<void(int)> onRemove;
    };
    CloudImageSelectorItem(Args args, EditorConfigLogic* config, QWidget* parent = nullptr);
    void setItems(const QString& title, const QList<EditorBackgroundItemEntity>& items, int selectedIndex);
    BgPictureGrid* grid() const { return _grid; }
    BgPictureTile* tile(int i) const;
    BgPictureTile* addTile() const;
    QString title() const;
    // The title as shown: one line, cut with an ellipsis.
    QString shownTitle() const;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void rebuildTiles();
    void applyTitle();
    Args _args;
    QLabel* _title;
    BgPictureGrid* _grid;
};

// The rows for the settings panel's background page, bound to the controller: the preset
// grid, the own grid and, while signed in, the cloud grid. The default of
// EditorSettingWidget::backgroundRows.
QList<QWidget*> editorBackgroundRows(EditorConfigLogic* config, QWidget* parent);
