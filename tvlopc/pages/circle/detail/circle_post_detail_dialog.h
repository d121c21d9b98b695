#pragma once
// "帖子详情": one community post in full, with its unlock, poll, red packet, support of the
// author, likes and favourites, its more menu and the managers' moderation. The post record
// is shared with the opener's list: every change is written on it and handed back through
// the callbacks. An account change drops everything account-bound and loads the post again
// for the new account, back at the same reading position.
#include "entity/circle/circle_comment_entity.h"
#include "pages/circle/comments/circle_comment_composer_widget.h"
#include "pages/circle/comments/circle_comment_list.h"
#include "entity/circle/circle_post_entity.h"
#include "pages/circle/editor/circle_post_editor_state.h"
#include "services/community/circle_comment_composer.h"
#include "services/community/circle_post_detail_rules.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AccountRefreshMixin;
class CirclePostManagePanel;
class QScrollArea;
class QVBoxLayout;

using CirclePostDetailRecord = std::shared_ptr<CirclePostEntity>;

class CirclePostDetailDialog {
public:
    static constexpr const char* tagPrefix = "circle_post_detail_dialog_";

    qint64 postId = 0;
    CirclePostDetailRecord initialPost;
    std::function<void()> onChanged;
    std::function<void(CirclePostDetailRecord)> onPostChanged;
    std::function<void()> onListChanged;
    std::function<void(const CircleTopicEntity&)> onTopicSelected;
    bool scrollToComments = false;
    bool manageMode = false;

    // Centred over a black mask at 26 % that closes it.
    void show() const;
    static QString dialogTag(qint64 postId);
    // Server-given jumps to a post ("circlePost") open its detail by id alone.
    static void installJumpOpener();
};

class CirclePostDetailDialogContent : public QWidget {
    Q_OBJECT
public:
    explicit CirclePostDetailDialogContent(const CirclePostDetailDialog& fields, QWidget* parent = nullptr);
    ~CirclePostDetailDialogContent() override;

    // What the dialog shows, for its openers' tests and the comment side.
    CirclePostDetailRecord post() const { return _post; }
    qint64 postId() const { return _fields.postId; }
    bool isLoading() const { return _loading; }
    const QList<qint64>& selectedPollOptionIds() const { return _selectedPollOptionIds; }
    bool isManaging() const { return _managing; }
    std::optional<double> restoreScrollOffset() const { return _restoreScrollOffset; }
    QScrollArea* scrollArea() const { return _scrollArea; }
    // The place of the comment list at the end of the body, and of the comment input over the
    // bottom bar's buttons; both live as long as the dialog.
    QWidget* commentSection() const { return _commentSection; }
    CircleCommentList* commentList() const { return _commentList; }
    QWidget* composerHost() const { return _composerHost; }
    CircleCommentComposer* composer() const { return _composer; }
    CircleCommentComposerWidget* composerView() const { return _composerView; }
    const std::optional<CircleCommentEntity>& replyTarget() const { return _replyTarget; }
    bool isSubmittingComment() const { return _submittingComment; }

    // The composer over the bottom bar, in a box at most clamp(45 % of the window, 120, 400)
    // high.
    QWidget* _commentInputView();
    // Asks first when the draft has content; nothing while the draft is locked or for the
    // same target.
    void _switchReplyTarget(std::optional<CircleCommentEntity> target);
    void _clearReplyTarget();
    QCoro::Task<void> _submitComment();
    void _showRedPacketRewardDialog(qint64 gold);
    static int composerMaxHeight(int windowHeight);

    QString _dialogTag() const;
    QString _manageDialogTag() const;
    QString _reportDialogTag() const;
    QString _confirmDialogTag() const;
    QString _supportAuthorDialogTag() const;
    QString _muteAuthorDialogTag() const;

    // Loading.
    QCoro::Task<void> _loadDetail(bool notify = false);
    // The first (reset) or next page of comments; the comment list fills it in.
    QCoro::Task<void> _loadComments(bool reset);
    void _scrollToComments();
    void _notifyPostChanged();

    bool _requireLogin();
    bool _isCommunityManager() const;
    bool _useManageApi() const;
    bool _canInteract() const;
    bool _pointsContentLocked() const;
    bool _isAuthorSelf() const;
    bool _canSupportAuthor() const;

    // Interactions.
    void _confirmUnlockPointsPost();
    QCoro::Task<void> _unlockPointsPost();
    QCoro::Task<void> _toggleLike();
    QCoro::Task<void> _toggleFavorite();
    void _togglePollOption(qint64 optionId);
    QCoro::Task<void> _submitPollVote();
    void _showSupportAuthorDialog();
    QCoro::Task<void> _supportAuthor(qint64 amount);
    void _showSupporterList();
    void _showPostLikeUserList(qint64 postId);
    void _showConfirmDialog(const QString& confirmLabel, const QString& message, std::function<void()> action,
                            const QString& title, bool danger = false);
    void _openUserProfile(qint64 userId);
    void _selectTopic(const CircleTopicEntity& topic);

