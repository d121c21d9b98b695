/*
 * Maps a stored cover text to something drawable: a built-in preset picture with its text colours,
 * or an image file on disk. Preset names pass through resolvePreset, so an unknown or empty name
 * gets the first preset's picture and palette instead of failing. Image covers go through
 * imageFile, which gives none for whatever it cannot resolve to an existing file. The bookshelf
 * setting at the end is read from and written to the settings store under one key.
 */
#include "utils/book_cover_util.h"

#include "extension/text_ext.h"
#include "utils/file_util.h"
#include "utils/hive/hive_util.h"

#include <QFileInfo>

const QStringList& BookCoverUtil::presets() {
    static const QStringList names = [] {
        QStringList out;
        for (int i = 1; i <= 10; ++i) {
            // Pads to two digits, giving book_cover_01 to book_cover_10; textPalette compares
            // against these exact names.
            out << QStringLiteral("book_cover_%1").arg(i, 2, 10, QLatin1Char('0'));
        }
        return out;
    }();
    return names;
}

QString BookCoverUtil::resolvePreset(const QString& preset) {
    return presets().contains(preset) ? preset : presets().front();
}

QString BookCoverUtil::assetPath(const QString& preset) {
    return QStringLiteral("assets/images/book/") + resolvePreset(preset) + QStringLiteral(".png");
}

QString BookCoverUtil::resourcePath(const QString& preset) {
    return QStringLiteral(":/") + assetPath(preset);
}

BookCoverTextPalette BookCoverUtil::textPalette(const QString& preset) {
    const QString name = resolvePreset(preset);
    if (name == QLatin1String("book_cover_04") || name == QLatin1String("book_cover_07") ||
        name == QLatin1String("book_cover_09")) {
        // The colours are 0xAARRGGBB, and fromRgba keeps the alpha byte that the shadows need.
        // Presets outside this list get dark text without shadows.
        return {QColor::fromRgba(0xFFF3EBDD),
                {{QColor::fromRgba(0xAA000000), QPointF(0, 1), 2.5}, {QColor::fromRgba(0x66000000), QPointF(0, 0), 5}}};
    }
    return {QColor::fromRgba(0xFF282834), {}};
}

QFont BookCoverUtil::textFont(int weight, double pointSize) {
    QFont font;
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setPointSizeF(pointSize);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 5);
    return font;
}

QString BookCoverUtil::cardTitle(const QString& name) {
    return name.size() > 10 ? TextExt::leftWhole(name, 10, TextExt::LengthUnit::utf16) + QStringLiteral("~")
                            : name;
}

std::optional<QString> BookCoverUtil::imageFile(const QString& cover) {
    const QString prefix = QString::fromLatin1(imageFolder) + QLatin1Char('/');
    QString path = cover;
    // Backslashes become slashes first, so a path stored with Windows separators still matches the
    // prefix.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!path.startsWith(prefix)) {
        return std::nullopt;
    }
    const auto resolved = FileUtil::resolveInside(path.mid(prefix.size()), QString::fromLatin1(imageFolder));
    if (!resolved || !QFileInfo(*resolved).isFile()) {
        return std::nullopt;
    }
    return resolved;
}

bool BookshelfSettingUtil::showCreateBookEntry() {
    // Before the store is ready the answer equals the default for an absent key.
    if (!HiveUtil::isInitialized()) {
        return true;
    }
    return HiveUtil().getBool(QString::fromLatin1(createEntryKey), true);
}

QCoro::Task<void> BookshelfSettingUtil::setShowCreateBookEntry(bool show) {
    const HiveUtil hive;
    // Named locals live in the coroutine frame, so they outlast the suspension at co_await.
    const QString key = QString::fromLatin1(createEntryKey);
    const HiveValue value(show);
    co_await hive.setBool(key, value);
}
