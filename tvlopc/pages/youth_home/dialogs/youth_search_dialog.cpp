/*
 * Runs the search dialog: a text field, the recent searches, and results in groups that grow page
 * by page. _search(), _loadMore() and _refreshCurrentResult() follow one pattern: set the state,
 * rebuild() to show it, wait for the repository, store the answer and rebuild() again. They share
 * _requestVersion: a search, a refresh and a clear raise it, loading more borrows the current
 * number, and an answer whose number no longer matches is dropped. _body() picks the view from
 * _searching, _error, _result and _recent, so these must be set before rebuild() is called.
 */
#include "pages/youth_home/dialogs/youth_search_dialog.h"

#include "event/events.h"
#include "pages/youth_home/utils/youth_search_merger.h"
#include "pages/youth_home/widgets/youth_cards.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "platform/overlay/overlay_manager.h"
#include "services/youth/youth_home_repository.h"
#include "services/youth/youth_home_session.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/log/shell_log.h"
#include "utils/theme_util.h"
#include "widget/text_fields.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

class YsdBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, height() - 1, width(), 1), ThemeUtil::containerSeparatorColor());
    }
};

QStringList ysdStoredSearches() {
    try {
        return HiveUtil().getStringList(QString::fromLatin1(YouthSearchDialog::recentSearchesKey));
    } catch (const std::exception&) {
        // A value of another kind under the key reads as no history.
        return {};
    }
}

} // namespace

QCoro::Task<void> YouthSearchDialog::show() const {
    const auto venue = openVenue;
    const auto content = openContent;
    QCoro::Task<void> shown = YouthKit::showDialog(
        QString::fromLatin1(tag), [venue, content] { return new _YouthSearchContent(venue, content); }, true);
    co_await std::move(shown);
}

_YouthSearchContent::_YouthSearchContent(std::function<void(qint64)> openVenue, std::function<void(qint64)> openContent,
                                         QWidget* parent)
    : QWidget(parent), _openVenue(std::move(openVenue)), _openContent(std::move(openContent)) {
    // Read before the first rebuild(), which shows the history if there is one and a hint
    // otherwise.
    _recent = ysdStoredSearches();
    auto* body = new QWidget();
    QSize window = OverlayManager::instance().windowSize();
    if (window.isEmpty()) window = QSize(1280, 800);
    // The result lies between 424 and 624: a window of 600 gives 504, and the fallback height of
    // 800 is cut to 720 and gives 624.
    body->setFixedHeight(std::clamp(window.height(), 520, 720) - 96);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* bar = new YsdBar(body);
    // Creates _field, _searchButton and _clearAction, which rebuild() uses without a null test, so
    // it has to come first.
    _searchBar(bar);
    col->addWidget(bar);
    auto* host = new QWidget(body);
    _bodyLayout = new QVBoxLayout(host);
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    col->addWidget(host, 1);

    YouthDialogFrame::Options o;
    o.tag = QString::fromLatin1(YouthSearchDialog::tag);
    o.title = QStringLiteral("搜索青年之家");
    o.body = body;
    o.width = 880;
    o.minHeight = 260;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new YouthDialogFrame(o, this));

    QPointer<_YouthSearchContent> self(this);
    _contentChanged = eventBus().on<YouthContentChangedEvent>([self](const YouthContentChangedEvent&) {
        // During a new search _result is empty, so the event starts no refresh on top of a request
        // that will bring current data anyway.
        if (self && self->_result && !self->_keyword.isEmpty()) self->_refreshCurrentResult();
    });
    rebuild();
    // Queued, because the widget is not yet part of the dialog's window while its constructor
    // runs. The focus is set once control is back in the event loop.
    QMetaObject::invokeMethod(this, [self] {
        if (self) self->_field->edit()->setFocus();
    }, Qt::QueuedConnection);
}

// Outdates the requests still waiting. They test their QPointer before the number, since
// _requestVersion can be read only while the widget exists.
_YouthSearchContent::~_YouthSearchContent() {
    ++_requestVersion;
}

