/*
 * Keeps the list of fonts a user can choose from, stores the choice and the imported entries
 * through HiveUtil, and registers font files with Qt. refreshAllFontList builds the list from the
 * fixed, imported and system fonts and announces a new revision. Import, delete and rename change
 * the imported entries in the shared state, save them and then refresh, in that order. A font is
 * identified by its family id, which qtFontFamily translates into the name Qt knows.
 */
#include "utils/theme_font_util.h"

#include "platform/desktop_font_list/desktop_font_list.h"
#include "utils/file_util.h"
#include "utils/hive/hive_util.h"
#include "utils/log/shell_log.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QSet>
#include <map>
#include <optional>

namespace {
struct FontState {
    QList<DynamicFontEntity> all;
    QList<DynamicFontEntity> imported;
    int revision = 0;
    // A refresh rebuilds the lists but leaves this map alone, so registered fonts keep their
    // names.
    std::map<QString, QString> qtFamilies;  // family id -> family registered with Qt
};
FontState& state() {
    static FontState s;
    return s;
}

// The entry with the empty family must stay first: applyCachedDynamicFont takes the first entry
// when nothing is chosen, and customFontIndex falls back to index 0.
QList<DynamicFontEntity> fixedEntries() {
    return {DynamicFontEntity(QStringLiteral("默认字体"), QString(), 0, QString()),
            DynamicFontEntity(QStringLiteral("霞鹜文楷"), QString::fromLatin1(ThemeFontKeys::builtInFamily), 0, QString())};
}

// A missing family reads as empty, the same as the default font's.
QString familyOf(const DynamicFontEntity& e) {
    return e.fontFamily.has_value() ? *e.fontFamily : QString();
}

QCoro::Task<void> saveImportFontList() {
    QStringList texts;
    for (const DynamicFontEntity& e : state().imported) {
        texts << e.toString();
    }
    co_await HiveUtil().setBool(QString::fromLatin1(ThemeFontKeys::importFontList), texts);
}

// Returns false for empty data or data that yields no family, and then leaves an existing mapping
// for the id as it was.
bool registerBytes(const QString& familyId, const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return false;
    }
    const int id = QFontDatabase::addApplicationFontFromData(bytes);
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        if (id >= 0) {
            QFontDatabase::removeApplicationFont(id);
        }
        return false;
    }
    // The name inside the font file can differ from the id, so the first family Qt reports is
    // remembered for lookups.
    state().qtFamilies[familyId] = families.first();
    return true;
}
}  // namespace

QList<DynamicFontEntity> ThemeUtil::allFontList() { return state().all; }
QList<DynamicFontEntity> ThemeUtil::importFontList() { return state().imported; }
int ThemeUtil::fontListRevision() { return state().revision; }

FontListNotifier& ThemeUtil::fontListNotifier() {
    // Allocated once and not deleted, so it is not torn down with the other statics at exit.
    static FontListNotifier* n = new FontListNotifier();
    return *n;
}

