#pragma once
// The more menu of a post in a community list: which actions the viewer may take, the menu,
// the confirmations, the requests, and the report dialog. Results are written on the very
// record the list holds; the list hears of them through its change and reload callbacks.
#include "entity/circle/circle_post_entity.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

enum class CirclePostMoreAction { share, toggleComment, deletePost, toggleFollow, reportPost, reportAuthor, blockAuthor };

using CirclePostRecord = std::shared_ptr<CirclePostEntity>;

class CirclePostActionUtil {
public:
    static constexpr const char* confirmDialogTag = "circle_post_action_confirm_dialog";
    static constexpr const char* reportDialogTag = "circle_post_action_report_dialog";
    static constexpr double menuWidth = 124;
    static constexpr double menuRowHeight = 38;

    // Completes once the menu has closed; the chosen action is started, not awaited. A choice
    // made after the host view went away is dropped.
    static QCoro::Task<void> showPostMoreMenu(QPointer<QWidget> host, std::function<void()> onChanged,
                                              std::function<void()> onReload, QPoint position, CirclePostRecord post,
                                              QPointer<QWidget> anchor);
    static QList<CirclePostMoreAction> postMoreActions(const CirclePostEntity& post);
    static void handlePostMoreAction(CirclePostMoreAction action, std::function<void()> onChanged,
                                     std::function<void()> onReload, CirclePostRecord post);
    // Opens the report dialog (sign-in first); a missing target id opens nothing.
    static void showReportDialog(std::optional<qint64> targetId, const QString& targetType, const QString& title);

    static QString labelOf(CirclePostMoreAction action, const CirclePostEntity& post);
    static QString iconOf(CirclePostMoreAction action);
    static bool isDanger(CirclePostMoreAction action);
    static bool isOwnPost(const CirclePostEntity& post);
    // One row of a post's more menu: icon 17, label 13.5 px on one line.
    static QWidget* menuRowContent(const QString& icon, const QString& label, const QColor& color);

    static void _showConfirmDialog(const QString& confirmLabel, const QString& message, std::function<void()> action,
                                   const QString& title, bool danger = false);
    static QCoro::Task<void> _toggleCommentClosed(CirclePostRecord post, bool closed, std::function<void()> onChanged);
    static QCoro::Task<void> _deletePost(CirclePostRecord post, std::function<void()> onReload);
    static QCoro::Task<void> _toggleFollowAuthor(CirclePostRecord post, std::function<void()> onChanged);
    static QCoro::Task<void> _blockAuthor(CirclePostRecord post, std::function<void()> onReload);
    static QCoro::Task<void> _sharePost(CirclePostRecord post, std::function<void()> onChanged);
};
