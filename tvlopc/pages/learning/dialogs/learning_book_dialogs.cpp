/*
 * Builds the contents of the book dialogs and puts them on screen through the overlay manager. A
 * list row opens the detail dialog, which in turn opens the info and unlock dialogs; changes
 * travel back through onChanged callbacks. The list and detail contents keep their records as
 * members and redraw by building fresh widgets from them, so loaders change the members first and
 * then call rebuild(). Each loader takes an account check from the mixin before its request and
 * tests it again after the wait, together with a QPointer, because the dialog may be gone or the
 * account changed by then.
 */
#include "pages/learning/dialogs/learning_book_dialogs.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "pages/learning/dialogs/learning_article_unlock_dialog.h"
#include "pages/learning/utils/learning_article_actions.h"
#include "pages/learning/utils/learning_display_util.h"
#include "pages/learning/utils/learning_unlock_broadcast.h"
#include "pages/learning/widgets/learning_book_views.h"
#include "pages/learning/widgets/learning_buttons.h"
#include "pages/learning/widgets/learning_channel_filter.h"
#include "pages/learning/widgets/learning_list_items.h"
#include "pages/learning/widgets/learning_pager.h"
#include "pages/learning/widgets/learning_style.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/account_refresh.h"
#include "widget/cached_image.h"
#include "widget/small_views.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

// Black at a quarter opacity: 255 * 0.25 is 63.75, which rounds to an alpha of 64.
QColor learningDialogMaskColor() { return QColor(0, 0, 0, qRound(255 * 0.25)); }

// The ring sits in a box of its own, so the box can be stretched over the free space of a column
// while the ring keeps its size in the middle.
QWidget* learningDialogSpinner(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new LearningSpinner(22, 2, [] { return ThemeUtil::accentColor(); }, box), 0, Qt::AlignCenter);
    return box;
}

// Rows may come without a parent: each is moved into the inner widget, which the scroll area owns
// once setWidget has run, so deleting the returned widget deletes the rows too.
QWidget* learningDialogRowList(const QList<QWidget*>& rows, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The card's own colour shows under short lists.
    scroll->setAutoFillBackground(false);
    // The viewport is a separate widget that covers the scroll area, so it needs the same setting
    // or it would still paint its own background.
    scroll->viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget();
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (QWidget* row : rows) {
        row->setParent(inner);
        column->addWidget(row);
    }
    // Takes up the spare height, so a list shorter than the view stays at the top instead of
    // spreading its rows out.
    column->addStretch(1);
    // The layout has to be on the inner widget before this call; Qt does not show contents whose
    // layout is added afterwards without further steps.
    scroll->setWidget(inner);
    inner->setAutoFillBackground(false); // setWidget turned it on
    return scroll;
}