// Rereads the imported entries from storage, so changes held only in memory are lost here. While
// the system fonts are awaited, the list already holds the fixed and imported ones.
QCoro::Task<void> ThemeUtil::refreshAllFontList() {
    FontState& s = state();
    s.all = fixedEntries();
    s.imported.clear();
    const QStringList stored = HiveUtil().getStringList(QString::fromLatin1(ThemeFontKeys::importFontList));
    for (const QString& text : stored) {
        // One broken entry must not hide the others nor stop start-up; it stays stored.
        try {
            std::optional<Json> json = JsonUtil::tryParse(text);
            if (!json) {
                throw std::runtime_error("不是有效的 JSON");
            }
            // An entry without a family throws at value() and is skipped just like invalid JSON.
            DynamicFontEntity e = DynamicFontEntity::fromJson(*json);
            (void)e.fontFamily.value();
            s.imported.append(e);
        } catch (const std::exception& error) {
            ShellLog::w(QStringLiteral("读取导入字体失败，已跳过: ") + QString::fromUtf8(error.what()));
        }
    }
    s.all.append(s.imported);
    QSet<QString> families;
    for (const DynamicFontEntity& e : s.all) {
        families.insert(familyOf(e));
        families.insert(qtFontFamily(familyOf(e)));  // the built-in font as the system names it
    }
    QList<DesktopFontEntry> system;
    // If this fails, the list is still completed and announced, without system fonts.
    try {
        system = co_await DesktopFontList::getFontEntries();
    } catch (const std::exception& error) {
        ShellLog::w(QStringLiteral("读取系统字体失败，已跳过: ") + QString::fromUtf8(error.what()));
    }
    for (const DesktopFontEntry& f : system) {
        if (f.fontFamily.isEmpty() || f.fontName.isEmpty() || families.contains(f.fontFamily)) {
            continue;
        }
        // Recorded at once, so a second system entry of the same family is skipped as well.
        families.insert(f.fontFamily);
        s.all.append(DynamicFontEntity(f.fontName, f.fontFamily, 0, QString()));
    }
    // Raised before the signal, so a slot that asks fontListRevision gets the number it was sent.
    s.revision += 1;
    Q_EMIT fontListNotifier().revisionChanged(s.revision);
}

QCoro::Task<void> ThemeUtil::applyCachedDynamicFont() {
    const QString family = customFontFamily();
    const QList<DynamicFontEntity> all = state().all;
    if (!family.isEmpty()) {
        for (const DynamicFontEntity& e : all) {
            if (familyOf(e) == family) {
                co_await changeFont(e);
                co_return;
            }
        }
        // The chosen family is not in the list. The stored choice is kept, so it applies again
        // once the font is back.
        co_return;
    }
    if (!all.isEmpty()) {
        co_await changeFont(all.first());
    }
}

QCoro::Task<void> ThemeUtil::changeFont(DynamicFontEntity entry) {
    // Stored before loading, so the choice stands even if the font file cannot be read.
    co_await HiveUtil().setBool(QString::fromLatin1(ThemeFontKeys::customFontFamily), familyOf(entry));
    co_await loadFontResource(entry);
}

// Registers file data for imported and bundled entries. Other types, and an entry without a type,
// load nothing, and an unreadable file is passed over silently.
QCoro::Task<void> ThemeUtil::loadFontResource(DynamicFontEntity entry) {
    const qint64 type = entry.type.has_value() ? *entry.type : 0;
    const QString path = entry.path.has_value() ? *entry.path : QString();
    if (type == DynamicFontEntity::imported) {
        std::optional<QString> file = FileUtil::resolveInside(path);
        if (!file) {
            co_return;
        }
        QFile f(*file);
        if (f.open(QIODevice::ReadOnly)) {
            registerBytes(familyOf(entry), f.readAll());
        }
    } else if (type == DynamicFontEntity::bundled) {
        // A path without the leading colon becomes a Qt resource path: "fonts/a.ttf" is opened as
        // ":/fonts/a.ttf".
        QFile f(path.startsWith(QLatin1Char(':')) ? path : QStringLiteral(":/") + path);
        if (f.open(QIODevice::ReadOnly)) {
            registerBytes(familyOf(entry), f.readAll());
        }
    }
}

QCoro::Task<void> ThemeUtil::importFont(DynamicFontEntity entry) {
    state().imported.append(entry);
    // Must finish before the refresh, which clears the imported list and reads it back from
    // storage.
    co_await saveImportFontList();
    co_await refreshAllFontList();
}

bool ThemeUtil::registerFontData(const QString& familyId, const QByteArray& bytes) {
    return registerBytes(familyId, bytes);
}

// Matches entries by family, not by path. The stored choice is not touched, even if it names this
// font.
QCoro::Task<void> ThemeUtil::deleteFont(DynamicFontEntity entry) {
    const QString family = familyOf(entry);
    state().imported.removeIf([&](const DynamicFontEntity& e) { return familyOf(e) == family; });
    const QString path = entry.path.has_value() ? *entry.path : QString();
    if (FileUtil::resolveInside(path)) {  // never a path outside the application's folder
        co_await FileUtil::deleteFileFromSandBox(path);
    }
    co_await saveImportFontList();
    co_await refreshAllFontList();
}

