#pragma once
// The comments under a post: paged, sorted (newest, hottest, oldest) or only the author's, each
// comment with its replies (the first three, or all when unfolded), support and oppose,
// delete and report, and replying through the composer. The post detail hosts it as the last
// block of its body and hands it the post and its own dialogs through the host hooks.
// A change builds again only the cards whose comment or look changed (a page appended, a
// reaction, a reply list unfolded leave the others as they are, laid out once), in slices of
// a few milliseconds across event-loop turns: the cards on screen first, each taking the
// place of the card it replaces, so the column keeps its height and the reader's place while
// the rest follow. A long list keeps cards only near the view (a screen above and below it):
// the other places keep the height their card had, and get a card again when they come near.
#include "entity/circle/circle_comment_entity.h"
#include "pages/circle/utils/circle_post_action_util.h"
#include "services/community/circle_list_loader.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class AccountRefreshMixin;
class CircleCommentCardColumn;
class QAbstractScrollArea;
class QTimer;
class QVBoxLayout;

// What the list asks of the dialog that hosts it. Every hook is optional.
struct CircleCommentListHost {
    // Reloads the post and then the first comment page (the detail's _loadDetail).
    std::function<QCoro::Task<void>(bool notify)> loadDetail;
    std::function<void(qint64 userId)> openUserProfile;
    // The detail's confirmation (confirm label, message, action, title, danger).
    std::function<void(const QString&, const QString&, std::function<void()>, const QString&, bool)>
        showConfirmDialog;
    // The detail's report dialog (target id, target type, title).
    std::function<void(qint64, const QString&, const QString&)> showReportDialog;
    // Makes the comment the composer's reply target.
    std::function<void(const CircleCommentEntity&)> switchReplyTarget;
};

class CircleCommentList : public QWidget {
    Q_OBJECT
public:
    static constexpr int pageSize = 20;

    CircleCommentList(qint64 postId, bool manageMode, CircleCommentListHost host, QWidget* parent = nullptr);
    ~CircleCommentList() override;

    // The post as the detail holds it now; repaints.
    void setPost(CirclePostRecord post);
    const CirclePostRecord& post() const { return _post; }

    const QList<CircleCommentEntity>& comments() const { return _comments; }
    qint64 commentPage() const { return _commentPage; }
    qint64 commentTotalPage() const { return _commentTotalPage; }
    bool isRefreshing() const { return _commentsRefreshing; }
    bool isLoadingMore() const { return _commentsLoadingMore; }
    QString sortType() const { return _commentSortType; }
    bool onlyAuthor() const { return _onlyAuthorComments; }
    const QSet<qint64>& expandedReplyIds() const { return _expandedReplyIds; }
    bool isReacting(qint64 id) const { return _reactingCommentIds.contains(id); }
    bool isDeleting(qint64 id) const { return _deletingCommentIds.contains(id); }

    bool _isCommunityManager() const;
    bool _useManageApi() const;
    bool _canInteract() const;
    bool _canLoadComments() const;
    bool _canCreateComment() const;
    bool _isMineComment(const CircleCommentEntity& comment) const;
    bool _canDeleteComment(const CircleCommentEntity& comment) const;

    QCoro::Task<void> _loadComments(bool reset);
    QCoro::Task<void> _showCommentSortMenu(QWidget* anchor);
    // What a pick of the sort menu does (none: dismissed).
    void _applyCommentSort(const std::optional<QString>& sortType);
    void _toggleOnlyAuthorComments();
    void _toggleReplies(qint64 commentId);
    QCoro::Task<void> _reactComment(qint64 commentId, int reaction);
    void _confirmDeleteComment(qint64 commentId);
    QCoro::Task<void> _deleteComment(qint64 commentId);
    void _prepareReply(const CircleCommentEntity& comment);
    static QString _commentMetaText(const CircleCommentEntity& comment);
    static QString sortLabel(const QString& sortType);

    // What the detail's account hooks do to the comment side: empties it; when the session
    // generation changed, also folds every reply list.
    void resetForAccountChange(bool sessionChanged);

    // The comment (or reply) of that id in the list.
    CircleCommentEntity* findComment(qint64 id);

    // Whether cards of the last change are still to be built (on later turns).
    bool isBuildingCards() const;
    // The comment cards as the list holds them now, in order (while cards are still to be
    // built, a place of one may hold the card it replaces or an empty stand-in; in a long
    // list a place away from the view is null).
    const QList<QWidget*>& commentCards() const { return _cards; }

private:
    void rebuild();
    void startCards(bool show);
    void buildCardSlice();
    // A long list: empties the places away from the view, queues the near ones without a card.
    void refreshWindow();
    // The view with a screen above and below, in the card column's coordinates.
    QRect nearRect();
    int emptyHeight(qsizetype i, int width) const;
    void rememberHeight(QWidget* card);
    QWidget* headerRow();
    QWidget* stateBox(const QString& text);
    // width: the card's width when known (0: not yet laid out).
    QWidget* commentItem(const CircleCommentEntity& comment, bool reply, int width);
    QWidget* actionRow(const CircleCommentEntity& comment);
    QWidget* authorRow(const CircleCommentEntity& comment, bool reply);
    QWidget* rewardBadge(const CircleCommentEntity& comment, bool compact);
    // What a card shows of the comment and of the list's state: a card of the same key is
    // kept as it is.
    QByteArray cardKey(const CircleCommentEntity& comment) const;
    bool requireLogin() const;

    qint64 _postId;
    bool _manageMode;
    CircleCommentListHost _host;
    CirclePostRecord _post;
    QList<CircleCommentEntity> _comments;
    CircleListLoader _commentLoader;
    qint64 _commentPage = 1;
    qint64 _commentTotalPage = 1;
    bool _commentsRefreshing = false;
    bool _commentsLoadingMore = false;
    QString _commentSortType = QStringLiteral("new");
    bool _onlyAuthorComments = false;
    QSet<qint64> _expandedReplyIds;
    QSet<qint64> _reactingCommentIds;
    QSet<qint64> _deletingCommentIds;
    AccountRefreshMixin* _mixin = nullptr;
    QVBoxLayout* _column = nullptr;
    // The cards stand in a column of their own, kept across changes.
    CircleCommentCardColumn* _cardsBox = nullptr;
    QList<QWidget*> _cards;
    // The key each card was built for; empty for a card still to be built.
    QList<QByteArray> _cardKeys;
    // Indices into _comments still to build, in the order they are built.
    QList<qsizetype> _pendingCards;
    QTimer* _cardTimer = nullptr;
    // Refreshes the places near the view once a turn after a scroll or a slice.
    QTimer* _windowTimer = nullptr;
    QPointer<QAbstractScrollArea> _scrollArea;
    // Each comment's card as last shown: width and height.
    QHash<qint64, QPair<int, int>> _shownHeights;
};