// Turns the exception of an unreadable page into an empty result, since the callers run in
// coroutines that must still clear their loading flag.
std::optional<PageEntity> learningDialogPage(const Json& data) {
    try {
        return PageEntity::fromJson(data);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Both ways of failing show one toast here, so a caller that gets nothing back just keeps its old
// page and records and has no message of its own to show.
std::optional<PageEntity> learningDialogReplyPage(const ResponseEntity& reply) {
    if (!reply.isSuccess()) {
        HUDUtil::showToast(reply.message);
        return std::nullopt;
    }
    std::optional<PageEntity> page = learningDialogPage(reply.data);
    if (!page) HUDUtil::showToast(QString::fromUtf8(LearningText::loadFailed));
    return page;
}

// Lets a reload stay where the user is: with page 3 shown it gives 3, and before the first page
// has arrived it gives 1.
int learningDialogCurrentPage(const std::optional<PageEntity>& page) { return page ? int(page->currentPage) : 1; }

// cardSize is the visible card; the shadow margin is added on both sides, so a card 520 wide makes
// a widget of 520 + 2 * m. A height of 0 fixes the width alone and leaves the height to the
// contents.
LearningBookDialogFrame::LearningBookDialogFrame(QSize cardSize, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* surface = new LearningDialogSurface(this);
    outer->addWidget(surface);
    _column = new QVBoxLayout(surface);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    const int m = LearningDialogSurface::shadowMargin;
    if (cardSize.height() > 0) {
        setFixedSize(cardSize + QSize(2 * m, 2 * m));
    } else {
        setFixedWidth(cardSize.width() + 2 * m);
    }
}

// The index counts for an empty slot only; a filled slot hands its place in the column to the new
// widget. The slot is a QPointer, so if its widget was deleted elsewhere it reads as empty and the
// new one is inserted by index.
QWidget* LearningBookDialogFrame::replace(QPointer<QWidget>& slot, QWidget* widget, int index, int stretch) {
    if (slot) {
        _column->replaceWidget(slot, widget);
        _column->setStretchFactor(widget, stretch);
        // Hidden at once but deleted later, because a rebuild can start from a click inside the
        // old widget, whose handler is then still running.
        slot->hide();
        slot->deleteLater();
    } else {
        _column->insertWidget(index, widget, stretch);
    }
    slot = widget;
    return widget;
}

// ---- book list ------------------------------------------------------------------------------

LearningBookListContent::LearningBookListContent(LearningSectionEntity section, std::optional<qint64> channelId,
                                                 std::function<void()> onChanged, QWidget* parent)
    : LearningBookDialogFrame(LearningBookListDialog::sizeFor(OverlayManager::instance().windowSize()), parent),
      _section(std::move(section)), _channel(channelId), _onChanged(std::move(onChanged)) {
    // The order matters: the pager must exist before rebuild(), which feeds it, and the mixin
    // before _load(), which asks it for the account check.
    setObjectName(QStringLiteral("learningBookListContent"));
    // The column's parent is the decorated surface, not this widget, so children are created on
    // the surface that lays them out.
    QWidget* host = column()->parentWidget();
    column()->addWidget(new LearningDialogTopBar(_section.sectionName.value_or(QString()) + QStringLiteral(" · 书籍"),
                                                 QString::fromUtf8(LearningBookListDialog::tag),
                                                 QStringLiteral("assets/svgs/book_outline.svg"), {}, host));
    const QList<LearningChannelEntity> channels = _section.channels.value_or(QList<LearningChannelEntity>());
    // A section without channels gets no filter strip; _filter then stays null and rebuild() tests
    // for that.
    if (!channels.isEmpty()) {
        auto* strip = new QWidget(host);
        auto* row = new QHBoxLayout(strip);
        row->setContentsMargins(16, 12, 16, 12);
        _filter = new LearningChannelFilter(channels, _channel, [this](std::optional<qint64> id) { _changeChannel(id); }, strip);
        row->addWidget(_filter);
        column()->addWidget(strip);
    }
    // Added last on purpose: rebuild() inserts the body just before the final item of the column.
    _pager = new LearningPager(std::nullopt, false, [this](int page) { ErrorZone::spawn(_load(page)); }, host);
    column()->addWidget(_pager);
    AccountRefreshMixin::Hooks hooks;
    hooks.onAccountRefresh = [this] { ErrorZone::spawn(_load(1)); };
    // Drops everything loaded for the old account. The loading flag is cleared here as well, since
    // a load whose check fails after the wait returns without touching it and the spinner would
    // stay.
    hooks.onAccountInvalidated = [this] {
        _books.clear();
        _page.reset();
        _loading = false;
    };
    hooks.rebuild = [this] { rebuild(); };
    _mixin = new AccountRefreshMixin(this, hooks);
    // Draws once before the load, so the dialog has a body even if _load() returns early at its
    // account check.
    rebuild();
    ErrorZone::spawn(_load(1));
}

void LearningBookListContent::rebuild() {
    QWidget* host = column()->parentWidget();
    QWidget* body;
    // The spinner is for an empty list only; while another page loads, the old rows stay visible
    // until the reply replaces them.
    if (_loading && _books.isEmpty()) {
        body = learningDialogSpinner(host);
    } else if (_books.isEmpty()) {
        body = new EmptyDataPlaceholder(QStringLiteral("暂无书籍"), host);
    } else {
        QList<QWidget*> rows;
        for (const LearningBookSummaryEntity& book : _books) {
            const std::optional<qint64> id = book.id;
            // The click handler holds a weak pointer and a copy of the id, as the detail dialog it
            // opens can report a change after this list has been closed.
            QPointer<LearningBookListContent> self(this);
            rows << new LearningBookListItem(book, [id, self] {
                // A record without an id still has its row but cannot be opened.
                if (!id) return;
                LearningBookDetailDialog(*id, [self] {
                    if (self) self->_handleBookChanged();
                }).show();
            });
        }
        body = learningDialogRowList(rows, host);
    }
    // On the first call the column holds the top bar, perhaps the filter strip, and the pager.
    // With a strip the count is 3 and the body goes to index 2, without one the count is 2 and it
    // goes to 1; either way the pager stays last. Later calls reuse the body's place.
    replace(_body, body, column()->count() - 1, 1);
    if (_filter) _filter->setInputs(_section.channels.value_or(QList<LearningChannelEntity>()), _channel);
    _pager->setInputs(_page, false);
}

// Loads one page of the chosen channel and replaces the list with it. A failed reply leaves the
// books and the page record as they were, yet still ends the loading state.
QCoro::Task<void> LearningBookListContent::_load(int page) {
    const std::function<bool()> current = _mixin->accountRequest(QStringLiteral("_load"));
    if (!current()) co_return;
    _loading = true;
    rebuild();
    Json body = Json::object();
    body["sectionCode"] = JsonUtil::s(_section.sectionCode.value_or(QString()));
    body["page"] = page;
    body["pageSize"] = 10;
    // With no channel chosen the key is left out altogether rather than sent as null.
    if (_channel) body["channelId"] = *_channel;
    HttpRequestArgs args;
    args.data = body;
    // Taken before the wait, because the dialog can be closed meanwhile and this would then
    // dangle.
    QPointer<LearningBookListContent> self(this);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::getLearningBookList(), args);
    const ResponseEntity reply = co_await std::move(requesting);
    // The pointer is tested first; nothing below may touch a member unless both tests pass.
    if (!self || !current()) co_return;
    if (std::optional<PageEntity> p = learningDialogReplyPage(reply)) {
        _page = p;
        _books = learningDialogRecords<LearningBookSummaryEntity>(p->list);
    }
    // Reached on success and failure alike, otherwise a failed first load would show the spinner
    // for good.
    _loading = false;
    rebuild();
}

// Choosing the current channel again does nothing. Otherwise the books and page are emptied before
// the request, so the old channel's rows do not stand under the new selection and the spinner
// shows instead.
void LearningBookListContent::_changeChannel(std::optional<qint64> channelId) {
    if (channelId == _channel) return;
    _channel = channelId;
    _books.clear();
    _page.reset();
    _loading = true;
    rebuild();
    ErrorZone::spawn(_load(1));
}

// Reloads the page on view rather than the first, then passes the change on to whoever opened this
// list.
void LearningBookListContent::_handleBookChanged() {
    ErrorZone::spawn(_load(learningDialogCurrentPage(_page)));
    if (_onChanged) _onChanged();
}

// ---- book detail ----------------------------------------------------------------------------

LearningBookDetailContent::LearningBookDetailContent(qint64 bookId, std::function<void()> onChanged, QWidget* parent)
    : LearningBookDialogFrame(LearningBookDetailDialog::sizeFor(OverlayManager::instance().windowSize()), parent),
      _bookId(bookId), _onChanged(std::move(onChanged)) {
    // Here the pager is the only fixed child; rebuild() puts the top bar at index 0 and the body
    // at index 1, which pushes the pager to the end.
    setObjectName(QStringLiteral("learningBookDetailContent"));
    _pager = new LearningPager(std::nullopt, false, [this](int page) { ErrorZone::spawn(_loadArticles(page)); },
                               column()->parentWidget());
    column()->addWidget(_pager);
    // Unlocks announced from elsewhere also reach this dialog, so an article row here does not
    // keep its locked look.
    _unlockedSubscription = connect(&learningArticleUnlockedStream(), &LearningArticleUnlockedStream::articleUnlocked, this,
                                    [this](qint64 id) { _handleArticleUnlocked(id); });
    AccountRefreshMixin::Hooks hooks;
    hooks.onAccountRefresh = [this] { ErrorZone::spawn(_refresh()); };
    // Both flags are cleared with the data, because loads that fail their account check after the
    // wait return without clearing them.
    hooks.onAccountInvalidated = [this] {
        _book.reset();
        _articles.clear();
        _page.reset();
        _bookLoading = false;
        _articlesLoading = false;
    };
    hooks.rebuild = [this] { rebuild(); };
    _mixin = new AccountRefreshMixin(this, hooks);
    rebuild();
    // Book and articles load independently, each with its own flag, so either part can appear
    // before the other.
    ErrorZone::spawn(_loadBook());
    ErrorZone::spawn(_loadArticles(1));
}

// Ends the subscription while the members its handler uses still exist; Qt's own disconnection
// comes later, in the QObject base destructor.
LearningBookDetailContent::~LearningBookDetailContent() { disconnect(_unlockedSubscription); }

// Falls back to the general heading both while no book is loaded and when the book's title is
// missing or empty.
QString LearningBookDetailContent::titleText() const {
    const QString title = _book ? _book->title.value_or(QString()) : QString();
    return title.isEmpty() ? QStringLiteral("书籍详情") : title;
}

// Redraws the top bar too, since its title comes from the loaded book. The bar must be placed
// before the body: on the first call it takes index 0 from the pager, and index 1 then lies
// between the two.
void LearningBookDetailContent::rebuild() {
    QWidget* host = column()->parentWidget();
    auto* refresh = new LearningIconButton(QStringLiteral("assets/svgs/refresh.svg"), QStringLiteral("刷新"),
                                           [this] { ErrorZone::spawn(_refresh()); }, false, host);
    replace(_topBar, new LearningDialogTopBar(titleText(), QString::fromUtf8(LearningBookDetailDialog::tag),
                                              QStringLiteral("assets/svgs/book_outline.svg"), {refresh}, host),
            0);
    QWidget* body;
    // The old header lives on until its deferred deletion, so the pointer is cleared by hand;
    // otherwise header() could return a widget that is no longer shown.
    _header = nullptr;
    // The spinner fills the whole body only while there is no book yet. If that load ends without
    // a book, the articles are shown with no header above them.
    if (_bookLoading && !_book) {
        body = learningDialogSpinner(host);
    } else {
        body = new QWidget(host);
        auto* bodyColumn = new QVBoxLayout(body);
        bodyColumn->setContentsMargins(0, 0, 0, 0);
        bodyColumn->setSpacing(0);
        _header = nullptr;
        if (_book) {
            _header = new LearningBookHeader(
                *_book, [this] { _showBookInfo(); }, [this] { ErrorZone::spawn(_toggleFavorite()); },
                [this] { _unlockBook(); }, body);
            bodyColumn->addWidget(_header);
        }
        // The article area has its own loading state, so the header can be shown while the
        // articles are still on their way.
        if (_articlesLoading && _articles.isEmpty()) {
            bodyColumn->addWidget(learningDialogSpinner(body), 1);
        } else if (_articles.isEmpty()) {
            bodyColumn->addWidget(new EmptyDataPlaceholder(QStringLiteral("暂无文章"), body), 1);
        } else {
            QList<QWidget*> rows;
            for (int i = 0; i < _articles.size(); ++i) {
                QPointer<LearningBookDetailContent> self(this);
                rows << new LearningArticleListItem(_articles[i], [self, i] {
                    // The row keeps an index, not a record, and the list can change before the row
                    // is gone: after an account change empties it, a click on row 15 finds 15 >= 0
                    // and stops here.
                    if (!self || i >= self->_articles.size()) return;
                    LearningArticleTapCallbacks callbacks;
                    callbacks.onUnlocked = [self](const LearningArticleSummaryEntity& s) {
                        if (!self || !s.id) return;
                        // Matched by id rather than by the row's index, because another page may
                        // have been loaded between the tap and the unlock.
                        learningApplyArticleUnlockedStateInSummaries(self->_articles, *s.id);
                        self->rebuild();
                    };
                    // Tells the opener and reloads the book alone, as the header's figures come
                    // from the book record; the article rows are not requested again.
                    callbacks.onChanged = [self] {
                        if (!self) return;
                        if (self->_onChanged) self->_onChanged();
                        ErrorZone::spawn(self->_loadBook());
                    };
                    ErrorZone::spawn(handleLearningArticleTap(self->_articles[i], callbacks));
                });
            }
            bodyColumn->addWidget(learningDialogRowList(rows, body), 1);
        }
    }
    replace(_body, body, 1, 1);
    _pager->setInputs(_page, false);
}

// A failure shows its message, while a success whose data is no readable book changes nothing and
// shows nothing. In each case the book already on view stays.
QCoro::Task<void> LearningBookDetailContent::_loadBook() {
    const std::function<bool()> current = _mixin->accountRequest(QStringLiteral("_loadBook"));
    if (!current()) co_return;
    _bookLoading = true;
    rebuild();
    QPointer<LearningBookDetailContent> self(this);
    const API api = API::getLearningBook(QString::number(_bookId));
    QCoro::Task<ResponseEntity> requesting = Http::request(api);
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || !current()) co_return;
    if (reply.isSuccess()) {
        if (reply.data.is_object()) {
            try {
                // If fromJson throws, the assignment has not happened, so _book keeps its former
                // value.
                _book = LearningBookSummaryEntity::fromJson(reply.data);
            } catch (const std::exception&) {
                // a book of another shape changes nothing
            }
        }
    } else {
        HUDUtil::showToast(reply.message);
    }
    _bookLoading = false;
    rebuild();
}