QString _YouthSearchContent::regionCode() const {
    return YouthHomeSession::instance().regionCode();
}

void _YouthSearchContent::_searchBar(QWidget* bar) {
    bar->setFixedHeight(62);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(18, 12, 18, 12);
    row->setSpacing(0);
    CenteredSingleLineTextField::Options o;
    o.hintText = QStringLiteral("搜索场所、运营单位、地址、服务、兑换券或活动");
    o.height = 38;
    o.fontSize = 13;
    o.horizontalPadding = 12;
    o.cornerRadius = 8;
    o.background = ThemeUtil::pageBgColor();
    o.textColor = ThemeUtil::titleColor();
    o.hintColor = ThemeUtil::placeholderColor();
    o.cursorColor = ThemeUtil::titleColor();
    o.border = TextFieldBorder{ThemeUtil::containerSeparatorColor(), 1};
    o.focusedBorder = TextFieldBorder{YouthKit::accentAt(0.72, 0.72), 1};
    _field = new CenteredSingleLineTextField(o, bar);
    _field->setObjectName(QStringLiteral("youthSearchField"));
    QPointer<_YouthSearchContent> self(this);
    // Return and the search button pass the raw text to _search(), which does the trimming and the
    // test for blank input.
    connect(_field->edit(), &QLineEdit::returnPressed, this, [self] {
        if (self) self->_search(self->_field->edit()->text());
    });
    connect(_field->edit(), &QLineEdit::textChanged, this, [self] {
        if (self) self->_onQueryChanged();
    });
    row->addWidget(_field, 1);
    row->addSpacing(10);
    // The action is left empty here because rebuild() sets or removes it depending on _searching.
    _searchButton = new YouthPrimaryButton(QStringLiteral("搜索"), {}, bar);
    _searchButton->setFixedHeight(36);
    row->addWidget(_searchButton);
    row->addSpacing(6);
    _clearAction = new YouthTextAction(QStringLiteral("清空"), [self] {
        if (self) self->_clear();
    }, bar);
    row->addWidget(_clearAction);
}

// The button also stays while the field is empty but a result is shown, as erasing the text by
// hand does not remove the result. rebuild() calls this too, because _result can change without
// any typing.
void _YouthSearchContent::_onQueryChanged() {
    // Typing searches nothing; it only shows or hides "清空".
    _clearAction->setVisible(!_field->edit()->text().isEmpty() || _result.has_value());
}

// Starts a search from page 1 and, on success, moves the word to the front of the history. Blank
// text only brings a toast; the result on screen and a running request stay as they are.
QCoro::Task<void> _YouthSearchContent::_search(QString text) {
    const QString keyword = text.trimmed();
    if (keyword.isEmpty()) {
        HUDUtil::showToast(QStringLiteral("请输入搜索内容"));
        co_return;
    }
    // The same word again while it is being searched is ignored; a different word goes on and
    // outdates the running request.
    if (_searching && keyword == _keyword) co_return;
    QPointer<_YouthSearchContent> self(this);
    const qint64 version = ++_requestVersion;
    _field->edit()->clearFocus();
    _searching = true;
    // An interrupted _loadMore() returns before it resets this flag, so it must be done here, or
    // the next result could not load more.
    _loadingMore = false;
    _result.reset();
    _error.reset();
    // The word the result belongs to. Paging, refreshing and retrying use it instead of the field,
    // which may have been edited since.
    _keyword = keyword;
    rebuild();
    const QString region = regionCode();
    std::exception_ptr error;
    std::optional<YouthSearchResultEntity> result;
    try {
        QCoro::Task<YouthSearchResultEntity> asking = YouthHomeRepository::instance().search(keyword, 1, region);
        result = co_await std::move(asking);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || version != _requestVersion) co_return;
    if (result) {
        _result = *result;
        // Puts the word first and skips its older entry: with a, b, c stored, searching b gives b,
        // a, c. The size test drops the oldest words beyond maxRecentSearches.
        QStringList recent = {keyword};
        for (const QString& k : _recent) {
            if (k != keyword && recent.size() < YouthSearchDialog::maxRecentSearches) recent.append(k);
        }
        _recent = recent;
        try {
            QCoro::Task<void> writing = HiveUtil().setBool(QString::fromLatin1(YouthSearchDialog::recentSearchesKey),
                                                           HiveValue(recent));
            // The result is stored but not drawn until the write ends. A failed write is logged
            // and the search still succeeds.
            co_await std::move(writing);
        } catch (const std::exception& e) {
            // The list stays in memory for this dialog.
            ShellLog::w(QStringLiteral("最近搜索保存失败: %1").arg(QString::fromUtf8(e.what())));
        }
        // Tested a second time because the user may have cleared the field, searched again or
        // closed the dialog during the write.
        if (!self || version != _requestVersion) co_return;
    } else {
        // _result is still empty here, so _body() shows this text with a button to search again.
        _error = youthFailureText(error);
    }
    _searching = false;
    rebuild();
}

