#pragma once
// The process-wide holder of the memo editor's display preferences: loads them once at
// start-up, loads the chosen font, applies updates one after another, stores them and tells
// the editors, the title and the settings tab to redraw.
#include "entity/editor/dynamic_font_entity.h"
#include "pages/memo/models/memo_editor_preferences.h"

#include <QHash>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class CompletionSignal;
class FontListNotifier;

class MemoEditorSettings : public QObject {
    Q_OBJECT
public:
    // The holder reaches the settings store and the font list only through these.
    struct Collaborators {
        std::function<QString()> readStoredJson;
        std::function<QCoro::Task<void>(QString)> writeStoredJson;
        std::function<QList<DynamicFontEntity>()> fontListProvider;
        std::function<QCoro::Task<void>(DynamicFontEntity)> fontLoader;
        FontListNotifier* fontListRevision = nullptr;
    };
    static Collaborators standardCollaborators();
    static MemoEditorSettings& instance();

    explicit MemoEditorSettings(Collaborators collaborators, QObject* parent = nullptr);
    ~MemoEditorSettings() override;

    // Once, at start-up: reads the stored record (defaults for anything unreadable) and
    // loads its font.
    QCoro::Task<void> initialize();
    bool isInitialized() const { return _initialized; }
    // Applies new preferences after every earlier update; fails with the reason ("字体不可用",
    // "字体已被移除", the store's error) and then changes nothing.
    QCoro::Task<void> update(MemoEditorPreferences next);

    const MemoEditorPreferences& preferences() const { return _preferences; }
    // The family loaded and given to the editor; none for the interface font.
    const std::optional<QString>& resolvedFontFamily() const { return _resolvedFontFamily; }
    QList<DynamicFontEntity> fonts() const;
    QString fontLabel() const;
    bool fontAvailable() const;

Q_SIGNALS:
    // After every change of the preferences or of the resolved family.
    void changed();

private:
    QCoro::Task<std::optional<QString>> loadFont(std::optional<QString> family);
    QCoro::Task<void> refreshFont();
    QCoro::Task<void> apply(MemoEditorPreferences next, std::shared_ptr<CompletionSignal> before);
    void handleFontListChanged();

    Collaborators _c;
    MemoEditorPreferences _preferences;
    std::optional<QString> _resolvedFontFamily;
    bool _initialized = false;
    quint64 _revision = 0;
    std::shared_ptr<CompletionSignal> _updateChain;
    QHash<QString, std::shared_ptr<CompletionSignal>> _fontLoads;
};
