/*
 * Builds the picture rows of the background page and keeps them in step with the config.
 * editorBackgroundRows gives each row its lists and callbacks, the row turns them into tiles, and
 * the grid places the tiles by its width. A tap travels from the tile to the row's callback:
 * preset and own choices are written straight to the config, while adding, removing and cloud
 * choices go to EditorBackgroundActions. Changes come back through the config's changed signal,
 * whose refresh hands lists and selection to the rows. Callbacks carry a picture's position in the
 * list, so a row must rebuild its tiles when its list differs.
 */
#include "pages/book/widgets/editor_background_rows.h"

#include "data/account/account.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/widgets/editor_background_actions.h"
#include "pages/book/widgets/editor_background_widget.h"
#include "pages/book/widgets/editor_setting_widget.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "utils/theme_util.h"
#include "widget/cached_image.h"
#include "widget/custom_popover_menu.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <qcoro/qcorofuture.h>

namespace {
const char* const edrowAddPicture = ":/assets/images/book/book_bg_selector_add.png";

QColor edrowSecondaryText(EditorConfigLogic* config) {
    return config ? config->chromeSecondaryTextColor() : ThemeUtil::subtitleColor();
}

QLabel* edrowTitle(const QString& text, EditorConfigLogic* config, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    title->setObjectName(QStringLiteral("pictureSelectorTitle"));
    title->setFont(EditorSettingStyle::font(11));
    QPalette pal = title->palette();
    pal.setColor(QPalette::WindowText, edrowSecondaryText(config));
    title->setPalette(pal);
    return title;
}

QImage edrowTinted(const QImage& source, QColor color) {
    QImage out = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    // SourceIn keeps the alpha of the picture and replaces its colour, so the shape and its soft
    // edges survive the tint. That needs the format with an alpha channel chosen above.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
    return out;
}

const QImage& edrowAddImage() {
    // Loaded and tinted once, at the first paint of an add tile, then shared by all add tiles.
    static const QImage image =
        edrowTinted(QImage(QString::fromLatin1(edrowAddPicture)), QColor::fromRgba(BgPictureTile::selectedBorder));
    return image;
}

// A small upright copy of a picture file for a tile.
QImage edrowThumbnail(const QString& file) {
    // 240 by 160 has the same 1.5 ratio as a tile. rebuildTiles runs this on a pool thread, so it
    // must stay free of widgets and pixmaps.
    return EditorBackgroundWidget::decodeCovering(file, QSize(240, 160));
}

// The callback moves into the menu item, so callers pass one that checks its row through a
// QPointer before using it.
void edrowOpenRemoveMenu(QPoint globalPos, std::function<void()> remove) {
    CustomPopoverMenu menu;
    menu.items = {CustomPopoverMenuItem{QStringLiteral("删除图片"), std::nullopt, QString(), std::move(remove),
                                        std::nullopt}};
    menu.placeAtGlobalPoint(globalPos);
    menu.show();
}

QPainterPath edrowRounded(const QRectF& r) {
    QPainterPath path;
    path.addRoundedRect(r, BgPictureTile::radius, BgPictureTile::radius);
    return path;
}

void edrowPaintBorder(QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(BgPictureTile::selectedBorder), BgPictureTile::borderWidth));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so half of the 1.5 width, 0.75, is taken off each side. The
    // outer edge of the stroke then meets the tile's edge instead of being cut off.
    const double inset = BgPictureTile::borderWidth / 2;
    p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), BgPictureTile::radius, BgPictureTile::radius);
}

// The blue border over a tile's cloud view.
class EdrowBorderOverlay : public QWidget {
public:
    explicit EdrowBorderOverlay(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        edrowPaintBorder(p, rect());
    }
};

// The add tile; its tap runs the row's add callback of the moment.
BgPictureTile* edrowAddTile(QWidget* grid, std::function<std::function<void()>()> onAdd) {
    auto* add = new BgPictureTile(grid);
    add->setObjectName(QStringLiteral("bgAddTile"));
    add->showAddPicture();
    add->onTap = [onAdd] {
        // onAdd is a getter, so a callback changed after the tile was made still takes effect. It
        // returns a copy, which stays alive while it runs even if the row rebuilds its tiles. An
        // empty callback makes the tap do nothing.
        if (const auto action = onAdd()) {
            action();
        }
    };
    return add;
}

