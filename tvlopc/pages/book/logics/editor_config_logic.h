#pragma once
// The process-wide controller of every book editor preference. Each preference is loaded from
// the settings store at start-up (onInit, in a fixed order, with the migrations of older
// keys) and written back the moment a setter changes it; `changed` then tells every bound view
// to rebuild. Three revision counters carry the changes that need more than a rebuild.
// Also derives the chrome palette from the background and samples picture backgrounds.
#include "entity/editor/editor_background_item_entity.h"
#include "entity/editor/editor_background_list_entity.h"
#include "entity/editor/editor_sensitive_word_item_entity.h"
#include "entity/editor/editor_sensitive_word_list_entity.h"
#include "event/event_bus.h"
#include "pages/book/utils/editor_cursor_config.h"
#include "pages/book/utils/editor_highlight_config.h"
#include "pages/book/utils/editor_theme_palette.h"
#include "pages/book/utils/grid_line_config.h"
#include "pages/book/utils/typing_effect_type.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

class ClockTimer;
class HiveValue;

// An observable integer that only ever rises by one; listeners run synchronously.
class RevisionCounter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    int value() const { return _value; }
    void increase() {
        ++_value;
        Q_EMIT changed(_value);
    }
    // Drops every listener.
    void dispose() { disconnect(this, nullptr, nullptr, nullptr); }

Q_SIGNALS:
    void changed(int value);

private:
    int _value = 0;
};

// The platform hooks this controller drives, bound by start-up.
struct EditorPlatformHooks {
    // Keep the display awake (on) or let it sleep.
    std::function<void(bool)> keepScreenAwake;
    // Bytes of a server-kept picture through the network image cache; none on failure.
    std::function<QCoro::Task<std::optional<QByteArray>>(QString key)> networkImageBytes;
};

class EditorConfigLogic : public QObject {
    Q_OBJECT
public:
    explicit EditorConfigLogic(QObject* parent = nullptr);
    ~EditorConfigLogic() override;

    static EditorPlatformHooks& platformHooks();
    // The first typing-sound set of the sound manager.
    static QString defaultKeyboardSoundSetName() { return QStringLiteral("钢琴"); }

    // ---- life cycle ----
    void onInit();
    void onReady();
    void onClose();

    // ---- preset tables ----
    static const QList<QRgb>& fontColorList();
    static const QList<int>& fontSizeList();
    static const QList<double>& rowSpacingList();
    static const QList<double>& wordSpacingList();
    static const QList<int>& horizontalMarginList();
    static const QList<int>& bottomMarginList();
    static const QList<int>& emptyRowCountList();
    static const QStringList& enterChapterLocationList();
    static const QStringList& bgColorList();
    static const QStringList& bgImageList();
    static const QStringList& bgImageColorList();

