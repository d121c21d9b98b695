#pragma once
// The whole draft of the post editor in one state object: title, topic, content, images,
// mentions, the post type with its points-unlock settings, the official type, the two
// switches, the poll and the red packet, and the flags that keep the submit, the discard and
// the image work from overlapping. The dialog's views read and change it and redraw through
// `rebuild`; the checks, the submit body and the discard live here so that they can be driven
// without the views.
#include "entity/circle/circle_author_entity.h"
#include "entity/circle/circle_post_entity.h"
#include "generated/json/json_fields.h"
#include "services/community/circle_post_media.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// What the post editor reports after a successful submit.
struct CirclePostEditorSubmitResult {
    bool submitted = true;
    bool published = false;
    bool rejected = false;
    QString reviewReason;
    std::optional<CirclePostEntity> post;
};

// The text behind one field of the form with its selection; the field widget mirrors it both
// ways, so the state can be read and changed without the widget.
class CircleEditorTextController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    const QString& text() const { return _text; }
    // Keeps the selection inside the new text.
    void setText(const QString& text);
    int selectionStart() const { return _selectionStart; }
    int selectionEnd() const { return _selectionEnd; }
    void setSelection(int start, int end);
    void clear() { setText(QString()); }

Q_SIGNALS:
    void changed();

private:
    QString _text;
    int _selectionStart = -1; // -1: no selection
    int _selectionEnd = -1;
};

class _CirclePostEditorContentState : public QObject {
    Q_OBJECT
public:
    static constexpr const char* dialogTag = "circle_post_editor_dialog";
    static constexpr const char* discardConfirmTag = "circle_post_editor_discard_confirm";
    static constexpr const char* pointsConfirmTag = "circle_points_publish_confirm";
    static constexpr const char* pollDialogTag = "circle_post_poll_dialog";
    static constexpr const char* redPacketDialogTag = "circle_post_red_packet_dialog";
    static constexpr int titleMaxLength = 50;
    static constexpr int contentMaxLength = 15000;
    static constexpr int maxPollOptions = 10;

    enum class Mode { newPost, editPublished, reEditRejected };

    _CirclePostEditorContentState(std::optional<CirclePostEntity> post,
                                  std::function<void(const CirclePostEditorSubmitResult&)> onSubmitted,
                                  QObject* parent = nullptr);

    // ---- the form
    CircleEditorTextController* titleController;
    CircleEditorTextController* topicController; // stored without "#"
    CircleEditorTextController* contentController;
    CircleEditorTextController* unlockGoldController;
    // Pictures, mentions, the draft and post ids, the post type and the busy flags, shared with
    // the content field and the image grid and kept alive by the picture work that runs on them.
    const CirclePostEditorMediaRef media;
    std::optional<Json> pollData;      // the poll dialog's map
    std::optional<Json> redPacketData; // the red packet dialog's map
    bool isEditPublished = false;
    QString officialType = QStringLiteral("normal"); // "normal", "announcement", "activity"
    bool aiGenerated = false;
    bool supportEnabled = false;
    int previewPercent = 25;
    bool submitted = false;

    // Redraws the dialog; set by the view, nothing without one.
    std::function<void()> rebuild;

    const std::optional<CirclePostEntity>& post() const { return _post; }
    Mode mode() const;
    bool isBusy() const { return media->busy(); }
    static bool isCommunityManager();

    // ---- texts of the mode
    QString modeTitle() const;
    QString submitLabel() const;
    QString discardTitle() const;
    QString discardText() const;

    // ---- opening and closing
    void _applyInitialPost();
    bool _hasDraftContent() const;
    void _requestClose();
    void _showDiscardConfirm();
    QCoro::Task<void> _discardAndClose();

    // ---- checks and submit
    void _requestSubmit();
    bool _validateBeforeSubmit();
    std::optional<Json> _normalizedPollData() const;
    QString _pollValidationMessage() const;
    std::optional<Json> _normalizedRedPacketData() const;
    QString _redPacketValidationMessage() const;
    // The unlock points as typed: the trimmed field as a decimal integer, 0 when it is not one.
    qint64 unlockGoldValue() const;
    Json _buildSubmitBody(const std::optional<Json>& poll, const std::optional<Json>& redPacket) const;
    QCoro::Task<void> _submitPost();
    CirclePostEditorSubmitResult _buildSubmitResult(const Json& data) const;
    void _showSubmitToast(const CirclePostEditorSubmitResult& result) const;

    // ---- options
    void _setPointsUnlock(bool value);
    void _setTopic(const QString& name);
    void _setPreviewPercent(double value);
    static qint64 _redPacketPerUserGold(const Json& data);
    static QString _durationText(qint64 days);
    // An integer value as it is, any other value's text parsed as a decimal integer.
    static std::optional<qint64> readLenientInt(const Json& map, const char* key);
    static qint64 readDuration(const Json& map, const char* key);

private:
    void redraw() {
        if (rebuild) {
            rebuild();
        }
    }
    QCoro::Task<void> _finishSubmit(CirclePostEditorSubmitResult result, bool sentRedPacket);

    std::optional<CirclePostEntity> _post;
    std::function<void(const CirclePostEditorSubmitResult&)> _onSubmitted;
};
