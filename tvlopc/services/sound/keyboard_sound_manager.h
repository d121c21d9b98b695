#pragma once
// The typing sounds: a key press in a registered text field (the chapter editor's title and
// body) plays a short click from the chosen sound set on the manager's own pool. The handler
// watches every key event arriving at the application's windows and never consumes one; it
// plays without waiting and the pool drops sounds while all its players are busy, so typing
// never waits for audio.
#include "services/sound/sound_effect_pool.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QInputMethodEvent;
class QKeyEvent;

// A text field's focus as the sound manager sees it: registered while the field exists.
class KeyboardFocusNode {
public:
    explicit KeyboardFocusNode(std::function<bool()> hasFocus) : _hasFocus(std::move(hasFocus)) {}
    bool hasFocus() const { return _hasFocus && _hasFocus(); }

private:
    std::function<bool()> _hasFocus;
};

// The logical identity of a key: Qt's key code (a letter is its upper-case code whatever the
// Shift state) and whether it sits on the numeric keypad (keypad Enter is not Enter).
using SoundKeyIdentity = quint64;

struct SoundSet {
    QString name;
    QString folder;
    // In table order; keySound() looks them up.
    QList<QPair<SoundKeyIdentity, QString>> keySounds;
    QStringList randomSounds;

    std::optional<QString> keySound(SoundKeyIdentity key) const;
    // Key sounds, then random sounds, each file once.
    QStringList files() const;
    // "sounds/<folder>/<file>"
    QString assetOf(const QString& file) const;
};

// A plain QObject (no signals of its own) so that it can filter the application's events.
class KeyboardSoundManager : public QObject {
public:
    static KeyboardSoundManager& instance();

    static SoundKeyIdentity keyIdentity(int qtKey, bool keypad = false);
    // The twelve sets in display order; the first is the preferences' default.
    static const QStringList& soundSetNames();
    static const QHash<QString, QString>& soundSetFolders();

    // Installs the key handler once and builds the sets.
    void initialize();
    bool isInitialized() const { return _installed; }
    // Removes the handler, switches sounds off, forgets the fields and waits for the pool's
    // disposal; the pool stays disposed, so no sound plays afterwards.
    QCoro::Task<void> shutdown();

    // Stores the writer's preferences; switching sounds on, or to another set, preloads the
    // set's files in the background.
    void setupSoundConfig(bool enabled, const QString& setName, double volume, double playbackRate);
    // One sample of the current set at the current volume and rate.
    void testPlaySound();

    void addFocusNode(const KeyboardFocusNode* node);
    void removeFocusNode(const KeyboardFocusNode* node);

    bool isEnableKeyboardSound() const { return _enabled; }
    const QString& keyboardSoundSetName() const { return _setName; }
    double volume() const { return _volume; }
    double playbackRate() const { return _playbackRate; }
    const QList<SoundSet>& soundSets() const { return _soundSets; }
    const SoundSet* currentSoundSet() const;
    SoundEffectPool& pool() { return *_pool; }
    // How many preloads a configuration change started (tests: a change that keeps the set
    // loads nothing).
    int preloadsStarted() const { return _preloadsStarted; }

    // Tests: a fresh manager state whose pool uses these options.
    void resetForTesting(SoundEffectPoolOptions options);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KeyboardSoundManager();
    void _initSoundSet();
    void _handleKeyEvent(const QKeyEvent& event, bool windowActive);
    // Each preedit change or commit of the focused field is a key the writer pressed.
    void _handleInputMethodEvent(const QInputMethodEvent& event, QObject* target);
    void _playFile(const SoundSet& set, const QString& file);

    bool _enabled = false;
    QString _setName;
    double _volume = 1.0;
    double _playbackRate = 1.0;
    QList<const KeyboardFocusNode*> _focusNodes;
    QList<SoundSet> _soundSets;
    std::unique_ptr<SoundEffectPool> _pool;
    bool _installed = false;
    int _preloadsStarted = 0;
    // The last preedit shown in the field the input method writes into.
    QPointer<QObject> _imeTarget;
    QString _imePreedit;
};
