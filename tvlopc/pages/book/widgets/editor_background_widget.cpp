/*
 * Turns the editor's background settings into a flat colour or one decoded picture and paints it.
 * A settings or theme change runs reload(), which works out a kind and source and, if either
 * differs from what is shown, drops the old picture and starts a new load. Presets fill _picture
 * at once, own files through a coroutine and a worker thread, cloud keys through a hidden
 * CachedImage. _scaled caches _picture at device size, so code that replaces _picture must clear
 * _scaled, then call updateOpacity() and update(). Opacity is passed on to a covered ancestor,
 * rechecked when the view moves, resizes, shows or hides.
 */
#include "pages/book/widgets/editor_background_widget.h"

#include "pages/book/logics/editor_config_logic.h"
#include "utils/theme_util.h"
#include "widget/cached_image.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

QImage EditorBackgroundWidget::decodeCovering(const QString& file, QSize bound) {
    QImageReader reader(file);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // The reader reports the size as stored, before rotation, so a quarter turn swaps the sides to
    // compare the upright picture with the bound. The flag is also set for 270 degrees and the
    // mirrored quarter turns.
    if (size.isValid() && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)) {
        size.transpose();
    }
    // Both sides must exceed the bound: 8000x1200 against 2560x1600 is read at full size, as
    // shrinking it would cover even less.
    if (size.isValid() && size.width() > bound.width() && size.height() > bound.height()) {
        // 8000x6000 for a bound of 2560x1600 becomes 2560x1920: the width fits exactly and the
        // height overshoots.
        const QSize covering = size.scaled(bound, Qt::KeepAspectRatioByExpanding);
        QSize scaled = covering;
        // The scaled size applies before the rotation, so it is turned back to the stored
        // orientation: an upright 2560x3840 is requested as 3840x2560.
        if (reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)) {
            scaled.transpose();
        }
        reader.setScaledSize(scaled);
    }
    QImage image = reader.read();
    // Converted here, on the worker thread, to formats the painter draws without converting again.
    // A failed read stays null and is handed on.
    if (!image.isNull() && image.format() != QImage::Format_ARGB32_Premultiplied &&
        image.format() != QImage::Format_RGB32) {
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_RGB32);
    }
    return image;
}

