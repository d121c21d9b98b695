#pragma once
// "搜索青年之家": one keyword over the selected city's venues, services, vouchers and activities,
// in four groups with the server's totals. Further pages are merged in without repeats, the
// last 8 keywords are kept, and a content change elsewhere reloads the pages shown. Only the
// newest search, refresh or clear changes what is shown.
#include "entity/youth/youth_venue_records.h"
#include "event/event_bus.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class CenteredSingleLineTextField;
class QHBoxLayout;
class QVBoxLayout;
class YouthPrimaryButton;
class YouthTextAction;

class YouthSearchDialog {
public:
    static constexpr const char* tag = "youth_home_search_dialog";
    static constexpr const char* recentSearchesKey = "youthHomeRecentSearches";
    static constexpr int maxRecentSearches = 8;

    std::function<void(qint64 venueId)> openVenue;
    std::function<void(qint64 contentId)> openContent;

    // Completes when the dialog has closed.
    QCoro::Task<void> show() const;
};

class _YouthSearchContent : public QWidget {
    Q_OBJECT
public:
    _YouthSearchContent(std::function<void(qint64)> openVenue, std::function<void(qint64)> openContent,
                        QWidget* parent = nullptr);
    ~_YouthSearchContent() override;

    const std::optional<YouthSearchResultEntity>& result() const { return _result; }
    const QStringList& recentSearches() const { return _recent; }
    const QString& keyword() const { return _keyword; }
    bool isSearching() const { return _searching; }
    bool isLoadingMore() const { return _loadingMore; }
    const std::optional<QString>& error() const { return _error; }
    CenteredSingleLineTextField* field() const { return _field; }
    QWidget* bodyView() const { return _view; }
    // The group titles shown, in order ("场所 · 12").
    QStringList groupTitles() const { return _groupTitles; }
    YouthTextAction* moreAction() const { return _more; }
    YouthTextAction* clearAction() const { return _clearAction; }

    QCoro::Task<void> _search(QString text);
    QCoro::Task<void> _loadMore();
    QCoro::Task<void> _refreshCurrentResult();
    void _clear();
    QCoro::Task<void> _clearHistory();

private:
    void _onQueryChanged();
    void rebuild();
    void _searchBar(QWidget* bar);
    QWidget* _body();
    QWidget* _historyView();
    QString regionCode() const;

    std::function<void(qint64)> _openVenue, _openContent;
    std::optional<YouthSearchResultEntity> _result;
    QStringList _recent;
    QString _keyword;
    bool _searching = false;
    bool _loadingMore = false;
    std::optional<QString> _error;
    qint64 _requestVersion = 0;
    EventSubscription _contentChanged;
    CenteredSingleLineTextField* _field = nullptr;
    YouthPrimaryButton* _searchButton = nullptr;
    YouthTextAction* _clearAction = nullptr;
    YouthTextAction* _more = nullptr;
    QVBoxLayout* _bodyLayout = nullptr;
    QWidget* _view = nullptr;
    QStringList _groupTitles;
};
