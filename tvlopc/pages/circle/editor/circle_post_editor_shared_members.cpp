// Plain bodies of the editor members that the content field, the topic dialog and the image
// grid own: the mentions found in the content, the topic trimmed, and the deletion of stored
// and temporary image copies. The fuller versions come with those views and replace this file.
#include "pages/circle/editor/circle_post_editor_state.h"

#include "data/http/http.h"
#include "extension/json_util.h"
#include "utils/file_util.h"

#include <QPointer>

// Filters mentionFriends by the current text, so a friend whose "@nick" was deleted drops out of
// the result but stays in mentionFriends. With pointsUnlock set the result is empty whatever the
// text says.
QList<CircleAuthorEntity> _CirclePostEditorContentState::_activeMentionFriends() const {
    QList<CircleAuthorEntity> out;
    if (pointsUnlock) {
        return out;
    }
    const QString& content = contentController->text();
    for (const auto& entry : mentionFriends) {
        const QString nick = entry.second.nick.value_or(QString()).trimmed();
        // A blank nick is skipped, since it would reduce the search to a bare "@" and match any
        // text containing one.
        if (!nick.isEmpty() && content.contains(QStringLiteral("@") + nick)) {
            out << entry.second;
        }
    }
    return out;
}

QString _CirclePostEditorContentState::_normalizeTopic(const QString& text) { return text.trimmed(); }

// Index i moves on only past entries that stay: existing ones when they are not included, and
// failed deletions. A success removes the entry, which brings the next one to i. With an existing
// A, then B that succeeds and C that fails, and includeExisting false, A and C remain for a later
// call.
QCoro::Task<void> _CirclePostEditorContentState::_flushPendingDeleteImages(bool includeExisting) {
    QPointer<_CirclePostEditorContentState> self(this);
    int i = 0;
    while (self && i < pendingDeleteImages.size()) {
        const _CircleEditorImage image = pendingDeleteImages[i];
        if (image.existing && !includeExisting) {
            ++i;
            continue;
        }
        QCoro::Task<bool> deleting = _deleteUploadedImageResource(image);
        const bool deleted = co_await deleting;
        // The editor may be destroyed while the request is pending, so members are touched only
        // after this check.
        if (!self) {
            co_return;
        }
        if (!deleted) {
            ++i;
            continue;
        }
        pendingDeleteImages.removeAt(i);
        if (!image.localTempPath.isEmpty()) {
            QCoro::Task<void> removing = _deleteLocalTempImage(image.localTempPath);
            co_await removing;
        }
    }
}

// Taken by value so the coroutine holds its own copy while suspended. An exception gives the same
// false as an unsuccessful reply, so the flush keeps the entry in its list.
QCoro::Task<bool> _CirclePostEditorContentState::_deleteUploadedImageResource(_CircleEditorImage image) {
    try {
        HttpRequestArgs args;
        args.data = Json{{"resourceType", "circle_image"},
                         {"businessId", JsonUtil::s(image.businessId)},
                         {"qiniuKey", JsonUtil::s(image.qiniuKey)}};
        QCoro::Task<ResponseEntity> asking = Http::request(API::deleteQnyResource(), std::move(args));
        const ResponseEntity reply = co_await asking;
        co_return reply.isSuccess();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<void> _CirclePostEditorContentState::_deleteLocalTempImages() {
    // Paths are collected first, because `images` may change while a deletion is awaited and an
    // iterator into it would not survive that.
    QStringList paths;
    for (const _CircleEditorImage& image : images) {
        if (!image.localTempPath.isEmpty()) {
            paths << image.localTempPath;
        }
    }
    for (const QString& path : paths) {
        QCoro::Task<void> removing = _deleteLocalTempImage(path);
        co_await removing;
    }
}

// A failed deletion is swallowed, so the callers' loops go on with the next entry.
QCoro::Task<void> _CirclePostEditorContentState::_deleteLocalTempImage(QString relativePath) {
    try {
        QCoro::Task<void> removing = FileUtil::deleteFileFromSandBox(relativePath, DirectoryType::temporary);
        co_await removing;
    } catch (...) {
    }
}