    // ---- general preferences ----
    bool isScreenAlwaysOn() const { return _isScreenAlwaysOn; }
    TypingEffectType typingEffectType() const { return _typingEffectType; }
    int typingEffectIndex() const { return TypingEffectTypes::index(_typingEffectType); }
    bool isJumpToRecentChapter() const { return _isJumpToRecentChapter; }
    bool isCompletePunctuation() const { return _isCompletePunctuation; }
    int enterChapterLocationIndex() const { return _enterChapterLocationIndex; }
    bool isEnableKeyboardSound() const { return _isEnableKeyboardSound; }
    QString keyboardSoundSetName() const { return _keyboardSoundSetName; }
    double keyboardSoundVolume() const { return _keyboardSoundVolume; }
    double keyboardSoundPlaybackRate() const { return _keyboardSoundPlaybackRate; }
    double feePer1kWords() const { return _feePer1kWords; }
    bool isShowSystemTime() const { return _isShowSystemTime; }
    bool isShowWordCount() const { return _isShowWordCount; }
    bool isShowTodayCodeWordPlan() const { return _isShowTodayCodeWordPlan; }
    bool isShowRealTimeWriteSpeed() const { return _isShowRealTimeWriteSpeed; }
    bool isEnableFishingReminder() const { return _isEnableFishingReminder; }
    bool isShowQuickInput() const { return _isShowQuickInput; }
    bool isHideBottomToolBar() const { return _isHideBottomToolBar; }
    bool isChapterFontBold() const { return _isChapterFontBold; }
    int fontColorIndex() const { return _fontColorIndex; }
    bool isFontUseDIYColor() const { return _isFontUseDIYColor; }
    QStringList diyFontColorList() const { return _diyFontColorList; }
    int fontSizeIndex() const { return _fontSizeIndex; }
    int rowSpacingIndex() const { return _rowSpacingIndex; }
    int wordSpacingIndex() const { return _wordSpacingIndex; }
    bool isFormatIntent() const { return _isFormatIntent; }
    int emptyRowCountIndex() const { return _emptyRowCountIndex; }
    bool isFormatRemoveSpace() const { return _isFormatRemoveSpace; }
    int horizontalMarginIndex() const { return _horizontalMarginIndex; }
    bool isAdaptiveEditorScroll() const { return _isAdaptiveEditorScroll; }
    int bottomMarginIndex() const { return _bottomMarginIndex; }
    EditorChromeMode editorChromeMode() const { return _editorChromeMode; }
    double editorChromeClarity() const { return _editorChromeClarity; }
    double editorBackgroundReveal() const { return _editorBackgroundReveal; }
    bool isUseLocalSensitive() const { return _isUseLocalSensitive; }
    // True only while the stored switch is on and someone is signed in.
    bool isUseNovelPlatformSensitive() const;
    bool isUseDiySensitive() const { return _isUseDiySensitive; }
    QStringList diySensitiveList() const { return _diySensitiveList; }
    bool isUseCloudSensitive() const { return _isUseCloudSensitive; }
    bool cloudSensitiveEnabled() const { return _cloudSensitiveEnabled; }
    int cloudSensitiveLimit() const { return _cloudSensitiveLimit; }
    QList<EditorSensitiveWordItemEntity> cloudSensitiveList() const { return _cloudSensitiveList; }
    // The user whose cloud list the mirror holds (0: none yet); the mirror is emptied when
    // another user signs in, and only its owner's words are detected.
    qint64 cloudSensitiveOwnerUserId() const { return _cloudSensitiveOwnerUserId; }
    bool isCloudSensitiveMirrorCurrent() const;

    QColor currentFontColor() const;
    QStringList typingEffectNameList() const { return TypingEffectTypes::displayNames(); }
    QStringList cloudSensitiveWords() const;

    // Values of the preset tables at the current indices. A stored index outside its table
    // reads as the nearest entry.
    int currentFontPixelSize() const;
    double currentRowSpacing() const;
    double currentWordSpacing() const;
    int currentEmptyRowCount() const;
    // Side inset of the body text for an editor this wide: 20 + 10 x step, at most half of
    // the width beyond 160, never negative.
    double horizontalTextInset(double width) const;
    // Free space kept below the text: the share of the visible height plus 20.
    double bottomFreeSpace(double visibleHeight) const;

    // Checks a fee typed by the writer; the error is the toast to show, none when accepted.
    struct FeeInput {
        std::optional<double> value;
        QString error;
    };
    static FeeInput parseFeeInput(const QString& text);

    // ---- plain setters: store and notify, also when unchanged ----
    void setIsJumpToRecentChapter(bool v);
    void setIsCompletePunctuation(bool v);
    void setIsEnableKeyboardSound(bool v);
    void setIsShowSystemTime(bool v);
    void setIsShowWordCount(bool v);
    void setIsShowTodayCodeWordPlan(bool v);
    void setIsShowRealTimeWriteSpeed(bool v);
    void setIsEnableFishingReminder(bool v);
    void setIsShowQuickInput(bool v);
    void setIsHideBottomToolBar(bool v);
    void setIsFontUseDIYColor(bool v);
    void setIsFormatIntent(bool v);
    void setIsFormatRemoveSpace(bool v);
    void setIsAdaptiveEditorScroll(bool v);
    void setIsUseLocalSensitive(bool v);
    void setIsUseDiySensitive(bool v);
    void setIsUseCloudSensitive(bool v);
    void setEnterChapterLocationIndex(int v);
    void setFontColorIndex(int v);
    void setEmptyRowCountIndex(int v);
    void setBottomMarginIndex(int v);
    void setKeyboardSoundVolume(double v);
    void setKeyboardSoundPlaybackRate(double v);
    void setFeePer1kWords(double v);
    void setKeyboardSoundSetName(const QString& v);
    void setDiySensitiveList(const QStringList& v);