// The actions of the settings panel the rows stand in; a row outside a panel keeps its own.
EditorBackgroundActions* edrowActions(QWidget* row, EditorConfigLogic* config) {
    // Looks upward on every call, so a panel the row was put into later is found, and wins over
    // actions the row made for itself earlier.
    for (QObject* o = row; o; o = o->parent()) {
        if (auto* panel = qobject_cast<EditorSettingWidget*>(o)) {
            return panel->backgroundActions();
        }
    }
    // Reuses the object made by an earlier call, so state kept in it lasts between taps. It is a
    // child of the row and dies with it.
    auto* own = row->findChild<EditorBackgroundActions*>(QString(), Qt::FindDirectChildrenOnly);
    return own ? own : new EditorBackgroundActions(config, row);
}
} // namespace

// ---- tile ----

BgPictureTile::BgPictureTile(QWidget* parent) : PressableWidget(parent) {
    setObjectName(QStringLiteral("bgPictureTile"));
    setCursor(Qt::PointingHandCursor);
    PressControl::updateFocusPolicy(this, true);
    // Matches the initial _selected. setSelected returns early when nothing changes, so a tile
    // that is never selected would otherwise not get a checked state.
    setAccessibleChecked(false);
}

void BgPictureTile::press() {
    if (onTap) {
        const auto tap = onTap; // the tap may rebuild the grid
        tap();
    }
}

// The way in without a mouse: there is no cursor position to use, so the menu opens at the middle
// of the tile.
void BgPictureTile::showMenu() {
    if (onSecondaryTap) onSecondaryTap(mapToGlobal(rect().center()));
}

void BgPictureTile::setPicture(const QImage& picture) {
    _picture = picture;
    update();
}

void BgPictureTile::showAddPicture() {
    _add = true;
    setAccessibleName(QStringLiteral("添加图片"));
    // Adding is a plain action with no on or off, so the checked state is cleared; setSelected
    // leaves it alone for an add tile.
    setAccessibleChecked(std::nullopt);
    update();
}

// Makes a new view and overlay at each call, so a tile gets it once. It may come before or after
// setSelected, because the overlay starts from _selected and setSelected updates it later.
void BgPictureTile::showCloud(const QString& key) {
    CachedImageOptions options;
    options.url = key;
    options.fit = ImageFit::cover;
    options.alignment = Qt::AlignCenter;
    options.texts = CachedImageTexts{QString(), QString(), QString(), QString()};
    _cloud = new CachedImage(std::move(options), this);
    _cloud->setObjectName(QStringLiteral("cloudTileImage"));
    // Lets clicks fall through the view to the tile, which handles both buttons. The overlay does
    // the same for itself.
    _cloud->setAttribute(Qt::WA_TransparentForMouseEvents);
    _cloud->setGeometry(rect());
    _border = new EdrowBorderOverlay(this);
    _border->setGeometry(rect());
    _border->setVisible(_selected);
    // The overlay must be the topmost child, or the picture would cover the border.
    _border->raise();
}

void BgPictureTile::setSelected(bool selected) {
    // Each refresh calls this for the tiles of an unchanged list, so a tile whose state stays the
    // same costs no repaint.
    if (_selected == selected) {
        return;
    }
    _selected = selected;
    if (!_add) setAccessibleChecked(selected);
    if (_border) {
        _border->setVisible(selected);
    }
    update();
}

void BgPictureTile::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The cloud view and overlay are in no layout, so they have to follow the tile's size by hand.
    if (_cloud) {
        _cloud->setGeometry(rect());
        _cloud->setMask(QRegion(rect().adjusted(0, 0, 0, 0), QRegion::Rectangle));
    }
    if (_border) {
        _border->setGeometry(rect());
    }
}

void BgPictureTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    if (_add) {
        p.drawImage(box, edrowAddImage());
    } else if (!_picture.isNull()) {
        p.setClipPath(edrowRounded(box));
        // Scales to cover the box and centres the excess, which the clip cuts off. A 300 by 300
        // picture in a 60 by 40 box becomes 60 by 60 and is drawn at y = -10, losing 10 at the top
        // and 10 at the bottom.
        const QSizeF covering = QSizeF(_picture.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF((box.width() - covering.width()) / 2, (box.height() - covering.height()) / 2,
                           covering.width(), covering.height()),
                    _picture);
        p.setClipping(false);
    }
    // Child widgets paint over their parent, so a border drawn here would vanish under a cloud
    // view; there the overlay draws it.
    if (_selected && !_border) {
        edrowPaintBorder(p, box);
    }
}

void BgPictureTile::mousePressEvent(QMouseEvent* e) {
    // Acts on the press, not the release. Nothing of the tile is touched after the callback, which
    // may have replaced it. Preset tiles have no onSecondaryTap, so a right click on them does
    // nothing.
    if (e->button() == Qt::LeftButton && onTap) {
        press();
    } else if (e->button() == Qt::RightButton && onSecondaryTap) {
        onSecondaryTap(e->globalPosition().toPoint());
    }
}

// ---- grid ----

BgPictureGrid::BgPictureGrid(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("bgPictureGrid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void BgPictureGrid::setTiles(const QList<BgPictureTile*>& tiles) {
    // A tile found in both lists is kept. The others are hidden at once but deleted only from the
    // event loop, because the rebuild may have been started by a tap on one of them, whose code is
    // still on the stack.
    for (BgPictureTile* old : std::as_const(_tiles)) {
        if (!tiles.contains(old)) {
            old->hide();
            old->deleteLater();
        }
    }
    _tiles = tiles;
    for (BgPictureTile* t : std::as_const(_tiles)) {
        t->setParent(this);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        t->show();
    }
    // Placed here as well as in resizeEvent, since new tiles in a grid of unchanged size bring no
    // resize. updateGeometry then tells the layout that the number of rows may differ.
    layoutTiles();
    updateGeometry();
}

QRect BgPictureGrid::tileRect(int position, int w) const {
    // Four columns leave three gaps of 8. At width 220 a tile is (220 - 24) / 4 = 49 wide and
    // about 32.7 high, so position 5, row 1 and column 1, starts at x = 57 and y = 40.7 before
    // rounding. Below 24 the width is held at 0 instead of going negative.
    const double tileWidth = std::max(0.0, double(w - (columns - 1) * spacing) / columns);
    const double tileHeight = tileWidth / aspect;
    const int row = position / columns;
    const int column = position % columns;
    const double x = column * (tileWidth + spacing);
    const double y = row * (tileHeight + spacing);
    return QRectF(x, y, tileWidth, tileHeight).toRect();
}

int BgPictureGrid::heightForWidth(int w) const {
    // With no rows the formula below would count minus one gap and give -8.
    if (_tiles.isEmpty()) {
        return 0;
    }
    // Rounds up to whole rows and must use the same tile size as tileRect. Five tiles at width 220
    // make 2 rows: 2 * 32.7 + 8 = 73.3, rounded up to 74 so that the last row is not cut.
    const int rows = int((_tiles.size() + columns - 1) / columns);
    const double tileWidth = std::max(0.0, double(w - (columns - 1) * spacing) / columns);
    return int(std::ceil(rows * tileWidth / aspect + (rows - 1) * spacing));
}

QSize BgPictureGrid::sizeHint() const {
    return {220, heightForWidth(220)};
}

void BgPictureGrid::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutTiles();
}

void BgPictureGrid::layoutTiles() {
    for (int i = 0; i < _tiles.size(); ++i) {
        _tiles[i]->setGeometry(tileRect(i, width()));
    }
}

// ---- preset and own pictures ----

ImageSelectorItem::ImageSelectorItem(Args args, EditorConfigLogic* config, QWidget* parent)
    : EditorSettingRow(args.isDiy ? QStringLiteral("diyImages") : QStringLiteral("presetImages"), args.title,
                       config, parent),
      _args(std::move(args)) {
    // The base class is built from args before _args takes them over, so from here on only _args
    // may be read.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(EditorSettingStyle::sidePadding, 10, EditorSettingStyle::sidePadding, 8);
    column->setSpacing(8);
    column->addWidget(edrowTitle(_args.title, config, this));
    _grid = new BgPictureGrid(this);
    column->addWidget(_grid);
    rebuildTiles();
}

