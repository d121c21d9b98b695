/*
 * Carries a post editor's pictures from the picked file to the uploaded resource and back out
 * again. pickImages and editImage both go through prepareAndUploadImage, which makes a temporary
 * copy, and uploadCircleImage, which ties the upload to a post or draft id. The shared media
 * object holds the picture list, the busy flags and the queue of uploads to delete; its redraw is
 * called after visible changes. Removed or replaced pictures enter that queue, and
 * flushPendingDeleteImages works it off with one run at a time.
 */
#include "services/community/circle_post_media.h"

#include "data/http/http.h"
#include "platform/file_picker/file_picker.h"
#include "services/upload/qny_util.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/image/image_compress_util.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <exception>
#include <qcoro/qcorosignal.h>

namespace {

// Starts the toast without waiting for it, so plain functions can use it too and a coroutine goes
// on at once.
void mediaToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

// An exception_ptr can only be inspected by rethrowing it. An empty message or a type not derived
// from std::exception gives the fallback, so the user never sees a blank failure.
QString failureText(const std::exception_ptr& error, const QString& fallback) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        return text.isEmpty() ? fallback : text;
    } catch (...) {
        return fallback;
    }
}

const char* uploadFailedText = "图片上传失败，请稍后重试";

} // namespace

// Only the key and the pixel size are submitted; local paths, business id and the flags stay
// inside the editor.
Json CircleEditorImage::toSubmitJson() const {
    Json json = Json::object();
    json["qiniuKey"] = JsonUtil::s(qiniuKey);
    json["width"] = width;
    json["height"] = height;
    return json;
}

CirclePostImageEntity CircleEditorImage::toPostImage() const {
    CirclePostImageEntity image;
    image.qiniuKey = qiniuKey;
    image.width = width;
    image.height = height;
    image.imageAvailable = available;
    return image;
}

// Returns a reference to the one hook of the program, so assigning through it installs the editor.
// Until then it is empty, which editImage tests before calling.
CirclePostImageService::MarkupEditor& CirclePostImageService::markupEditor() {
    static MarkupEditor editor;
    return editor;
}

// Uploads the picked files one after another and adds each to the list as soon as it is done. The
// first failure ends the loop, but pictures already uploaded stay.
QCoro::Task<void> CirclePostImageService::pickImages(CirclePostEditorMediaRef media) {
    if (media->imageBusy || media->images.size() >= maxImages) {
        co_return;
    }
    FilePickerTypeGroup group;
    group.label = QStringLiteral("images");
    group.extensions = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("webp"),
                        QStringLiteral("gif")};
    std::optional<QStringList> picked;
    bool panelFailed = false;
    try {
        picked = FilePicker::instance().openFiles(group);
    } catch (...) {
        panelFailed = true;
    }
    if (panelFailed) {
        mediaToast(QStringLiteral("图片选择失败，请重新选择"));
        co_return;
    }
    if (!picked || picked->isEmpty()) {
        co_return;
    }
    // Only the places still free are filled: with two left and five files picked, the first two
    // are uploaded and the rest dropped after a toast.
    const qsizetype free = maxImages - media->images.size();
    QStringList kept = *picked;
    if (kept.size() > free) {
        mediaToast(QStringLiteral("最多选择9张图片"));
        kept = kept.mid(0, free);
    }
    // Set only once there is something to upload, so a cancelled panel leaves no busy state
    // behind. From here on a second pickImages returns at its first test.
    media->imageBusy = true;
    media->redraw();
    HUDLoadingArgs loading;
    loading.msg = QStringLiteral("上传图片");
    QCoro::Task<void> showing = HUDUtil::showLoading(loading);
    co_await showing;
    int uploaded = 0;
    std::optional<QString> failure;
    for (const QString& path : kept) {
        std::exception_ptr error;
        try {
            QCoro::Task<CircleEditorImage> uploading = prepareAndUploadImage(media, path);
            const CircleEditorImage image = co_await uploading;
            media->images.append(image);
            ++uploaded;
            media->redraw();
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            failure = failureText(error, QString::fromUtf8(uploadFailedText));
            break;
        }
    }
    if (failure) {
        // Partial success is told apart from total failure: when the fourth file fails, the text
        // says that 3 were uploaded and gives the reason for the rest.
        const QString text = uploaded == 0 ? *failure
                                           : QStringLiteral("已上传") + QString::number(uploaded) +
                                                 QStringLiteral("张，剩余图片上传失败：") + *failure;
        QCoro::Task<void> toasting = HUDUtil::showToast(text);
        co_await toasting;
    }
    QCoro::Task<void> dismissing = HUDUtil::dismiss();
    co_await dismissing;
    media->imageBusy = false;
    media->redraw();
}