    // ---- text layout setters: nothing for an unchanged value ----
    void setFontSizeIndex(int v);
    void setRowSpacingIndex(int v);
    void setWordSpacingIndex(int v);
    void setHorizontalMarginIndex(int v);
    void setIsChapterFontBold(bool v);

    // ---- chrome setters: drop the palette and notify, also when unchanged ----
    void setEditorChromeClarity(double v);
    void setEditorBackgroundReveal(double v);
    void setEditorChromeMode(EditorChromeMode v);

    void setIsScreenAlwaysOn(bool v);
    void setTypingEffectIndex(int index);
    void setIsUseNovelPlatformSensitive(bool v);
    void addDiyFontColor(const QColor& color);
    void removeDiyFontColor(int index);
    void notifyEditorTextLayoutChanged();

    // ---- the cached server sensitive-word list ----
    void updateCloudSensitiveWordList(const EditorSensitiveWordListEntity& list);
    void replaceCloudSensitiveWordList(const QList<EditorSensitiveWordItemEntity>& items);
    void clearCloudSensitiveWordList();
    void removeCloudSensitiveWord(qint64 id);

    // ---- revision counters ----
    RevisionCounter& editorHighlightRevision() { return *_editorHighlightRevision; }
    RevisionCounter& characterHighlightRevision() { return *_characterHighlightRevision; }
    RevisionCounter& editorTextLayoutRevision() { return *_editorTextLayoutRevision; }

    // ---- highlight ----
    EditorFocusMode editorFocusMode() const { return _editorFocusMode; }
    EditorLineHighlightMode editorLineHighlightMode() const { return _editorLineHighlightMode; }
    EditorDialogueHighlightMode editorDialogueHighlightMode() const { return _editorDialogueHighlightMode; }
    QString editorLineHighlightColorValue() const { return _editorLineHighlightColorValue; }
    QString editorDialogueHighlightColorValue() const { return _editorDialogueHighlightColorValue; }
    QStringList diyEditorLineHighlightColorList() const { return _diyEditorLineHighlightColorList; }
    QStringList diyEditorDialogueHighlightColorList() const { return _diyEditorDialogueHighlightColorList; }
    int characterHighlightModeIndex() const { return _characterHighlightModeIndex; }
    bool isSensitiveHighlight() const { return _isSensitiveHighlight; }
    QColor currentEditorDialogueHighlightColor() const;
    QColor currentEditorLineHighlightColor() const;
    QString editorHighlightSummary() const;

    void setEditorFocusMode(EditorFocusMode v);
    void setEditorLineHighlightMode(EditorLineHighlightMode v);
    void setEditorDialogueHighlightMode(EditorDialogueHighlightMode v);
    void setEditorLineHighlightColorValue(const QString& v);
    void setEditorDialogueHighlightColorValue(const QString& v);
    void setCharacterHighlightModeIndex(int v);
    void setIsSensitiveHighlight(bool v);
    void addDiyEditorLineHighlightColor(const QColor& color);
    void addDiyEditorDialogueHighlightColor(const QColor& color);
    void removeDiyEditorLineHighlightColor(int index);
    void removeDiyEditorDialogueHighlightColor(int index);
    // "automatic", a preset's own text, another integer text unchanged; else "automatic".
    static QString _validEditorHighlightColor(const QString& value);

    // ---- caret ----
    EditorCursorColorMode editorCursorColorMode() const { return _editorCursorColorMode; }
    QString editorCursorColorValue() const { return _editorCursorColorValue; }
    EditorCursorStroke editorCursorStroke() const { return _editorCursorStroke; }
    EditorCursorHeightScale editorCursorHeightScale() const { return _editorCursorHeightScale; }
    EditorCursorCorner editorCursorCorner() const { return _editorCursorCorner; }
    EditorCursorBlink editorCursorBlink() const { return _editorCursorBlink; }
    std::optional<QColor> _parseEditorCursorCustomColor() const;
    QColor editorCursorCustomColor() const;
    double editorCursorWidth() const;
    std::optional<double> editorCursorRadius() const;
    std::optional<QColor> editorCursorColor(const QWidget* context = nullptr) const;
    std::optional<double> editorCursorHeight(const QFont& font, const QWidget* context = nullptr) const;
    std::optional<bool> editorCursorOpacityAnimates(bool animationsDisabled) const;
    QString editorCursorSummary() const;
    bool isEditorCursorConfigDefault() const;