void ImageSelectorItem::setPictures(const QStringList& pictures, int selectedIndex) {
    // A different list needs new tiles, because each tile's callbacks hold its index. With the
    // same list only the border moves, and an index of -1 clears it everywhere.
    if (pictures != _args.pictures) {
        _args.pictures = pictures;
        _args.selectedIndex = selectedIndex;
        rebuildTiles();
        return;
    }
    _args.selectedIndex = selectedIndex;
    for (int i = 0; i < _args.pictures.size(); ++i) {
        if (BgPictureTile* t = tile(i)) {
            t->setSelected(i == selectedIndex);
        }
    }
}

BgPictureTile* ImageSelectorItem::tile(int i) const {
    // In the own grid the add tile takes position 0, so picture 0 sits at 1. The check on i
    // matters there: -1 would otherwise land on the add tile.
    const int position = i + (_args.isDiy ? 1 : 0);
    return i >= 0 && position < _grid->tiles().size() ? _grid->tiles()[position] : nullptr;
}

BgPictureTile* ImageSelectorItem::addTile() const {
    return _args.isDiy && !_grid->tiles().isEmpty() ? _grid->tiles().first() : nullptr;
}

void ImageSelectorItem::rebuildTiles() {
    QList<BgPictureTile*> tiles;
    if (_args.isDiy) {
        tiles << edrowAddTile(_grid, [this] { return _args.onAdd; });
    }
    for (int i = 0; i < _args.pictures.size(); ++i) {
        auto* t = new BgPictureTile(_grid);
        t->setAccessibleName(QStringLiteral("背景图片%1").arg(i + 1));
        t->setSelected(i == _args.selectedIndex);
        // Capturing this is fine here because the tiles are descendants of the row. The index
        // holds as long as the tile, since a changed list replaces the tiles.
        t->onTap = [this, i] {
            if (_args.onSelected) {
                _args.onSelected(i);
            }
        };
        const QString picture = _args.pictures[i];
        if (_args.isDiy) {
            t->onSecondaryTap = [this, i](QPoint globalPos) {
                // The menu's callback does not belong to the tile, so it checks that the row still
                // exists before using it.
                QPointer<ImageSelectorItem> self = this;
                edrowOpenRemoveMenu(globalPos, [self, i] {
                    if (self && self->_args.onRemove) {
                        self->_args.onRemove(i);
                    }
                });
            };
            // Read off the UI thread; the tile stays empty while reading or without a file.
            ErrorZone::spawn([](QPointer<BgPictureTile> tile, QString path) -> QCoro::Task<void> {
                // The lambda captures nothing on purpose: it is a temporary, gone while the
                // coroutine is still suspended, and its captures would go with it. Parameters are
                // copied into the coroutine and stay valid.
                QCoro::Task<std::optional<QString>> finding = FileUtil::getFileFromSandBox(path);
                const std::optional<QString> file = co_await finding;
                if (!file || !tile) {
                    co_return;
                }
                QFuture<QImage> decoding = QtConcurrent::run(edrowThumbnail, *file);
                const QImage thumb = co_await decoding;
                // Checked again after the second wait, as a rebuild may have deleted the tile
                // during decoding. A null image is harmless, because paintEvent skips it and the
                // tile stays empty.
                if (tile) {
                    tile->setPicture(thumb);
                }
            }(t, picture));
        } else {
            // Preset pictures are resources built into the program, so they are read right here
            // without the wait for a file.
            t->setPicture(QImage(QStringLiteral(":/") + picture));
        }
        tiles << t;
    }
    _grid->setTiles(tiles);
}

// ---- cloud pictures ----