// Works like _loadBook() for one page of 20 articles, with its own account request name and flag,
// so one load ending does not hide the other's spinner.
QCoro::Task<void> LearningBookDetailContent::_loadArticles(int page) {
    const std::function<bool()> current = _mixin->accountRequest(QStringLiteral("_loadArticles"));
    if (!current()) co_return;
    _articlesLoading = true;
    rebuild();
    QPointer<LearningBookDetailContent> self(this);
    HttpRequestArgs args;
    args.data = Json{{"page", page}, {"pageSize", 20}};
    const API api = API::getLearningBookArticles(QString::number(_bookId));
    QCoro::Task<ResponseEntity> requesting = Http::request(api, args);
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || !current()) co_return;
    // A reply without a usable page has already shown its toast in the helper; the old page and
    // articles remain.
    if (std::optional<PageEntity> p = learningDialogReplyPage(reply)) {
        _page = p;
        _articles = learningDialogRecords<LearningArticleSummaryEntity>(p->list);
    }
    _articlesLoading = false;
    rebuild();
}

// QCoro tasks start when called, so both requests are under way before the first wait and run side
// by side. After the waits begin no member is used here, so closing the dialog meanwhile does not
// matter to this coroutine.
QCoro::Task<void> LearningBookDetailContent::_refresh() {
    QCoro::Task<void> book = _loadBook();
    QCoro::Task<void> articles = _loadArticles(learningDialogCurrentPage(_page));
    co_await std::move(book);
    co_await std::move(articles);
}

