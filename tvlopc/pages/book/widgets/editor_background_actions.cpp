/*
 * Loads, picks, uploads, selects and deletes editor background pictures, both those stored in the
 * cloud and those kept in the local sandbox. A pick runs from the file dialog through reading,
 * compression and cropping, and then ends in either the cloud upload or the local save. The
 * picture lists themselves live in EditorConfigLogic, which is shared with other code and may be
 * gone or changed after any co_await. For that reason the coroutines hold QPointer copies, take a
 * session snapshot before a cloud request and compare it again before they act on the reply. A
 * server change comes first, and the local list follows only once it has succeeded.
 */
#include "pages/book/widgets/editor_background_actions.h"

#include "data/account/account.h"
#include "data/http/api.h"
#include "data/http/http.h"
#include "data/local/sync_identity_repair_util.h"
#include "event/events.h"
#include "extension/json_util.h"
#include "pages/book/logics/editor_config_logic.h"
#include "platform/file_picker/file_picker.h"
#include "platform/object_storage/object_storage_client.h"
#include "services/upload/qny_util.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/image/image_compress_util.h"
#include "utils/log_util.h"
#include "utils/time_util.h"
#include "widget/image_free_crop_dialog.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace {
// Counts the first confirmation as well: one try with the original id, then at most three with
// fresh ids.
constexpr int edbgConfirmAttempts = 4;
const char* const edbgImagesFolder = "tvlo_images";

// The indicator and toasts run by themselves: nothing here waits for their animations.
void edbgToast(QString text) {
    ErrorZone::spawn(HUDUtil::showToast(std::move(text)));
}

void edbgDismiss() {
    ErrorZone::spawn(HUDUtil::dismiss());
}

// A view's copy of the session a request was sent in: its reply counts only while the same
// account session and the same kept cloud list are current.
struct EdbgSession {
    // Read when the object is created, so a snapshot has to be built before the request goes out.
    // The epoch stays 0 until edbgSession fills it in from the config.
    int generation = Account::instance().sessionGeneration();
    int epoch = 0;
    // False as soon as the config is destroyed, the account session changes or the cloud list's
    // epoch moves on. The null test stands first because the last comparison dereferences config.
    bool current(const QPointer<EditorConfigLogic>& config) const {
        return config && Account::instance().sessionGeneration() == generation && config->cloudBgEpoch() == epoch;
    }
};

EdbgSession edbgSession(const QPointer<EditorConfigLogic>& config) {
    EdbgSession s;
    // A missing config gives epoch 0, which is harmless: current() refuses a null config before it
    // compares epochs.
    s.epoch = config ? config->cloudBgEpoch() : 0;
    return s;
}

Json edbgIdBody(const QString& id) {
    Json body = Json::object();
    body["id"] = JsonUtil::s(id);
    body["clientFamily"] = EditorBackgroundActions::clientFamily;
    return body;
}

// The reply's list record; items that are not objects are left out, the others kept.
EditorBackgroundListEntity edbgListFrom(const Json& data) {
    Json record = data;
    // Works on a copy of the reply. Items [{…}, 5, null] become [{…}], an "items" that is not an
    // array becomes an empty array, and a missing "items" is left missing for fromJson to deal
    // with.
    if (const auto items = record.find("items"); items != record.end()) {
        if (items->is_array()) {
            Json kept = Json::array();
            for (const Json& item : *items) {
                if (item.is_object()) {
                    kept.push_back(item);
                }
            }
            *items = std::move(kept);
        } else {
            *items = Json::array();
        }
    }
    return EditorBackgroundListEntity::fromJson(record);
}

QString edbgJsonText(const Json& data, const char* key) {
    const auto it = data.find(key);
    // Missing and null both give an empty string, which the upload treats as an unusable
    // credential. A value that is not a string is given as its JSON text, so the number 12 becomes
    // "12".
    if (it == data.end() || it->is_null()) {
        return {};
    }
    return it->is_string() ? JsonUtil::q(it->get<std::string>()) : JsonUtil::q(it->dump());
}
// Sends {id, clientFamily} for cloud item `index`; on success applies it locally to the item
// with that id (the list may have changed meanwhile), else toasts the reply's message.
QCoro::Task<void> edbgPostCloudItem(QPointer<EditorConfigLogic> config, int index, API api,
                                    void (EditorConfigLogic::*apply)(int)) {
    // The index is valid only at this moment. Nothing is sent when it is out of range or the
    // config is gone.
    if (!config || index < 0 || index >= config->cloudBgList().size()) {
        co_return;
    }
    const EdbgSession session = edbgSession(config);
    // Copied out before the wait, because the id is what identifies the item afterwards; the index
    // may point at another picture by then.
    const QString id = config->cloudBgList()[index].id;
    HttpRequestArgs args;
    args.data = edbgIdBody(id);
    QCoro::Task<ResponseEntity> requesting = Http::request(api, std::move(args));
    const ResponseEntity reply = co_await requesting;
    if (!session.current(config)) {
        co_return;
    }
    if (reply.status != 200) {
        edbgToast(reply.message);
        co_return;
    }
    const auto list = config->cloudBgList();
    // Finds the item's present position. If index 2 was sent and item 0 was removed during the
    // request, the id is now found at 1 and apply gets 1. If the item has left the list, nothing
    // is applied.
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].id == id) {
            (config.data()->*apply)(i);
            break;
        }
    }
}
} // namespace

