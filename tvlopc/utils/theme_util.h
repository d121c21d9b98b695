#pragma once
// The named colours of the light and dark palettes. Every getter reads the stored dark-mode
// flag on each call, so the first view built after a switch already gets the new palette.
#include <QColor>
#include <QObject>
#include <QPalette>
#include <QStringList>
#include <functional>
#include <qcoro/qcorotask.h>

class DynamicFontEntity;
class FontListNotifier;

// Announces a completed theme switch; views that keep colours in their own state restyle on it.
class ThemeNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void themeChanged();
};

class ThemeUtil {
public:
    static constexpr const char* darkModeKey = "isDarkMode";

    // The flag "isDarkMode" of the settings store; absent means light.
    static bool isDarkMode();
    // Binds the flag to the settings store (start-up): read returns the stored value, write
    // stores one and completes when it is written. Unbound, the flag lives in memory.
    static void setModeStore(std::function<bool()> read, std::function<QCoro::Task<void>(bool)> write);
    // Unbinds the store and sets the in-memory flag.
    static void setDarkModeForTesting(bool dark);

    static QColor titleColor();
    static QColor subtitleColor();
    static QColor mutedTextColor();
    static QColor placeholderColor();
    static QColor disabledTextColor();
    static QColor pageBgColor();
    static QColor containerColor();
    static QColor containerSeparatorColor();
    static QColor containerShadowColor();
    static QColor imagePlaceholderColor();
    static QColor hudBackgroundColor();
    static QColor errorColor();
    static QColor warningColor();
    static QColor successColor();
    static QColor featuredColor();
    static QColor editorDialogueHighlightColor();
    static QColor nestedDialogMaskColor();

    static QColor dialogMaskColor();
    static QColor diffDeletedBackgroundColor();
    static QColor diffAddedBackgroundColor();

    // The accent blue used for checks, selections and highlighted icons in both themes.
    static QColor accentColor() { return QColor::fromRgba(0xFF0099FF); }

    // The application palette for the current mode.
    static QPalette themeData();
    // Flips the stored flag (awaited), installs the new palette, then restyles every view.
    static QCoro::Task<void> switchThemeMode();
    // Installs themeData on the application (start-up and after a switch).
    static void applyTheme();

    static ThemeNotifier& notifier();
    // Runs restyle now and again after every theme switch while context lives: for views that
    // keep theme colours in a palette or style sheet (open dialogs follow a switch too).
    static void follow(QObject* context, std::function<void()> restyle);

    // rgb at a fraction of full alpha, rounded half up.
    static QColor withAlpha(QRgb rgb, double alpha);

    // The editor font list (defined in theme_font_util.cpp).
    static QList<DynamicFontEntity> allFontList();
    static QList<DynamicFontEntity> importFontList();
    static int fontListRevision();
    static FontListNotifier& fontListNotifier();
    static QCoro::Task<void> refreshAllFontList();
    static QCoro::Task<void> applyCachedDynamicFont();
    static QCoro::Task<void> changeFont(DynamicFontEntity entry);
    static QCoro::Task<void> loadFontResource(DynamicFontEntity entry);
    static QCoro::Task<void> importFont(DynamicFontEntity entry);
    // Registers a font file's bytes under a family id; false when they hold no usable font.
    static bool registerFontData(const QString& familyId, const QByteArray& bytes);
    static QCoro::Task<void> deleteFont(DynamicFontEntity entry);
    static QCoro::Task<void> renameFontName(DynamicFontEntity entry, QString name);
    static QString customFontFamily();
    static int customFontIndex();
    static bool isCustomFontAvailable();
    static bool isImportedFont(const DynamicFontEntity& entry);
    static bool isBuiltInFont(const DynamicFontEntity& entry);
    static bool isSystemFont(const DynamicFontEntity& entry);
    static QString fontSourceName(const DynamicFontEntity& entry);
    // The family Qt knows for a family id of the list ("LXGWWenKai", an imported font's id).
    static QString qtFontFamily(const QString& familyId);
    // The family list for a family id, Chinese first: Qt takes each character from the first
    // family that has it, so quotes and full-width marks come full-width from the CJK family,
    // never half-width from a Latin family ahead of it. The empty id is the default font.
    static QStringList fontFamilies(const QString& familyId);
    static constexpr const char* cjkFamily = "Noto Sans CJK SC";
    // Gives the application's default font the Chinese-first family list.
    static void applyApplicationFont();
};