// Appends the next page to the result. It borrows the current version instead of raising it, so a
// new search, a refresh or a clear outdates it; _loadingMore keeps a second tap from requesting
// the same page twice.
QCoro::Task<void> _YouthSearchContent::_loadMore() {
    if (!_result || !_result->hasMore || _loadingMore) co_return;
    QPointer<_YouthSearchContent> self(this);
    const qint64 version = _requestVersion;
    const YouthSearchResultEntity shown = *_result;
    _loadingMore = true;
    rebuild();
    const QString keyword = _keyword;
    const QString region = regionCode();
    std::exception_ptr error;
    std::optional<YouthSearchResultEntity> next;
    try {
        QCoro::Task<YouthSearchResultEntity> asking =
            YouthHomeRepository::instance().search(keyword, int(shown.page + 1), region, int(shown.pageSize));
        next = co_await std::move(asking);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || version != _requestVersion) co_return;
    if (next) {
        _result = mergeYouthSearchResults(*_result, *next);
    } else {
        // The loaded rows stay and the button returns, so the user can simply try again.
        HUDUtil::showToast(youthFailureText(error));
    }
    _loadingMore = false;
    rebuild();
}

// Fetches again as many pages as are shown and swaps them in together, so the list does not shrink
// back to page 1. With page 3 on screen it requests 1, 2 and 3 and stops early if a page reports
// that no more follow. The old rows stay visible meanwhile.
QCoro::Task<void> _YouthSearchContent::_refreshCurrentResult() {
    if (!_result || _keyword.isEmpty()) co_return;
    QPointer<_YouthSearchContent> self(this);
    const qint64 version = ++_requestVersion;
    const int pages = int(std::max<qint64>(_result->page, 1));
    const int pageSize = int(_result->pageSize);
    const QString keyword = _keyword;
    // Makes the search button busy; the loading view does not appear, because _body() shows it
    // only without a result.
    _searching = true;
    _loadingMore = false;
    _error.reset();
    rebuild();
    std::exception_ptr error;
    std::optional<YouthSearchResultEntity> merged;
    try {
        const QString region = regionCode();
        QCoro::Task<YouthSearchResultEntity> first = YouthHomeRepository::instance().search(keyword, 1, region, pageSize);
        merged = co_await std::move(first);
        if (!self || version != _requestVersion) co_return;
        // One page after the other, never side by side.
        for (int page = 2; page <= pages && merged->hasMore; ++page) {
            const QString pageRegion = regionCode();
            QCoro::Task<YouthSearchResultEntity> asking =
                YouthHomeRepository::instance().search(keyword, page, pageRegion, pageSize);
            const YouthSearchResultEntity next = co_await std::move(asking);
            // Tested after each page, so an outdated refresh requests no further pages.
            if (!self || version != _requestVersion) co_return;
            merged = mergeYouthSearchResults(*merged, next);
        }
    } catch (...) {
        error = std::current_exception();
        // Pages merged so far are thrown away: a failure on page 2 of 3 keeps the old result whole
        // and brings a toast.
        merged.reset();
    }
    // Needed again for the failure path, which jumps past the tests inside the try block.
    if (!self || version != _requestVersion) co_return;
    if (merged) {
        _result = *merged;
    } else {
        HUDUtil::showToast(youthFailureText(error));
    }
    _searching = false;
    rebuild();
}