EditorBackgroundActions::EditorBackgroundActions(EditorConfigLogic* config, QObject* parent)
    : QObject(parent), _config(config) {
    setObjectName(QStringLiteral("editorBackgroundActions"));
    // The handler captures a guarded pointer rather than this, and the timer takes the same object
    // as its context, so a load that is still queued when the object dies does not run on it.
    QPointer<EditorBackgroundActions> self = this;
    _signInSubscription = eventBus().on<LoginSuccessEvent>([self](const LoginSuccessEvent&) {
        // After the controller has dropped another user's list (it hears the event first).
        QTimer::singleShot(0, self.data(), [self] {
            if (self) {
                ErrorZone::spawn(self->_loadCloudBgList());
            }
        });
    });
}

int EditorBackgroundActions::_cloudBgDisplayLimit() const {
    // Without a config the limit is worked out from 0, the same fallback the title uses, so the
    // number shown and the number enforced agree.
    return cloudBgDisplayLimitFor(_config ? _config->cloudBgLimit() : 0);
}

QString EditorBackgroundActions::_cloudBgTitle() const {
    return cloudBgTitleFor(_config ? _config->cloudBgLimit() : 0);
}

QString EditorBackgroundActions::cloudBgTitleFor(int cloudBgLimit) {
    return QStringLiteral("云端背景（最多") + QString::number(cloudBgDisplayLimitFor(cloudBgLimit)) +
           QStringLiteral("个，右键删除）");
}

// ---- cloud list ----

QCoro::Task<void> EditorBackgroundActions::_loadCloudBgList(bool force, bool silent) {
    // Both pointers are copied into the coroutine before the first wait; reading _config later
    // would touch this, which may have been destroyed by then.
    QPointer<EditorBackgroundActions> self = this;
    QPointer<EditorConfigLogic> config = _config;
    // beginCloudBgLoad comes last in the condition, so no load is begun for a signed-out user.
    // Once it has returned true, each path below must call finishCloudBgLoad, except where the
    // config is gone or its epoch has moved on.
    if (!config || !Account::instance().isExistsToken() || !config->beginCloudBgLoad(force)) {
        co_return;
    }
    const EdbgSession session = edbgSession(config);
    HttpRequestArgs args;
    args.queryParameters = Json{{"clientFamily", clientFamily}};
    const API api = API::getEditorBackgroundList();
    ResponseEntity reply;
    try {
        QCoro::Task<ResponseEntity> requesting = Http::request(api, std::move(args));
        reply = co_await requesting;
    } catch (...) {
        // Only the epoch is compared here, not the account session: the load was begun on this
        // list and has to be closed even if the session has changed. With a newer epoch the load
        // state is no longer this call's to touch.
        if (config && config->cloudBgEpoch() == session.epoch) {
            config->finishCloudBgLoad(false);
        }
        throw;
    }
    if (!config || config->cloudBgEpoch() != session.epoch) {
        co_return; // the kept list was dropped for another user meanwhile
    }
    if (!session.current(config)) {
        // Sent for an earlier session: dropped, and the current session asks for its own.
        config->finishCloudBgLoad(false);
        // The earlier load is closed before this one is begun. The call repeats itself only when
        // the session changed during the request, and it stops when no token is left.
        if (self && Account::instance().isExistsToken()) {
            QCoro::Task<void> again = self->_loadCloudBgList(force, silent);
            co_await again;
        }
        co_return;
    }
    // A 200 whose data is not an object counts as a failed load: the list stays as it was and the
    // message is shown unless silent is set.
    if (reply.status == 200 && reply.data.is_object()) {
        config->finishCloudBgLoad(true);
        config->updateCloudBgList(edbgListFrom(reply.data));
        co_return;
    }
    config->finishCloudBgLoad(false);
    if (!silent) {
        edbgToast(reply.message);
    }
}

