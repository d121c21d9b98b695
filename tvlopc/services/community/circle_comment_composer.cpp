/*
 * Runs one comment draft from picking images to sending it. pickImages() adds attachments and
 * hands them one at a time to uploadImage(), which marks the image busy around _uploadSteps():
 * prepare the file, open the upload session, ask for a token, put the object, confirm it.
 * canSend() opens submit() only when no image is busy, failed or without a key, and submit()
 * freezes the body in _pendingRequest. reset() bumps _draftRevision, which makes uploads, removals
 * and sends still in flight see themselves as stale through isCurrent(). Server calls go through
 * the replaceable function members, and listeners hear of changes through _changed().
 */
#include "services/community/circle_comment_composer.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "platform/file_picker/file_picker.h"
#include "platform/object_storage/object_storage_client.h"
#include "services/upload/qny_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <exception>
#include <stdexcept>

namespace {

void composerToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

QString dashedUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A failed upload step; the text goes under the image's tile.
class CommentUploadFailure : public std::runtime_error {
public:
    // toStdString() gives UTF-8, which exceptionText() reads back with fromUtf8(), so the Chinese
    // text survives the trip through what().
    explicit CommentUploadFailure(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// Rethrows the stored exception to reach its text. A blank what() and anything not derived from
// std::exception give the fallback, so the tile never shows an empty error.
QString exceptionText(const std::exception_ptr& error, const QString& fallback) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what()).trimmed();
        return text.isEmpty() ? fallback : text;
    } catch (...) {
        return fallback;
    }
}

// A server id that may come as text or as a number.
std::optional<QString> idText(const Json& value) {
    // Text passes through as it is and an integer becomes decimal text, so 42 gives "42". Null, a
    // fraction, a bool or an object gives none.
    if (value.is_string()) {
        return JsonUtil::q(value.get<std::string>());
    }
    if (value.is_number_integer()) {
        return QString::number(value.get<qint64>());
    }
    return std::nullopt;
}

// Prefers the server's own message; one that is empty or only spaces gives the fallback, which
// must be UTF-8.
QString failureMessage(const ResponseEntity& reply, const char* fallback) {
    const QString text = reply.message.trimmed();
    return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}

// Nothing waits for it and every failure is ignored.
QCoro::Task<void> sendAndForget(CircleCommentComposer::Send send, API api) {
    // Both parameters are taken by value, so the coroutine frame keeps them alive even when the
    // composer that started it is destroyed before the reply comes.
    try {
        QCoro::Task<ResponseEntity> sending = send(std::move(api), Json(nullptr), Json(nullptr));
        co_await std::move(sending);
    } catch (...) {
    }
}

} // namespace

CircleCommentComposer::CircleCommentComposer(QObject* parent)
    : QObject(parent), _textController(new CircleCommentTextController(this)), _clientRequestId(dashedUuid()) {
    // These two defaults are static members. Coroutines copy them before they wait, and such a
    // copy holds no pointer to the composer, so it can still be called after the composer is gone.
    send = &CircleCommentComposer::_send;
    prepare = &CircleCommentComposer::_prepare;
    upload = [](QString file, QString token, std::optional<QString> key) {
        return QnyUtil::upload(std::move(file), std::move(token), std::move(key));
    };
    sessionGeneration = [] { return Account::instance().sessionGeneration(); };
    pickFiles = [] {
        FilePickerTypeGroup group;
        group.label = QStringLiteral("图片");
        group.extensions = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                            QStringLiteral("webp"), QStringLiteral("gif")};
        return FilePicker::instance().openFiles(group);
    };
    canUseTools = [] { return Account::instance().isLogin() && Account::instance().sessionReady(); };
    // Until the server's configuration names them, no token turns into an emoji.
    _textController->setSupportedEmojiCodes({});
    // Passes text edits on to the composer's own listeners. _relayQuiet is raised where the
    // composer itself changes the controller and will notify once at the end, which spares
    // listeners a half-updated state.
    connect(_textController, &CircleCommentTextController::changed, this, [this] {
        if (!_relayQuiet) {
            _changed();
        }
    });
}

