/*
 * Shows one kind of favourite at a time in an overlay, with two pill tabs above a list and a pager
 * below it. Tab taps, pager taps, account refreshes and row reloads funnel into _load, which asks
 * for ten records, stores them and calls rebuild. The selected type, page record, favourites and
 * loading flag are the state that rebuild draws a fresh list body from. A reply counts only while
 * its request key is current, so a superseded one changes nothing.
 */
#include "pages/learning/dialogs/learning_favorite_dialog.h"

#include "data/account/account.h"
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
#include "widget/mouse_hover.h"
#include "widget/small_views.h"

#include <QHBoxLayout>
#include <QPainter>
#include <algorithm>

namespace {
struct LfdTab {
    const char* label;
    const char* targetType;
};
// The order is what tab(index) exposes, so "article" must stay first. The second string is both
// the value sent to the server and the one compared with _targetType.
constexpr LfdTab lfdTabs[] = {{"文章", "article"}, {"书籍", "book"}};

QFont lfdTabFont(const QWidget* w, bool selected) {
    QFont f = w->font();
    f.setPixelSize(13);
    f.setWeight(selected ? QFont::DemiBold : QFont::Medium);
    return f;
}
} // namespace

LearningFavoriteContent::LearningFavoriteContent(QWidget* parent)
    : LearningBookDialogFrame(LearningFavoriteDialog::sizeFor(OverlayManager::instance().windowSize()), parent) {
    setObjectName(QStringLiteral("learningFavoriteContent"));
    QWidget* host = column()->parentWidget();
    column()->addWidget(new LearningDialogTopBar(QStringLiteral("我的收藏"), QString::fromUtf8(LearningFavoriteDialog::tag),
                                                 QStringLiteral("assets/svgs/bookmark_outline.svg"), {}, host));
    auto* strip = new QWidget(host);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(8);
    for (const LfdTab& t : lfdTabs) {
        const QString label = QString::fromUtf8(t.label);
        const QString type = QString::fromUtf8(t.targetType);
        auto* item = new MouseHover(strip);
        item->setObjectName(QStringLiteral("learningFavoriteTab-") + type);
        item->setAccessibleName(label);
        // The width is measured in the heavier selected weight, so a pill does not resize when its
        // tab is picked. A 26 px label gives 54 and is raised to 64; a 60 px one gives 88.
        item->setFixedSize(std::max(64, QFontMetrics(lfdTabFont(item, true)).horizontalAdvance(label) + 28), 32);
        item->setPainter([this, item, label, type](QPainter& p, const QRect& r, bool hovering) {
            // The type is compared at paint time, so a tab switch needs only an update() of the
            // pills, not new painters.
            const bool selected = _targetType == type;
            const QRectF box = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
            if (selected) {
                p.setPen(Qt::NoPen);
                p.setBrush(ThemeUtil::titleColor());
            } else {
                p.setPen(QPen(LearningStyle::borderColor(), 1));
                p.setBrush(hovering ? LearningStyle::hoverColor() : QColor(Qt::transparent));
            }
            p.drawRoundedRect(box, 16, 16);
            p.setFont(lfdTabFont(item, selected));
            p.setPen(selected ? ThemeUtil::containerColor() : ThemeUtil::titleColor());
            p.drawText(r, Qt::AlignCenter, label);
        });
        item->setOnTap([this, type](QWidget*, QPoint) { _selectTab(type); });
        row->addWidget(item);
        _tabs << item;
    }
    row->addStretch(1);
    column()->addWidget(strip);
    _pager = new LearningPager(std::nullopt, false, [this](int page) { ErrorZone::spawn(_load(page)); }, host);
    column()->addWidget(_pager);
    _unlockedSubscription = connect(&learningArticleUnlockedStream(), &LearningArticleUnlockedStream::articleUnlocked, this,
                                    [this](qint64 id) { _handleArticleUnlocked(id); });
    AccountRefreshMixin::Hooks hooks;
    hooks.onAccountRefresh = [this] {
        if (Account::instance().isLogin()) ErrorZone::spawn(_load(1));
    };
    hooks.onAccountInvalidated = [this] {
        _favorites.clear();
        _page.reset();
        _loading = false;
    };
    hooks.rebuild = [this] { rebuild(); };
    _mixin = new AccountRefreshMixin(this, hooks);
    // This first rebuild puts a body in place before the request. When signed out, _load returns
    // before it sets _loading, and the empty placeholder drawn here stays.
    rebuild();
    ErrorZone::spawn(_load(1));
}

LearningFavoriteContent::~LearningFavoriteContent() { disconnect(_unlockedSubscription); }

