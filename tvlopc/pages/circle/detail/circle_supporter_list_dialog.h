#pragma once
// "支持者": the members who supported a post's author, paged 20 at a time and merged by user,
// each row opening that member's profile.
#include "entity/circle/circle_post_entity.h"
#include "services/community/circle_list_loader.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class QScrollArea;
class QVBoxLayout;

class CircleSupporterListDialog {
public:
    static constexpr const char* tagPrefix = "circle_supporter_list_dialog_";
    static QString dialogTag(qint64 postId);
    // Centred over a black mask at 24 % that closes it.
    static void show(qint64 postId, std::function<void(const CircleTopicEntity&)> onTopicSelected = {});
};

class CircleSupporterListDialogContent : public QWidget {
    Q_OBJECT
public:
    CircleSupporterListDialogContent(qint64 postId, QString tag,
                                     std::function<void(const CircleTopicEntity&)> onTopicSelected,
                                     QWidget* parent = nullptr);
    ~CircleSupporterListDialogContent() override;

    const QList<CircleSupporterEntity>& supporters() const { return _supporters; }
    bool isLoading() const { return _loading; }
    bool isLoadingMore() const { return _loadingMore; }
    qint64 currentPage() const { return _currentPage; }
    qint64 totalPage() const { return _totalPage; }
    QScrollArea* scrollArea() const { return _scroll; }

    QCoro::Task<void> _loadList(bool reset);
    void _handleScroll();
    void _handleTopicSelected(const CircleTopicEntity& topic);
    // The second line of a row: "<city> · 最近支持 <gold> 积分", or without the city.
    static QString supportLine(const CircleSupporterEntity& supporter);

private:
    void rebuild();
    QWidget* _supporterItemWidget(const CircleSupporterEntity& supporter, QWidget* parent);
    QWidget* _loadMoreFooterWidget(QWidget* parent);

    qint64 _postId;
    QString _tag;
    std::function<void(const CircleTopicEntity&)> _onTopicSelected;
    CircleListLoader _loader;
    QList<CircleSupporterEntity> _supporters;
    qint64 _currentPage = 1;
    qint64 _totalPage = 1;
    bool _loading = true;
    bool _loadingMore = false;
    QScrollArea* _scroll = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
    QPointer<QWidget> _body;
};