// Asks for a login before anything is sent, and changes the shown state only after the server's
// reply, not in advance.
QCoro::Task<void> LearningBookDetailContent::_toggleFavorite() {
    const std::function<bool()> current = _mixin->accountRequest(QStringLiteral("_toggleFavorite"));
    if (!current()) co_return;
    if (!ensureLearningLogin()) co_return;
    QPointer<LearningBookDetailContent> self(this);
    HttpRequestArgs args;
    args.data = learningFavoriteTogglePayload(_bookId, QStringLiteral("book"));
    QCoro::Task<ResponseEntity> requesting = Http::request(API::toggleLearningFavorite(), args);
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || !current()) co_return;
    if (!reply.isSuccess()) {
        HUDUtil::showToast(reply.message);
        co_return;
    }
    // The reply's data is the new state. The type is tested first because get<bool>() throws on
    // other kinds of value; anything that is not a boolean counts as not a favourite.
    const bool favorited = reply.data.is_boolean() && reply.data.get<bool>();
    if (_book) _book->favorited = favorited;
    HUDUtil::showToast(_book && favorited ? QStringLiteral("已收藏") : QStringLiteral("已取消收藏"));
    if (_onChanged) _onChanged();
    // Checked again because the callback just run belongs to the opener and might have closed this
    // dialog.
    if (self && current()) rebuild();
}