// The text controller is a child object and children are deleted only in ~QObject, so dispose()
// can still reset it here.
CircleCommentComposer::~CircleCommentComposer() {
    if (!_disposed) {
        dispose();
    }
}

QCoro::Task<ResponseEntity> CircleCommentComposer::_send(API api, Json data, Json queryParameters) {
    HttpRequestArgs args;
    args.data = std::move(data);
    args.queryParameters = std::move(queryParameters);
    QCoro::Task<ResponseEntity> requesting = Http::request(std::move(api), std::move(args));
    co_return co_await std::move(requesting);
}

QCoro::Task<PreparedImageFile> CircleCommentComposer::_prepare(QString file) {
    const QString prefix = QString::fromLatin1(namePrefix);
    const QString folder = QString::fromLatin1(tempFolder);
    QCoro::Task<PreparedImageFile> preparing = ImageCompressUtil::preparePickedImageForUpload(file, prefix, folder);
    co_return co_await std::move(preparing);
}

// ---- Derived values

bool CircleCommentComposer::hasContent() const {
    // Text of spaces alone counts as nothing, matching the trimmed text that _buildBody() sends.
    // One image is enough without any text.
    return !_textController->text().trimmed().isEmpty() || !_images.isEmpty();
}

// An image weighs as much as one unit of text. With a text length of 995 and 6 images the result
// is 1001, which canSend() refuses against maxLength 1000.
int CircleCommentComposer::contentLength() const {
    return _textController->contentLength() + int(_images.size());
}

// Also true while an image is being removed, because busy covers both kinds of work.
bool CircleCommentComposer::uploading() const {
    for (const CircleCommentAttachmentRef& image : _images) {
        if (image->busy) {
            return true;
        }
    }
    return false;
}

// An unknown result does not block sending, although locked() is then true: that is what lets the
// user repeat the pending body.
bool CircleCommentComposer::canSend() const {
    if (_submitting || !hasContent() || _images.size() > maxImages) {
        return false;
    }
    for (const CircleCommentAttachmentRef& image : _images) {
        if (image->busy || !image->qiniuKey || image->errorText) {
            return false;
        }
    }
    return contentLength() <= maxLength;
}

CircleCommentComposer::Mark CircleCommentComposer::mark() const {
    return {_draftRevision, sessionGeneration()};
}

// The revision changes on reset() and the generation comes from the account, so either a new draft
// or a changed session makes the mark stale. After dispose() no mark is current.
bool CircleCommentComposer::isCurrent(const Mark& m) const {
    return !_disposed && m.revision == _draftRevision && m.generation == sessionGeneration();
}

void CircleCommentComposer::_changed() {
    if (!_disposed) {
        Q_EMIT changed();
    }
}

// ---- Sending

Json CircleCommentComposer::_buildBody(qint64 postId, qint64 parentId) const {
    Json body = Json::object();
    body["postId"] = postId;
    body["parentId"] = parentId;
    body["content"] = JsonUtil::s(_textController->text().trimmed());
    // While rich comments are off, the body carries only the ids and the plain text. The request
    // id, the session and the images are left out.
    if (_richCommentsEnabled) {
        body["clientRequestId"] = JsonUtil::s(_clientRequestId);
        body["richContent"] = _textController->requestContent();
        if (_uploadSessionId) {
            body["uploadSessionId"] = JsonUtil::s(*_uploadSessionId);
        }
        Json images = Json::array();
        for (const CircleCommentAttachmentRef& image : _images) {
            images.push_back(Json{{"qiniuKey", JsonUtil::s(image->qiniuKey.value_or(QString()))},
                                  {"width", image->width},
                                  {"height", image->height}});
        }
        body["images"] = std::move(images);
    }
    return body;
}

