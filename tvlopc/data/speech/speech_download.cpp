// One download of the store: order, resumable transfer, verification and installation, and the
// completion report, ending installed, paused or failed.
#include "data/speech/speech_download.h"

#include "data/http/network_client_factory.h"
#include "data/speech/speech_archive.h"
#include "data/speech/speech_download_errors.h"
#include "data/speech/speech_durable_file.h"
#include "platform/clock/completion_signal.h"
#include "tvlo_onnxruntime/src/speech_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>
#include <algorithm>

namespace {

// The store went away while a step was awaited: nothing is left to update.
struct StoreGone {};

// Rethrows the stored exception just to learn its type. The pointer must not be null, which holds
// in download, where failure is set before this is asked.
bool isCancellation(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const SpeechDownloadCancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// 50 of 200 bytes gives 0.25. An expected size of zero or less gives 0 and avoids the division,
// and more bytes than expected are held at 1.
double fraction(qint64 have, qint64 expected) {
    return expected > 0 ? std::clamp(double(have) / double(expected), 0.0, 1.0) : 0.0;
}

// Applied to the order's address and to each redirect target. An address with a user name or
// password in it is refused, as is one without a host.
bool isDownloadAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty() && url.userInfo().isEmpty();
}

// The failure text as the server may store it; a surrogate pair is never cut in half.
QString reportedError(const QString& message) {
    int n = int(std::min<qsizetype>(message.size(), SpeechDownload::reportedErrorLength));
    // Cutting "ab" plus an emoji to three units would leave half of the emoji's pair at the end,
    // so two units are kept. A message within the limit is not touched.
    if (n < message.size() && n > 0 && message.at(n - 1).isHighSurrogate()) {
        --n;
    }
    return message.left(n);
}

} // namespace

// State shared by _transfer and the reply's callbacks. have starts as the length of the partial
// file, the resume offset, and then counts the bytes received. ended goes true once, by success or
// failure, and later callbacks return on it; error stays null when the stream ended normally.
struct SpeechDownload::Transfer {
    QNetworkReply* reply = nullptr;
    QFile file;
    qint64 have = 0;
    qint64 expected = 0;
    bool started = false;
    bool ended = false;
    std::exception_ptr error;
    std::shared_ptr<CompletionSignal> done = std::make_shared<CompletionSignal>();
};

// Called again after awaits and before lasting steps, since the session can change or a pause
// arrive while the run is suspended. A disposed store reports the changed account even if its
// token is cancelled as well; download looks at the token itself and still ends that run as
// paused.
void SpeechDownload::_ensureAuthorized() const {
    if (_disposed || !_isCurrent || !_isCurrent()) {
        throw SpeechStateError(QStringLiteral("账号已变更，请重新打开语音朗读"));
    }
    if (_cancel && _cancel->cancelled) {
        throw SpeechDownloadCancelledError();
    }
}

void SpeechDownload::_setPhase(SpeechDownloadPhase phase, const QString& message) {
    _phase = phase;
    _message = message;
}

// Common end of the installed, paused and failed runs. The status is remembered while the active
// package id is still set. Afterwards the token is gone, so pause() does nothing, and code that
// needs to know whether the run was cancelled must look before calling this.
void SpeechDownload::_finishRun() {
    _rememberStatus();
    _busy = false;
    _activePackageId.reset();
    if (_cancel) {
        _cancel->onCancel = nullptr;
    }
    _cancel.reset();
}

void SpeechDownload::pause() {
    if (!_cancel || _cancel->cancelled) {
        return;
    }
    // The phase is set before the token is cancelled: cancelling aborts the reply, which can bring
    // the run to its end, and setting it afterwards could overwrite the final paused phase.
    _setPhase(SpeechDownloadPhase::pausing, QStringLiteral("正在暂停下载…"));
    // The local copy keeps the token alive even if the cancelled run reaches _finishRun, which
    // drops the member.
    const std::shared_ptr<SpeechCancelToken> token = _cancel;
    token->cancel(QStringLiteral("paused"));
    _notify();
}