EditorBackgroundWidget::EditorBackgroundWidget(EditorConfigLogic* config, QWidget* parent)
    : QWidget(parent), _config(config) {
    setObjectName(QStringLiteral("EditorBackgroundWidget"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (_config) {
        connect(_config, &EditorConfigLogic::changed, this, [this] { reload(); });
    }
    connect(&ThemeUtil::notifier(), &ThemeNotifier::themeChanged, this, [this] { reload(); });
    reload();
}

QSize EditorBackgroundWidget::decodeBound() {
    QSize bound(2560, 1600);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize device = screen->size() * screen->devicePixelRatio();
        // Each side takes the larger value: a 3840x1080 screen gives 3840x1600.
        bound = bound.expandedTo(device);
    }
    return bound;
}

QImage EditorBackgroundWidget::scaledFor(const QImage& picture, QSize deviceSize, bool stretch) {
    if (picture.isNull() || deviceSize.isEmpty()) {
        return {};
    }
    if (stretch) {
        return picture.scaled(deviceSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // A 4000x3000 picture for 1920x1080 is scaled to 1920x1440, then loses 180 rows at the top and
    // 180 at the bottom.
    const QSize covering = picture.size().scaled(deviceSize, Qt::KeepAspectRatioByExpanding);
    const QImage scaled = picture.scaled(covering, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QRect middle((scaled.width() - deviceSize.width()) / 2, (scaled.height() - deviceSize.height()) / 2,
                       deviceSize.width(), deviceSize.height());
    return scaled.copy(middle);
}

std::optional<QColor> EditorBackgroundWidget::plainColor(const EditorConfigLogic* config) {
    if (!config) return std::nullopt;
    // Dark mode comes before the chosen type, so even a picture background gives way to the page
    // colour.
    if (ThemeUtil::isDarkMode()) return ThemeUtil::pageBgColor();
    if (config->bgType() == 0) return config->_currentBgColor();
    return std::nullopt;
}

void EditorBackgroundWidget::reload() {
    Kind kind = Kind::none;
    QColor color = Qt::transparent;
    QString source;
    if (!_config) {
        // nothing to show
    } else if (const std::optional<QColor> plain = plainColor(_config)) {
        kind = Kind::color;
        color = *plain;
    } else {
        switch (_config->bgType()) {
        case 1:
            source = _config->_currentNormalBgImagePath();
            kind = source.isEmpty() ? Kind::none : Kind::presetPicture;
            break;
        case 2:
            source = _config->_currentDiyBgImagePath();
            kind = source.isEmpty() ? Kind::none : Kind::ownPicture;
            break;
        case 3:
            source = _config->_currentCloudBgKey();
            kind = source.isEmpty() ? Kind::none : Kind::cloudPicture;
            break;
        default:
            break;
        }
    }
    // Colours have an empty source, so going from one colour to another counts as the same source
    // and just repaints with the _color set below.
    const bool sameSource = kind == _kind && source == _source;
    _color = color;
    if (sameSource) {
        updateOpacity();
        update();
        return;
    }
    // Outdates any own-picture load still running: it compares its number with this one after each
    // wait.
    ++_generation;
    _kind = kind;
    _source = source;
    _picture = QImage();
    _scaled = QImage();
    // Switching between two cloud keys keeps the view and gives it new options; any other kind
    // deletes it, which also nulls the QPointer.
    if (kind != Kind::cloudPicture && _cloud) {
        delete _cloud.data();
    }
    if (kind == Kind::presetPicture) {
        // Presets are compiled in and small: decoded at once.
        _picture = QImage(QStringLiteral(":/") + source);
    } else if (kind == Kind::ownPicture) {
        // The task starts at once and keeps running after this handle goes out of scope.
        QCoro::Task<void> loading = loadOwnPicture(source, _generation);
    } else if (kind == Kind::cloudPicture) {
        showCloud(source);
    }
    updateOpacity();
    update();
}

// The path is taken by value because the coroutine outlives the caller's string.
QCoro::Task<void> EditorBackgroundWidget::loadOwnPicture(QString path, int generation) {
    QPointer<EditorBackgroundWidget> self = this;
    QPointer<EditorConfigLogic> config = _config;
    if (!config) {
        co_return;
    }
    QCoro::Task<std::optional<QString>> finding = config->_getCachedImageFile(path);
    const std::optional<QString> file = co_await finding;
    // self is tested first: _generation is a member and must not be read once the widget is gone.
    if (!self || !file || generation != _generation) {
        co_return;
    }
    QFuture<QImage> decoding = QtConcurrent::run(&EditorBackgroundWidget::decodeCovering, *file, decodeBound());
    const QImage picture = co_await decoding;
    // Checked again, since the widget may have died or the background changed during decoding.
    if (!self || generation != _generation) {
        co_return;
    }
    _picture = picture;
    _scaled = QImage();
    updateOpacity();
    update();
}

void EditorBackgroundWidget::showCloud(const QString& key) {
    CachedImageOptions options;
    options.url = key;
    options.fit = ImageFit::cover;
    options.alignment = Qt::AlignCenter;
    // A server picture: decoded covering the screen, never at its own size.
    const QSize bound = decodeBound();
    options.decodeWidth = bound.width();
    options.decodeHeight = bound.height();
    options.resizePolicy = ImageResizePolicy::cover;
    // Nothing but the page shows while the picture loads or when it cannot be fetched.
    options.placeholder = [] { return new QWidget(); };
    options.errorView = [] { return new QWidget(); };
    // The view loads, caches and reports the picture; it is drawn here from the scaled copy so
    // that a repaint under the text does not scale it again.
    if (!_cloud) {
        _cloud = new CachedImage(CachedImageOptions(), this);
        _cloud->setObjectName(QStringLiteral("cloudBackgroundImage"));
        _cloud->hide();
        connect(_cloud, &CachedImage::stateChanged, this, [this] { takeCloudPicture(); });
    }
    _cloud->setOptions(std::move(options));
    // Taken at once in case the picture is already loaded; otherwise this leaves _picture null
    // until stateChanged reports it.
    takeCloudPicture();
}

void EditorBackgroundWidget::takeCloudPicture() {
    const QImage picture = _cloud && _cloud->state() == CachedImageState::loaded ? _cloud->picture() : QImage();
    // Copies of one image share a cache key, so a repeated state signal does not throw away
    // _scaled.
    if (picture.cacheKey() == _picture.cacheKey() && picture.isNull() == _picture.isNull()) {
        return;
    }
    _picture = picture;
    _scaled = QImage();
    updateOpacity();
    update();
}

// _scaled is not cleared here: paintEvent() sees that its size no longer matches and rebuilds it.
void EditorBackgroundWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (_cloud) {
        _cloud->resize(size());
    }
    updateCoveredAncestor();
}

bool EditorBackgroundWidget::event(QEvent* e) {
    const bool handled = QWidget::event(e);
    if (e->type() == QEvent::Move || e->type() == QEvent::Show || e->type() == QEvent::Hide) {
        updateCoveredAncestor();
    }
    return handled;
}

void EditorBackgroundWidget::setCoveredAncestor(QWidget* ancestor) {
    // The previous ancestor loses its mark first, or it would go on claiming to be opaque with
    // nothing covering it.
    if (_coveredAncestor && _coveredAncestor != ancestor) {
        _coveredAncestor->setAttribute(Qt::WA_OpaquePaintEvent, false);
    }
    // A widget that is not an ancestor is stored as null, because mapTo() in
    // updateCoveredAncestor() needs a real ancestor.
    _coveredAncestor = ancestor && ancestor->isAncestorOf(this) ? ancestor : nullptr;
    updateCoveredAncestor();
}

void EditorBackgroundWidget::updateCoveredAncestor() {
    QWidget* ancestor = _coveredAncestor;
    if (!ancestor) {
        return;
    }
    // Coverage must be complete: a view of 1200x799 at the origin does not cover an ancestor of
    // 1200x800.
    const bool covers = isVisibleTo(ancestor) && testAttribute(Qt::WA_OpaquePaintEvent) &&
                        QRect(mapTo(ancestor, QPoint(0, 0)), size()).contains(ancestor->rect());
    if (ancestor->testAttribute(Qt::WA_OpaquePaintEvent) != covers) {
        ancestor->setAttribute(Qt::WA_OpaquePaintEvent, covers);
    }
}

// Drawn opaque over all of itself (a solid colour, or a picture without transparency scaled to
// cover), the background lets Qt skip painting the page's parents under a key's small repaints.
void EditorBackgroundWidget::updateOpacity() {
    // A picture still loading counts as see-through, so the parents go on painting beneath it;
    // claiming opacity then would leave stale pixels.
    const bool opaque = (_kind == Kind::color && _color.alpha() == 255) ||
                        (_kind != Kind::none && _kind != Kind::color && !_picture.isNull() && !_picture.hasAlphaChannel());
    if (testAttribute(Qt::WA_OpaquePaintEvent) != opaque) setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    updateCoveredAncestor();
}

void EditorBackgroundWidget::paintEvent(QPaintEvent* e) {
    // A key repaints a few small rectangles far apart (a glyph in the text, a digit in the
    // bar): only those are filled, not the box around them.
    if (_kind == Kind::color) {
        if (_color.alpha() > 0) {
            QPainter p(this);
            for (const QRect& r : e->region()) {
                p.fillRect(r, _color);
            }
        }
        return;
    }
    if (_picture.isNull() || _kind == Kind::none) {
        return;
    }
    const double dpr = devicePixelRatioF();
    // The device size is rounded to whole pixels: 1001x700 at a ratio of 1.25 gives 1251x875.
    const QSize device = (QSizeF(size()) * dpr).toSize();
    if (_scaled.size() != device) {
        _scaled = scaledFor(_picture, device, _kind == Kind::presetPicture);
        _scaled.setDevicePixelRatio(dpr);
    }
    QPainter p(this);
    auto copy = [&](const QRect& r) {
        // The source rectangle is in image pixels: at a ratio of 1.5, x 10 and width 20 read from
        // pixel 15 over a width of 30.
        const QRectF sourceRect(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr);
        p.drawImage(QRectF(r), _scaled, sourceRect);
    };
    if (dpr != 1.0) {
        copy(e->rect()); // scaled copies of parts might round their edges differently
        return;
    }
    for (const QRect& r : e->region()) {
        copy(r);
    }
}

// The parent owns the returned view; without one, the caller must delete it. The object name
// replaces the one set in the constructor.
QWidget* currentBgWidget(EditorConfigLogic* config, QWidget* parent) {
    auto* view = new EditorBackgroundWidget(config, parent);
    view->setObjectName(QStringLiteral("currentBgWidget"));
    return view;
}
