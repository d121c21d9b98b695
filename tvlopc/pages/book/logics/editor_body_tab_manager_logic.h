#pragma once
// The split-pane manager of the book editor: the ordered panes with their width shares and
// the active pane, each pane's chapter controller, opening chapters in the active or a new
// pane, closing panes, flushing saves across panes, deleting chapters and reloading them
// after conflicts were resolved, rewriting ids after a sync's identity repair. Registered with
// the pending-save registry while it lives, so a sync, a sign-out or the exit stores every
// pane first; disposing it flushes too. The panes write only into the database of the account
// that was signed in when the editor opened: once another account (or none) is signed in,
// accountSessionEnded tells the page to leave.
#include "pages/book/logics/editor_body_tab_logic.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class EditorConfigLogic;
class EditorHighlightLogic;
class EditorSensitiveLogic;

struct EditorPaneSession {
    QString id;              // "pane_" + a number that is never reused
    double widthFraction = 1; // share of the panes' total width
};

class EditorBodyTabManagerLogic : public QObject {
    Q_OBJECT
public:
    static constexpr double minPaneWidth = 280;

    explicit EditorBodyTabManagerLogic(EditorConfigLogic* config = nullptr);
    ~EditorBodyTabManagerLogic() override;

    void initialize();
    void onInit();
    void onClose();
    // Stores every pane, trying again twice when a save fails, then closes and answers true.
    // When the saves keep failing the panes stay open with their texts and the answer is false,
    // so the owner can keep them for a later flush; an editor whose account has ended closes
    // anyway, since nothing more can be stored from it.
    QCoro::Task<bool> dispose();
    bool isClosed() const { return _closed; }
    // The page went while the panes' saves failed and the editor is kept off screen for a later
    // flush: its panes write only over the rows they were based on, and a pane of another
    // editor that opens one of their chapters over that very row takes the unsaved texts over.
    void keepSavesOverTheirBase();
    // A pane that just loaded a chapter takes the unsaved texts a kept editor holds of it, when
    // they were based on the row it loaded.
    static void handKeptTextsTo(EditorBodyTabLogic& opened);

    QList<EditorPaneSession> panes() const { return _panes; }
    QString activePaneId() const { return _activePaneId; }
    int nextPaneNumber() const { return _nextPaneNumber; }
    EditorBodyTabLogic* getTabLogic(const QString& paneId) const;
    EditorBodyTabLogic* getActiveTabLogic() const { return getTabLogic(_activePaneId); }
    QList<EditorBodyTabLogic*> allTabLogics() const;
    // The pane's reading aids (dialogue, focus), registered with the pane under its id.
    EditorHighlightLogic* getHighlightLogic(const QString& paneId) const;
    // The pane's sensitive-word detection, registered before its controller, removed after.
    EditorSensitiveLogic* getSensitiveLogic(const QString& paneId) const;
    // Dialogue, then focus, of every pane in pane order (the theme's colours changed).
    void refreshAllReadingAids();
    std::optional<EditorPaneSession> findPaneByChapterId(const QString& chapterId) const;
    // The pane a chapter is being loaded into, if any.
    std::optional<QString> openingPaneFor(const QString& chapterId) const;

    QCoro::Task<bool> openChapterInActivePane(QString chapterId);
    QCoro::Task<bool> openChapterInNewPane(QString chapterId);
    QCoro::Task<void> closePane(QString paneId);
    void switchPane(const QString& paneId);
    QCoro::Task<void> saveOpenChaptersNow(std::optional<QSet<QString>> chapterIds = std::nullopt);
    QCoro::Task<bool> deleteChapters(QSet<QString> chapterIds, std::function<QCoro::Task<bool>()> deleteAction);
    QCoro::Task<void> reloadResolvedConflictChapters(QSet<QString> chapterIds);
    QCoro::Task<void> refreshAllCharacterHighlights(bool reloadCharacters = true);
    QCoro::Task<void> refreshAllForeshadowHighlights();
    // Kind ("book", "volume", "chapter", ...) to a map from replaced id to new id: the panes'
    // chapters, the chapters being opened and the panes' loaded characters and foreshadows.
    void replaceOpenChapterIdentities(const EditorBodyTabLogic::IdentityReplacements& replacements);
    // The user id (0 = signed out) whose database the editor writes.
    qint64 ownerUserId() const { return _ownerUserId; }
    // Another account, or none, is signed in now: nothing more can be stored from here.
    bool isAccountSessionEnded() const { return _accountSessionEnded; }
    // The book row's recent chapter (dirty, new updatedAt); not awaited by callers.
    void updateBookRecentChapterId(const QString& bookId, const QString& chapterId);

    void resizeDivider(int index, QList<double> widths, double delta);
    void equalizeAdjacentPanes(int index, QList<double> widths);

Q_SIGNALS:
    void changed();
    // The chapter the catalogue highlights follows the active pane.
    void activeChapterChanged(const QString& chapterId);
    // Emitted once, when the signed-in account is no longer the one the editor writes for. The
    // pending edits were stored before the switch when it went through the account session;
    // the page leaves the editor and disposes this manager (which does not block on a save
    // that can no longer succeed).
    void accountSessionEnded();

private:
    EditorPaneSession _createPane(double widthFraction);
    void _removePaneControllers(const QString& paneId);
    void _syncActiveChapter();
    void _applyWidths(const QList<double>& widths);
    int _indexOf(const QString& paneId) const;
    // gone: the manager, the pane or its controller went away during the load.
    enum class PaneLoad { gone, shown, other };
    QCoro::Task<PaneLoad> _loadIntoPane(QString paneId, QString chapterId);
    void _onAccountSessionChanged();
    // The id a chapter has now, after the identity repairs seen while the editor is open.
    QString _currentChapterIdOf(const QString& chapterId) const;

    QPointer<EditorConfigLogic> _config;
    QList<EditorPaneSession> _panes;
    QHash<QString, EditorBodyTabLogic*> _tabs;
    QHash<QString, EditorHighlightLogic*> _highlights;
    QHash<QString, EditorSensitiveLogic*> _sensitives;
    QHash<QString, QString> _openingPaneByChapterId;
    QSet<QString> _closingPaneIds;
    bool _isDeletingChapters = false;
    int _nextPaneNumber = 1;
    QString _activePaneId;
    QString _pendingSaveKey;
    bool _closed = false;
    QMetaObject::Connection _highlightModeConnection;
    QMetaObject::Connection _accountConnection;
    EventSubscription _foreshadowSubscription;
    EventSubscription _syncStateSubscription;
    QHash<QString, QString> _replacedChapterIds;
    qint64 _ownerUserId = 0;
    bool _accountSessionEnded = false;
};
