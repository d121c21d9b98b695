#pragma once
// The image half of the post editor's state: picking and preparing pictures, uploading each
// under the post's business id (a server-side placeholder post for a new post), replacing a
// picture by its marked-up version, and deleting the stored and temporary copies of pictures
// that leave the post — each stored copy once, and never while the post still needs it.
//
// The editor's state owns one CirclePostEditorMedia through a shared pointer; every
// operation keeps it alive across its awaits, and `changed` asks the view to redraw.
#include "entity/circle/circle_post_entity.h"
#include "extension/json_util.h"
#include "services/community/circle_post_mentions.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

struct CircleEditorImage {
    QString localFile;     // the prepared temporary copy that was uploaded; empty for the post's own
    QString localTempPath; // that copy relative to the temporary folder; empty for the post's own
    QString qiniuKey;
    qint64 businessId = 0;
    int width = 0;
    int height = 0;
    bool existing = false;
    bool available = true;

    Json toSubmitJson() const;
    // Height at least four times the width.
    bool isLongImage() const { return width > 0 && height > 0 && double(height) / double(width) >= 4.0; }
    CirclePostImageEntity toPostImage() const;
};

// A picture operation's failure; the text is the writer's toast.
class CirclePostImageError : public std::runtime_error {
public:
    explicit CirclePostImageError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
};

// One running deletion run that later callers wait for.
class CirclePendingDeleteFlush : public QObject {
    Q_OBJECT
public:
    bool done = false;
Q_SIGNALS:
    void finished();
};

// What the image, mention and topic pieces need of the post editor's state.
struct CirclePostEditorMedia {
    QList<CircleEditorImage> images;
    QList<CircleEditorImage> pendingDeleteImages;
    std::optional<qint64> postId;
    std::optional<qint64> draftId;
    CircleMentionFriends mentionFriends;
    bool pointsUnlock = false;
    bool imageBusy = false;
    bool submitting = false;
    bool discarding = false;
    bool flushingPendingDeletes = false;
    std::shared_ptr<CirclePendingDeleteFlush> pendingDeleteFlush;
    std::function<void()> changed;

    bool busy() const { return imageBusy || submitting || discarding; }
    void redraw() const {
        if (changed) {
            changed();
        }
    }
};

using CirclePostEditorMediaRef = std::shared_ptr<CirclePostEditorMedia>;

class CirclePostImageService {
public:
    static constexpr int maxImages = 9;
    static constexpr const char* resourceType = "circle_image";
    static constexpr const char* tempFolder = "circle_images";
    static constexpr const char* namePrefix = "circle";

    // The picture markup editor: the edited file, or none when cancelled or unusable. Until
    // one is installed, editing toasts "图片编辑暂不可用".
    using MarkupEditor = std::function<QCoro::Task<std::optional<QString>>(QString localFile, QString qiniuKey)>;
    static MarkupEditor& markupEditor();

    static QCoro::Task<void> pickImages(CirclePostEditorMediaRef media);
    static QCoro::Task<CircleEditorImage> prepareAndUploadImage(CirclePostEditorMediaRef media, QString path);
    static QCoro::Task<CircleEditorImage> uploadCircleImage(CirclePostEditorMediaRef media, QString file, QString ext,
                                                            QString localTempPath, int height, int width);
    static QCoro::Task<qint64> ensureDraftPostId(CirclePostEditorMediaRef media);
    static QCoro::Task<void> editImage(CirclePostEditorMediaRef media, int index);
    static void removeImage(CirclePostEditorMediaRef media, const CircleEditorImage& image);
    static void queueDeleteUploadedImageResource(CirclePostEditorMediaRef media, const CircleEditorImage& image);
    static QCoro::Task<void> flushPendingDeleteImages(CirclePostEditorMediaRef media, bool includeExisting = false);
    // True on status 200; false on any other outcome, never an error.
    static QCoro::Task<bool> deleteUploadedImageResource(CircleEditorImage image);
    static QCoro::Task<bool> deleteUploadedImageKey(qint64 businessId, QString key);
    static QCoro::Task<void> deleteLocalTempImages(CirclePostEditorMediaRef media);
    static QCoro::Task<void> deleteLocalTempImage(QString relativePath);

    // Moves the image at `from` to `to`; refused with a toast while busy.
    static void reorderImage(CirclePostEditorMediaRef media, int from, int to);
private:
    static QCoro::Task<void> flushPendingDeleteImagesCore(CirclePostEditorMediaRef media, bool includeExisting);
};