CloudImageSelectorItem::CloudImageSelectorItem(Args args, EditorConfigLogic* config, QWidget* parent)
    : EditorSettingRow(QStringLiteral("cloudImages"), args.title, config, parent), _args(std::move(args)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(EditorSettingStyle::sidePadding, 10, EditorSettingStyle::sidePadding, 8);
    column->setSpacing(8);
    _title = edrowTitle(QString(), config, this);
    _title->setWordWrap(false);
    _title->setMinimumWidth(1);
    // The title must not ask for its full text width, or a long one would keep the panel from
    // getting narrow. It takes the width it is given, and applyTitle cuts the text to fit.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(_title);
    _grid = new BgPictureGrid(this);
    column->addWidget(_grid);
    rebuildTiles();
    applyTitle();
}

QString CloudImageSelectorItem::title() const {
    return _args.title;
}

QString CloudImageSelectorItem::shownTitle() const {
    return _title->text();
}

void CloudImageSelectorItem::setItems(const QString& title, const QList<EditorBackgroundItemEntity>& items,
                                      int selectedIndex) {
    _args.title = title;
    applyTitle();
    auto keys = [](const QList<EditorBackgroundItemEntity>& list) {
        QStringList out;
        for (const auto& item : list) {
            // The separator keeps the two parts apart: without it, "a" with "bc" and "ab" with "c"
            // would compare as equal.
            out << item.id + u'\n' + item.qiniuKey;
        }
        return out;
    };
    // Must be worked out before _args.items is replaced below. The extra 1 is the add tile. When
    // the pictures are the same, the existing cloud views are kept and only the selection moves.
    const bool same = keys(items) == keys(_args.items) && _grid->tiles().size() == items.size() + 1;
    _args.items = items;
    _args.selectedIndex = selectedIndex;
    if (!same) {
        rebuildTiles();
        return;
    }
    for (int i = 0; i < items.size(); ++i) {
        if (BgPictureTile* t = tile(i)) {
            t->setSelected(i == selectedIndex);
        }
    }
}

void CloudImageSelectorItem::applyTitle() {
    // One line, cut with an ellipsis when the panel is narrow.
    const int room = std::max(1, width() - 2 * EditorSettingStyle::sidePadding);
    // Always cut from the full title in _args, never from the shown text, so the words come back
    // when the panel widens. The room is at least 1, as the width may be less than the padding
    // before the first layout.
    _title->setText(QFontMetrics(_title->font()).elidedText(_args.title, Qt::ElideRight, room));
    _title->setToolTip(_args.title);
}

void CloudImageSelectorItem::resizeEvent(QResizeEvent* e) {
    EditorSettingRow::resizeEvent(e);
    applyTitle();
}

BgPictureTile* CloudImageSelectorItem::tile(int i) const {
    // Position 0 is the add tile, so picture i is at i + 1, and -1 gives null rather than the add
    // tile.
    return i >= 0 && i + 1 < _grid->tiles().size() ? _grid->tiles()[i + 1] : nullptr;
}

BgPictureTile* CloudImageSelectorItem::addTile() const {
    return _grid->tiles().isEmpty() ? nullptr : _grid->tiles().first();
}

void CloudImageSelectorItem::rebuildTiles() {
    QList<BgPictureTile*> tiles{edrowAddTile(_grid, [this] { return _args.onAdd; })};
    for (int i = 0; i < _args.items.size(); ++i) {
        auto* t = new BgPictureTile(_grid);
        t->setAccessibleName(QStringLiteral("背景图片%1").arg(i + 1));
        t->showCloud(_args.items[i].qiniuKey);
        t->setSelected(i == _args.selectedIndex);
        t->onTap = [this, i] {
            if (_args.onSelect) {
                _args.onSelect(i);
            }
        };
        t->onSecondaryTap = [this, i](QPoint globalPos) {
            QPointer<CloudImageSelectorItem> self = this;
            edrowOpenRemoveMenu(globalPos, [self, i] {
                if (self && self->_args.onRemove) {
                    self->_args.onRemove(i);
                }
            });
        };
        tiles << t;
    }
    _grid->setTiles(tiles);
}

// ---- the rows of the background page ----

