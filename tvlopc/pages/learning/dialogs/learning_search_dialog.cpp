/*
 * Runs a keyword search in an overlay and lists matching articles and books together, with a pager
 * below. Return in the field, the button, the pager and an account refresh go through _search,
 * which reads the field, asks for ten records and stores the reply; rebuild then draws the body
 * from the stored results. A row tap opens a book dialog or starts the article flow. The callbacks
 * of both hold a weak pointer, as they may run after the dialog has closed.
 */
#include "pages/learning/dialogs/learning_search_dialog.h"

#include "data/http/http.h"
#include "pages/learning/utils/learning_article_actions.h"
#include "pages/learning/utils/learning_display_util.h"
#include "pages/learning/utils/learning_unlock_broadcast.h"
#include "pages/learning/widgets/learning_book_views.h"
#include "pages/learning/widgets/learning_buttons.h"
#include "pages/learning/widgets/learning_list_items.h"
#include "pages/learning/widgets/learning_pager.h"
#include "pages/learning/widgets/learning_style.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/account_refresh.h"
#include "widget/small_views.h"
#include "widget/text_fields.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>

LearningSearchContent::LearningSearchContent(QWidget* parent)
    : LearningBookDialogFrame(LearningSearchDialog::sizeFor(OverlayManager::instance().windowSize()), parent) {
    setObjectName(QStringLiteral("learningSearchContent"));
    QWidget* host = column()->parentWidget();
    column()->addWidget(new LearningDialogTopBar(QStringLiteral("搜索学习资料"), QString::fromUtf8(LearningSearchDialog::tag),
                                                 QStringLiteral("assets/svgs/search.svg"), {}, host));
    auto* bar = new QWidget(host);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(10);
    CenteredSingleLineTextField::Options options;
    options.hintText = QStringLiteral("搜索文章、书籍");
    options.height = 38;
    options.fontSize = 14;
    options.horizontalPadding = 12;
    options.cornerRadius = 8;
    options.textColor = ThemeUtil::titleColor();
    options.hintColor = ThemeUtil::placeholderColor();
    options.cursorColor = ThemeUtil::accentColor();
    options.border = TextFieldBorder{LearningStyle::borderColor(), 1};
    options.focusedBorder = TextFieldBorder{ThemeUtil::accentColor(), 1};
    _field = new CenteredSingleLineTextField(options, bar);
    _field->setObjectName(QStringLiteral("learningSearchField"));
    _field->setFixedHeight(38);
    connect(_field->edit(), &QLineEdit::returnPressed, this, [this] { ErrorZone::spawn(_search(1)); });
    row->addWidget(_field, 1);
    _button = new LearningPrimaryButton(QStringLiteral("搜索"), [this] { ErrorZone::spawn(_search(1)); }, false, bar);
    row->addWidget(_button);
    column()->addWidget(bar);
    _pager = new LearningPager(std::nullopt, false, [this](int page) { ErrorZone::spawn(_search(page)); }, host);
    // The pager is the last widget added; rebuild relies on that when it passes count() - 1 as the
    // body's place.
    column()->addWidget(_pager);
    _unlockedSubscription = connect(&learningArticleUnlockedStream(), &LearningArticleUnlockedStream::articleUnlocked, this,
                                    [this](qint64 id) { _handleArticleUnlocked(id); });
    AccountRefreshMixin::Hooks hooks;
    hooks.onAccountRefresh = [this] {
        // Both tests are needed: without an earlier search there is nothing to repeat, and a blank
        // field would make _search raise its toast unasked.
        if (_searched && !_field->edit()->text().trimmed().isEmpty()) ErrorZone::spawn(_search(1));
    };
    // _searched is not cleared here, so the refresh hook above can still repeat the search
    // afterwards.
    hooks.onAccountInvalidated = [this] {
        _results.clear();
        _page.reset();
        _loading = false;
    };
    hooks.rebuild = [this] { rebuild(); };
    _mixin = new AccountRefreshMixin(this, hooks);
    rebuild();
}

LearningSearchContent::~LearningSearchContent() { disconnect(_unlockedSubscription); }

void LearningSearchContent::showEvent(QShowEvent* event) {
    LearningBookDialogFrame::showEvent(event);
    // The field takes the focus on the first show only; a later show leaves the focus where it is.
    if (_focused) return;
    _focused = true;
    // The overlay gives its entry the focus after showing it; take it back once that is done.
    QLineEdit* edit = _field->edit();
    QTimer::singleShot(0, edit, [edit] { edit->setFocus(Qt::OtherFocusReason); });
}