    void setEditorCursorColorMode(EditorCursorColorMode v);
    void setEditorCursorStroke(EditorCursorStroke v);
    void setEditorCursorHeightScale(EditorCursorHeightScale v);
    void setEditorCursorCorner(EditorCursorCorner v);
    void setEditorCursorBlink(EditorCursorBlink v);
    void setEditorCursorCustomColor(const QColor& color);
    void resetEditorCursorConfig();

    // ---- grid lines ----
    bool gridLineEnabled() const { return _gridLineEnabled; }
    GridLinePattern gridLinePattern() const { return _gridLinePattern; }
    GridLineAlignment gridLineAlignment() const { return _gridLineAlignment; }
    bool gridLineBold() const { return _gridLineBold; }
    QString gridLineColorValue() const { return _gridLineColorValue; }
    QStringList diyGridLineColorList() const { return _diyGridLineColorList; }
    int _legacyUnderlineType() const;
    double gridLineWidth() const { return _gridLineBold ? 1.75 : 1.0; }
    QColor currentGridLineColor() const;

    void setGridLineEnabled(bool v);
    void setGridLinePattern(GridLinePattern v);
    void setGridLineAlignment(GridLineAlignment v);
    void setGridLineBold(bool v);
    void setGridLineColorValue(const QString& v);
    void addDiyGridLineColor(const QColor& color);
    void removeDiyGridLineColor(int index);

    // ---- background selection ----
    int bgType() const { return _bgType; }
    int bgIndex() const { return _bgIndex; }
    QStringList diyBgImageNameList() const { return _diyBgImageNameList; }
    bool cloudBgEnabled() const { return _cloudBgEnabled; }
    int cloudBgLimit() const { return _cloudBgLimit; }
    QList<EditorBackgroundItemEntity> cloudBgList() const { return _cloudBgList; }
    bool isNormalBgStyle() const;
    QColor _currentBgColor() const;
    QColor _currentBgImageColor() const;
    QString _currentNormalBgImagePath() const;
    QString _currentDiyBgImagePath() const;
    QString _currentCloudBgKey() const;
    QString _currentBackgroundSource() const;
    // The absolute path of an own picture file; found files are remembered, missing ones
    // are looked up again next time.
    QCoro::Task<std::optional<QString>> _getCachedImageFile(QString path);
    void _preloadAllDiyBgImage();

    // Selection setters: store, drop the palette, notify, re-sample the base colour.
    void setBgType(int v);
    void setBgIndex(int v);

    // ---- own pictures ----
    void addDiyBgImage(const QString& path);
    // Removes the picture and its stored base colour (the file is the caller's); a removed
    // selection falls back to preset colour 0.
    void removeDiyBgImage(int index);

    // ---- cloud pictures ----
    bool isCloudBgLoading() const { return _isCloudBgLoading; }
    bool isCloudBgLoaded() const { return _isCloudBgLoaded; }
    // The signed-in user whose pictures cloudBgList holds; 0 when not known.
    qint64 cloudBgOwnerUserId() const { return _cloudBgOwnerUserId; }
    // Rises whenever the kept cloud list is dropped for another user: replies started
    // before belong to someone else.
    int cloudBgEpoch() const { return _cloudBgEpoch; }
    // False while a load runs, or (unforced) once one has succeeded; else starts one.
    bool beginCloudBgLoad(bool force);
    void finishCloudBgLoad(bool success);
    // Takes a list reply of the signed-in user.
    void updateCloudBgList(const EditorBackgroundListEntity& list);
    void selectCloudBg(int index);
    void removeCloudBg(int index);
    void _saveCloudBgList();
    // A sign-in: the list kept for another user is dropped (with a cloud selection, which
    // falls back to preset colour 0); the same user keeps everything.
    void _onCloudBgUserSignedIn(qint64 userId);