QCoro::Task<std::optional<ResponseEntity>> CircleCommentComposer::submit(qint64 postId, qint64 parentId) {
    if (!canSend()) {
        // The order picks the message: running image work comes first, then a draft whose length
        // is fine but which is empty or has an image without a finished upload, and last the
        // length limit.
        if (uploading()) {
            composerToast(QStringLiteral("图片处理中，请稍后"));
        } else if (contentLength() <= maxLength) {
            composerToast(QStringLiteral("请填写评论，并处理上传失败的图片"));
        } else {
            composerToast(QStringLiteral("评论内容最多1000字"));
        }
        co_return std::nullopt;
    }
    const Mark started = mark();
    QPointer<CircleCommentComposer> self(this);
    // A body whose result is unknown goes out again byte for byte.
    if (!_pendingRequest) {
        _pendingRequest = _buildBody(postId, parentId);
    }
    const Json body = *_pendingRequest;
    _submitting = true;
    _changed();
    QCoro::Task<ResponseEntity> sending = send(API::createCircleComment(), body, Json(nullptr));
    const ResponseEntity reply = co_await std::move(sending);
    // self is tested first because isCurrent() reads members. When only the draft is stale,
    // reset() has already cleared _submitting and the pending body, and touching them here would
    // disturb the next draft.
    if (!self || !isCurrent(started)) {
        co_return std::nullopt;
    }
    _submitting = false;
    // Only a clear refusal unlocks the draft. Status 422 with failureKind none means the server
    // said no, so the body is dropped and the text can be edited. Status 503, or any other
    // failureKind, may hide a comment that was stored, so the body is kept for the resend.
    _resultUnknown =
        !reply.isSuccess() && (reply.failureKind != HttpFailureKind::none || reply.status >= 500);
    if (!_resultUnknown) {
        _pendingRequest.reset();
    }
    _changed();
    co_return reply;
}

// ---- Upload session

void CircleCommentComposer::_abandon(const QString& sessionId) {
    // Runs detached with its own copy of send, so the request still goes out when reset() is
    // called from the destructor.
    ErrorZone::spawn(sendAndForget(send, API::abandonCircleCommentUploadSession(sessionId)));
}

QCoro::Task<QString> CircleCommentComposer::_ensureSession(qint64 postId) {
    if (_uploadSessionId) {
        // A copy: the task's return would move out of the member.
        const QString kept = *_uploadSessionId;
        co_return kept;
    }
    // Opens the session on the first image that needs it, and later images reuse it. A failure is
    // thrown rather than returned; _uploadSteps() catches it and turns its text into the tile's
    // error.
    const Mark started = mark();
    QPointer<CircleCommentComposer> self(this);
    const Send sender = send;
    // The same client request id goes into the comment body in _buildBody(), so the session and
    // the comment carry one id. It must not change while the session is in use.
    const Json body = Json{{"postId", postId}, {"clientRequestId", JsonUtil::s(_clientRequestId)}};
    QCoro::Task<ResponseEntity> requesting = sender(API::createCircleCommentUploadSession(), body, Json(nullptr));
    const ResponseEntity reply = co_await std::move(requesting);
    if (reply.isSuccess() && reply.data.is_object() && reply.data.contains("id") && reply.data["id"].is_string()) {
        const QString id = JsonUtil::q(reply.data["id"].get<std::string>());
        if (self && self->isCurrent(started)) {
            self->_uploadSessionId = id;
            co_return id;
        }
        // The session was opened for a draft that has since ended and no member will ever hold its
        // id, so it is given up here. The copied sender is used because the composer may be gone.
        ErrorZone::spawn(sendAndForget(sender, API::abandonCircleCommentUploadSession(id)));
        throw CommentUploadFailure(QStringLiteral("草稿已关闭"));
    }
    throw CommentUploadFailure(failureMessage(reply, "图片上传失败，点击重试"));
}