// Shows the record already loaded, handed over as a copy, so a later reload here does not alter
// the open info dialog.
void LearningBookDetailContent::_showBookInfo() {
    if (_book) LearningBookInfoDialog(*_book).show();
}

// Opens the unlock dialog with the remaining price, not a price for the full book. A missing book,
// a missing price and a price of 0 all give a cost of 0 and end here.
void LearningBookDetailContent::_unlockBook() {
    if (!ensureLearningLogin()) return;
    const qint64 cost = _book ? _book->remainingUnlockGold.value_or(0) : 0;
    if (cost <= 0) return;
    QPointer<LearningBookDetailContent> self(this);
    // A cost above 0 can only come from a loaded book, which is why _book is used without another
    // test.
    LearningBookUnlockDialog(_bookId, _book->title.value_or(QString()), cost, [self] {
        if (!self) return;
        if (self->_onChanged) self->_onChanged();
        // The whole-book unlock can change many rows at once, so the book and the current article
        // page are both fetched anew.
        ErrorZone::spawn(self->_refresh());
    }).show();
}

// Redraws only if the helper reports a change, so an announcement for an article that is not on
// this page costs no rebuild.
void LearningBookDetailContent::_handleArticleUnlocked(qint64 articleId) {
    if (learningApplyArticleUnlockedStateInSummaries(_articles, articleId)) rebuild();
}