    // ---- chrome palette ----
    std::shared_ptr<const EditorThemePalette> editorThemePalette();
    QColor chromeSurfaceColor() { return editorThemePalette()->surfaceColor; }
    QColor chromeControlSurfaceColor() { return editorThemePalette()->controlSurfaceColor; }
    QColor chromeDividerColor() { return editorThemePalette()->dividerColor; }
    QColor chromeHoverColor() { return editorThemePalette()->hoverColor; }
    QColor chromeSelectedColor() { return editorThemePalette()->selectedColor; }
    QColor chromeControlOutlineColor() { return editorThemePalette()->controlOutlineColor; }
    QColor chromeInactiveTrackColor() { return editorThemePalette()->inactiveTrackColor; }
    QColor chromeSecondaryTextColor() { return editorThemePalette()->secondaryTextColor; }
    QColor chromeBrandTextColor() { return editorThemePalette()->brandTextColor; }
    QColor chromeBrandSecondaryTextColor() { return editorThemePalette()->brandSecondaryTextColor; }

    QColor _currentBackgroundBaseColor() const;
    std::optional<QColor> sampledBackgroundBaseColor() const { return _sampledBackgroundBaseColor; }
    QList<std::pair<QString, QColor>> backgroundBaseColorCache() const { return _backgroundBaseColorCache; }
    void _invalidateEditorThemePalette();
    static QString _backgroundBaseColorKey(int type, const QString& source);
    QCoro::Task<void> _refreshCurrentBackgroundBaseColor();
    QCoro::Task<void> cacheBackgroundBaseColor(int type, QByteArray bytes, QString source);
    void _removeBackgroundBaseColorCache(int type, const QString& source);
    void _clearSampledBackgroundBaseColor();

Q_SIGNALS:
    // Every view bound to the controller rebuilds.
    void changed();

private:
    // Store access; a value of another type than asked for reads as absent.
    bool readBool(const char* key, bool defaultValue = false) const;
    qint64 readInt(const char* key) const;
    double readDouble(const char* key) const;
    QString readString(const char* key) const;
    QStringList readStringList(const char* key) const;
    bool contains(const char* key) const;
    // Writes are issued without waiting.
    void putValue(const char* key, const HiveValue& value) const;
    void putInt(const char* key, qint64 value) const;
    void putDouble(const char* key, double value) const;
    // Keys written with their absent value when missing.
    bool loadBoolWritten(const char* key, bool absent) const;
    qint64 loadIntWritten(const char* key, qint64 absent) const;
    double loadDoubleWritten(const char* key, double absent) const;
    QString loadStringWritten(const char* key, const QString& absent) const;

    void setPlain(bool& field, const char* key, bool v);
    void setPlain(int& field, const char* key, int v);
    void setPlain(double& field, const char* key, double v);
    void setLayout(int& field, const char* key, int v);

    void _loadGridLineConfig();
    void _saveGridLineConfig(bool notify = true);
    void _loadEditorHighlightConfig();
    void _saveEditorHighlightConfig();
    void _loadEditorCursorConfig();
    void _saveEditorCursorConfig(bool notify = true);
    void _loadBackgroundSelection();
    void _loadBackgroundBaseColorCache();
    void _persistBackgroundBaseColorCache();
    void _saveCloudSensitiveList();
    void _followCloudSensitiveOwner();
    void addDiyHighlightColor(QStringList& list, QString& value, const QColor& color);
    void removeDiyHighlightColor(QStringList& list, QString& value, int index);
    void applyScreenAwake() const;
    std::optional<QColor> cachedBaseColor(const QString& key) const;
    void putCachedBaseColor(const QString& key, const QColor& color);