    // The more menu.
    QCoro::Task<void> _showMoreMenu(QWidget* context, QPoint position);
    void _handleDetailMoreAction(CirclePostDetailMoreAction action);
    void _confirmBlockAuthor();
    QCoro::Task<void> _blockAuthor();
    QCoro::Task<void> _toggleFollowAuthor();
    void _confirmDeletePost();
    QCoro::Task<void> _deletePost(QString reason);
    void _confirmToggleCommentClosed(bool closed);
    QCoro::Task<void> _updateCommentClosed(bool closed);
    void _showPendingEditTip();
    void _openPostEditor();
    void _handlePostEditorSubmitted(const CirclePostEditorSubmitResult& result);
    void _sharePost();
    void _copyPostBody(const CirclePostEntity& post);
    void _showReportDialog(std::optional<qint64> targetId, const QString& targetType, const QString& title);

    // Moderation.
    void _showManageDialog();
    void _confirmUpdatePostStatus(int status);
    QCoro::Task<void> _updatePostStatus(int status, QString reason);
    void _showMuteAuthorDialog();
    QCoro::Task<void> _muteAuthor(QString reason);
    void _confirmMarkPost(const QString& markType, bool active, const QString& label);
    QCoro::Task<void> _markPost(QString markType, bool active, QString label);
    void _applyLocalMark(const QString& markType, bool active);
    void _confirmToggleFeedVisibility();
    QCoro::Task<void> _updatePostFeedVisibility(bool selfOnly);

    // min(920, 86 % of the window's width) by 86 % of its height.
    static QSize dialogSizeFor(QSize window);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void onAccountInvalidated();
    void rebuild();
    void setFlag(bool& flag, bool value);
    QWidget* _topBarView();
    QWidget* _bodyView();
    QWidget* _bottomBarView();
    QWidget* _authorHeaderView(const CirclePostEntity& post, QWidget* parent);
    QWidget* _tagList(const CirclePostEntity& post, QWidget* parent);
    QWidget* _statusNoticeView(const CirclePostEntity& post, QWidget* parent);
    QWidget* _metaLineView(const CirclePostEntity& post, QWidget* parent);
    QWidget* _imageGridView(const CirclePostEntity& post, QWidget* parent);
    QWidget* _supportAuthorView(const CirclePostEntity& post, QWidget* parent);
    QWidget* _pollView(const CirclePollEntity& poll, QWidget* parent);
    QWidget* _redPacketView(const CircleRedPacketEntity& packet, QWidget* parent);
    QWidget* _interactionSummaryView(const CirclePostEntity& post, QWidget* parent);
    QWidget* _bottomActionButtons(QWidget* parent);
    void _takePost(CirclePostDetailRecord post);
    void _jumpTo(double offset);

    CirclePostDetailDialog _fields;
    AccountRefreshMixin* _mixin = nullptr;

    // The post side.
    CirclePostDetailRecord _post;
    // The status last seen, kept across an account change so that a manager's reload of an
    // unpublished post still goes to the manager endpoint.
    std::optional<QString> _knownStatus;
    bool _loading = true;
    bool _liking = false;
    bool _favoriting = false;
    bool _managing = false;
    bool _voting = false;
    bool _supporting = false;
    bool _unlocking = false;
    bool _pendingScrollToComments = false;
    QList<qint64> _selectedPollOptionIds; // in the order chosen
    std::optional<double> _restoreScrollOffset;

    // The comment side: the list keeps the comments; the one draft and its reply target live
    // here, hosted over the bottom bar's buttons.
    CircleCommentComposer* _composer = nullptr;
    std::optional<CircleCommentEntity> _replyTarget;
    bool _submittingComment = false;
    int _sessionGeneration = 0;

    // Views.
    QVBoxLayout* _column = nullptr;
    QPointer<QWidget> _topBar;
    QPointer<QWidget> _bottomBar;
    QScrollArea* _scrollArea = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
    QPointer<QWidget> _bodyContent;
    QPointer<QWidget> _commentSection;
    QPointer<CircleCommentList> _commentList;
    QPointer<QWidget> _composerHost;
    QPointer<CircleCommentComposerWidget> _composerView;
    QPointer<CirclePostManagePanel> _managePanel;

    friend class CirclePostManagePanel;
};

// The managers' actions on the post, computed from the record held when it was opened.
class CirclePostManagePanel : public QWidget {
    Q_OBJECT
public:
    CirclePostManagePanel(CirclePostDetailDialogContent* detail, CirclePostDetailRecord post,
                          QWidget* parent = nullptr);
    void refresh();
    QStringList tileTitles() const;

private:
    QPointer<CirclePostDetailDialogContent> _detail;
    CirclePostDetailRecord _post;
    QVBoxLayout* _tiles = nullptr;
};