// ---- picking ----

QCoro::Task<void> EditorBackgroundActions::_pickAndCrop(std::function<void(EditorBackgroundActions*, QByteArray)> onCropped) {
    const std::optional<QString> path = FilePicker::instance().openFile(
        FilePickerTypeGroup{QStringLiteral("image"), {"png", "jpeg", "jpg"}, {}, {}});
    // Cancelling the dialog ends here, before the loading indicator is shown.
    if (!path) {
        co_return;
    }
    QPointer<EditorBackgroundActions> self = this;
    {
        QCoro::Task<void> showing = HUDUtil::showLoading();
        co_await showing;
    }
    // The file is read on a thread pool thread, so a large picture does not block the interface.
    // The lambda owns a copy of the path and touches no member.
    QFuture<std::optional<QByteArray>> reading = QtConcurrent::run([file = *path]() -> std::optional<QByteArray> {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        return f.readAll();
    });
    const std::optional<QByteArray> read = co_await reading;
    // A file that cannot be opened gives no value and an empty file gives an empty array; both end
    // with the same message.
    if (!read || read->isEmpty()) {
        edbgToast(QStringLiteral("图片读取失败"));
        co_return;
    }
    QCoro::Task<std::optional<QByteArray>> compressing =
        ImageCompressUtil::tryCompressJpgInQueue(*read, std::nullopt, std::nullopt, 82);
    const std::optional<QByteArray> compressed = co_await compressing;
    // The indicator goes away before the crop dialog appears, and also when this object has died
    // during the compression.
    edbgDismiss();
    if (!self) {
        co_return;
    }
    ImageFreeCropDialog dialog;
    // Compression is optional: when it gives nothing or an empty result, the bytes as read go to
    // the crop dialog.
    dialog.imageBytes = compressed && !compressed->isEmpty() ? *compressed : *read;
    // Cropping happens later, at the user's pace, so the callback checks self again. That is why
    // the functions passed in as onCropped may use their pointer without a test.
    dialog.onCrop = [self, onCropped](const QByteArray& cropped) {
        if (self) {
            onCropped(self.data(), cropped);
        }
    };
    dialog.show();
}

// ---- cloud pictures ----

QCoro::Task<void> EditorBackgroundActions::_selectCloudBgImage() {
    if (!Account::instance().isExistsToken()) {
        edbgToast(QStringLiteral("请先登录后使用云端背景"));
        co_return;
    }
    // Checked before the file dialog opens, so nobody picks and crops a picture that cannot be
    // added. The upload itself does not repeat this check.
    if (!_config || _config->cloudBgList().size() >= _cloudBgDisplayLimit()) {
        edbgToast(QStringLiteral("云端背景图片达到上限"));
        co_return;
    }
    // onCrop is a plain callback and cannot wait for a coroutine, so the upload is spawned on its
    // own with ownership of the bytes.
    QCoro::Task<void> picking = _pickAndCrop([](EditorBackgroundActions* self, QByteArray bytes) {
        ErrorZone::spawn(self->_uploadCloudBgImage(std::move(bytes)));
    });
    co_await picking;
}