// ---- the dialogs ----------------------------------------------------------------------------

LearningBookListDialog::LearningBookListDialog(LearningSectionEntity section, std::optional<qint64> channelId,
                                               std::function<void()> onChanged)
    : _section(std::move(section)), _channel(channelId), _onChanged(std::move(onChanged)) {}

// Fractions are cut off by int(). A window of 1200 x 800 gives 860 x 672, and one 900 wide gives a
// card 774 wide. The shadow margin is not included; the frame adds it.
QSize LearningBookListDialog::sizeFor(QSize window) {
    return {std::min(860, int(0.86 * window.width())), int(0.84 * window.height())};
}

void LearningBookListDialog::show() const {
    OverlayOptions options;
    options.tag = QString::fromUtf8(tag);
    options.maskColor = learningDialogMaskColor();
    // Copied into locals so that the builder depends on the values and not on this object, which
    // callers may create as a temporary just to call show().
    const LearningSectionEntity section = _section;
    const std::optional<qint64> channel = _channel;
    const std::function<void()> changed = _onChanged;
    OverlayManager::instance().show([section, channel, changed] { return new LearningBookListContent(section, channel, changed); },
                                    options);
}

LearningBookDetailDialog::LearningBookDetailDialog(qint64 bookId, std::function<void()> onChanged)
    : _bookId(bookId), _onChanged(std::move(onChanged)) {}

// With a window of 1200 x 800 the limit of 900 applies and the height is 704; at a width of 1000
// the card is 880 wide.
QSize LearningBookDetailDialog::sizeFor(QSize window) {
    return {std::min(900, int(0.88 * window.width())), int(0.88 * window.height())};
}

void LearningBookDetailDialog::show() const {
    OverlayOptions options;
    options.tag = QString::fromUtf8(tag);
    options.maskColor = learningDialogMaskColor();
    // Local copies for the builder, as a list row creates this dialog as a temporary that ends
    // with the statement.
    const qint64 id = _bookId;
    const std::function<void()> changed = _onChanged;
    OverlayManager::instance().show([id, changed] { return new LearningBookDetailContent(id, changed); }, options);
}

LearningBookInfoDialog::LearningBookInfoDialog(LearningBookSummaryEntity book) : _book(std::move(book)) {}

// A count missing from the record is shown as 0, and a missing or empty publishing time as a dash,
// so the grid has the same six cells for every book.
QList<LearningBookInfoMetric> LearningBookInfoDialog::metrics(const LearningBookSummaryEntity& book) {
    const QString published = book.publishedAt.value_or(QString());
    return {{QStringLiteral("文章"), QStringLiteral("%1 篇").arg(book.articleCount.value_or(0))},
            {QStringLiteral("收费"), QStringLiteral("%1 篇").arg(book.lockedArticleCount.value_or(0))},
            {QStringLiteral("已解锁"), QStringLiteral("%1 篇").arg(book.unlockedArticleCount.value_or(0))},
            {QStringLiteral("浏览"), QString::number(book.viewCount.value_or(0))},
            {QStringLiteral("收藏"), QString::number(book.favoriteCount.value_or(0))},
            {QStringLiteral("发布时间"), published.isEmpty() ? QStringLiteral("-") : published}};
}