void LearningSearchContent::rebuild() {
    QWidget* host = column()->parentWidget();
    _button->setBusy(_loading);
    _rows.clear();
    QWidget* body;
    // The spinner appears only when there are no results to keep; while paging, the old rows stay
    // visible.
    if (_loading && _results.isEmpty()) {
        body = learningDialogSpinner(host);
    } else if (_results.isEmpty()) {
        // The same empty list has two meanings: before the first search it prompts for a keyword,
        // afterwards it reports no results.
        body = new EmptyDataPlaceholder(_searched ? QStringLiteral("暂无搜索结果") : QStringLiteral("输入关键词后搜索"), host);
    } else {
        QPointer<LearningSearchContent> self(this);
        for (int i = 0; i < _results.size(); ++i) {
            auto tap = [self, i] {
                if (self) self->_tapRow(i);
            };
            if (learningSearchResultIsBook(_results[i])) {
                _rows << new LearningBookListItem(learningSearchResultAsBook(_results[i]), tap);
            } else {
                _rows << new LearningArticleListItem(learningSearchResultAsArticle(_results[i]), tap);
            }
        }
        body = learningDialogRowList(_rows, host);
    }
    replace(_body, body, column()->count() - 1, 1);
    _pager->setInputs(_page, false);
}

QCoro::Task<void> LearningSearchContent::_search(int page) {
    // The keyword is checked before the request key is taken: a blank submit must not orphan a
    // search in flight, whose reply would then be dropped with the loading flag left set.
    const QString keyword = _field->edit()->text().trimmed();
    if (keyword.isEmpty()) {
        HUDUtil::showToast(QStringLiteral("请输入搜索关键词"));
        co_return;
    }
    const std::function<bool()> current = _mixin->accountRequest(QStringLiteral("_search"));
    if (!current()) co_return;
    // Set when the search starts, not when the reply comes, so a failed first search also ends in
    // the no-results text rather than the prompt.
    _searched = true;
    _loading = true;
    rebuild();
    HttpRequestArgs args;
    args.data = Json{{"keyword", JsonUtil::s(keyword)}, {"page", page}, {"pageSize", 10}};
    QPointer<LearningSearchContent> self(this);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::searchLearning(), args);
    const ResponseEntity reply = co_await std::move(requesting);
    // Closing the dialog during the wait clears self, which must be tested before a member is
    // used. A newer search has made current() false, so the older reply cannot overwrite its
    // results.
    if (!self || !current()) co_return;
    // A reply without a usable page keeps the previous results and page record, and the busy state
    // still ends.
    if (std::optional<PageEntity> p = learningDialogReplyPage(reply)) {
        _page = p;
        _results = learningDialogRecords<LearningSearchResultEntity>(p->list);
    }
    _loading = false;
    rebuild();
}

void LearningSearchContent::_tapRow(int index) {
    if (index < 0 || index >= _results.size()) return;
    const LearningSearchResultEntity result = _results[index];
    QPointer<LearningSearchContent> self(this);
    if (learningSearchResultIsBook(result)) {
        const std::optional<qint64> id = learningSearchResultAsBook(result).id;
        if (!id) return;
        // The callback reruns the page on display, with whatever keyword the field holds by then.
        LearningBookDetailDialog(*id, [self] {
            if (self) ErrorZone::spawn(self->_search(learningDialogCurrentPage(self->_page)));
        }).show();
        return;
    }
    // Only this hit turns unlocked; a favourite changed in the article leaves the results alone.
    const std::optional<qint64> hit = result.id;
    const std::optional<qint64> target = result.targetId;
    LearningArticleTapCallbacks callbacks;
    callbacks.onUnlocked = [self, index, hit, target](const LearningArticleSummaryEntity&) {
        // The index alone is not enough, as a new list may be shorter or hold another record at
        // that place. Index 7 in a new list of 3 stops here; index 2 is left to the id test below.
        if (!self || index >= self->_results.size()) return;
        LearningSearchResultEntity& r = self->_results[index];
        if (r.id != hit || r.targetId != target) return; // the list was replaced meanwhile
        r.locked = false;
        r.unlocked = true;
        self->rebuild();
    };
    ErrorZone::spawn(handleLearningArticleTap(learningSearchResultAsArticle(result), callbacks));
}

void LearningSearchContent::_handleArticleUnlocked(qint64 articleId) {
    // The rows are rebuilt only when the helper reports that it changed one of the results.
    if (learningApplyArticleUnlockedStateInSearchResults(_results, articleId)) rebuild();
}

QSize LearningSearchDialog::sizeFor(QSize window) {
    // The products are truncated: a 905 by 705 window gives 796.4 and 606.3, so 796 by 606. A
    // window 1200 wide would give 1056 and is held to 860.
    return {std::min(860, int(0.88 * window.width())), int(0.86 * window.height())};
}

void LearningSearchDialog::show() const {
    OverlayOptions options;
    options.tag = QString::fromUtf8(tag);
    options.maskColor = learningDialogMaskColor();
    OverlayManager::instance().show([] { return new LearningSearchContent(); }, options);
}