// Marks the store first, so that a run which is still suspended fails its next _ensureAuthorized.
// It does not wait for that run; idle() does.
void SpeechDownload::dispose() {
    _disposed = true;
    pause();
    disconnect(this, &SpeechDownload::changed, nullptr, nullptr);
}

QCoro::Task<void> SpeechDownload::idle() {
    // Returns at once when no run was started or the last one is over. It can be relied on because
    // download completes its signal on each way out after creating it.
    if (!_completion || _completion->isDone()) {
        co_return;
    }
    CompletionSignal::Awaiter waiting = CompletionSignal::wait(_completion);
    co_await waiting;
}

QCoro::Task<void> SpeechDownload::download(SpeechPackageEntity package, bool confirmed) {
    if (_busy) {
        co_return;
    }
    // The refusals up to here and just below throw before _busy and the completion signal are set,
    // so they leave nothing to undo. A package that is already installed is not an error and
    // returns quietly.
    _ensureAuthorized();
    if (_tasksUnreadable) {
        throw SpeechStateError(_message);
    }
    if (!package.compatible || package.priceGold < 1) {
        throw SpeechStateError(QStringLiteral("当前资源不可下载"));
    }
    if (_installed.contains(package.sha256)) {
        co_return;
    }

    // Held in a local as well, so that the signal can still be completed for those waiting in
    // idle() after the store itself is gone.
    const std::shared_ptr<CompletionSignal> done = std::make_shared<CompletionSignal>();
    _completion = done;
    _busy = true;
    _activePackageId = package.id;
    _notifiedProgress = 0;
    _received = 0;
    _total = package.sizeBytes;
    _setPhase(SpeechDownloadPhase::confirming, QStringLiteral("正在确认下载任务"));
    _cancel = std::make_shared<SpeechCancelToken>();
    _notify();

    // The store can be destroyed while the coroutine is suspended. present() therefore follows the
    // awaits in the try block and comes before any use of a member; even _ensureAuthorized reads
    // members.
    QPointer<SpeechDownload> self(this);
    const auto present = [&self] {
        if (!self) {
            throw StoreGone();
        }
    };
    QString orderNo;
    bool completeAccepted = false;
    std::exception_ptr failure;
    try {
        const QString folder = directory(package.sha256);
        const QString partPath = folder + QStringLiteral(".zip.part");
        const QString staging = folder + QStringLiteral(".staging");
        const QFileInfo part(partPath);
        // The size of the partial file is the resume point, so progress starts where the last
        // attempt stopped and not at zero.
        _received = part.exists() ? part.size() : 0;
        _notifiedProgress = fraction(_received, package.sizeBytes);
        _notify();

        // The zip and its unpacked files exist side by side during installation. With a 100 MB
        // zip, 40 MB of it already here, and 150 MB unpacked, it asks for 150 + 60 = 210 MB plus
        // the margin. This comes before the order, so a full disk stops the run before anything is
        // requested.
        const qint64 available = _freeSpace(_root);
        if (available < package.unpackedBytes + (package.sizeBytes - _received) + freeSpaceMargin) {
            throw SpeechStateError(QStringLiteral("空间不足，请先预留下载和解压所需空间"));
        }

        // A remembered task is continued without asking for confirmation again, and its record,
        // with the same requestNo, is what create sends.
        if (!_tasks.contains(package.id)) {
            if (!confirmed) {
                throw SpeechStateError(QStringLiteral("请先确认本次下载积分"));
            }
            Json record = Json::object();
            record["packageId"] = package.id;
            record["requestNo"] = JsonUtil::s(QUuid::createUuid().toString(QUuid::WithoutBraces));
            record["installationId"] = JsonUtil::s(_installation);
            record["platform"] = SpeechApi::platform;
            record["clientVersion"] = JsonUtil::s(SpeechApi::clientVersion());
            record["expectedPriceGold"] = package.priceGold;
            record["expectedSha256"] = JsonUtil::s(package.sha256);
            QMap<qint64, Json> next = _tasks;
            next.insert(package.id, record);
            // Written to disk before the request goes out, so a crash in between still leaves the
            // requestNo to send again. The member is replaced after the save, so a failed save
            // leaves memory and disk in agreement.
            _saveTasks(next);
            _tasks = next;
        } else {
            // A task left from another build of the package keeps its own digest and is not
            // overwritten, because its order is still open.
            const Json expected = _tasks.value(package.id).value("expectedSha256", Json());
            if (!expected.is_string() || JsonUtil::q(expected.get<std::string>()) != package.sha256) {
                throw SpeechStateError(QStringLiteral("该资源还有旧版本下载任务，请先处理或结束旧任务"));
            }
        }

        _ensureAuthorized();
        Json record = _tasks.value(package.id);
        QCoro::Task<SpeechDownloadEntity> ordering = _api.create(record);
        const SpeechDownloadEntity order = co_await std::move(ordering);
        present();
        _ensureAuthorized();

        orderNo = order.orderNo;
        _gold = order.gold;
        _notify();
        // The order number is saved as soon as it is known and before the order is compared with
        // the package, so it survives a failure in the steps that follow.
        record["orderNo"] = JsonUtil::s(order.orderNo);
        record["expiresAt"] = order.expiresAt;
        QMap<qint64, Json> ordered = _tasks;
        ordered.insert(package.id, record);
        _saveTasks(ordered);
        _tasks = ordered;
        _ensureAuthorized();

        if (order.sha256 != package.sha256 || order.sizeBytes != package.sizeBytes) {
            throw SpeechStateError(QStringLiteral("下载任务与资源不一致"));
        }
        const QFileInfo held(partPath);
        // A complete partial file skips the transfer. That is the way back in for a run that
        // stopped during installation or reporting, and it works even when the order no longer
        // carries a download address.
        if (!(held.exists() && held.size() == package.sizeBytes)) {
            if (order.downloadUrl.isEmpty()) {
                throw SpeechStateError(QStringLiteral("该任务已完成，文件已删除时须结束旧任务并重新积分下载"));
            }
            _setPhase(SpeechDownloadPhase::transferring, QStringLiteral("正在下载"));
            _notify();
            QCoro::Task<void> moving = _transfer(order.downloadUrl, partPath, package.sizeBytes);
            co_await std::move(moving);
            present();
        }

        _ensureAuthorized();
        _setPhase(SpeechDownloadPhase::installing, QStringLiteral("正在校验并安装，请稍候"));
        _notify();
        // The flag moves the deletion behind present(). Other errors skip it and go to the outer
        // handler, so a full disk does not cost the user the finished download.
        bool badPackage = false;
        try {
            QCoro::Task<void> checking = SpeechArchive::inBackground(partPath, staging, package.sha256,
                                                                     package.sizeBytes, package.unpackedBytes);
            co_await std::move(checking);
        } catch (const SpeechFormatError&) {
            badPackage = true;
            failure = std::current_exception();
        }
        present();
        if (badPackage) {
            // The next attempt must fetch the file again, not verify the same bytes.
            QFile::remove(partPath);
            std::rethrow_exception(failure);
        }
        // The package is installed in its staging folder before the server hears of it, so an
        // accepted completion never stands for a package that could not be kept.
        SpeechDurableFile::write(staging + QStringLiteral("/installed.json"),
                                 QByteArray::fromStdString(JsonUtil::dump(package.toJson())));

        _ensureAuthorized();
        _setPhase(SpeechDownloadPhase::finishing, QStringLiteral("正在完成安装，请稍候"));
        _notify();
        const QString sha256 = package.sha256;
        const QString installation = _installation;
        QCoro::Task<SpeechDownloadEntity> reporting =
            _api.task(orderNo, QStringLiteral("complete"), installation, sha256);
        co_await std::move(reporting);
        present();
        // Set before the next check can throw. If the account changed or a pause arrived
        // meanwhile, the handler below then knows not to report a failure, and the saved task with
        // the full zip lets the next run finish the installation.
        completeAccepted = true;
        _ensureAuthorized();
        _installStaged(package, staging, partPath);

        _setPhase(SpeechDownloadPhase::installed, QStringLiteral("安装完成，请手动选择音色"));
        _received = package.sizeBytes;
        _notifiedProgress = 1;
        // The run is closed before the signal completes, so whoever wakes from idle() finds _busy
        // false and can start another download.
        _finishRun();
        done->complete();
        _notify();
        co_return;
    } catch (const StoreGone&) {
        // Uses nothing but the local signal, as the members no longer exist.
        done->complete();
        co_return;
    } catch (...) {
        // Kept for later because C++ forbids co_await inside a handler, and the failure report
        // below has to be awaited.
        failure = std::current_exception();
    }

    // The token counts as well as the exception type, because a pause can surface as some other
    // error, for instance from an aborted step. A paused run returns normally; its caller gets no
    // exception.
    if ((_cancel && _cancel->cancelled) || isCancellation(failure)) {
        _setPhase(SpeechDownloadPhase::paused, QStringLiteral("下载已暂停，可在同一任务内继续"));
        _finishRun();
        done->complete();
        _notify();
        co_return;
    }
    _setPhase(SpeechDownloadPhase::failed, safeError(failure));
    // Once the server took "complete" the order is paid and delivered: a local failure after it
    // is mended by installing again, never reported as a failed order.
    if (!orderNo.isEmpty() && !completeAccepted && _isCurrent && _isCurrent()) {
        const QString error = reportedError(_message);
        const QString installation = _installation;
        // An error while reporting is swallowed, so the caller receives the failure that ended the
        // download and not the one that hit the report.
        try {
            QCoro::Task<SpeechDownloadEntity> reporting =
                _api.task(orderNo, QStringLiteral("failure"), installation, std::nullopt, error);
            co_await std::move(reporting);
        } catch (...) {
        }
        // The report was one more await, so the store may have gone meanwhile; only locals are
        // used on this way out.
        if (!self) {
            done->complete();
            std::rethrow_exception(failure);
        }
    }
    _finishRun();
    done->complete();
    _notify();
    std::rethrow_exception(failure);
}

