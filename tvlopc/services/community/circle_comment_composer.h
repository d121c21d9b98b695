#pragma once
// The one comment draft of a post detail: its text (mentions, emoji tokens), up to nine
// images uploaded to object storage as soon as they are picked, under one upload session of
// the draft, the draft's idempotency id, and the body last sent while its result is unknown.
// A send that ends without a known result locks the draft: the next send repeats the very
// same body, so the comment never posts twice.
//
// Everything runs on the UI thread. An operation records the draft revision and the account
// session generation when it starts and compares them after every wait: a reset or an
// account change makes it end quietly.
#include "data/http/api.h"
#include "data/http/response_entity.h"
#include "entity/circle/circle_author_entity.h"
#include "services/community/circle_comment_emoji_catalog.h"
#include "services/community/circle_comment_text_controller.h"
#include "utils/image/image_compress_util.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// One picked image of the draft.
struct CircleCommentAttachment {
    QString file;          // the picked file, then the prepared copy
    bool ownsFile = false; // file is a temporary copy of ours
    QString resourceId;    // the client's storage resource id; renewed when a retry starts over
    std::optional<QString> serverResourceId;
    std::optional<QString> qiniuKey;
    std::optional<QString> errorText; // why the last upload failed
    int width = 0;
    int height = 0;
    bool busy = false; // an upload or removal of it is running
};
using CircleCommentAttachmentRef = std::shared_ptr<CircleCommentAttachment>;

class CircleCommentComposer : public QObject {
    Q_OBJECT
public:
    static constexpr int maxImages = 9;
    static constexpr int maxLength = 1000;
    static constexpr qint64 maxImageBytes = 10485760;
    static constexpr const char* resourceType = "circle_comment_image";
    static constexpr const char* tempFolder = "circle_comments";
    static constexpr const char* namePrefix = "comment";

    using Send = std::function<QCoro::Task<ResponseEntity>(API api, Json data, Json queryParameters)>;
    using Prepare = std::function<QCoro::Task<PreparedImageFile>(QString file)>;
    using Upload =
        std::function<QCoro::Task<std::optional<QString>>(QString file, QString token, std::optional<QString> key)>;
    // The several-file panel (group "图片"); none when cancelled; throws when it cannot open.
    using PickFiles = std::function<std::optional<QStringList>()>;

    explicit CircleCommentComposer(QObject* parent = nullptr);
    ~CircleCommentComposer() override;

    // Replaceable for tests; the defaults are the HTTP client, the picked-image preparation,
    // the object-storage put, the account's session generation and the system file panel.
    Send send;
    Prepare prepare;
    Upload upload;
    std::function<int()> sessionGeneration;
    PickFiles pickFiles;
    // Signed in with a ready session.
    std::function<bool()> canUseTools;

    CircleCommentTextController* textController() const { return _textController; }
    const QList<CircleCommentAttachmentRef>& images() const { return _images; }
    QString clientRequestId() const { return _clientRequestId; }
    std::optional<QString> uploadSessionId() const { return _uploadSessionId; }
    std::optional<Json> pendingRequest() const { return _pendingRequest; }
    bool disposed() const { return _disposed; }
    int draftRevision() const { return _draftRevision; }
    bool submitting() const { return _submitting; }
    bool resultUnknown() const { return _resultUnknown; }
    bool richCommentsEnabled() const { return _richCommentsEnabled; }
    bool configLoading() const { return _configLoading; }
    const QSet<QString>& supportedEmojiCodes() const { return _supportedEmojiCodes; }

    bool hasContent() const;
    int contentLength() const;
    bool uploading() const;
    bool canSend() const;
    // Submitting or waiting for a resend: nothing of the draft may change.
    bool locked() const { return _submitting || _resultUnknown; }

    // The reply, or none when refused here or stale.
    QCoro::Task<std::optional<ResponseEntity>> submit(qint64 postId, qint64 parentId);
    QCoro::Task<void> pickImages(qint64 postId);
    QCoro::Task<void> uploadImage(CircleCommentAttachmentRef attachment, qint64 postId);
    QCoro::Task<void> removeImage(CircleCommentAttachmentRef attachment);
    void reset(bool published = false);

    QCoro::Task<void> loadConfig();
    bool mention(const CircleAuthorEntity& author);
    bool insertEmoji(const CircleCommentEmoji& emoji);
    QList<CircleCommentEmojiPack> emojiPacks() const;
    // Final: resets the draft (not published) without notifying.
    void dispose();

    // Tells the listeners to look again (the view, after an account change).
    void notifyChanged() { _changed(); }

    // The create-comment body of the draft as it stands.
    Json _buildBody(qint64 postId, qint64 parentId) const;
    static void _deleteLocal(const CircleCommentAttachment& attachment);

Q_SIGNALS:
    void changed();

private:
    struct Mark {
        int revision = 0;
        int generation = 0;
    };
    Mark mark() const;
    bool isCurrent(const Mark& mark) const;
    void _changed();
    void _abandon(const QString& sessionId);
    QCoro::Task<QString> _ensureSession(qint64 postId);
    QCoro::Task<bool> _deleteRemote(CircleCommentAttachmentRef attachment, QString sessionId);
    QCoro::Task<std::optional<QString>> _uploadSteps(CircleCommentAttachmentRef attachment, qint64 postId, Mark mark);
    static QCoro::Task<ResponseEntity> _send(API api, Json data, Json queryParameters);
    static QCoro::Task<PreparedImageFile> _prepare(QString file);

    CircleCommentTextController* _textController;
    QList<CircleCommentAttachmentRef> _images;
    QString _clientRequestId;
    std::optional<QString> _uploadSessionId;
    std::optional<Json> _pendingRequest;
    bool _disposed = false;
    bool _relayQuiet = false;
    int _draftRevision = 0;
    bool _submitting = false;
    bool _resultUnknown = false;
    bool _richCommentsEnabled = false;
    bool _configLoading = false;
    QSet<QString> _supportedEmojiCodes;
};
