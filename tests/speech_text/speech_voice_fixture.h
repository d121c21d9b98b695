#pragma once
// Shared by the system-voice tests: a scripted text-to-speech service, a scripted host channel
// and a driver that runs a task detached so that a test can step the clock while it waits.
#include "data/account/account.h"
#include "data/account/account_session_state.h"
#include "data/speech/system_speech.h"
#include "platform/clock/completion_signal.h"
#include "platform/espeak_voices/system_tts_service.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "utils/hive/hive_util.h"

#include <QCoreApplication>
#include <QStringList>
#include <QVariant>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace speechtest {

// A settings store, the shared peer as server and user 7 signed in with a settled session.
class SignedInSpeechTest : public ::testing::Test {
protected:
    static constexpr qint64 userId = 7;
    void SetUp() override {
        HttpTestPeer::shared().reset();
        AccountSessionState::instance().clear();
        tvlo::test::runSync(HiveUtil::init());
        Account::instance().resetForTesting();
        signIn(QStringLiteral("token-a"));
    }
    void TearDown() override {
        Account::instance().resetForTesting();
        HiveUtil::closeForTesting();
        HttpTestPeer::shared().reset();
    }
    // A new token is a new account session.
    static void signIn(const QString& token, qint64 id = userId) {
        UserEntity u;
        u.userId = id;
        Account::instance().setSignedIn(u, token);
    }
};

// What a scripted call answers: at once, later (when the test releases it), or by throwing.
class ScriptedTts : public SystemTtsService {
public:
    QStringList calls;      // "speak:<text>", "setVoice:<identifier>", "volume:<v>", "rate:<r>", "stop"
    bool speakAccepts = true;
    bool holdSpeakReply = false; // the reply waits for releaseSpeak()
    std::optional<bool> voiceAccepts = true; // none: the channel fails
    bool cancelOnStop = false;   // the stop is answered by a cancel event at once
    double lastRate = -1;
    double lastVolume = -1;
    bool autoFinish = false; // every accepted text starts and completes on the next turn of the loop

    QCoro::Task<bool> speak(QString text) override {
        calls << QStringLiteral("speak:") + text;
        if (holdSpeakReply) {
            _speakReply = std::make_shared<CompletionSignal>();
            std::shared_ptr<CompletionSignal> reply = _speakReply;
            CompletionSignal::Awaiter waiting = CompletionSignal::wait(reply);
            co_await waiting;
        }
        if (autoFinish && speakAccepts) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    Q_EMIT started();
                    Q_EMIT completed();
                },
                Qt::QueuedConnection);
        }
        co_return speakAccepts;
    }
    void releaseSpeak() {
        if (_speakReply) {
            _speakReply->complete();
        }
    }
    QCoro::Task<bool> setVoice(QMap<QString, QString> values) override {
        calls << QStringLiteral("setVoice:") + values.value(QStringLiteral("identifier"));
        if (!voiceAccepts) {
            throw SystemTtsChannelError("channel closed");
        }
        co_return *voiceAccepts;
    }
    QCoro::Task<void> setVolume(double v) override {
        calls << QStringLiteral("volume:%1").arg(v);
        lastVolume = v;
        co_return;
    }
    QCoro::Task<void> setSpeechRate(double r) override {
        calls << QStringLiteral("rate:%1").arg(r);
        lastRate = r;
        co_return;
    }
    QCoro::Task<void> stop() override {
        calls << QStringLiteral("stop");
        if (cancelOnStop) {
            Q_EMIT cancelled();
        }
        co_return;
    }
    int count(const QString& prefix) const {
        int n = 0;
        for (const QString& c : calls) {
            n += c.startsWith(prefix) ? 1 : 0;
        }
        return n;
    }

private:
    std::shared_ptr<CompletionSignal> _speakReply;
};

// The system-speech channel as a test answers it.
struct ScriptedVoiceChannel {
    QVariant voices = QVariantList{};
    bool answerVoices = true;       // false: the call is never answered
    std::optional<QString> error;   // the call fails with this message
    QList<QPair<QString, QVariant>> calls;

    SystemSpeech::Channel channel() {
        return [this](const QString& method, const QVariant& arguments, std::function<void(const HostAnswer&)> done) {
            calls.append({method, arguments});
            if (method == QLatin1String("invalidateVoice")) {
                done(HostAnswer{HostAnswer::Value, {}, {}, {}});
                return;
            }
            if (!answerVoices) {
                return;
            }
            if (error) {
                done(HostAnswer{HostAnswer::Error, {}, QStringLiteral("failed"), *error});
                return;
            }
            done(HostAnswer{HostAnswer::Value, voices, {}, {}});
        };
    }
};

inline QVariantMap hostVoice(const QString& identifier, const QString& name, const QString& locale) {
    QVariantMap m{{QStringLiteral("name"), name}, {QStringLiteral("locale"), locale}, {QStringLiteral("quality"), QStringLiteral("default")}};
    if (!identifier.isNull()) {
        m.insert(QStringLiteral("identifier"), identifier);
    }
    return m;
}

// A task run detached; the test looks at the outcome while it steps the clock.
template <typename T>
struct Running {
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;

    // The failure's text, or the empty text.
    QString errorText() const {
        if (!error) {
            return {};
        }
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    }
    template <class E>
    bool failedWith() const {
        if (!error) {
            return false;
        }
        try {
            std::rethrow_exception(error);
        } catch (const E&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

template <typename T>
QCoro::Task<void> speechDriveRunning(QCoro::Task<T> task, std::shared_ptr<Running<T>> out) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value = true;
        } else {
            out->value = co_await std::move(task);
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

template <typename T>
std::shared_ptr<Running<T>> launch(QCoro::Task<T>&& task) {
    auto out = std::make_shared<Running<T>>();
    [[maybe_unused]] QCoro::Task<void> driving = speechDriveRunning<T>(std::move(task), out);
    QCoreApplication::processEvents();
    return out;
}

inline void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

} // namespace speechtest