// On success the returned image carries the path of the temporary copy, and whoever drops the
// image later has to remove that copy. On an oversized picture or a failed upload the copy is
// removed here before the error goes on.
QCoro::Task<CircleEditorImage> CirclePostImageService::prepareAndUploadImage(CirclePostEditorMediaRef media,
                                                                           QString path) {
    const QString prefix = QString::fromLatin1(namePrefix);
    const QString folder = QString::fromLatin1(tempFolder);
    QCoro::Task<PreparedImageFile> preparing = ImageCompressUtil::preparePickedImageForUpload(path, prefix, folder);
    const PreparedImageFile prepared = co_await preparing;
    const ImageFileMetadata& meta = prepared.metadata;
    // Can only be tested after preparation, which supplies the metadata; the copy already exists
    // by then and must go before the throw.
    if (meta.width() > ImageCompressUtil::uploadMaxSide || meta.height() > ImageCompressUtil::uploadMaxSide) {
        QCoro::Task<void> removing = deleteLocalTempImage(prepared.relativePath);
        co_await removing;
        throw CirclePostImageError(QStringLiteral("图片最长边不能超过30000像素，请先压缩后再上传"));
    }
    const QString ext = imageFileExtension(meta.format());
    // C++ allows no co_await inside a catch handler, so the error is kept here and the copy is
    // removed after the block, before the rethrow.
    std::exception_ptr error;
    CircleEditorImage image;
    try {
        // Height comes before width in this parameter list. Both are int, so a swap would compile
        // and store the sizes the wrong way round.
        QCoro::Task<CircleEditorImage> uploading =
            uploadCircleImage(media, prepared.file, ext, prepared.relativePath, meta.height(), meta.width());
        image = co_await uploading;
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        QCoro::Task<void> removing = deleteLocalTempImage(prepared.relativePath);
        co_await removing;
        std::rethrow_exception(error);
    }
    if (prepared.keptUncompressed) {
        mediaToast(QStringLiteral("图片未能压缩，已按原图上传；超大图片可直接发布，暂不支持编辑"));
    }
    co_return image;
}

// Turns a result that is not ok into an exception, so callers handle a failed draft, a failed
// upload and a failed preparation in one catch.
QCoro::Task<CircleEditorImage> CirclePostImageService::uploadCircleImage(CirclePostEditorMediaRef media, QString file,
                                                                         QString ext, QString localTempPath,
                                                                         int height, int width) {
    // The upload needs a business id to belong to, so the draft has to exist before the request is
    // filled in.
    QCoro::Task<qint64> ensuring = ensureDraftPostId(media);
    const qint64 businessId = co_await ensuring;
    QnyResourceRequest request;
    request.resourceType = QString::fromLatin1(resourceType);
    request.businessId = QString::number(businessId);
    request.resourceId = IDUtil::getId();
    request.ext = ext;
    request.file = file;
    request.mimeType = QnyResourceUpload::mimeTypeForExt(ext);
    request.sha256 = QString();
    request.deleteWhenUnconfirmed = true;
    request.uploadFailedText = QString::fromUtf8(uploadFailedText);
    QCoro::Task<QnyResourceResult> uploading = QnyResourceUpload::run(std::move(request));
    const QnyResourceResult result = co_await uploading;
    if (!result.ok) {
        throw CirclePostImageError(result.message.isEmpty() ? QString::fromUtf8(uploadFailedText) : result.message);
    }
    CircleEditorImage image;
    image.localFile = file;
    image.localTempPath = localTempPath;
    image.qiniuKey = result.key;
    image.businessId = businessId;
    image.width = width;
    image.height = height;
    // Marks an upload made in this editor; queueDeleteUploadedImageResource starts deleting such a
    // picture at once.
    image.existing = false;
    image.available = true;
    co_return image;
}