// Gives true only when the server accepted the deletion. Exceptions become false, so callers need
// to handle just one kind of failure.
QCoro::Task<bool> CircleCommentComposer::_deleteRemote(CircleCommentAttachmentRef attachment, QString sessionId) {
    const Send sender = send;
    const Json body = Json{{"resourceType", resourceType},
                           {"businessId", JsonUtil::s(sessionId)},
                           {"qiniuKey", JsonUtil::s(attachment->qiniuKey.value_or(QString()))}};
    try {
        QCoro::Task<ResponseEntity> requesting = sender(API::deleteQnyResource(), body, Json(nullptr));
        const ResponseEntity reply = co_await std::move(requesting);
        // A successful reply can still carry the JSON value false, which counts as not deleted.
        // Null or any other data counts as deleted.
        co_return reply.isSuccess() && reply.data != false;
    } catch (...) {
        co_return false;
    }
}

// ownsFile guards the user's picture: until preparation has replaced the picked path, nothing is
// removed from disk.
void CircleCommentComposer::_deleteLocal(const CircleCommentAttachment& attachment) {
    if (attachment.ownsFile && !attachment.file.isEmpty() && QFileInfo::exists(attachment.file)) {
        QFile::remove(attachment.file);
    }
}

// ---- Images

QCoro::Task<void> CircleCommentComposer::pickImages(qint64 postId) {
    if (locked() || uploading() || !_richCommentsEnabled || !canUseTools() || _images.size() >= maxImages) {
        co_return;
    }
    const Mark started = mark();
    QPointer<CircleCommentComposer> self(this);
    bool failed = false;
    try {
        const std::optional<QStringList> picked = pickFiles();
        // The draft, the account or the lock may have changed while the panel was open, so the
        // conditions from the start are tested again before the paths are used.
        if (!self || !isCurrent(started) || locked() || !canUseTools()) {
            co_return;
        }
        QStringList kept = picked.value_or(QStringList());
        // With 7 images in the draft, room is 2: a pick of 4 files shows the toast and keeps the
        // first 2. The check at the top guarantees that room was at least 1 when the panel opened.
        const qsizetype room = maxImages - _images.size();
        if (kept.size() > room) {
            composerToast(QStringLiteral("评论最多添加9张图片"));
            kept = kept.mid(0, room);
        }
        for (const QString& path : kept) {
            if (!self || !isCurrent(started) || !canUseTools()) {
                break;
            }
            auto attachment = std::make_shared<CircleCommentAttachment>();
            attachment->file = path;
            attachment->resourceId = IDUtil::getId();
            // The image joins the list before its upload starts, so its tile is there to show
            // progress, and a failed image stays in the list for a retry.
            _images.append(attachment);
            // One after another: the next starts once this one has ended.
            QCoro::Task<void> uploadingOne = uploadImage(attachment, postId);
            co_await std::move(uploadingOne);
        }
    } catch (...) {
        // Mainly a file panel that could not open. Failed uploads do not arrive here, since
        // _uploadSteps() turns its exceptions into the image's errorText.
        failed = true;
    }
    if (!self) {
        co_return;
    }
    if (failed && !_disposed) {
        composerToast(QStringLiteral("图片选择失败，请重新选择"));
    }
    // A pick whose draft went stale ends without a word.
    if (isCurrent(started)) {
        _changed();
    }
}