void SpeechDownload::_installStaged(const SpeechPackageEntity& package, const QString& staging,
                                    const QString& partPath) {
    const QString folder = directory(package.sha256);
    QDir old(folder);
    // The old folder has to go first, since a directory cannot simply be renamed onto one that
    // still has contents.
    if (old.exists() && !old.removeRecursively()) {
        throw SpeechFileSystemError(QStringLiteral("无法替换语音资源"), folder);
    }
    // The staging folder is a sibling of the target, so the rename moves the finished package in
    // one step and no half-copied folder appears under the final name.
    if (!QDir().rename(staging, folder)) {
        throw SpeechFileSystemError(QStringLiteral("无法安装语音资源"), folder);
    }
    SpeechDurableFile::syncFolder(_root);
    // The task and the complete download stay until the tasks are saved, so a failure here
    // still leaves what the next attempt needs to install again without paying.
    QMap<qint64, Json> next = _tasks;
    next.remove(package.id);
    _saveTasks(next);
    _tasks = next;
    QFile::remove(partPath);
    // Comes last, so a throw in any step above leaves the package unlisted and a new download call
    // is not turned away as already installed.
    _installed.insert(package.sha256, package);
}

// ---- transfer ----

QCoro::Task<void> SpeechDownload::_transfer(QString url, QString partPath, qint64 expected) {
    const QUrl address(url, QUrl::StrictMode);
    if (!isDownloadAddress(address)) {
        throw SpeechStateError(QStringLiteral("下载地址格式不正确"));
    }
    // The coroutine holds this until it returns. The callbacks use a plain pointer to it, which is
    // why they are disconnected and the reply deleted before the end.
    auto transfer = std::make_shared<Transfer>();
    transfer->expected = expected;
    transfer->file.setFileName(partPath);
    const QFileInfo part(partPath);
    transfer->have = part.exists() ? part.size() : 0;

    std::unique_ptr<NetworkClient> client = NetworkClientFactory::createClient(NetworkClientOptions{30'000, 45'000});
    QNetworkRequest request(address);
    // A compressed body would have other byte counts than the file, and the resume offset and the
    // length checks would no longer fit.
    request.setRawHeader("Accept-Encoding", "identity");
    // With 1000 bytes on disk the header reads "bytes=1000-", the rest of the file from the first
    // missing byte. Without a partial file no range is asked for.
    if (transfer->have > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(transfer->have) + '-');
    }
    // Each hop is checked like the first address: an ftp: or file: redirect is refused.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply* reply = client->send(request, "GET", nullptr);
    transfer->reply = reply;
    QPointer<QNetworkReply> guard(reply);
    Transfer* t = transfer.get();
    // The first outcome wins. ended is set before the abort because abort() emits finished at
    // once, and that handler must find the transfer already settled.
    const auto fail = [t](std::exception_ptr error) {
        if (t->ended) {
            return;
        }
        t->ended = true;
        t->error = std::move(error);
        if (!t->reply->isFinished()) {
            t->reply->abort();
        }
        t->done->complete();
    };

    // Under the user-verified policy Qt holds the redirect until redirectAllowed is emitted, so an
    // address that fails the test is never requested.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [t, fail](const QUrl& next) {
        if (isDownloadAddress(next)) {
            Q_EMIT t->reply->redirectAllowed();
        } else {
            fail(std::make_exception_ptr(SpeechStateError(QStringLiteral("下载地址格式不正确"))));
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, t] { _onTransferData(*t); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, t, fail] {
        if (t->ended) {
            return;
        }
        const QNetworkReply::NetworkError error = t->reply->error();
        // A connection closed before the announced length is the end of the stream: what
        // arrived is kept and the length check says the download is unfinished.
        const bool endedEarly = error == QNetworkReply::RemoteHostClosedError && t->started;
        if (error == QNetworkReply::NoError || endedEarly) {
            // Bytes may still be waiting when finished arrives, and a reply with an empty body may
            // not have had its status checked yet. This call can itself fail the transfer, hence
            // the second look at ended.
            _onTransferData(*t);
            if (t->ended) {
                return;
            }
            t->ended = true;
            t->done->complete();
            return;
        }
        if (error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::InsecureRedirectError) {
            // Qt refuses a redirect to another scheme before asking us.
            fail(std::make_exception_ptr(SpeechStateError(QStringLiteral("下载地址格式不正确"))));
        } else if (NetworkClient::timeoutOf(t->reply) != NetworkTimeoutKind::none) {
            fail(std::make_exception_ptr(SpeechDownloadTransportError(QStringLiteral("timed out"))));
        } else if (_cancel && _cancel->cancelled) {
            fail(std::make_exception_ptr(SpeechDownloadCancelledError()));
        } else {
            fail(std::make_exception_ptr(SpeechDownloadTransportError(t->reply->errorString())));
        }
    });
    if (_cancel) {
        // This is how pause() reaches the network: the token's hook aborts the reply, finished
        // fires, and the handler above turns it into a cancellation. The guarded pointer makes a
        // late call harmless once the reply is deleted.
        _cancel->onCancel = [guard] {
            if (guard && !guard->isFinished()) {
                guard->abort();
            }
        };
        // A token cancelled before the hook was in place would not call it, so that case is
        // aborted here.
        if (_cancel->cancelled) {
            reply->abort();
        }
    }

    CompletionSignal::Awaiter waiting = CompletionSignal::wait(transfer->done);
    co_await waiting;
    if (transfer->file.isOpen()) {
        transfer->file.close();
    }
    if (_cancel) {
        _cancel->onCancel = nullptr;
    }
    if (guard) {
        // Disconnected before the abort, so the finished signal it emits no longer reaches
        // handlers whose transfer is being taken down.
        guard->disconnect();
        if (!guard->isFinished()) {
            guard->abort();
        }
        delete guard.data();
    }
    client.reset(); // closes the connection whatever the outcome
    // Errors from the callbacks are thrown only now, after the file is closed and the reply and
    // client are released.
    if (transfer->error) {
        std::rethrow_exception(transfer->error);
    }
    // A stream that stopped at 700 of 1000 bytes ends without an error and is caught here. The 700
    // bytes stay on disk, and the next attempt resumes from them.
    if (transfer->have != expected) {
        throw SpeechStateError(QStringLiteral("下载未完成，请继续当前任务"));
    }
}