// Prefers the saved post's id, then a draft already known, and asks the server for a new draft
// only when both are absent.
QCoro::Task<qint64> CirclePostImageService::ensureDraftPostId(CirclePostEditorMediaRef media) {
    if (media->postId) {
        const qint64 id = *media->postId;
        co_return id;
    }
    if (media->draftId) {
        const qint64 id = *media->draftId;
        co_return id;
    }
    QCoro::Task<ResponseEntity> creating = Http::request(API::createCirclePostDraft());
    const ResponseEntity reply = co_await creating;
    if (!reply.isSuccess()) {
        throw CirclePostImageError(reply.message);
    }
    // A reply can succeed and still lack an object or an id; without an id nothing can be
    // uploaded, so that counts as a failed draft.
    std::optional<qint64> id;
    if (reply.data.is_object()) {
        id = CirclePostEntity::fromJson(reply.data).id;
    }
    if (!id) {
        throw CirclePostImageError(QStringLiteral("帖子草稿创建失败"));
    }
    // Remembered for the following pictures: of three files in one pick, the first creates the
    // draft and the other two reuse its id.
    media->draftId = *id;
    const qint64 created = *id;
    co_return created;
}

// Refuses pictures that cannot be edited, hands the rest to the installed editor, and puts the
// re-uploaded result in the same place. The old picture stays in the list until the new upload has
// succeeded.
QCoro::Task<void> CirclePostImageService::editImage(CirclePostEditorMediaRef media, int index) {
    if (index < 0 || index >= media->images.size()) {
        co_return;
    }
    if (media->imageBusy) {
        mediaToast(QStringLiteral("图片上传中"));
        co_return;
    }
    if (media->submitting || media->discarding) {
        mediaToast(QStringLiteral("正在处理"));
        co_return;
    }
    // A copy, because the list can change during the waits below while the old key is still needed
    // for the deletion.
    const CircleEditorImage image = media->images.at(index);
    if (!image.available) {
        mediaToast(QStringLiteral("图片不可显示，暂不能编辑"));
        co_return;
    }
    // Metadata exists only for a picture with a local file. If it cannot be read, the format test
    // is skipped rather than failed.
    std::optional<ImageFileMetadata> meta;
    if (!image.localFile.isEmpty()) {
        QCoro::Task<std::optional<ImageFileMetadata>> reading = ImageCompressUtil::readImageFileMetadata(image.localFile);
        meta = co_await reading;
        if (meta && meta->format() != ImageFileFormat::jpeg && meta->format() != ImageFileFormat::png) {
            mediaToast(QStringLiteral("动图或 WebP 图片可直接发布，暂不支持编辑"));
            co_return;
        }
    }
    // The stored size is preferred and the file's metadata is second. With neither, the size stays
    // unknown and the budget is not tested.
    std::optional<ImagePixelSize> size;
    if (image.width > 0 && image.height > 0) {
        size = ImagePixelSize{image.width, image.height};
    } else if (meta) {
        size = meta->size();
    }
    if (size && !ImageCompressUtil::isWithinDesktopEditorBudget(*size)) {
        mediaToast(QStringLiteral("该图片尺寸较大，可直接发布；为避免编辑时闪退，当前暂不支持编辑原图"));
        co_return;
    }
    const MarkupEditor editor = markupEditor();
    if (!editor) {
        mediaToast(QStringLiteral("图片编辑暂不可用"));
        co_return;
    }
    QCoro::Task<std::optional<QString>> editing = editor(image.localFile, image.qiniuKey);
    const std::optional<QString> edited = co_await editing;
    // No path means the editor produced nothing. The busy flag is not yet set at this point, so
    // returning needs no clean-up.
    if (!edited) {
        co_return;
    }
    media->imageBusy = true;
    media->redraw();
    HUDLoadingArgs loading;
    loading.msg = QStringLiteral("上传图片");
    QCoro::Task<void> showing = HUDUtil::showLoading(loading);
    co_await showing;
    std::optional<QString> failure;
    std::exception_ptr error;
    try {
        QCoro::Task<CircleEditorImage> uploading = prepareAndUploadImage(media, *edited);
        const CircleEditorImage replacement = co_await uploading;
        // The list may have become shorter during the upload. Then there is no place for the
        // replacement, and both its server resource and its temporary copy are deleted.
        if (index >= media->images.size()) {
            QCoro::Task<bool> deleting = deleteUploadedImageResource(replacement);
            co_await deleting;
            QCoro::Task<void> removing = deleteLocalTempImage(replacement.localTempPath);
            co_await removing;
        } else {
            media->images[index] = replacement;
            // Queued only after the replacement stands in the list, so a failed upload leaves the
            // old picture usable.
            queueDeleteUploadedImageResource(media, image);
            media->redraw();
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        failure = failureText(error, QString::fromUtf8(uploadFailedText));
        QCoro::Task<void> toasting = HUDUtil::showToast(*failure);
        co_await toasting;
    }
    // The editor's output file is removed after success and failure alike, since the upload works
    // from its own prepared copy.
    if (QFileInfo::exists(*edited)) {
        QFile::remove(*edited);
    }
    QCoro::Task<void> dismissing = HUDUtil::dismiss();
    co_await dismissing;
    media->imageBusy = false;
    media->redraw();
}

// Does nothing while the media is busy. Pictures are matched by key, so every entry with the same
// key goes, while one deletion is queued.
void CirclePostImageService::removeImage(CirclePostEditorMediaRef media, const CircleEditorImage& image) {
    if (media->busy()) {
        return;
    }
    // A copy: the caller may hand in an element of the very list this shrinks.
    const CircleEditorImage removed = image;
    media->images.removeIf([&](const CircleEditorImage& i) { return i.qiniuKey == removed.qiniuKey; });
    media->redraw();
    queueDeleteUploadedImageResource(media, removed);
}

// A key is queued once, however often it is handed in. Pictures made in this editor are flushed
// right away; existing ones wait for a flush with includeExisting set.
void CirclePostImageService::queueDeleteUploadedImageResource(CirclePostEditorMediaRef media,
                                                              const CircleEditorImage& image) {
    bool queued = false;
    for (const CircleEditorImage& p : media->pendingDeleteImages) {
        queued = queued || p.qiniuKey == image.qiniuKey;
    }
    if (!queued) {
        media->pendingDeleteImages.append(image);
    }
    if (!image.existing) {
        ErrorZone::spawn(flushPendingDeleteImages(media, false));
    }
}

// Keeps deletions to one run at a time. A caller that finds a run active waits for its finished
// signal and then either returns or takes its own turn.
QCoro::Task<void> CirclePostImageService::flushPendingDeleteImages(CirclePostEditorMediaRef media,
                                                                   bool includeExisting) {
    while (media->flushingPendingDeletes) {
        const std::shared_ptr<CirclePendingDeleteFlush> running = media->pendingDeleteFlush;
        if (!running) {
            co_return;
        }
        // The signal may already have been sent, and waiting for it then would never end; done
        // records that.
        if (!running->done) {
            auto finishing = qCoro(running.get(), &CirclePendingDeleteFlush::finished);
            co_await finishing;
        }
        // Without existing pictures the finished run has covered this call, because it also
        // reaches entries added while it was going. With them the caller must loop, since that run
        // may have skipped them; the loop tests the flag again because another waiter may have
        // started first.
        if (!includeExisting) {
            co_return;
        }
    }
    if (media->pendingDeleteImages.isEmpty()) {
        co_return;
    }
    const auto run = std::make_shared<CirclePendingDeleteFlush>();
    // No co_await lies between the loop's last test and this line, so no other coroutine of the
    // same thread can claim the run in between.
    media->flushingPendingDeletes = true;
    media->pendingDeleteFlush = run;
    std::exception_ptr error;
    try {
        QCoro::Task<void> core = flushPendingDeleteImagesCore(media, includeExisting);
        co_await core;
    } catch (...) {
        error = std::current_exception();
    }
    // The shared state is released before the signal, so a waiter resumed by it finds the flag
    // down and can start its own run.
    if (media->pendingDeleteFlush == run) {
        media->flushingPendingDeletes = false;
        media->pendingDeleteFlush.reset();
    }
    run->done = true;
    Q_EMIT run->finished();
    // Rethrown only after the waiters have been woken, so a failed run cannot leave them hanging.
    // They do not receive the error themselves.
    if (error) {
        std::rethrow_exception(error);
    }
}

// Walks the queue by index and reads its size on each pass, so entries appended meanwhile are
// reached too. With A existing, B and C queued and includeExisting false, A is skipped, B is
// deleted, and C slides to index 1; if C fails, A and C remain for a later flush.
QCoro::Task<void> CirclePostImageService::flushPendingDeleteImagesCore(CirclePostEditorMediaRef media,
                                                                       bool includeExisting) {
    qsizetype i = 0;
    while (i < media->pendingDeleteImages.size()) {
        const CircleEditorImage entry = media->pendingDeleteImages.at(i);
        if (entry.existing && !includeExisting) {
            ++i;
            continue;
        }
        QCoro::Task<bool> deleting = deleteUploadedImageResource(entry);
        const bool deleted = co_await deleting;
        // A failed deletion stays queued, and stepping past it keeps this run from trying the same
        // entry for ever.
        if (!deleted) {
            ++i;
            continue;
        }
        // Found again by key: the list may have grown while the request was out.
        for (qsizetype j = 0; j < media->pendingDeleteImages.size(); ++j) {
            if (media->pendingDeleteImages.at(j).qiniuKey == entry.qiniuKey) {
                media->pendingDeleteImages.removeAt(j);
                // Removing an entry ahead of i shifts the current one down, so i follows. Removal
                // at i itself needs no step, because the next entry has moved into that place.
                if (j < i) {
                    --i;
                }
                break;
            }
        }
        // The local copy goes only after the server has confirmed the deletion; a picture still
        // queued keeps its path for the next attempt.
        if (!entry.localTempPath.isEmpty()) {
            QCoro::Task<void> removing = deleteLocalTempImage(entry.localTempPath);
            co_await removing;
        }
    }
}

QCoro::Task<bool> CirclePostImageService::deleteUploadedImageResource(CircleEditorImage image) {
    QCoro::Task<bool> deleting = deleteUploadedImageKey(image.businessId, image.qiniuKey);
    const bool deleted = co_await deleting;
    co_return deleted;
}

// Reports an exception and an unsuccessful reply alike as false, so a network error during a flush
// only leaves the entry queued instead of ending the run.
QCoro::Task<bool> CirclePostImageService::deleteUploadedImageKey(qint64 businessId, QString key) {
    HttpRequestArgs args;
    Json body = Json::object();
    body["resourceType"] = resourceType;
    body["businessId"] = JsonUtil::s(QString::number(businessId));
    body["qiniuKey"] = JsonUtil::s(key);
    args.data = body;
    bool deleted = false;
    try {
        QCoro::Task<ResponseEntity> sending = Http::request(API::deleteQnyResource(), std::move(args));
        const ResponseEntity reply = co_await sending;
        deleted = reply.isSuccess();
    } catch (...) {
        deleted = false;
    }
    co_return deleted;
}

// Covers the pictures in the list only, not those waiting in the deletion queue.
QCoro::Task<void> CirclePostImageService::deleteLocalTempImages(CirclePostEditorMediaRef media) {
    // Paths are gathered first because the list may change while a removal is awaited, which would
    // invalidate an iteration over it.
    QStringList paths;
    for (const CircleEditorImage& image : media->images) {
        if (!image.localTempPath.isEmpty()) {
            paths << image.localTempPath;
        }
    }
    for (const QString& path : paths) {
        QCoro::Task<void> removing = deleteLocalTempImage(path);
        co_await removing;
    }
}

// An empty path stands for a picture without a local copy. Other paths are relative to the
// temporary directory.
QCoro::Task<void> CirclePostImageService::deleteLocalTempImage(QString relativePath) {
    if (relativePath.isEmpty()) {
        co_return;
    }
    try {
        QCoro::Task<void> removing = FileUtil::deleteFileFromSandBox(relativePath, DirectoryType::temporary);
        co_await removing;
    } catch (...) {
        // A copy that cannot be removed is left to the temporary folder's own clean-up.
    }
}

// The target is the index the picture has afterwards. In A, B, C, D a move from 0 to 2 takes out
// A, leaving B, C, D, and inserting at 2 gives B, C, A, D.
void CirclePostImageService::reorderImage(CirclePostEditorMediaRef media, int from, int to) {
    if (media->imageBusy) {
        mediaToast(QStringLiteral("图片上传中"));
        return;
    }
    if (media->submitting || media->discarding) {
        mediaToast(QStringLiteral("正在处理"));
        return;
    }
    const int count = int(media->images.size());
    // Indexes outside the list and a move onto the same place end silently, without a redraw.
    if (from < 0 || from >= count || to < 0 || to >= count || from == to) {
        return;
    }
    const CircleEditorImage moved = media->images.takeAt(from);
    media->images.insert(std::clamp(to, 0, int(media->images.size())), moved);
    media->redraw();
}
