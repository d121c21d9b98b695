#pragma once
// The ten preset covers, their text palettes, the shortened card title and where an image
// cover lives on disk.
#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

struct BookCoverTextShadow {
    QColor color;
    QPointF offset;
    double blur = 0;
};

struct BookCoverTextPalette {
    QColor color;
    std::vector<BookCoverTextShadow> shadows;
};

class BookCoverUtil {
public:
    static const QStringList& presets();
    // The name itself when it is a preset, else "book_cover_01".
    static QString resolvePreset(const QString& preset);
    // "assets/images/book/<preset>.png".
    static QString assetPath(const QString& preset);
    // The embedded resource of the preset's picture.
    static QString resourcePath(const QString& preset);
    static BookCoverTextPalette textPalette(const QString& preset);
    static QFont textFont(int weight, double pointSize);
    // Names longer than 10 UTF-16 units are cut to 10 and "~".
    static QString cardTitle(const QString& name);
    // Image covers are files under tvlo_images/; a stored path that leaves that folder (it may
    // come by sync or from an archive) is not followed. The absolute path when it exists.
    static std::optional<QString> imageFile(const QString& cover);
    // Folder of picked cover images.
    static constexpr const char* imageFolder = "tvlo_images";
};

class BookshelfSettingUtil {
public:
    static constexpr const char* createEntryKey = "showBookshelfCreateBookEntry";
    static bool showCreateBookEntry();
    static QCoro::Task<void> setShowCreateBookEntry(bool show);
};