void LearningBookInfoDialog::show() const {
    OverlayOptions options;
    options.tag = QString::fromUtf8(tag);
    // This dialog opens over the book detail dialog, hence the nested mask colour instead of the
    // learning dialogs' own.
    options.maskColor = ThemeUtil::nestedDialogMaskColor();
    const LearningBookSummaryEntity book = _book;
    OverlayManager::instance().show(
        [book] {
            // A window 600 wide gives 468, one 700 wide would give 546 and is held at 520. The
            // height of 0 passed below lets the card grow with its text.
            const int width = std::min(520, int(0.78 * OverlayManager::instance().windowSize().width()));
            auto* frame = new LearningBookDialogFrame(QSize(width, 0), nullptr);
            frame->setObjectName(QStringLiteral("learningBookInfoContent"));
            QWidget* host = frame->column()->parentWidget();
            frame->column()->addWidget(new LearningDialogTopBar(QStringLiteral("书籍信息"), QString::fromUtf8(tag),
                                                                QStringLiteral("assets/svgs/info.svg"), {}, host));
            // This layout has no parent until it is added to the column at the end, so the widgets
            // placed in it are given the host as parent directly.
            auto* body = new QVBoxLayout();
            body->setContentsMargins(20, 16, 20, 20);
            body->setSpacing(14);
            auto* summary = new QHBoxLayout();
            summary->setSpacing(14);
            CachedImageOptions coverOptions;
            coverOptions.url = book.coverUrl.value_or(QString());
            coverOptions.fit = ImageFit::cover;
            auto* cover = new CachedImage(coverOptions, host);
            // Integer arithmetic from left to right: 82 * 4 is 328, and 328 / 3 gives a height of
            // 109. Writing 4 / 3 first would give 1 and a square cover.
            cover->setFixedSize(82, 82 * 4 / 3);
            summary->addWidget(cover, 0, Qt::AlignTop);
            auto* lines = new QVBoxLayout();
            lines->setSpacing(6);
            QLabel* title = LearningStyle::label(book.title.value_or(QString()), 17, ThemeUtil::titleColor(), QFont::DemiBold, host);
            title->setWordWrap(true);
            // Caps the wrapped title at two lines plus 2 pixels of slack; with a line spacing of
            // 20 that is 42.
            title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
            lines->addWidget(title);
            lines->addWidget(LearningStyle::label(learningBookMetaText(book), 12.5, LearningStyle::mutedTextColor(), QFont::Normal, host));
            QLabel* text = LearningStyle::label(learningBookSummaryText(book.summary), 13, LearningStyle::secondaryTextColor(),
                                                QFont::Normal, host);
            text->setWordWrap(true);
            // The same cap for the summary with four lines, so a long text cannot push the figures
            // out of the window.
            text->setMaximumHeight(text->fontMetrics().lineSpacing() * 4 + 2);
            lines->addWidget(text);
            lines->addStretch(1);
            summary->addLayout(lines, 1);
            body->addLayout(summary);
            auto* grid = new QGridLayout();
            grid->setSpacing(10);
            const QList<LearningBookInfoMetric> figures = metrics(book);
            for (int i = 0; i < figures.size(); ++i) {
                auto* card = new QWidget(host);
                card->setObjectName(QStringLiteral("learningBookInfoMetric"));
                card->setAutoFillBackground(true);
                QPalette pal = card->palette();
                pal.setColor(QPalette::Window, LearningStyle::softBackgroundColor());
                card->setPalette(pal);
                auto* row = new QHBoxLayout(card);
                row->setContentsMargins(12, 10, 12, 10);
                row->addWidget(LearningStyle::label(figures[i].label, 12.5, LearningStyle::mutedTextColor(), QFont::Normal, card));
                row->addStretch(1);
                row->addWidget(LearningStyle::label(figures[i].value, 13.5, ThemeUtil::titleColor(), QFont::Medium, card));
                // Fills two columns row by row: figure 0 goes to row 0, column 0, and figure 5 to
                // row 2, column 1.
                grid->addWidget(card, i / 2, i % 2);
            }
            body->addLayout(grid);
            frame->column()->addLayout(body);
            return frame;
        },
        options);
}

LearningBookUnlockDialog::LearningBookUnlockDialog(qint64 bookId, QString title, qint64 cost, std::function<void()> onUnlocked)
    : _bookId(bookId), _title(std::move(title)), _cost(cost), _onUnlocked(std::move(onUnlocked)) {}

// Describes the whole-book unlock as a request for the shared unlock dialog, which does the
// sending. The body stays null, as the book id is part of the API call, and announce stays unset:
// no single article is broadcast, and the opener learns of the success through the completion.
void LearningBookUnlockDialog::show() const {
    LearningUnlockRequest request;
    request.tag = QString::fromUtf8(tag);
    request.heading = QStringLiteral("整本解锁");
    request.icon = QStringLiteral("assets/svgs/book_outline.svg");
    request.title = _title;
    request.note = QStringLiteral("将批量解锁本书剩余需要积分的文章。");
    request.price = _cost;
    // The id is captured by value because the request's functions are called after this object may
    // have gone.
    const qint64 id = _bookId;
    request.api = [id] { return API::unlockLearningBook(QString::number(id)); };
    request.successText = [](const ResponseEntity&) { return QStringLiteral("解锁成功"); };
    request.completion = _onUnlocked;
    showLearningUnlockDialog(request);
}