void SpeechDownload::_onTransferData(Transfer& t) {
    if (t.ended) {
        return;
    }
    try {
        // The headers are judged once, before the first byte is written. started is set only after
        // the file is open, so a refused reply leaves the partial file as it was.
        if (!t.started) {
            const int status = t.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status == 206) {
                static const QRegularExpression range(QStringLiteral("^bytes ([0-9]+)-([0-9]+)/([0-9]+)$"));
                const QRegularExpressionMatch m =
                    range.match(QString::fromLatin1(t.reply->rawHeader("Content-Range")));
                // Holding 1000 of 5000 bytes, only "bytes 1000-4999/5000" is accepted. Another
                // start would leave a gap or an overlap in the appended file, and another total
                // means a different file.
                if (!m.hasMatch() || m.captured(1).toLongLong() != t.have || m.captured(3).toLongLong() != t.expected ||
                    m.captured(2).toLongLong() + 1 != t.expected) {
                    throw SpeechStateError(QStringLiteral("下载服务器不支持正确的断点续传"));
                }
                if (!t.file.open(QIODevice::WriteOnly | QIODevice::Append)) {
                    throw SpeechFileSystemError(QStringLiteral("无法写入下载文件"), t.file.fileName());
                }
            } else if (status == 200) {
                // The server ignored the range and sends everything, so counting and writing start
                // over; appending would put a second copy behind the partial one.
                t.have = 0; // the whole file again
                if (!t.file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    throw SpeechFileSystemError(QStringLiteral("无法写入下载文件"), t.file.fileName());
                }
            } else {
                throw SpeechDownloadTransportError(QStringLiteral("HTTP status %1").arg(status));
            }
            t.started = true;
            _received = t.have;
            _notifiedProgress = fraction(t.have, t.expected);
            _notify();
        }
        while (!t.ended && t.reply->bytesAvailable() > 0) {
            // Asked before each piece, so a pause or a changed account stops the writing within
            // one piece even if much data is already buffered.
            _ensureAuthorized();
            const QByteArray chunk = t.reply->read(transferPiece);
            if (chunk.isEmpty()) {
                break;
            }
            t.have += chunk.size();
            // Tested before the write, so the partial file does not grow past the announced size.
            if (t.have > t.expected) {
                throw SpeechStateError(QStringLiteral("下载文件大于目录标注大小"));
            }
            // Flushed piece by piece: the file's length always tells what may be resumed.
            if (t.file.write(chunk) != chunk.size() || !t.file.flush()) {
                throw SpeechFileSystemError(QStringLiteral("无法写入下载文件"), t.file.fileName());
            }
            _received = t.have;
            const double progress = fraction(t.have, t.expected);
            // Listeners hear of steps above half a percent: with 1,000,000 bytes expected, after
            // more than 5,000 new ones. The last byte is announced whatever the step.
            if (progress - _notifiedProgress > 0.005 || t.have == t.expected) {
                _notifiedProgress = progress;
                _notify();
            }
        }
    } catch (...) {
        // Qt does not support exceptions leaving a slot, so the error is stored and _transfer
        // throws it after its cleanup.
        if (!t.ended) {
            t.ended = true;
            t.error = std::current_exception();
            // A reply already in error (an HTTP status we refuse) finishes by itself.
            if (!t.reply->isFinished() && t.reply->error() == QNetworkReply::NoError) {
                t.reply->abort();
            }
            t.done->complete();
        }
    }
}