QCoro::Task<std::optional<QString>>
CircleCommentComposer::_uploadSteps(CircleCommentAttachmentRef attachment, qint64 postId, Mark started) {
    // Gives the text for the tile on failure, and none both on success and when the draft went
    // stale; uploadImage() tells those two apart with its own mark. The function members are
    // copied because the composer can be destroyed during a wait, so after the first wait members
    // are touched only once stale() has said no.
    QPointer<CircleCommentComposer> self(this);
    const Send sender = send;
    const Upload uploader = upload;
    const Prepare preparer = prepare;
    auto stale = [&] { return !self || !self->isCurrent(started); };
    try {
        if (attachment->qiniuKey) {
            // A retry after the object was stored: that object goes first.
            bool removed = false;
            if (_uploadSessionId) {
                QCoro::Task<bool> deleting = _deleteRemote(attachment, *_uploadSessionId);
                removed = co_await std::move(deleting);
            }
            // The key is kept here, so the next retry starts with the deletion again. Going on
            // would leave the old object behind under the session.
            if (!removed) {
                co_return QStringLiteral("暂时无法重试，请检查网络");
            }
            attachment->qiniuKey.reset();
            attachment->serverResourceId.reset();
            attachment->resourceId = IDUtil::getId();
        }
        QCoro::Task<PreparedImageFile> preparing = preparer(attachment->file);
        const PreparedImageFile prepared = co_await std::move(preparing);
        // On a retry the file is the copy prepared last time. It is removed once a new copy
        // replaces it, but not when the preparer returned the same path.
        if (attachment->ownsFile && prepared.file != attachment->file) {
            _deleteLocal(*attachment);
        }
        attachment->file = prepared.file;
        // From here on _deleteLocal() may remove the file, so a preparer has to return a temporary
        // copy and not the picked file itself.
        attachment->ownsFile = true;
        attachment->width = prepared.metadata.width();
        attachment->height = prepared.metadata.height();
        if (attachment->width < 1 || attachment->height < 1) {
            co_return QStringLiteral("无法识别图片尺寸");
        }
        // Measures the prepared copy, not the picked original, so a large photo passes if
        // preparation shrinks it enough. Exactly 10485760 bytes is still accepted.
        if (QFileInfo(attachment->file).size() > maxImageBytes) {
            co_return QStringLiteral("图片过大，请压缩后重新选择");
        }
        // Tested before the session is opened, so that a finished draft does not open one. The
        // local copy is left to uploadImage(), which deletes it when the mark is stale.
        if (stale()) {
            co_return std::nullopt;
        }
        QCoro::Task<QString> opening = _ensureSession(postId);
        const QString sessionId = co_await std::move(opening);
        if (stale()) {
            ErrorZone::spawn(sendAndForget(sender, API::abandonCircleCommentUploadSession(sessionId)));
            co_return std::nullopt;
        }
        const Json query = Json{{"resourceType", resourceType},
                                {"businessId", JsonUtil::s(sessionId)},
                                {"resourceId", JsonUtil::s(attachment->resourceId)},
                                {"ext", JsonUtil::s(imageFileExtension(prepared.metadata.format()))}};
        QCoro::Task<ResponseEntity> asking = sender(API::getQnyResourceToken(), Json(nullptr), query);
        const ResponseEntity token = co_await std::move(asking);
        if (!token.isSuccess() || !token.data.is_object()) {
            co_return failureMessage(token, "图片上传失败，点击重试");
        }
        // The key is recorded before the object is put. If the put or the confirmation then fails,
        // the next retry finds the key and first asks the server to delete that object.
        attachment->qiniuKey = token.data.contains("key") ? idText(token.data["key"]) : std::nullopt;
        attachment->serverResourceId =
            token.data.contains("resourceId") ? idText(token.data["resourceId"]) : std::nullopt;
        if (stale()) {
            ErrorZone::spawn(sendAndForget(sender, API::abandonCircleCommentUploadSession(sessionId)));
            co_return std::nullopt;
        }
        const QString upToken =
            token.data.contains("token") ? idText(token.data["token"]).value_or(QString()) : QString();
        QCoro::Task<std::optional<QString>> putting = uploader(attachment->file, upToken, attachment->qiniuKey);
        const std::optional<QString> storedKey = co_await std::move(putting);
        if (!storedKey || storedKey->isEmpty()) {
            co_return QStringLiteral("图片上传失败，点击重试");
        }
        // The key reported by the storage replaces the one from the token reply, and it is the one
        // confirmed below and sent with the comment.
        attachment->qiniuKey = *storedKey;
        if (stale()) {
            co_return std::nullopt;
        }
        // The server's resource id is preferred; the client's own id stands in when the token
        // reply named none.
        const Json confirm =
            Json{{"resourceId", JsonUtil::s(attachment->serverResourceId.value_or(attachment->resourceId))},
                 {"resourceType", resourceType},
                 {"businessId", JsonUtil::s(sessionId)},
                 {"qiniuKey", JsonUtil::s(*storedKey)},
                 {"sizeBytes", QFileInfo(attachment->file).size()},
                 {"mimeType", ""},
                 {"sha256", ""}};
        QCoro::Task<ResponseEntity> confirming = sender(API::confirmQnyResource(), confirm, Json(nullptr));
        const ResponseEntity confirmed = co_await std::move(confirming);
        if (!confirmed.isSuccess()) {
            co_return failureMessage(confirmed, "图片上传失败，点击重试");
        }
        if (confirmed.data.is_object() && confirmed.data.contains("id") && confirmed.data["id"].is_string()) {
            attachment->serverResourceId = JsonUtil::q(confirmed.data["id"].get<std::string>());
        }
        co_return std::nullopt;
    } catch (...) {
        co_return exceptionText(std::current_exception(), QStringLiteral("图片上传失败，点击重试"));
    }
}