// Changes just the display name; the family id stays, so a stored choice still matches. Fonts
// outside the imported list are not renamed.
QCoro::Task<void> ThemeUtil::renameFontName(DynamicFontEntity entry, QString name) {
    const QString family = familyOf(entry);
    for (DynamicFontEntity& e : state().imported) {
        if (familyOf(e) == family) {
            e.fontName = name;
        }
    }
    co_await saveImportFontList();
    co_await refreshAllFontList();
}

QString ThemeUtil::customFontFamily() {
    return HiveUtil().getString(QString::fromLatin1(ThemeFontKeys::customFontFamily));
}

// Index 0 can mean the default font or a chosen family that is not listed; isCustomFontAvailable
// tells the two apart.
int ThemeUtil::customFontIndex() {
    const QString family = customFontFamily();
    const QList<DynamicFontEntity>& all = state().all;
    for (int i = 0; i < all.size(); ++i) {
        if (familyOf(all[i]) == family) {
            return i;
        }
    }
    return 0;
}

bool ThemeUtil::isCustomFontAvailable() {
    const QString family = customFontFamily();
    if (family.isEmpty()) {
        // An empty family stands for the default font, which needs no lookup in the list.
        return true;
    }
    for (const DynamicFontEntity& e : state().all) {
        if (familyOf(e) == family) {
            return true;
        }
    }
    return false;
}

bool ThemeUtil::isImportedFont(const DynamicFontEntity& entry) {
    return entry.type.has_value() && *entry.type >= 2;
}

bool ThemeUtil::isBuiltInFont(const DynamicFontEntity& entry) {
    const QString family = familyOf(entry);
    return entry.type.has_value() && *entry.type == 0 &&
           (family.isEmpty() || family == QLatin1String(ThemeFontKeys::builtInFamily));
}

// Needs an explicit type 0, so an entry without a type is neither imported, built-in nor system.
bool ThemeUtil::isSystemFont(const DynamicFontEntity& entry) {
    return entry.type.has_value() && *entry.type == 0 && !isBuiltInFont(entry);
}

QString ThemeUtil::fontSourceName(const DynamicFontEntity& entry) {
    if (isImportedFont(entry)) {
        return QStringLiteral("导入");
    }
    // The last label covers whatever is neither imported nor built-in, including an entry without
    // a type.
    return isBuiltInFont(entry) ? QStringLiteral("内置") : QStringLiteral("系统");
}

// The order is the order of fallback: the chosen family, then cjkFamily, then the system's. A name
// already present is not added twice.
QStringList ThemeUtil::fontFamilies(const QString& familyId) {
    const QString cjk = QString::fromLatin1(cjkFamily);
    QStringList families;
    if (!familyId.isEmpty()) {
        families << qtFontFamily(familyId);
    }
    if (!families.contains(cjk)) {
        families << cjk;
    }
    // The system's own family last: what neither of them covers.
    const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    if (!system.isEmpty() && !families.contains(system)) {
        families << system;
    }
    return families;
}

void ThemeUtil::applyApplicationFont() {
    QFont font = QApplication::font();
    // Passes an empty id, so the user's choice plays no part. Just the families change; size and
    // weight stay as they were.
    font.setFamilies(fontFamilies(QString()));
    QApplication::setFont(font);
}

// An id with no registered name is returned unchanged, which suits system fonts, whose id is
// already the family name.
QString ThemeUtil::qtFontFamily(const QString& familyId) {
    if (familyId == QLatin1String(ThemeFontKeys::builtInFamily)) {
        return QStringLiteral("LXGW WenKai");
    }
    auto it = state().qtFamilies.find(familyId);
    return it == state().qtFamilies.end() ? familyId : it->second;
}
