/*
 * Shows one article under a top bar and keeps both in step with the account. State lives in the
 * article pointer, the error and the busy flag; the coroutines and account hooks change these, and
 * rebuild turns them into widgets. The bar is made anew on each rebuild, while the body is
 * replaced only when its key changes. After every wait the coroutines check that the widget still
 * exists and that their account request is still current before they touch a member.
 */
#include "pages/learning/dialogs/learning_article_detail_dialog.h"

#include "data/http/http.h"
#include "pages/learning/dialogs/learning_book_dialogs.h"
#include "pages/learning/utils/learning_article_favorite_util.h"
#include "pages/learning/widgets/learning_article_detail_view.h"
#include "pages/learning/widgets/learning_buttons.h"
#include "pages/learning/widgets/learning_style.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "widget/account_refresh.h"
#include "widget/small_views.h"

#include <QVBoxLayout>
#include <algorithm>

LearningArticleDetailDialogContent::LearningArticleDetailDialogContent(const LearningArticleDetailEntity& article,
                                                                       std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent), _openedId(article.id), _article(std::make_shared<LearningArticleDetailEntity>(article)),
      _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("learningArticleDetailDialogContent"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* surface = new LearningDialogSurface(this);
    outer->addWidget(surface);
    _column = new QVBoxLayout(surface);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // The hooks split an account change into three parts: dropping the old state, loading for the
    // new account, and redrawing.
    AccountRefreshMixin::Hooks hooks;
    hooks.onAccountInvalidated = [this] { onAccountInvalidated(); };
    hooks.onAccountRefresh = [this] { ErrorZone::spawn(_loadAccountArticle()); };
    hooks.rebuild = [this] { rebuild(); };
    _mixin = new AccountRefreshMixin(this, hooks);
    rebuild();
}

QSize LearningArticleDetailDialogContent::dialogSizeFor(QSize window) {
    // The int cast drops the fraction: a 1001 by 801 window gives 880 by 704.
    return {std::min(920, int(0.88 * window.width())), std::min(780, int(0.88 * window.height()))};
}

LearningArticleDetailView* LearningArticleDetailDialogContent::articleView() const {
    // Null while the body is a placeholder, because the cast fails for any other widget type.
    return _body ? qobject_cast<LearningArticleDetailView*>(_body.data()) : nullptr;
}

void LearningArticleDetailDialogContent::onAccountInvalidated() {
    // This only clears state and draws nothing. A favorite request still running holds its own
    // reference to the article, so the reset doesn't destroy it under that request.
    _article.reset();
    _error.reset();
    _favoriteBusy = false;
}

void LearningArticleDetailDialogContent::rebuild() {
    QWidget* host = _column->parentWidget();
    QList<QWidget*> actions;
    if (_error) {
        _retry = new LearningIconButton(QStringLiteral("assets/svgs/refresh.svg"), QStringLiteral("重试"),
                                        [this] { ErrorZone::spawn(_loadAccountArticle()); }, false, host);
        actions << _retry;
    } else {
        _retry = nullptr;
    }
    const bool favorited = _article && _article->favorited.value_or(false);
    std::function<void()> toggle;
    // With no article or a request running, the button gets an empty action and can't start a
    // second toggle.
    if (_article && !_favoriteBusy) {
        toggle = [this] { ErrorZone::spawn(_toggleFavorite()); };
    }
    _favorite = new LearningIconButton(favorited ? QStringLiteral("assets/svgs/star_fill.svg")
                                                 : QStringLiteral("assets/svgs/star_outline.svg"),
                                       favorited ? QStringLiteral("取消收藏") : QStringLiteral("收藏文章"), toggle,
                                       _favoriteBusy, host);
    actions << _favorite;
    auto* bar = new LearningDialogTopBar(QStringLiteral("文章详情"), QString::fromUtf8(LearningArticleDetailDialog::tag),
                                         QStringLiteral("assets/svgs/document_outline.svg"), actions, host);
    if (_topBar) {
        _column->replaceWidget(_topBar, bar);
        // A click in the old bar can lead here while its handler is still on the stack, so
        // deletion must wait for the event loop. Hiding the bar keeps it from showing beside the
        // new one until then.
        _topBar->deleteLater();
        _topBar->hide();
    } else {
        _column->insertWidget(0, bar);
    }
    _topBar = bar;

    // The body is built again only when what it shows changes, so the reading position stays.
    const bool readable = _article && _article->canRead.value_or(false);
    // A readable article wins over an error: if a reload fails while one is held, the text stays
    // and only the retry button is added. A missing canRead counts as not readable.
    if (readable) {
        _placeholderText.clear();
    } else if (_error) {
        _placeholderText = *_error;
    } else if (!_article) {
        _placeholderText = QStringLiteral("正在更新阅读状态");
    } else {
        _placeholderText = QStringLiteral("当前账号尚未解锁，请返回列表查看");
    }
    // The key is the article's address or the placeholder text. A favorite toggle works on the
    // same object, so the key and the body stay; going from a placeholder to an article changes
    // it.
    const QString key = readable ? QStringLiteral("article:%1").arg(quintptr(_article.get())) : _placeholderText;
    if (_body && key == _bodyKey) {
        return;
    }
    _bodyKey = key;
    QWidget* body = readable ? static_cast<QWidget*>(new LearningArticleDetailView(*_article, false, true, host))
                             : new EmptyDataPlaceholder(_placeholderText, host);
    if (_body) {
        _column->replaceWidget(_body, body);
        _body->deleteLater();
        _body->hide();
    } else {
        _column->addWidget(body, 1);
    }
    _body = body;
}