QCoro::Task<void> CircleCommentComposer::uploadImage(CircleCommentAttachmentRef attachment, qint64 postId) {
    if (_disposed || locked() || !attachment || attachment->busy) {
        co_return;
    }
    const Mark started = mark();
    QPointer<CircleCommentComposer> self(this);
    // Set before the first wait: busy keeps a second upload or a removal of this image from
    // starting and holds back canSend() until the steps end.
    attachment->busy = true;
    attachment->errorText.reset();
    _changed();
    QCoro::Task<std::optional<QString>> steps = _uploadSteps(attachment, postId, started);
    const std::optional<QString> failure = co_await std::move(steps);
    // The attachment is shared, so it can be written even when the composer is gone; only the
    // notification below needs a living, current draft.
    attachment->errorText = failure;
    attachment->busy = false;
    if (self && self->isCurrent(started)) {
        self->_changed();
    } else {
        // reset() skips the files of busy images because an upload may be reading them, so the
        // upload deletes its own copy here once it has ended.
        _deleteLocal(*attachment);
    }
}

QCoro::Task<void> CircleCommentComposer::removeImage(CircleCommentAttachmentRef attachment) {
    if (locked() || !attachment || attachment->busy) {
        co_return;
    }
    const Mark started = mark();
    QPointer<CircleCommentComposer> self(this);
    // A copy, because reset() can clear the member during the wait.
    const std::optional<QString> sessionId = _uploadSessionId;
    attachment->busy = true;
    _changed();
    // An image without a key or a session has nothing on the server to delete, so it counts as
    // done at once. This is how an image whose preparation failed is removed.
    bool done = true;
    if (attachment->qiniuKey && sessionId) {
        QCoro::Task<bool> deleting = _deleteRemote(attachment, *sessionId);
        done = co_await std::move(deleting);
    }
    attachment->busy = false;
    if (!self || !self->isCurrent(started)) {
        // The draft it belonged to is gone; so is its copy.
        _deleteLocal(*attachment);
        co_return;
    }
    if (done) {
        _images.removeAll(attachment);
        _deleteLocal(*attachment);
        // With the last image gone the session has no more use. The request id is renewed with it,
        // so the next image opens a session under a fresh id.
        if (_images.isEmpty() && sessionId) {
            _abandon(*sessionId);
            _uploadSessionId.reset();
            _clientRequestId = dashedUuid();
        }
    } else if (!_disposed) {
        composerToast(QStringLiteral("移除失败，请检查网络后重试"));
    }
    _changed();
}