// Goes back to the start view. The new number drops answers still on their way, which is why both
// busy flags are reset here. The history is untouched and appears again.
void _YouthSearchContent::_clear() {
    ++_requestVersion;
    _field->edit()->clear();
    _result.reset();
    _keyword.clear();
    _searching = false;
    _loadingMore = false;
    _error.reset();
    rebuild();
    _field->edit()->setFocus();
}

// If removing the stored list fails, that is logged and the history is still emptied in this
// dialog; the stored words are then read again at the next opening.
QCoro::Task<void> _YouthSearchContent::_clearHistory() {
    QPointer<_YouthSearchContent> self(this);
    try {
        QCoro::Task<void> removing = HiveUtil().remove(QString::fromLatin1(YouthSearchDialog::recentSearchesKey));
        co_await std::move(removing);
    } catch (const std::exception& e) {
        ShellLog::w(QStringLiteral("最近搜索清除失败: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!self) co_return;
    _recent.clear();
    rebuild();
}

// Replaces the whole view below the search bar and updates the bar's buttons. Scroll position,
// _more and _groupTitles belong to the old view, so they are saved or reset before _body() builds
// the next one.
void _YouthSearchContent::rebuild() {
    QPointer<_YouthSearchContent> self(this);
    _searchButton->setBusy(_searching);
    if (_searching) {
        // This stops the button only. Return still reaches _search(), which does its own test for
        // a repeated word.
        _searchButton->setTap({});
    } else {
        _searchButton->setTap([self] {
            if (self) self->_search(self->_field->edit()->text());
        });
    }
    _onQueryChanged();
    _more = nullptr;
    _groupTitles.clear();
    // A result that grows or refreshes keeps the reading position.
    int keep = -1;
    // A new search has already emptied _result at this point, so its list starts at the top.
    if (auto* old = qobject_cast<QScrollArea*>(_view); old && _result) keep = old->verticalScrollBar()->value();
    // A tap inside the old view, such as "重新搜索", can lead here while that button's handler is
    // still running, so the old widgets must outlive this call.
    YouthKit::clearLayoutLater(_bodyLayout);
    _view = _body();
    _bodyLayout->addWidget(_view);
    if (auto* now = qobject_cast<QScrollArea*>(_view); now && keep > 0) {
        QPointer<QScrollArea> scroll(now);
        // Queued, because a scroll bar limits its value to its range, and the new content has not
        // been laid out yet. Set at once, the position would be cut to that smaller range.
        QMetaObject::invokeMethod(now, [scroll, keep] {
            if (scroll) scroll->verticalScrollBar()->setValue(keep);
        }, Qt::QueuedConnection);
    }
}

// _body() calls this only with at least one recent word, so there is no view for an empty history
// here.
QWidget* _YouthSearchContent::_historyView() {
    QPointer<_YouthSearchContent> self(this);
    auto* column = new QWidget();
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(20, 18, 20, 24);
    col->setSpacing(0);
    auto* head = new QWidget(column);
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(YouthKit::label(QStringLiteral("最近搜索"), 15, &ThemeUtil::titleColor, QFont::DemiBold, head));
    row->addStretch(1);
    row->addWidget(new YouthTextAction(QStringLiteral("清空记录"), [self] {
        if (self) self->_clearHistory();
    }, head));
    col->addWidget(head);
    col->addSpacing(12);
    auto* chips = new YouthWrapRow(8, 8, column);
    chips->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    chips->setObjectName(QStringLiteral("youthRecentSearches"));
    for (const QString& keyword : _recent) {
        chips->add(new YouthTextAction(keyword, [self, keyword] {
            if (!self) return;
            // The field is filled first so that it shows the word being searched. The handler has
            // its own copy, as _recent is reordered after a successful search.
            self->_field->edit()->setText(keyword);
            self->_search(keyword);
        }, chips));
    }
    col->addWidget(chips);
    col->addStretch(1);
    return YouthKit::scrollColumn(column);
}

// The tests run from the most urgent state down, and the first three require that there is no
// result. With one present, a running refresh or a further page leaves the groups on screen.
// Everything after the history test may rely on _result being set.
QWidget* _YouthSearchContent::_body() {
    QPointer<_YouthSearchContent> self(this);
    if (_searching && !_result) return new YouthStateView(QStringLiteral("正在搜索"), {}, {}, true);
    if (_error && !_result) {
        return new YouthStateView(*_error, QStringLiteral("重新搜索"), [self] {
            if (self) self->_search(self->_keyword);
        });
    }
    if (!_result && _recent.isEmpty()) return new YouthStateView(QStringLiteral("输入关键词，查找场所、服务、兑换券或活动"));
    if (!_result) return _historyView();
    if (_result->isEmpty()) return new YouthStateView(QStringLiteral("没有找到相关场所或内容\n可以换个关键词试试"));
    const YouthSearchResultEntity& r = *_result;
    auto* column = new QWidget();
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(18, 14, 18, 22);
    col->setSpacing(0);
    // The number is the total reported for the group, not the count of loaded cards: 3 venues
    // loaded out of 12 read "场所 · 12".
    auto groupTitle = [&](const QString& title, qint64 total) {
        const QString text = title + QStringLiteral(" · ") + QString::number(total);
        _groupTitles.append(text);
        QLabel* l = YouthKit::label(text, 14, &ThemeUtil::titleColor, QFont::DemiBold, column);
        l->setObjectName(QStringLiteral("youthSearchGroupTitle"));
        l->setContentsMargins(0, 14, 0, 2);
        col->addWidget(l);
    };
    if (!r.venues.isEmpty()) {
        groupTitle(QStringLiteral("场所"), r.venueTotal);
        for (const YouthVenueSummaryEntity& venue : r.venues) {
            // Only the id goes into the handler, because _result, and the venue with it, is
            // replaced when more is loaded.
            const qint64 id = venue.id;
            col->addSpacing(8);
            col->addWidget(new YouthVenueCard(venue, [self, id] {
                if (self && self->_openVenue) self->_openVenue(id);
            }));
        }
    }
    // Holds pointers into _result, valid only while this function runs. An empty group gets
    // neither title nor space.
    const QList<std::tuple<QString, const QList<YouthContentSummaryEntity>*, qint64>> groups = {
        {QStringLiteral("服务项目"), &r.services, r.serviceTotal},
        {QStringLiteral("兑换券"), &r.vouchers, r.voucherTotal},
        {QStringLiteral("精彩活动"), &r.activities, r.activityTotal}};
    for (const auto& [title, items, total] : groups) {
        if (items->isEmpty()) continue;
        groupTitle(title, total);
        for (const YouthContentSummaryEntity& item : *items) {
            const qint64 id = item.id;
            col->addSpacing(8);
            col->addWidget(new YouthContentCard(item, [self, id] {
                if (self && self->_openContent) self->_openContent(id);
            }, true));
        }
    }
    if (r.hasMore) {
        col->addSpacing(16);
        _more = new YouthTextAction(_loadingMore ? QStringLiteral("正在加载") : QStringLiteral("继续加载"),
                                    _loadingMore ? std::function<void()>() : std::function<void()>([self] {
                                        if (self) self->_loadMore();
                                    }),
                                    column);
        _more->setBusy(_loadingMore);
        col->addWidget(_more, 0, Qt::AlignHCenter);
    }
    col->addStretch(1);
    QScrollArea* scroll = YouthKit::scrollColumn(column, Qt::ScrollBarAlwaysOn);
    scroll->setObjectName(QStringLiteral("youthSearchResults"));
    return scroll;
}