    // general
    bool _isScreenAlwaysOn = false;
    TypingEffectType _typingEffectType = TypingEffectType::off;
    bool _isJumpToRecentChapter = false;
    bool _isCompletePunctuation = false;
    int _enterChapterLocationIndex = 0;
    bool _isEnableKeyboardSound = false;
    QString _keyboardSoundSetName;
    double _keyboardSoundVolume = 1.0;
    double _keyboardSoundPlaybackRate = 1.0;
    double _feePer1kWords = 0;
    bool _isShowSystemTime = false;
    bool _isShowWordCount = false;
    bool _isShowTodayCodeWordPlan = false;
    bool _isShowRealTimeWriteSpeed = false;
    bool _isEnableFishingReminder = false;
    bool _isShowQuickInput = false;
    bool _isHideBottomToolBar = false;
    bool _isChapterFontBold = false;
    int _fontColorIndex = 0;
    bool _isFontUseDIYColor = false;
    QStringList _diyFontColorList;
    int _fontSizeIndex = 9;
    int _rowSpacingIndex = 0;
    int _wordSpacingIndex = 0;
    bool _isFormatIntent = false;
    int _emptyRowCountIndex = 0;
    bool _isFormatRemoveSpace = false;
    int _horizontalMarginIndex = 0;
    bool _isAdaptiveEditorScroll = false;
    int _bottomMarginIndex = 0;
    EditorChromeMode _editorChromeMode = EditorChromeMode::adaptive;
    double _editorChromeClarity = 0.5;
    double _editorBackgroundReveal = 0.5;
    bool _isUseLocalSensitive = true;
    bool _isUseNovelPlatformSensitive = false;
    bool _isUseDiySensitive = false;
    QStringList _diySensitiveList;
    bool _isUseCloudSensitive = false;
    bool _cloudSensitiveEnabled = false;
    int _cloudSensitiveLimit = 0;
    QList<EditorSensitiveWordItemEntity> _cloudSensitiveList;
    qint64 _cloudSensitiveOwnerUserId = 0;
    QMetaObject::Connection _cloudSensitiveOwnerConnection;

    RevisionCounter* _editorHighlightRevision;
    RevisionCounter* _characterHighlightRevision;
    RevisionCounter* _editorTextLayoutRevision;

    // highlight
    EditorFocusMode _editorFocusMode = EditorFocusMode::off;
    EditorLineHighlightMode _editorLineHighlightMode = EditorLineHighlightMode::off;
    EditorDialogueHighlightMode _editorDialogueHighlightMode = EditorDialogueHighlightMode::off;
    QString _editorLineHighlightColorValue = EditorHighlightColors::automatic;
    QString _editorDialogueHighlightColorValue = EditorHighlightColors::automatic;
    QStringList _diyEditorLineHighlightColorList;
    QStringList _diyEditorDialogueHighlightColorList;
    int _characterHighlightModeIndex = 1;
    bool _isSensitiveHighlight = false;

    // caret
    EditorCursorColorMode _editorCursorColorMode = EditorCursorColorMode::system;
    QString _editorCursorColorValue;
    EditorCursorStroke _editorCursorStroke = EditorCursorStroke::standard;
    EditorCursorHeightScale _editorCursorHeightScale = EditorCursorHeightScale::full;
    EditorCursorCorner _editorCursorCorner = EditorCursorCorner::system;
    EditorCursorBlink _editorCursorBlink = EditorCursorBlink::system;

    // grid lines
    bool _gridLineEnabled = false;
    GridLinePattern _gridLinePattern = GridLinePattern::shortDash;
    GridLineAlignment _gridLineAlignment = GridLineAlignment::rowBottom;
    bool _gridLineBold = false;
    QString _gridLineColorValue = EditorHighlightColors::automatic;
    QStringList _diyGridLineColorList;

    // background selection
    int _bgType = 0;
    int _bgIndex = 0;
    QStringList _diyBgImageNameList;
    QHash<QString, QString> _diyBgImageFileCache;
    bool _cloudBgEnabled = false;
    int _cloudBgLimit = 0;
    QList<EditorBackgroundItemEntity> _cloudBgList;
    qint64 _cloudBgOwnerUserId = 0;
    int _cloudBgEpoch = 0;
    bool _isCloudBgLoading = false;
    bool _isCloudBgLoaded = false;
    EventSubscription _cloudBgSignInSubscription;

    // palette
    std::shared_ptr<const EditorThemePalette> _cachedEditorThemePalette;
    // What the cached palette was made from (asked for on every key by the bars: a plain value
    // compares without building strings).
    struct EditorThemePaletteKey {
        bool dark = false;
        int bgType = 0;
        int bgIndex = 0;
        QRgb base = 0;
        EditorChromeMode chromeMode = EditorChromeMode::adaptive;
        double clarity = 0;
        double reveal = 0;
        bool normal = false;
        bool operator==(const EditorThemePaletteKey&) const = default;
    };
    EditorThemePaletteKey _editorThemePaletteKey;
    QList<std::pair<QString, QColor>> _backgroundBaseColorCache; // insertion order
    std::optional<QColor> _sampledBackgroundBaseColor;
    int _backgroundBaseColorGeneration = 0;

    std::unique_ptr<ClockTimer> _readyTimer;
    // Coroutines started here check it after each wait: the controller may be gone.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
