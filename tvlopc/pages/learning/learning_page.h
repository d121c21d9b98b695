#pragma once
// The 学习成长 tab: the learning centre's home (banners, section cards, latest articles) and,
// for a chosen section, its books and paged standalone articles by channel. Built once with
// the main page; its data, selection and scroll survive tab switches.
#include "data/http/response_entity.h"
#include "entity/learning/learning_home_records.h"
#include "entity/learning/learning_records.h"
#include "event/event_bus.h"
#include "pages/learning/widgets/learning_channel_filter.h"
#include "pages/learning/widgets/learning_pager.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class AccountRefreshMixin;
class MouseHover;
class QLabel;
class QScrollArea;
class QVBoxLayout;

class LearningPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int tabIndex = 4;
    static constexpr int compactWidth = 980;

    explicit LearningPage(QWidget* parent = nullptr);
    ~LearningPage() override;

    // Where the favourites and search dialogs come from (bound where the page is created);
    // without one the entry says it is not available yet.
    void setFavoriteDialogOpener(std::function<void()> open) { _favoriteOpener = std::move(open); }
    void setSearchDialogOpener(std::function<void()> open) { _searchOpener = std::move(open); }

    void _ensureHomeLoaded();
    QCoro::Task<void> _loadHome();
    QCoro::Task<void> _refresh();
    void _selectSection(std::optional<LearningSectionEntity> section);
    void _changeChannel(std::optional<qint64> channelId);
    QCoro::Task<void> _loadSection(LearningSectionEntity section, bool restoreChannelOnFailure = false);
    QCoro::Task<void> _loadArticles(int page);
    void _handleBannerTap(const LearningBannerEntity& banner);
    void _openArticleBook(const LearningArticleSummaryEntity& article);
    void _handleArticleUnlocked(qint64 articleId);
    void _openFavorites();
    void _openSearch();
    QString _subtitleText() const;

    // What the page holds and shows, for its owner's checks.
    const std::optional<LearningHomeEntity>& home() const { return _home; }
    const std::optional<LearningSectionEntity>& selectedSection() const { return _selectedSection; }
    std::optional<qint64> selectedChannel() const { return _selectedChannel; }
    const QList<LearningBookSummaryEntity>& books() const { return _books; }
    const QList<LearningArticleSummaryEntity>& articles() const { return _articles; }
    const std::optional<PageEntity>& articlePage() const { return _articlePage; }
    bool isLoading() const { return _loading; }
    bool isSectionLoading() const { return _sectionLoading; }
    bool isCompact() const { return _compact; }
    QScrollArea* homeScroll() const { return _homeScroll; }
    QWidget* content() const { return _content; }
    QWidget* rail() const { return _rail; }
    QLabel* subtitleLabel() const { return _subtitle; }
    MouseHover* searchBox() const { return _searchBox; }
    MouseHover* favoriteButton() const { return _favoriteButton; }
    MouseHover* refreshButton() const { return _refreshButton; }
    LearningChannelFilter* channelFilter() const { return _filter; }
    LearningPager* pager() const { return _pager; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    bool _isCurrentSectionRequest(std::optional<qint64> channel, int generation, const QString& code) const;
    void rebuild();
    void rebuildRail();
    void rebuildContent();
    QWidget* buildHomeBody();
    QWidget* buildSectionBody();
    void openBook(qint64 bookId);
    void tapArticle(const LearningArticleSummaryEntity& article);
    void dropAccountData();
    void updateCompact();

    std::optional<LearningHomeEntity> _home;
    // Why the last home load failed; shown in place while there is no home to show.
    std::optional<QString> _homeError;
    std::optional<LearningSectionEntity> _selectedSection;
    std::optional<qint64> _selectedChannel;
    QList<LearningBookSummaryEntity> _books;
    QList<LearningArticleSummaryEntity> _articles;
    std::optional<PageEntity> _articlePage;
    bool _loading = true;
    bool _sectionLoading = false;
    bool _homeRequested = false;
    bool _homeLoading = false;
    int _requestGeneration = 0;
    std::optional<QString> _loadedSectionCode;
    std::optional<qint64> _loadedChannel;
    bool _compact = false;

    std::function<void()> _favoriteOpener;
    std::function<void()> _searchOpener;
    AccountRefreshMixin* _mixin = nullptr;
    EventSubscription _tabSubscription;
    QMetaObject::Connection _unlockedSubscription;

    QLabel* _title = nullptr;
    QLabel* _subtitle = nullptr;
    MouseHover* _searchBox = nullptr;
    MouseHover* _favoriteButton = nullptr;
    MouseHover* _refreshButton = nullptr;
    QVBoxLayout* _railColumn = nullptr;
    QWidget* _rail = nullptr;
    QVBoxLayout* _contentColumn = nullptr;
    QPointer<QWidget> _content;
    // The home list lives as long as the page so that its scroll position stays.
    QScrollArea* _homeScroll = nullptr;
    // The section view of the shown section code; a new code starts a new one at the top.
    QPointer<QWidget> _sectionView;
    std::optional<QString> _sectionViewCode;
    QScrollArea* _sectionScroll = nullptr;
    QPointer<LearningChannelFilter> _filter;
    QPointer<QWidget> _progressSlot;
    QPointer<QWidget> _sectionBody;
    QVBoxLayout* _sectionColumn = nullptr;
    QPointer<LearningPager> _pager;
};