QCoro::Task<void> LearningArticleDetailDialogContent::_loadAccountArticle() {
    if (!_openedId) {
        co_return;
    }
    // The returned check tells whether this request still counts. It is asked once before sending
    // and again after the reply, since the account can change in between.
    const std::function<bool()> current = _mixin->accountRequest(QStringLiteral("article"));
    if (!current()) {
        co_return;
    }
    QPointer<LearningArticleDetailDialogContent> self(this);
    const API api = API::getLearningArticle(QString::number(*_openedId));
    QCoro::Task<ResponseEntity> requesting = Http::request(api);
    const ResponseEntity reply = co_await std::move(requesting);
    // self comes first: the dialog may have been closed during the wait, and then no member may be
    // touched.
    if (!self || !current()) {
        co_return;
    }
    bool loaded = false;
    if (reply.isSuccess() && reply.data.is_object()) {
        try {
            _article = std::make_shared<LearningArticleDetailEntity>(LearningArticleDetailEntity::fromJson(reply.data));
            // Set only after fromJson returns, so a body that can't be parsed takes the same error
            // path as a failed request and leaves the held article as it was.
            loaded = true;
        } catch (const std::exception&) {
            loaded = false;
        }
    }
    if (loaded) {
        _error.reset();
    } else {
        _error = reply.message;
    }
    rebuild();
    if (_error) {
        HUDUtil::showToast(*_error);
    }
}

QCoro::Task<void> LearningArticleDetailDialogContent::_toggleFavorite() {
    if (_favoriteBusy || !_article) {
        co_return;
    }
    const std::function<bool()> current = _mixin->accountRequest(QStringLiteral("favorite"));
    if (!current()) {
        co_return;
    }
    // Set before the wait, and drawn at once, so that a second click finds the guard above closed.
    _favoriteBusy = true;
    rebuild();
    QPointer<LearningArticleDetailDialogContent> self(this);
    // The local reference keeps the article alive through the request even if an account change
    // resets the member.
    std::shared_ptr<LearningArticleDetailEntity> article = _article;
    QCoro::Task<std::optional<bool>> toggling = toggleLearningArticleDetailFavorite(article, _onChanged);
    co_await std::move(toggling);
    // After an account change the flag is left alone: onAccountInvalidated has already cleared it,
    // and by now it may belong to a newer toggle.
    if (self && current()) {
        _favoriteBusy = false;
        rebuild();
    }
}

LearningArticleDetailDialog::LearningArticleDetailDialog(LearningArticleDetailEntity article, std::function<void()> onChanged)
    : _article(std::move(article)), _onChanged(std::move(onChanged)) {}

void LearningArticleDetailDialog::show() const {
    OverlayOptions options;
    options.tag = QString::fromUtf8(tag);
    options.maskColor = learningDialogMaskColor();
    options.maskClickCloses = true;
    // The builder captures copies rather than this, so it doesn't depend on how long the object
    // that called show lives.
    const LearningArticleDetailEntity article = _article;
    const std::function<void()> changed = _onChanged;
    OverlayManager::instance().show(
        [article, changed] {
            auto* content = new LearningArticleDetailDialogContent(article, changed);
            const QSize size = LearningArticleDetailDialogContent::dialogSizeFor(OverlayManager::instance().windowSize());
            const int m = LearningDialogSurface::shadowMargin;
            // The surface draws its shadow inside the widget, so the margin is added on both sides
            // to leave the visible panel at the computed size.
            content->setFixedSize(size + QSize(2 * m, 2 * m));
            return content;
        },
        options);
}