void CircleCommentComposer::reset(bool published) {
    // While a send is out or its result is unknown, the comment may exist with these images:
    // the batch stays for the server to expire.
    if (!published && _uploadSessionId && !_submitting && !_resultUnknown) {
        _abandon(*_uploadSessionId);
    }
    ++_draftRevision;
    for (const CircleCommentAttachmentRef& image : std::as_const(_images)) {
        // The file of a busy image is left to the upload or removal still running, which deletes
        // it when it finds its mark stale.
        if (!image->busy) {
            _deleteLocal(*image);
        }
    }
    _images.clear();
    _uploadSessionId.reset();
    _pendingRequest.reset();
    // The next draft is a different comment, so it must not share the id under which the last one
    // may have been stored.
    _clientRequestId = dashedUuid();
    _submitting = false;
    _resultUnknown = false;
    // The input hears the empty text; the listeners hear the reset once, below.
    _relayQuiet = true;
    _textController->reset();
    _relayQuiet = false;
    _changed();
}

// ---- Configuration and tools

QCoro::Task<void> CircleCommentComposer::loadConfig() {
    // Once rich comments are on, the configuration is not loaded again. After a failure the flag
    // stays false, so a later call tries again.
    if (_disposed || _configLoading || _richCommentsEnabled) {
        co_return;
    }
    QPointer<CircleCommentComposer> self(this);
    _configLoading = true;
    _changed();
    ResponseEntity reply;
    try {
        QCoro::Task<ResponseEntity> requesting = send(API::getCircleCommentConfig(), Json(nullptr), Json(nullptr));
        reply = co_await std::move(requesting);
    } catch (...) {
        reply = ResponseEntity();
    }
    // No mark is compared here: the configuration does not belong to a draft, so a reset during
    // the wait does not discard it.
    if (!self || _disposed) {
        co_return;
    }
    const Json& data = reply.data;
    // Only version 1 turns the feature on. A reply with version 2, or with the version as text,
    // leaves plain comments.
    _richCommentsEnabled = reply.isSuccess() && data.is_object() && data.contains("version") &&
                           data["version"].is_number() && data["version"] == 1;
    if (_richCommentsEnabled) {
        // A reply without emojiPacks passes null, which gives no codes: rich comments are then on
        // but without emoji.
        const QList<QString> codes =
            CircleCommentEmojiCatalog::supportedCodes(data.contains("emojiPacks") ? data["emojiPacks"] : Json());
        _supportedEmojiCodes = QSet<QString>(codes.begin(), codes.end());
        _relayQuiet = true;
        _textController->setSupportedEmojiCodes(_supportedEmojiCodes);
        _relayQuiet = false;
    }
    _configLoading = false;
    _changed();
}

bool CircleCommentComposer::mention(const CircleAuthorEntity& author) {
    if (locked() || !_richCommentsEnabled || !canUseTools()) {
        return false;
    }
    const bool inserted = _textController->insertMention(author);
    if (!inserted) {
        composerToast(QStringLiteral("最多提及20位好友，请检查好友信息"));
    }
    return inserted;
}

bool CircleCommentComposer::insertEmoji(const CircleCommentEmoji& emoji) {
    if (locked() || !_richCommentsEnabled || !canUseTools()) {
        return false;
    }
    _textController->insertEmoji(emoji);
    return true;
}

QList<CircleCommentEmojiPack> CircleCommentComposer::emojiPacks() const {
    // The set has no fixed order, which does no harm because availablePacks() puts the result in
    // catalog order.
    const QList<QString> codes(_supportedEmojiCodes.begin(), _supportedEmojiCodes.end());
    return CircleCommentEmojiCatalog::availablePacks(codes);
}

void CircleCommentComposer::dispose() {
    if (_disposed) {
        return;
    }
    // Set before reset(), because _changed() looks at this flag: the draft is cleared without a
    // signal to listeners that may be closing down themselves.
    _disposed = true;
    reset();
    disconnect(_textController, nullptr, this, nullptr);
}
