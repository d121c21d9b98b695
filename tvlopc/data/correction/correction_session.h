#pragma once
// The one process-wide proofreading session: the tier catalog and the chosen tier, the
// points balance, the one request in flight (kept in the settings store so that it survives
// a restart), the suggestions of a finished check and whether they still fit the chapter.
// It drives the server protocol, polls every 2 seconds while the panel is shown and drops
// every reply that arrives after the situation it was asked for has passed.
//
// Listeners connect to changed(), which is emitted synchronously after each change.
#include "data/correction/correction_api.h"
#include "data/correction/correction_current_task_store.h"
#include "entity/correction/correction_edit_entity.h"
#include "entity/correction/correction_pending_entity.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class ClockTimer;

class CorrectionSession : public QObject {
    Q_OBJECT
public:
    // Asks the writer to confirm a quote that costs points; true only when confirmed.
    using ConfirmQuote = std::function<QCoro::Task<bool>(CorrectionQuoteEntity)>;
    // Writes corrected text into the editor; throws when the editor refuses.
    using TextWriter = std::function<void(const QString&)>;

    struct Dependencies {
        CorrectionCurrentTaskStore store;
        // The signed-in user's id; none when signed out.
        std::function<std::optional<qint64>()> userIdProvider;
        // The account session generation (rises with every sign-in, sign-out, token change).
        std::function<qint64()> sessionGenerationProvider;
        ConfirmQuote confirmQuote;
    };

    static inline const QString currentTaskKey = CorrectionCurrentTaskStore::settingsKey;
    static constexpr qint64 pollIntervalMs = 2000;
    static constexpr qint64 balanceTimeoutMs = 8000;

    // The process-wide session, over the settings store and the account session.
    static CorrectionSession& instance();
    explicit CorrectionSession(Dependencies dependencies, QObject* parent = nullptr);
    ~CorrectionSession() override;

    // The quote confirmation (the panel installs its dialog); without one, quotes that cost
    // points are not submitted.
    void setConfirmQuote(ConfirmQuote confirm);

    // ---- operations ----
    // Forgets the request in memory and in the store (sign-out, new token).
    QCoro::Task<void> clearForAccountChange();
    QCoro::Task<void> attach(QString bookId, QString chapterId, QString text);
    void hide();
    QCoro::Task<void> refreshCatalog(bool quietly = false);
    QCoro::Task<void> refreshBalance();
    void selectTier(const QString& tierId);
    QCoro::Task<void> start(QString bookId, QString chapterId, QString text);
    QCoro::Task<void> refresh(bool allowHidden = false);
    QCoro::Task<void> cancel(bool force = false);
    void textChanged(const QString& chapterId, const QString& oldText, const QString& newText);
    // edit none applies all; currentText is the editor's text the edits were shown on.
    void apply(const QString& chapterId, const TextWriter& writer,
               const std::optional<CorrectionEditEntity>& edit, const QString& currentText);
    void ignore(const CorrectionEditEntity& edit);

    // ---- state the views read ----
    const QList<CorrectionTierEntity>& tiers() const { return _tiers; }
    const QString& selectedTierId() const { return _selectedTierId; }
    bool catalogLoading() const { return _catalogLoading; }
    std::optional<qint64> balance() const { return _balance; }
    bool balanceLoading() const { return _balanceLoading; }
    const QList<CorrectionEditEntity>& edits() const { return _edits; }
    // Empty, "quoting", "confirming" or "submitting".
    const QString& phase() const { return _phase; }
    const CorrectionPendingEntity* pending() const { return _pending.get(); }
    const std::optional<CorrectionTaskEntity>& task() const { return _task; }
    const QString& message() const { return _message; }
    bool visible() const { return _visible; }
    bool stale() const { return _stale; }
    bool textUpdated() const { return _textUpdated; }
    const QString& text() const { return _text; }
    const QString& chapterId() const { return _chapterId; }
    const QString& bookId() const { return _bookId; }
    // A status query or a cancel awaits the server; the next poll is armed once it has ended.
    bool awaitingServer() const { return _refreshing || _cancelling; }

    bool isWorking() const;
    bool canCancel() const;
    bool belongsToChapter() const;
    bool resultValid() const;
    const CorrectionTierEntity* selectedTier() const;
    // Code points of the attached text.
    qint64 actualChars() const;
    bool canStart() const;

    QString statusText() const;
    QString statusDetail() const;
    QString startButtonText() const;

Q_SIGNALS:
    void changed();

private:
    using Record = std::shared_ptr<CorrectionPendingEntity>;

    void _notify() { Q_EMIT changed(); }
    bool _account();
    bool _current(qint64 generation) const;
    void _clearMemory();
    void _setText(const QString& text);
    const QString& _textHash() const;
    void _cancelPoll();
    void _poll();
    QCoro::Task<void> _accept(CorrectionTaskEntity reply);
    QCoro::Task<bool> _releaseExpired(CorrectionApiError error, Record record, qint64 generation);
    QCoro::Task<void> _saveIgnoringFailure(std::optional<CorrectionPendingEntity> record);
    QCoro::Task<std::optional<qint64>> _balanceWithin(qint64 ms);

    CorrectionApi _api;
    CorrectionCurrentTaskStore _store;
    std::function<std::optional<qint64>()> _userIdProvider;
    std::function<qint64()> _sessionGenerationProvider;
    ConfirmQuote _confirmQuote;

    QList<CorrectionTierEntity> _tiers;
    QString _selectedTierId;
    Record _pending;
    std::optional<CorrectionTaskEntity> _task;
    QList<CorrectionEditEntity> _edits;
    QString _message;
    std::optional<QString> _catalogError;
    std::optional<QString> _taskError;
    QString _phase;
    bool _catalogLoading = false;
    std::optional<qint64> _balance;
    bool _balanceLoading = false;
    bool _visible = false;
    bool _refreshing = false;
    bool _cancelling = false;
    bool _stale = false;
    bool _textUpdated = false;
    bool _applying = false;
    std::optional<qint64> _userId;
    qint64 _sessionGeneration = -1;
    qint64 _generation = 0;
    qint64 _viewGeneration = 0;
    qint64 _catalogRequest = 0;
    qint64 _balanceRequest = 0;
    QString _chapterId;
    QString _bookId;
    QString _text;
    std::optional<QString> _resultText;
    std::optional<QString> _resultTaskId;
    std::optional<QString> _cancelSentTaskId;
    std::unique_ptr<ClockTimer> _pollTimer;
    // Monotonic start of the first "TASK_NOT_FOUND" of a request looked up by request id.
    std::optional<qint64> _notFoundWatch;

    // Counted and hashed once per text: a keystroke replaces the text, the views read the
    // count and the status line may need the hash on every redraw.
    mutable std::optional<qint64> _textChars;
    mutable std::optional<QString> _textHashValue;
};
