#include "pages/book/widgets/editor_background_widget.h"

#include "pages/book/logics/editor_config_logic.h"
#include "utils/file_util.h"
#include "utils/theme_util.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

EditorBackgroundWidget::EditorBackgroundWidget(EditorConfigLogic* config, QWidget* parent)
    : QWidget(parent), _config(config) {
    setObjectName(QStringLiteral("EditorBackgroundWidget"));
    if (_config) {
        connect(_config, &EditorConfigLogic::changed, this, [this] {
            reload();
            update();
        });
    }
    connect(&ThemeUtil::notifier(), &ThemeNotifier::themeChanged, this, [this] {
        reload();
        update();
    });
    reload();
}

QColor EditorBackgroundWidget::baseColor() const {
    if (!_config || ThemeUtil::isDarkMode()) {
        return ThemeUtil::pageBgColor();
    }
    QColor c = _config->bgType() == 0 ? _config->_currentBgColor() : _config->_currentBgImageColor();
    if (c.alpha() == 0) {
        c = _config->sampledBackgroundBaseColor().value_or(ThemeUtil::pageBgColor());
    }
    return c;
}

void EditorBackgroundWidget::reload() {
    QString source;
    if (_config && !ThemeUtil::isDarkMode()) {
        if (_config->bgType() == 1) {
            source = QStringLiteral(":/") + _config->_currentNormalBgImagePath();
        } else if (_config->bgType() == 2) {
            // A stored picture path must stay inside the application-support folder.
            if (const auto path = FileUtil::resolveInside(_config->_currentDiyBgImagePath())) {
                source = *path;
            }
        }
    }
    if (source == _pictureSource) {
        return;
    }
    _pictureSource = source;
    _picture = QImage();
    if (source.isEmpty() || source == QLatin1String(":/")) {
        return;
    }
    if (source.startsWith(QLatin1String(":/"))) {
        _picture = QImage(source); // embedded presets decode quickly
        return;
    }
    // The writer's own picture is decoded off the UI thread; a newer choice wins.
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, source] {
        if (_pictureSource == source) {
            _picture = watcher->result();
            update();
        }
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run([source] { return QImage(source); }));
}

void EditorBackgroundWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), baseColor());
    if (!_picture.isNull()) {
        // Cover the whole page, cropping the picture's overflow evenly.
        const QSizeF scaled = QSizeF(_picture.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                            scaled.height());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, _picture);
    }
}

QWidget* currentBgWidget(EditorConfigLogic* config, QWidget* parent) {
    auto* view = new EditorBackgroundWidget(config, parent);
    view->setObjectName(QStringLiteral("currentBgWidget"));
    return view;
}