QCoro::Task<void> EditorBackgroundActions::_uploadCloudBgImage(QByteArray bytes) {
    QPointer<EditorConfigLogic> config = _config;
    QPointer<EditorBackgroundActions> self = this;
    // Taken before the first wait, so a sign-out or account change during staging, the token
    // request or the upload is noticed at the next check.
    const EdbgSession session = edbgSession(config);
    QString id = IDUtil::getId();
    {
        HUDLoadingArgs loading;
        loading.msg = QStringLiteral("上传中");
        QCoro::Task<void> showing = HUDUtil::showLoading(loading);
        co_await showing;
    }
    QString staged;
    QString toast;
    // C++ does not allow co_await inside a catch handler. The exception is therefore stored, and
    // the clean-up that has to wait runs after the try block.
    std::exception_ptr failure;
    try {
        const QString name = QStringLiteral("cloud_background_") + id + QStringLiteral(".jpg");
        const QString folder = QString::fromLatin1(edbgImagesFolder);
        QCoro::Task<QString> saving = FileUtil::saveFileToSandBox(bytes, name, folder);
        staged = co_await saving;
        if (self && self->onStagedForTesting) {
            self->onStagedForTesting(staged);
        }
        QCoro::Task<std::optional<QString>> finding = FileUtil::getFileFromSandBox(staged);
        const std::optional<QString> file = co_await finding;
        // If the file exists but the session has changed, neither branch runs and toast stays
        // empty, so the upload ends quietly.
        if (!file) {
            toast = QStringLiteral("图片保存失败");
        } else if (session.current(config)) {
            Json tokenBody = Json::object();
            tokenBody["clientFamily"] = clientFamily;
            tokenBody["resourceId"] = JsonUtil::s(id);
            tokenBody["ext"] = "jpg";
            HttpRequestArgs tokenArgs;
            tokenArgs.data = std::move(tokenBody);
            const API tokenApi = API::getEditorBackgroundUploadToken();
            QCoro::Task<ResponseEntity> requestingToken = Http::request(tokenApi, std::move(tokenArgs));
            const ResponseEntity tokenReply = co_await requestingToken;
            // Reading fields from a reply that is not an object is avoided here; the empty texts
            // are then caught by the checks below.
            const QString token = tokenReply.data.is_object() ? edbgJsonText(tokenReply.data, "token") : QString();
            const QString key = tokenReply.data.is_object() ? edbgJsonText(tokenReply.data, "key") : QString();
            if (!session.current(config)) {
                // Signed out or another account meanwhile: nothing more goes out for it.
            } else if (tokenReply.status != 200 || !tokenReply.data.is_object()) {
                toast = tokenReply.message;
            } else if (token.isEmpty() || key.isEmpty()) {
                toast = QStringLiteral("上传凭证错误");
            } else {
                QCoro::Task<std::optional<QString>> uploading = QnyUtil::upload(*file, token, key);
                const std::optional<QString> storedKey = co_await uploading;
                if (!storedKey || storedKey->isEmpty()) {
                    toast = QStringLiteral("图片上传失败");
                } else {
                    // Measured on the staged file, which is deleted only after the confirmation
                    // loop.
                    const qint64 size = QFileInfo(*file).size();
                    // A conflict leads to another round with a new id but the same stored key. Any
                    // other reply ends the loop, whether it is a success or an error. The session
                    // is tested before each request and again after its reply.
                    for (int attempt = 0; attempt < edbgConfirmAttempts && session.current(config); ++attempt) {
                        Json body = Json::object();
                        body["id"] = JsonUtil::s(id);
                        body["clientFamily"] = clientFamily;
                        body["qiniuKey"] = JsonUtil::s(*storedKey);
                        body["sizeBytes"] = size;
                        body["mimeType"] = "image/jpeg";
                        body["sha256"] = "";
                        HttpRequestArgs confirmArgs;
                        confirmArgs.data = std::move(body);
                        const API confirmApi = API::confirmEditorBackground();
                        QCoro::Task<ResponseEntity> confirming = Http::request(confirmApi, std::move(confirmArgs));
                        const ResponseEntity reply = co_await confirming;
                        if (!session.current(config)) {
                            break;
                        }
                        const bool conflict = SyncIdentityRepairUtil::parseConflict(
                                                  reply, QStringLiteral("editorBackground"), QStringList{id})
                                                  .has_value();
                        if (!conflict) {
                            if (reply.status == 200) {
                                // Done while the picture's bytes are still in memory, with the
                                // stored key as its name. The list is reloaded afterwards, with
                                // force set, so the new picture comes from the server rather than
                                // being added locally.
                                QCoro::Task<void> sampling = config->cacheBackgroundBaseColor(3, bytes, *storedKey);
                                co_await sampling;
                                if (self) {
                                    QCoro::Task<void> reloading = self->_loadCloudBgList(true, false);
                                    co_await reloading;
                                }
                                toast = QStringLiteral("云端背景已保存");
                            } else {
                                toast = reply.message;
                            }
                            break;
                        }
                        // With four attempts this is true at attempt 3: the last conflict is
                        // reported instead of drawing an id that would not be sent.
                        if (attempt == edbgConfirmAttempts - 1) {
                            toast = QStringLiteral("背景标识连续冲突，请稍后重试");
                            break;
                        }
                        // The server holds this id for someone else: the stored object is
                        // confirmed under a fresh one, without uploading it again.
                        id = IDUtil::getId();
                    }
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Empty when the session ended midway or an exception cut the work short; the latter gets its
    // own message further down.
    if (!toast.isEmpty()) {
        edbgToast(toast);
    }
    edbgDismiss();
    // Reached after success, refusal and exception alike, so the staged copy does not pile up in
    // the sandbox. A failed deletion is only logged, since the outcome of the upload is already
    // settled.
    if (!staged.isEmpty()) {
        try {
            QCoro::Task<void> removing = FileUtil::deleteFileFromSandBox(staged);
            co_await removing;
        } catch (const std::exception& e) {
            LogUtil::w(QStringLiteral("云端背景暂存文件删除失败：") + QString::fromUtf8(e.what()));
        }
    }
    if (failure) {
        // A crop that is no picture, a storage or file failure: the writer learns the upload
        // failed instead of seeing nothing.
        LogUtil::e(QStringLiteral("云端背景上传异常: ") + ErrorZone::describe(failure), std::nullopt, false);
        edbgToast(QStringLiteral("图片上传失败"));
    }
}

QCoro::Task<void> EditorBackgroundActions::selectCloudBgImage(int index) {
    // The shared helper sends the request and, on success, calls selectCloudBg with the item's
    // position at that time, which may differ from index.
    QCoro::Task<void> posting = edbgPostCloudItem(_config, index, API::selectEditorBackground(),
                                                  &EditorConfigLogic::selectCloudBg);
    co_await posting;
}

QCoro::Task<void> EditorBackgroundActions::removeCloudBgImage(int index) {
    // No question first: the menu entry is the confirmation.
    QCoro::Task<void> posting = edbgPostCloudItem(_config, index, API::deleteEditorBackground(),
                                                  &EditorConfigLogic::removeCloudBg);
    co_await posting;
}

// ---- own pictures ----

QCoro::Task<void> EditorBackgroundActions::_selectDiyBgImage() {
    // Needs no sign-in, unlike the cloud path: the picture stays on this machine.
    QCoro::Task<void> picking = _pickAndCrop([](EditorBackgroundActions* self, QByteArray bytes) {
        ErrorZone::spawn(self->_saveDiyBgImage(std::move(bytes)));
    });
    co_await picking;
}

QCoro::Task<void> EditorBackgroundActions::_saveDiyBgImage(QByteArray bytes) {
    QPointer<EditorConfigLogic> config = _config;
    // Refused before anything is written, so a refused picture leaves no file behind.
    if (!config || config->diyBgImageNameList().size() >= diyBgImageLimit) {
        edbgToast(QStringLiteral("本地背景图片达到上限"));
        co_return;
    }
    // Two pictures added within one millisecond must not share a file.
    qint64 t = TimeUtil::currentMilliseconds();
    auto nameAt = [](qint64 ms) { return QStringLiteral("background_") + QString::number(ms) + QStringLiteral(".png"); };
    // Looks at both the kept list and the disk. A listed name whose file is missing is still
    // taken, and so is a leftover file that is no longer listed.
    auto taken = [&config](const QString& name) {
        const QString relative = QString::fromLatin1(edbgImagesFolder) + u'/' + name;
        return config->diyBgImageNameList().contains(relative) || QFileInfo::exists(FileUtil::absolutePath(relative));
    };
    // Moves on one millisecond at a time: if the names for 1000 and 1001 are taken, the picture
    // becomes background_1002.png.
    while (taken(nameAt(t))) {
        ++t;
    }
    const QString name = nameAt(t);
    QString path;
    try {
        QCoro::Task<QString> saving =
            FileUtil::saveFileToSandBox(bytes, name, QString::fromLatin1(edbgImagesFolder));
        path = co_await saving;
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("本地背景保存失败：") + QString::fromUtf8(e.what()));
    }
    // The path is still empty when saving threw, so that case and an empty result share one
    // message.
    if (path.isEmpty()) {
        edbgToast(QStringLiteral("图片保存失败"));
        co_return;
    }
    // Checked again because another picture may have been added while the file was being written.
    // This time a file exists, so it is removed before the refusal is shown.
    if (!config || config->diyBgImageNameList().size() >= diyBgImageLimit) {
        QCoro::Task<void> removing = FileUtil::deleteFileFromSandBox(path);
        co_await removing;
        edbgToast(QStringLiteral("本地背景图片达到上限"));
        co_return;
    }
    QCoro::Task<void> sampling = config->cacheBackgroundBaseColor(2, bytes, path);
    co_await sampling;
    // Sampling waits too, so the config may have gone in the meantime.
    if (!config) {
        co_return;
    }
    // The picture has to be in the list before it is selected. The index is the last one, so three
    // kept pictures give 2; this relies on addDiyBgImage appending at the end.
    config->addDiyBgImage(path);
    config->setBgType(2);
    config->setBgIndex(static_cast<int>(config->diyBgImageNameList().size()) - 1);
}

void EditorBackgroundActions::removeDiyBgImage(int index) {
    if (!_config) {
        return;
    }
    // Logged before the removal, so the second number is the background index as it stood
    // beforehand.
    LogUtil::d(QStringLiteral("背景图片移除 删除") + QString::number(index) + QStringLiteral(", 当前") +
               QString::number(_config->bgIndex()));
    _config->removeDiyBgImage(index);
}
