#pragma once
// The badges one member holds, page by page: picture, name, the worn mark, description and
// validity. It only reads.
#include "entity/user/decoration_item_entity.h"
#include "pages/circle/members/circle_member_kit.h"
#include "services/community/circle_list_loader.h"

#include <qcoro/qcorotask.h>

class QScrollArea;

class CircleBadgeListDialog {
public:
    static constexpr const char* tagPrefix = "circle_badge_list_dialog_";
    qint64 userId = 0;

    void show() const;
    static QString tagFor(qint64 userId);
    // "<trimmed description> · 有效期至 <expireAt>", or the validity alone ("永久有效" without expireAt).
    static QString _badgeDesc(const DecorationItemEntity& badge);
};

class CircleBadgeListDialogContent : public CircleMemberDialogFrame {
    Q_OBJECT
public:
    explicit CircleBadgeListDialogContent(qint64 userId);
    ~CircleBadgeListDialogContent() override;

    const QList<DecorationItemEntity>& badges() const { return _badges; }
    bool isLoading() const { return _loading; }
    bool isLoadingMore() const { return _loadingMore; }
    QCoro::Task<void> _loadList(bool reset);

private:
    void rebuild();
    QWidget* rowView(const DecorationItemEntity& badge);

    qint64 _userId;
    CircleListLoader _listLoader;
    QList<DecorationItemEntity> _badges;
    qint64 _currentPage = 1;
    qint64 _totalPage = 1;
    bool _loading = true;
    bool _loadingMore = false;
    QScrollArea* _scroll = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _listLayout = nullptr;
};