void LearningFavoriteContent::rebuild() {
    QWidget* host = column()->parentWidget();
    for (MouseHover* t : _tabs) t->update();
    _rows.clear();
    QWidget* body;
    // The spinner is for an empty list only; during a reload the old rows stay on screen.
    if (_loading && _favorites.isEmpty()) {
        body = learningDialogSpinner(host);
    } else if (_favorites.isEmpty()) {
        body = new EmptyDataPlaceholder(QStringLiteral("暂无收藏"), host);
    } else {
        QPointer<LearningFavoriteContent> self(this);
        for (int i = 0; i < _favorites.size(); ++i) {
            const LearningFavoriteEntity& f = _favorites[i];
            // The tap keeps the index, not the record, so _tapRow has to check it against the list
            // as it is by then.
            auto tap = [self, i] {
                if (self) self->_tapRow(i);
            };
            // The row's kind follows the favourite, not the selected tab.
            if (f.targetType.value_or(QString()) == QLatin1String("book")) {
                _rows << new LearningBookListItem(learningFavoriteAsBook(f), tap);
            } else {
                _rows << new LearningArticleListItem(learningFavoriteAsArticle(f), tap);
            }
        }
        body = learningDialogRowList(_rows, host);
    }
    // The pager is the last widget the constructor adds, so count() - 1 is its index in the
    // column.
    replace(_body, body, column()->count() - 1, 1);
    _pager->setInputs(_page, false);
}

QCoro::Task<void> LearningFavoriteContent::_load(int page) {
    const std::function<bool()> current = _mixin->accountRequest(QStringLiteral("_load"));
    if (!current()) co_return;
    if (!Account::instance().isLogin()) co_return;
    _loading = true;
    rebuild();
    HttpRequestArgs args;
    args.data = Json{{"targetType", JsonUtil::s(_targetType)}, {"page", page}, {"pageSize", 10}};
    QPointer<LearningFavoriteContent> self(this);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::getLearningFavoriteList(), args);
    const ResponseEntity reply = co_await std::move(requesting);
    // The dialog may have closed during the wait, so self is tested before a member is touched.
    // current() then drops a reply whose key a newer _load has taken.
    if (!self || !current()) co_return;
    // An unusable reply leaves the old rows and page record in place; the loading flag is cleared
    // either way.
    if (std::optional<PageEntity> p = learningDialogReplyPage(reply)) {
        _page = p;
        _favorites = learningDialogRecords<LearningFavoriteEntity>(p->list);
    }
    _loading = false;
    rebuild();
}

void LearningFavoriteContent::_selectTab(const QString& targetType) {
    if (targetType == _targetType) return;
    _targetType = targetType;
    rebuild();
    ErrorZone::spawn(_load(1));
}

void LearningFavoriteContent::_tapRow(int index) {
    if (index < 0 || index >= _favorites.size()) return;
    // A copy is taken because a reload can replace _favorites while the opened dialog or the
    // article flow still runs.
    const LearningFavoriteEntity favorite = _favorites[index];
    QPointer<LearningFavoriteContent> self(this);
    auto reload = [self] {
        // Reloads the page on display rather than jumping back to the first one.
        if (self) ErrorZone::spawn(self->_load(learningDialogCurrentPage(self->_page)));
    };
    if (favorite.targetType.value_or(QString()) == QLatin1String("book")) {
        if (!favorite.targetId) return;
        LearningBookDetailDialog(*favorite.targetId, reload).show();
        return;
    }
    LearningArticleTapCallbacks callbacks;
    callbacks.onUnlocked = [self](const LearningArticleSummaryEntity&) {
        if (self) self->rebuild();
    };
    callbacks.onChanged = reload;
    ErrorZone::spawn(handleLearningArticleTap(learningFavoriteAsArticle(favorite), callbacks));
}

void LearningFavoriteContent::_handleArticleUnlocked(qint64 articleId) {
    if (learningApplyArticleUnlockedStateInFavorites(_favorites, articleId)) rebuild();
}

QSize LearningFavoriteDialog::sizeFor(QSize window) {
    // The products are truncated: an 805 by 705 window gives 692.3 and 592.2, so 692 by 592. A
    // window 1200 wide would give 1032 and is held to 780.
    return {std::min(780, int(0.86 * window.width())), int(0.84 * window.height())};
}

void LearningFavoriteDialog::show() const {
    OverlayOptions options;
    options.tag = QString::fromUtf8(tag);
    options.maskColor = learningDialogMaskColor();
    OverlayManager::instance().show([] { return new LearningFavoriteContent(); }, options);
}