QList<QWidget*> editorBackgroundRows(EditorConfigLogic* config, QWidget* parent) {
    QList<QWidget*> rows;
    if (!config) {
        return rows;
    }
    QPointer<EditorConfigLogic> c = config;
    // The config holds one index for whichever type is active, so the other grids get -1. With
    // type 2 and index 1, the own grid marks its second picture while the preset and cloud grids
    // mark none.
    auto selectedOf = [c](int type) { return c && c->bgType() == type ? c->bgIndex() : -1; };
    // The actions are looked up when used: the rows reach their panel only after they are made.
    auto anchor = std::make_shared<QPointer<QWidget>>();
    // Runs an action only while the own row and the config both exist. The anchor is a shared,
    // still empty pointer because the callbacks are made before the row it will point to; the
    // cloud row's callbacks go through it too.
    auto act = [anchor, c](auto run) {
        if (*anchor && c) {
            run(edrowActions(anchor->data(), c.data()));
        }
    };

    ImageSelectorItem::Args preset;
    preset.title = QStringLiteral("官方默认背景");
    preset.pictures = EditorConfigLogic::bgImageList();
    preset.selectedIndex = selectedOf(1);
    preset.onSelected = [c](int i) {
        if (c) {
            c->setBgType(1);
            c->setBgIndex(i);
        }
    };
    auto* presetRow = new ImageSelectorItem(preset, config, parent);
    rows << presetRow;

    ImageSelectorItem::Args own;
    own.title = QStringLiteral("本地背景（最多3个，右键删除）");
    own.isDiy = true;
    own.pictures = config->diyBgImageNameList();
    own.selectedIndex = selectedOf(2);
    own.onSelected = [c](int i) {
        if (c) {
            c->setBgType(2);
            c->setBgIndex(i);
        }
    };
    // Picking a picture is a coroutine, so it is spawned and the tap returns at once. Removing an
    // own picture is a plain call.
    own.onAdd = [act] { act([](EditorBackgroundActions* a) { ErrorZone::spawn(a->_selectDiyBgImage()); }); };
    own.onRemove = [act](int i) { act([i](EditorBackgroundActions* a) { a->removeDiyBgImage(i); }); };
    auto* ownRow = new ImageSelectorItem(own, config, parent);
    *anchor = ownRow;
    rows << ownRow;

    QPointer<CloudImageSelectorItem> cloudRow;
    // Asked only while the rows are being built: refresh updates an existing cloud row but never
    // creates or removes one.
    if (Account::instance().isExistsToken()) {
        CloudImageSelectorItem::Args cloud;
        cloud.title = EditorBackgroundActions::cloudBgTitleFor(config->cloudBgLimit());
        cloud.items = config->cloudBgList();
        cloud.selectedIndex = selectedOf(3);
        cloud.onSelect = [act](int i) {
            act([i](EditorBackgroundActions* a) { ErrorZone::spawn(a->selectCloudBgImage(i)); });
        };
        cloud.onAdd = [act] { act([](EditorBackgroundActions* a) { ErrorZone::spawn(a->_selectCloudBgImage()); }); };
        cloud.onRemove = [act](int i) {
            act([i](EditorBackgroundActions* a) { ErrorZone::spawn(a->removeCloudBgImage(i)); });
        };
        cloudRow = new CloudImageSelectorItem(cloud, config, parent);
        rows << cloudRow;
    }

    QPointer<ImageSelectorItem> presetPtr = presetRow;
    QPointer<ImageSelectorItem> ownPtr = ownRow;
    // Runs at every changed signal, whatever was changed. That stays cheap because setPictures and
    // setItems compare the lists first. The pointers are checked one by one, since a row may be
    // deleted before the others.
    auto refresh = [c, selectedOf, presetPtr, ownPtr, cloudRow] {
        if (!c) {
            return;
        }
        if (presetPtr) {
            presetPtr->setPictures(EditorConfigLogic::bgImageList(), selectedOf(1));
        }
        if (ownPtr) {
            ownPtr->setPictures(c->diyBgImageNameList(), selectedOf(2));
        }
        if (cloudRow) {
            cloudRow->setItems(EditorBackgroundActions::cloudBgTitleFor(c->cloudBgLimit()), c->cloudBgList(),
                               selectedOf(3));
        }
    };
    refresh();
    // With ownRow as the context object, the connection ends when that row is destroyed, so
    // refreshing the other rows depends on it too.
    QObject::connect(config, &EditorConfigLogic::changed, ownRow, refresh);
    return rows;
}
