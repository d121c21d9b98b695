/*
 * Loads a post into the editor form, checks what was typed, sends it, and removes uploads when the
 * draft is given up. The constructor fills the form; the option methods then change it and redraw.
 * A submit passes _validateBeforeSubmit, waits for pending image deletions, sends the body from
 * _buildSubmitBody and, on success, ends in _finishSubmit, which closes the dialog. Closing with a
 * draft asks first and then runs _discardAndClose. The coroutines can outlive the form, so they
 * hold a QPointer and test it after a wait before touching members again.
 */
#include "pages/circle/editor/circle_post_editor_state.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "extension/json_util.h"
#include "pages/circle/editor/circle_post_editor_confirm.h"
#include "platform/overlay/overlay_manager.h"
#include "services/community/circle_post_topic.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"

#include <QPointer>
#include <QSet>
#include <algorithm>

namespace {

// The toast task is spawned, not awaited, so plain functions can call this and carry on at once.
void editorToast(const QString& text) { ErrorZone::spawn(HUDUtil::showToast(text)); }

// Decimal digits only (leading zeros allowed), as the fields and the lenient maps read them.
std::optional<qint64> parseDecimal(const QString& text) {
    // " 007 " gives 7, while an empty text, "1.5" or a number too big for 64 bits gives nullopt. A
    // leading sign is accepted as well, so "-3" gives -3 and callers have to check the range
    // themselves.
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// Any other number of days is replaced by 3 in readDuration.
bool isAllowedDuration(qint64 days) { return days == 3 || days == 7 || days == 30; }

// A string is taken as it stands because dumping it would add quotes around it. Null becomes an
// empty text, and other values use their dump, so the number 12 reads as "12".
QString jsonText(const Json& value) {
    if (value.is_string()) {
        return JsonUtil::q(value.get<std::string>());
    }
    if (value.is_null()) {
        return QString();
    }
    return JsonUtil::q(JsonUtil::dump(value));
}

// The key is looked up first because operator[] on a const map must not be given a missing key. A
// missing key and a null value both read as empty.
QString mapText(const Json& map, const char* key) {
    return map.is_object() && map.contains(key) ? jsonText(map[key]) : QString();
}

// The poll's options as the checks and the body take them: trimmed, empty ones dropped, the
// first ten kept.
QStringList pollOptions(const Json& poll) {
    QStringList out;
    if (!poll.is_object() || !poll.contains("optionList") || !poll["optionList"].is_array()) {
        return out;
    }
    for (const Json& option : poll["optionList"]) {
        const QString text = jsonText(option).trimmed();
        // Blank options take no slot: with twelve entries of which one is blank, the first ten
        // non-blank ones are kept and the eleventh is dropped without a message.
        if (!text.isEmpty() && out.size() < _CirclePostEditorContentState::maxPollOptions) {
            out << text;
        }
    }
    return out;
}

// Case is ignored, so "Yes" and "yes" count as a repeat. Surrounding spaces are already gone
// because the lists come from pollOptions.
bool hasRepeatedOption(const QStringList& options) {
    QSet<QString> seen;
    for (const QString& option : options) {
        const QString folded = option.toLower();
        if (seen.contains(folded)) {
            return true;
        }
        seen.insert(folded);
    }
    return false;
}

// Without a user or a known balance this is 0, which makes every red packet of 1 or more fail the
// balance check.
qint64 currentUserGold() {
    const auto& user = Account::instance().user();
    return user && user->gold ? *user->gold : 0;
}

} // namespace

// ---- CircleEditorTextController

void CircleEditorTextController::setText(const QString& text) {
    // Setting the same text emits nothing, which ends the round trip when a listener of changed()
    // writes the text back.
    if (text == _text) {
        return;
    }
    _text = text;
    // A selection that still fits is kept. Otherwise both ends go to the end of the text:
    // selection 8 to 9 with a new text of 5 characters becomes 5 to 5. The value -1 never exceeds
    // the size, so "no selection" survives.
    if (_selectionStart > _text.size() || _selectionEnd > _text.size()) {
        _selectionStart = _selectionEnd = static_cast<int>(_text.size());
    }
    Q_EMIT changed();
}

// Both ends are limited to the current text, so a caller that changes both has to set the text
// first. Negative values become -1, start and end are not put in order, and changed() is not
// emitted.
void CircleEditorTextController::setSelection(int start, int end) {
    const int length = static_cast<int>(_text.size());
    _selectionStart = start < 0 ? -1 : std::min(start, length);
    _selectionEnd = end < 0 ? -1 : std::min(end, length);
}

// ---- _CirclePostEditorContentState

_CirclePostEditorContentState::_CirclePostEditorContentState(
    std::optional<CirclePostEntity> post, std::function<void(const CirclePostEditorSubmitResult&)> onSubmitted,
    QObject* parent)
    : QObject(parent), titleController(new CircleEditorTextController(this)),
      topicController(new CircleEditorTextController(this)), contentController(new CircleEditorTextController(this)),
      unlockGoldController(new CircleEditorTextController(this)), media(std::make_shared<CirclePostEditorMedia>()),
      _post(std::move(post)),
      _onSubmitted(std::move(onSubmitted)) {
    // The picture work may outlive the form; it redraws only while the form is there.
    QPointer<_CirclePostEditorContentState> self(this);
    media->changed = [self] {
        if (self) {
            self->redraw();
        }
    };
    // Runs last because it writes into the controllers and media created above. No redraw is
    // needed, since rebuild is not set yet.
    _applyInitialPost();
}

// The mode follows media->postId and not the post handed in: a post that _applyInitialPost turned
// away leaves the id empty, and the form then acts as a new post.
_CirclePostEditorContentState::Mode _CirclePostEditorContentState::mode() const {
    if (!media->postId) {
        return Mode::newPost;
    }
    return isEditPublished ? Mode::editPublished : Mode::reEditRejected;
}

// With no user or no role the answer is false, and _buildSubmitBody then leaves out the
// announcement and activity fields.
bool _CirclePostEditorContentState::isCommunityManager() {
    const auto& user = Account::instance().user();
    return user && user->communityRole.value_or(QString()) == QStringLiteral("1");
}

QString _CirclePostEditorContentState::modeTitle() const {
    switch (mode()) {
    case Mode::editPublished:
        return QStringLiteral("编辑帖子");
    case Mode::reEditRejected:
        return QStringLiteral("重新编辑");
    default:
        return QStringLiteral("发布帖子");
    }
}

// While a submit runs, both edit modes share one progress text; at rest each mode has its own.
QString _CirclePostEditorContentState::submitLabel() const {
    if (media->submitting) {
        return mode() == Mode::newPost ? QStringLiteral("发布中") : QStringLiteral("提交中");
    }
    switch (mode()) {
    case Mode::editPublished:
        return QStringLiteral("提交审核");
    case Mode::reEditRejected:
        return QStringLiteral("重新发布");
    default:
        return QStringLiteral("发布");
    }
}

QString _CirclePostEditorContentState::discardTitle() const {
    return mode() == Mode::newPost ? QStringLiteral("放弃发布") : QStringLiteral("放弃修改");
}

QString _CirclePostEditorContentState::discardText() const {
    return mode() == Mode::newPost ? QStringLiteral("关闭后将删除本次已上传的图片和草稿，是否确认放弃？")
                                   : QStringLiteral("关闭后本次修改不会保存，新上传的图片会被清理，是否确认放弃？");
}

// ---- opening and closing

void _CirclePostEditorContentState::_applyInitialPost() {
    // A post without an id, or with a status other than "2" or "3", is not loaded, and the form
    // keeps the defaults of a new post. Status "2" opens as an edit of a published post, "3" as a
    // renewed try of a rejected one.
    if (!_post || !_post->id) {
        return;
    }
    const QString status = _post->status.value_or(QString());
    if (status != QStringLiteral("2") && status != QStringLiteral("3")) {
        return;
    }
    const CirclePostEntity& p = *_post;
    media->postId = *p.id;
    isEditPublished = status == QStringLiteral("2");
    titleController->setText(p.title.value_or(QString()));
    topicController->setText(p.topic ? p.topic->name.value_or(QString()) : QString());
    contentController->setText(p.content.value_or(QString()));
    aiGenerated = p.aiGenerated.value_or(false);
    media->pointsUnlock = p.pointsUnlock.value_or(false);
    unlockGoldController->setText(p.unlockGold ? QString::number(*p.unlockGold) : QStringLiteral("10"));
    // A stored 70 becomes 50, a stored 2 becomes 5, and an absent value becomes 25, matching the
    // limits of _setPreviewPercent and of the submit body.
    previewPercent = static_cast<int>(std::clamp<qint64>(p.previewPercent.value_or(25), 5, 50));
    // Reads media->pointsUnlock, so it has to follow the line that sets it. A points post never
    // has support switched on.
    supportEnabled = !media->pointsUnlock && p.supportEnabled.value_or(false);
    if (!isEditPublished) {
        // When both flags are set, the announcement wins.
        officialType = p.announcement.value_or(false) ? QStringLiteral("announcement")
                       : p.activity.value_or(false)   ? QStringLiteral("activity")
                                                      : QStringLiteral("normal");
    }
    media->images.clear();
    for (const CirclePostImageEntity& entry : p.imageList) {
        // Images are identified by their stored key, so an entry without one cannot be sent again
        // and is left out.
        const QString key = entry.qiniuKey.value_or(QString()).trimmed();
        if (key.isEmpty()) {
            continue;
        }
        CircleEditorImage image;
        image.qiniuKey = key;
        image.businessId = *p.id;
        image.width = static_cast<int>(entry.width.value_or(0));
        image.height = static_cast<int>(entry.height.value_or(0));
        // Marks the image as belonging to the post, which makes _discardAndClose leave its stored
        // copy alone.
        image.existing = true;
        image.available = entry.imageAvailable.value_or(true);
        media->images << image;
    }
    // A published edit and a points post send neither poll nor red packet, so neither is loaded
    // for them.
    if (isEditPublished || media->pointsUnlock) {
        return;
    }
    if (p.poll && p.poll->optionList.size() >= 2) {
        Json options = Json::array();
        for (const CirclePollOptionEntity& option : p.poll->optionList) {
            const QString text = option.optionText.value_or(QString());
            if (!text.trimmed().isEmpty()) {
                options.push_back(JsonUtil::s(text));
            }
        }
        // The map has the shape that _normalizedPollData reads. The duration is set to 3 and not
        // taken from the post.
        pollData = Json{{"title", JsonUtil::s(p.poll->title.value_or(QString()))},
                        {"multipleChoice", p.poll->multipleChoice.value_or(false)},
                        {"durationDays", 3},
                        {"optionList", std::move(options)}};
    }
    if (p.redPacket) {
        redPacketData = Json{{"totalGold", p.redPacket->totalGold.value_or(0)},
                             {"totalCount", p.redPacket->totalCount.value_or(0)},
                             {"expireDays", 3}};
    }
}

// An opened post counts as a draft through its id alone, so closing it asks for confirmation even
// when nothing was changed.
bool _CirclePostEditorContentState::_hasDraftContent() const {
    return media->postId || media->draftId || !media->images.isEmpty() || pollData || redPacketData ||
           !titleController->text().trimmed().isEmpty() || !topicController->text().trimmed().isEmpty() ||
           !contentController->text().trimmed().isEmpty() || media->pointsUnlock;
}

void _CirclePostEditorContentState::_requestClose() {
    // Busy work blocks the close before anything else is looked at, so no discard can be started
    // from here while it runs.
    if (isBusy()) {
        editorToast(QStringLiteral("正在处理，请稍后"));
        return;
    }
    // After a successful submit there is nothing left to give up, so a dialog that stayed open
    // closes without the question.
    if (!submitted && _hasDraftContent()) {
        _showDiscardConfirm();
        return;
    }
    OverlayManager::instance().close(QString::fromLatin1(dialogTag));
}

void _CirclePostEditorContentState::_showDiscardConfirm() {
    QPointer<_CirclePostEditorContentState> self(this);
    CircleEditorConfirm confirm;
    confirm.tag = QString::fromLatin1(discardConfirmTag);
    confirm.title = discardTitle();
    confirm.message = discardText();
    confirm.cancelLabel = QStringLiteral("取消");
    confirm.confirmLabel = QStringLiteral("放弃");
    // The confirm may still be open when the form is gone, so the callback holds a QPointer and
    // then does nothing.
    confirm.onConfirm = [self] {
        if (self) {
            ErrorZone::spawn(self->_discardAndClose());
        }
    };
    confirm.show();
}

// Deletes the uploads of this session, gives up the server draft, then closes the dialog. An
// exception on the way skips the remaining deletions but still reaches the close, and is rethrown
// at the end.
QCoro::Task<void> _CirclePostEditorContentState::_discardAndClose() {
    if (media->discarding) {
        co_return;
    }
    // Set before the first wait, so that a second confirm returns above and a submit is refused by
    // _validateBeforeSubmit.
    media->discarding = true;
    redraw();
    QPointer<_CirclePostEditorContentState> self(this);
    std::exception_ptr failure;
    try {
        HUDLoadingArgs loading;
        loading.msg = QStringLiteral("清理草稿");
        QCoro::Task<void> showing = HUDUtil::showLoading(loading);
        co_await showing;
        if (!self) {
            co_return;
        }
        // A deletion run already under way finishes first, so that nothing it deletes is
        // deleted again below.
        if (media->flushingPendingDeletes) {
            QCoro::Task<void> waiting = CirclePostImageService::flushPendingDeleteImages(media);
            co_await waiting;
            if (!self) {
                co_return;
            }
        }
        // Only what this editor uploaded, each stored copy once; the post's own images stay.
        QList<CircleEditorImage> collected;
        // The same key can be in both lists; the set makes sure its stored copy is deleted once.
        QSet<QString> keys;
        for (const CircleEditorImage& image : media->images + media->pendingDeleteImages) {
            if (!image.existing && !keys.contains(image.qiniuKey)) {
                keys.insert(image.qiniuKey);
                collected << image;
            }
        }
        // Both lists are emptied before the first deletion is awaited, so other work on media no
        // longer finds images that are about to disappear.
        media->images.clear();
        media->pendingDeleteImages.clear();
        for (const CircleEditorImage& image : collected) {
            // The returned bool is not looked at, so one image that reports false does not keep
            // the others from being deleted.
            QCoro::Task<bool> deleting = CirclePostImageService::deleteUploadedImageResource(image);
            co_await deleting;
            if (!self) {
                co_return;
            }
            if (!image.localTempPath.isEmpty()) {
                QCoro::Task<void> removing = CirclePostImageService::deleteLocalTempImage(image.localTempPath);
                co_await removing;
                if (!self) {
                    co_return;
                }
            }
        }
        // Only a new post has its draft abandoned; an opened post keeps its record. The id is
        // dropped only when the server confirms, so a refused request leaves it in place.
        if (!media->postId && media->draftId) {
            QCoro::Task<ResponseEntity> abandoning = Http::request(API::abandonCirclePostDraft(*media->draftId));
            const ResponseEntity reply = co_await abandoning;
            if (self && reply.isSuccess()) {
                media->draftId.reset();
            }
        }
    } catch (...) {
        // A catch block cannot contain co_await, so the exception is kept here and thrown again
        // after the loading display is hidden and the dialog closed.
        failure = std::current_exception();
    }
    QCoro::Task<void> hiding = HUDUtil::dismiss();
    co_await hiding;
    if (self) {
        media->discarding = false;
        redraw();
    }
    OverlayManager::instance().close(QString::fromLatin1(dialogTag));
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// ---- checks

qint64 _CirclePostEditorContentState::unlockGoldValue() const {
    // An empty or unreadable field gives 0, which lies below the allowed 1 to 10000 and so fails
    // the check for a points post.
    return parseDecimal(unlockGoldController->text()).value_or(0);
}

// The number 7 and the string " 7 " both give 7. The number 3.0 gives nullopt, because its text
// "3.0" is not an integer, and so do true, null and a missing key.
std::optional<qint64> _CirclePostEditorContentState::readLenientInt(const Json& map, const char* key) {
    if (!map.is_object() || !map.contains(key)) {
        return std::nullopt;
    }
    const Json& value = map[key];
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    if (value.is_null()) {
        return std::nullopt;
    }
    return parseDecimal(jsonText(value));
}

// A stored "7" gives 7, while 5, an unreadable value and a missing key all give 3.
qint64 _CirclePostEditorContentState::readDuration(const Json& map, const char* key) {
    const qint64 days = readLenientInt(map, key).value_or(3);
    return isAllowedDuration(days) ? days : 3;
}

// nullopt means either that no poll is set or that it is not valid. _validateBeforeSubmit tells
// the two apart by testing pollData first, and only the second case stops a submit.
std::optional<Json> _CirclePostEditorContentState::_normalizedPollData() const {
    if (!pollData) {
        return std::nullopt;
    }
    const QString title = mapText(*pollData, "title").trimmed();
    const QStringList options = pollOptions(*pollData);
    if (title.isEmpty() || options.size() < 2 || hasRepeatedOption(options)) {
        return std::nullopt;
    }
    Json list = Json::array();
    for (const QString& option : options) {
        list.push_back(JsonUtil::s(option));
    }
    const Json& stored = *pollData;
    // Only a JSON true counts; the string "true" or the number 1 reads as single choice.
    const bool multiple =
        stored.contains("multipleChoice") && stored["multipleChoice"].is_boolean() && stored["multipleChoice"].get<bool>();
    return Json{{"title", JsonUtil::s(title)},
                {"multipleChoice", multiple},
                {"durationDays", readDuration(stored, "durationDays")},
                {"optionList", std::move(list)}};
}

// Names the first reason why _normalizedPollData returned nothing. The conditions have to stay in
// step with that method, or the user gets the general text at the end.
QString _CirclePostEditorContentState::_pollValidationMessage() const {
    if (!pollData) {
        return QStringLiteral("投票设置不完整，请重新设置");
    }
    const QStringList options = pollOptions(*pollData);
    if (mapText(*pollData, "title").trimmed().isEmpty()) {
        return QStringLiteral("请输入投票标题");
    }
    if (options.size() < 2) {
        return QStringLiteral("至少需要2个投票选项");
    }
    if (hasRepeatedOption(options)) {
        return QStringLiteral("投票选项不能重复");
    }
    return QStringLiteral("投票设置不完整，请重新设置");
}

// Every share must get at least 1 point and the user must own the total: 5 points for 10 shares
// fails, and so does 100 points for 10 shares with a balance of 80. As with the poll, nullopt
// covers both "none" and "not valid".
std::optional<Json> _CirclePostEditorContentState::_normalizedRedPacketData() const {
    if (!redPacketData) {
        return std::nullopt;
    }
    const qint64 gold = readLenientInt(*redPacketData, "totalGold").value_or(0);
    const qint64 count = readLenientInt(*redPacketData, "totalCount").value_or(0);
    if (gold < 1 || count < 1 || gold < count || currentUserGold() < gold) {
        return std::nullopt;
    }
    return Json{{"totalGold", gold}, {"totalCount", count}, {"expireDays", readDuration(*redPacketData, "expireDays")}};
}

// Repeats the conditions of _normalizedRedPacketData one by one to find the message, so a change
// to one method needs the same change in the other.
QString _CirclePostEditorContentState::_redPacketValidationMessage() const {
    if (!redPacketData) {
        return QStringLiteral("积分红包设置异常，请重新设置");
    }
    const qint64 gold = readLenientInt(*redPacketData, "totalGold").value_or(0);
    const qint64 count = readLenientInt(*redPacketData, "totalCount").value_or(0);
    if (gold < 1 || count < 1) {
        return QStringLiteral("请输入红包积分和份数");
    }
    if (gold < count) {
        return QStringLiteral("红包总积分不能小于份数");
    }
    if (currentUserGold() < gold) {
        return QStringLiteral("红包总积分不能超过当前积分");
    }
    return QStringLiteral("积分红包设置异常，请重新设置");
}

bool _CirclePostEditorContentState::_validateBeforeSubmit() {
    // A post that went through once is never sent again from this form, even when a later
    // step of that submit failed and left the dialog open.
    if (media->submitting || media->discarding || submitted) {
        return false;
    }
    QString failure;
    const QString title = titleController->text().trimmed();
    const QString content = contentController->text().trimmed();
    const qint64 unlock = unlockGoldValue();
    // Only the first failure is shown. Lengths are taken from the trimmed texts, the same ones the
    // body sends, and QString counts UTF-16 units, so many emoji count as two.
    if (media->imageBusy) {
        failure = QStringLiteral("图片上传中，请稍后");
    } else if (title.isEmpty()) {
        failure = QStringLiteral("请输入标题");
    } else if (content.isEmpty()) {
        failure = QStringLiteral("请输入正文");
    } else if (title.size() > titleMaxLength) {
        failure = QStringLiteral("标题最多50字");
    } else if (content.size() > contentMaxLength) {
        failure = QStringLiteral("正文最多15000字");
    } else if (media->pointsUnlock && (unlock < 1 || unlock > 10000)) {
        failure = QStringLiteral("解锁积分请输入1到10000之间的整数");
    } else if (!isEditPublished && !media->pointsUnlock && pollData && !_normalizedPollData()) {
        failure = _pollValidationMessage();
    } else if (!isEditPublished && !media->pointsUnlock && redPacketData && !_normalizedRedPacketData()) {
        failure = _redPacketValidationMessage();
    }
    if (!failure.isEmpty()) {
        editorToast(failure);
        return false;
    }
    return true;
}

// ---- submit

void _CirclePostEditorContentState::_requestSubmit() {
    // Only a points post that is not a published edit asks for confirmation; _submitPost makes its
    // own checks for the direct path.
    if (!media->pointsUnlock || isEditPublished) {
        ErrorZone::spawn(_submitPost());
        return;
    }
    // Checked before the question, so nobody confirms a form that would then be refused.
    // _submitPost checks again, since the form may have changed while the confirm was open.
    if (!_validateBeforeSubmit()) {
        return;
    }
    QPointer<_CirclePostEditorContentState> self(this);
    CircleEditorConfirm confirm;
    confirm.tag = QString::fromLatin1(pointsConfirmTag);
    confirm.title = QStringLiteral("发布积分解锁帖");
    confirm.message = QStringLiteral("发布后不能修改标题、正文、图片、解锁积分、预览比例或帖子类型。"
                                     "没有用户解锁时可以删除；已有用户解锁后不能删除。");
    confirm.cancelLabel = QStringLiteral("再检查一下");
    confirm.confirmLabel = mode() == Mode::reEditRejected ? QStringLiteral("重新发布") : QStringLiteral("确认发布");
    confirm.onConfirm = [self] {
        if (self) {
            ErrorZone::spawn(self->_submitPost());
        }
    };
    confirm.show();
}

Json _CirclePostEditorContentState::_buildSubmitBody(const std::optional<Json>& poll,
                                                      const std::optional<Json>& redPacket) const {
    Json body = Json::object();
    body["title"] = JsonUtil::s(titleController->text().trimmed());
    body["content"] = JsonUtil::s(contentController->text().trimmed());
    body["aiGenerated"] = aiGenerated;
    // The fields that belong to the other post type are sent with neutral values and not left out:
    // a plain post sends unlockGold 0 and previewPercent 25, a points post sends no support, an
    // empty topic and no mentions.
    body["supportEnabled"] = !media->pointsUnlock && supportEnabled;
    body["pointsUnlock"] = media->pointsUnlock;
    body["unlockGold"] = media->pointsUnlock ? unlockGoldValue() : 0;
    body["previewPercent"] = media->pointsUnlock ? std::clamp(previewPercent, 5, 50) : 25;
    body["topicName"] = media->pointsUnlock ? std::string() : JsonUtil::s(CirclePostTopic::normalizeTopic(topicController->text()));
    Json imageList = Json::array();
    for (const CircleEditorImage& image : media->images) {
        imageList.push_back(image.toSubmitJson());
    }
    body["images"] = std::move(imageList);
    Json mentions = Json::array();
    if (!media->pointsUnlock) {
        QSet<qint64> seen;
        // The list is narrowed by the current content, then entries without an id are skipped and
        // each id is sent once.
        for (const CircleAuthorEntity& friendEntry : CirclePostMentions::activeMentionFriends(
                 contentController->text(), media->mentionFriends, media->pointsUnlock)) {
            if (friendEntry.id && !seen.contains(*friendEntry.id)) {
                seen.insert(*friendEntry.id);
                mentions.push_back(*friendEntry.id);
            }
        }
    }
    body["mentionUserIds"] = std::move(mentions);
    // For anyone else, and for published edits and points posts, both fields are absent from the
    // body and not sent as false.
    if (isCommunityManager() && !isEditPublished && !media->pointsUnlock) {
        body["announcement"] = officialType == QStringLiteral("announcement");
        body["activity"] = officialType == QStringLiteral("activity");
    }
    // The post's own id goes before a draft id, and both travel under the same name. With neither,
    // the field is left out.
    if (media->postId) {
        body["postId"] = *media->postId;
    } else if (media->draftId) {
        body["postId"] = *media->draftId;
    }
    if (poll) {
        body["poll"] = *poll;
    }
    if (redPacket) {
        body["redPacket"] = *redPacket;
    }
    return body;
}

QCoro::Task<void> _CirclePostEditorContentState::_submitPost() {
    if (!_validateBeforeSubmit()) {
        co_return;
    }
    // Poll and red packet are normalized before the first wait, so the values sent are the ones
    // just checked. For other posts they stay empty, even if a map is still set.
    const bool plainPost = !isEditPublished && !media->pointsUnlock;
    const std::optional<Json> poll = plainPost ? _normalizedPollData() : std::nullopt;
    const std::optional<Json> redPacket = plainPost ? _normalizedRedPacketData() : std::nullopt;
    // Set before the first wait, so a second click is refused by _validateBeforeSubmit while this
    // run is under way.
    media->submitting = true;
    redraw();
    QPointer<_CirclePostEditorContentState> self(this);
    try {
        QCoro::Task<void> flushing = CirclePostImageService::flushPendingDeleteImages(media);
        co_await flushing;
        if (!self) {
            co_return;
        }
        HttpRequestArgs args;
        args.data = _buildSubmitBody(poll, redPacket);
        // isEditPublished becomes true only in _applyInitialPost, after postId has been set there,
        // so the id has a value on this branch.
        const API api = isEditPublished ? API::submitCirclePostEdit(*media->postId) : API::submitCirclePost();
        QCoro::Task<ResponseEntity> sending = Http::request(api, std::move(args));
        const ResponseEntity reply = co_await sending;
        if (!self) {
            co_return;
        }
        if (reply.isSuccess()) {
            // Set before _finishSubmit runs: if that throws, the catch below shows the error, but
            // the accepted post can no longer be sent twice.
            submitted = true;
            const CirclePostEditorSubmitResult result = _buildSubmitResult(reply.data);
            QCoro::Task<void> finishing = _finishSubmit(result, redPacket.has_value());
            co_await finishing;
        } else {
            editorToast(reply.message);
        }
    } catch (...) {
        if (self) {
            editorToast(ErrorZone::describe(std::current_exception()));
        }
    }
    // Reached after success, a refusal and an exception alike, so the form becomes usable again.
    // On success the dialog may already have taken the form with it, hence the test.
    if (self) {
        media->submitting = false;
        redraw();
    }
}

// Cleans up, reports and closes after an accepted submit. The result is taken by value because it
// has to stay valid across the waits below.
QCoro::Task<void> _CirclePostEditorContentState::_finishSubmit(CirclePostEditorSubmitResult result,
                                                               bool sentRedPacket) {
    QPointer<_CirclePostEditorContentState> self(this);
    if (!isEditPublished) {
        QCoro::Task<void> flushing = CirclePostImageService::flushPendingDeleteImages(media, true);
        co_await flushing;
        if (!self) {
            co_return;
        }
    }
    // Fetches the account again so that currentUserGold does not go on using the balance from
    // before the red packet.
    if (sentRedPacket) {
        QCoro::Task<std::optional<QString>> refreshing = Account::instance().updateUserInfo();
        co_await refreshing;
        if (!self) {
            co_return;
        }
    }
    QCoro::Task<void> removing = CirclePostImageService::deleteLocalTempImages(media);
    co_await removing;
    if (!self) {
        co_return;
    }
    _showSubmitToast(result);
    // The callback and the close may end the form, so the toast, which still reads mode(), comes
    // before them and no member is read after the callback.
    if (_onSubmitted) {
        _onSubmitted(result);
    }
    OverlayManager::instance().close(QString::fromLatin1(dialogTag));
}

CirclePostEditorSubmitResult _CirclePostEditorContentState::_buildSubmitResult(const Json& data) const {
    CirclePostEditorSubmitResult result;
    // A reply without an object keeps the defaults: submitted, but neither published nor rejected,
    // which _showSubmitToast words as handed in for approval.
    if (!data.is_object()) {
        return result;
    }
    result.post = CirclePostEntity::fromJson(data);
    const CirclePostEntity& p = *result.post;
    // A published post keeps its own status while an edit is judged, so the outcome of an edit is
    // read from editStatus and its own reason. A value other than 2 or 3 leaves both flags false.
    if (isEditPublished) {
        result.published = p.editStatus == 2;
        result.rejected = p.editStatus == 3;
        result.reviewReason = p.editReviewReason.value_or(QString());
    } else {
        result.published = p.status == QStringLiteral("2");
        result.rejected = p.status == QStringLiteral("3");
        result.reviewReason = p.reviewReason.value_or(QString());
    }
    return result;
}

void _CirclePostEditorContentState::_showSubmitToast(const CirclePostEditorSubmitResult& result) const {
    const Mode m = mode();
    QString text;
    if (result.published) {
        text = m == Mode::editPublished    ? QStringLiteral("修改已发布")
               : m == Mode::reEditRejected ? QStringLiteral("重新发布成功")
                                           : QStringLiteral("发布成功");
    } else if (result.rejected) {
        // A reason made only of spaces counts as none, and the general advice is shown in its
        // place.
        const QString reason = result.reviewReason.trimmed();
        if (m == Mode::editPublished) {
            text = reason.isEmpty() ? QStringLiteral("修改未通过，请检查后重试") : QStringLiteral("修改未通过：") + reason;
        } else {
            text = reason.isEmpty() ? QStringLiteral("发布未通过，请检查后重试") : QStringLiteral("发布未通过：") + reason;
        }
    } else {
        text = m == Mode::editPublished    ? QStringLiteral("修改已提交审核")
               : m == Mode::reEditRejected ? QStringLiteral("已重新提交审核")
                                           : QStringLiteral("已提交审核");
    }
    editorToast(text);
}

// ---- options

void _CirclePostEditorContentState::_setPointsUnlock(bool value) {
    // The type of a published post cannot be changed, and setting the same value must not clear
    // the fields below again.
    if (isEditPublished || value == media->pointsUnlock) {
        return;
    }
    media->pointsUnlock = value;
    if (value) {
        // A points post carries none of these; switching back restores nothing.
        supportEnabled = false;
        officialType = QStringLiteral("normal");
        topicController->clear();
        media->mentionFriends.clear();
        pollData.reset();
        redPacketData.reset();
    }
    redraw();
}

void _CirclePostEditorContentState::_setTopic(const QString& name) {
    const QString topic = CirclePostTopic::normalizeTopic(name);
    topicController->setText(topic);
    // Has to follow setText, which keeps an old selection that still fits; this puts the caret
    // behind the new topic.
    topicController->setSelection(static_cast<int>(topic.size()), static_cast<int>(topic.size()));
    redraw();
}

void _CirclePostEditorContentState::_setPreviewPercent(double value) {
    // Rounded first and limited afterwards: 24.6 gives 25, 51.2 gives 50 and 3 gives 5.
    previewPercent = std::clamp(static_cast<int>(std::lround(value)), 5, 50);
    redraw();
}

qint64 _CirclePostEditorContentState::_redPacketPerUserGold(const Json& data) {
    const qint64 gold = readLenientInt(data, "totalGold").value_or(0);
    const qint64 count = readLenientInt(data, "totalCount").value_or(0);
    // Whole points only: 100 points for 30 shares gives 3, and the remaining 10 are not shown. The
    // test for values below 1 also prevents a division by zero.
    return gold < 1 || count < 1 ? 0 : gold / count;
}

// 30 is worded as one month; other values are written as days, so 7 gives "7天".
QString _CirclePostEditorContentState::_durationText(qint64 days) {
    return days == 30 ? QStringLiteral("1个月") : QString::number(days) + QStringLiteral("天");
}
