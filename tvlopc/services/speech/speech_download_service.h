#pragma once
// The one owner of the voice-package store: every read-aloud session of the same user and
// account session gets the same store, a new user or session gets a fresh one, and a change of
// the account session tears it down (pausing its download and waiting for it to end). Its steps
// run one after another, so two sessions opening at once never make two stores. A new gold
// balance from an order makes the account reload the user, so the balance shown follows.
#include "data/speech/speech_api.h"
#include "data/speech/speech_download.h"
#include "entity/speech/speech_catalog_entity.h"
#include "event/event_bus.h"

#include <QMetaObject>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class CompletionSignal;

class SpeechDownloadService {
public:
    using StoreFactory =
        std::function<std::shared_ptr<SpeechDownload>(SpeechApi api, qint64 userId, std::function<bool()> isCurrent)>;
    using AccountRefresh = std::function<void()>;

    static SpeechDownloadService& instance();

    // The initialised store for the catalogue's user; a state error when the request is stale
    // (signed out, session not settled, another session than noted, another user's catalogue).
    QCoro::Task<std::shared_ptr<SpeechDownload>> acquire(SpeechApi api, SpeechCatalogEntity catalog, int generation);

    std::shared_ptr<SpeechDownload> held() const { return _store; }

    // Tests: another store maker or account refresh; the defaults when empty.
    void setStoreFactory(StoreFactory factory);
    void setAccountRefresh(AccountRefresh refresh);
    // Tests: releases the held store (awaiting its download) and restores the defaults.
    QCoro::Task<void> resetForTesting();

private:
    SpeechDownloadService();

    bool _authorized() const;
    static bool _validRequest(const SpeechCatalogEntity& catalog, int generation);
    QCoro::Task<std::shared_ptr<SpeechDownload>> _acquireStep(SpeechApi api, SpeechCatalogEntity catalog,
                                                              int generation);
    QCoro::Task<void> _release();
    QCoro::Task<void> _releaseIfStale(std::weak_ptr<SpeechDownload> store);
    void _changed();
    // The step waits for the one before it; the queue goes on whatever a step ends with.
    std::shared_ptr<CompletionSignal> _enqueue();

    StoreFactory _factory;
    AccountRefresh _refresh;
    std::shared_ptr<SpeechDownload> _store;
    std::optional<int> _generation;
    std::optional<qint64> _userId;
    std::optional<qint64> _lastGold;
    EventSubscription _accountChanges;
    QMetaObject::Connection _listener;
    std::shared_ptr<CompletionSignal> _tail;
};
