/*
 * Draws the learning side of the reference panel from the state held in _logic: a sign-in prompt,
 * a favourites list, one book's articles or a single article. rebuild() is the entry point; it
 * saves the scroll offset, clears the widget pointers, then lets one builder fill a fresh column.
 * Taps on rows, tabs and the pager go back to the logic through a QPointer, and the changed state
 * shows at the next rebuild(). _rows, _pager, _scroll and _scrollKey describe the current view,
 * while offsets that must outlast a rebuild live in _memory under a key of list type and page.
 */
#include "pages/book/widgets/editor_reference_learning_widget.h"

#include "pages/learning/dialogs/learning_book_dialogs.h"

#include "data/account/account.h"
#include "pages/learning/utils/learning_article_actions.h"
#include "pages/learning/utils/learning_display_util.h"
#include "pages/learning/widgets/learning_article_detail_view.h"
#include "pages/learning/widgets/learning_style.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/cached_image.h"
#include "widget/press_control.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
// Missing text and text made of blanks both yield the fallback; other text comes back trimmed, so
// " abc " gives "abc". The fallback is read as UTF-8, which the Chinese literals passed by the
// callers need.
QString erlwTrimmedOr(const std::optional<QString>& text, const char* fallback) {
    const QString t = text.value_or(QString()).trimmed();
    return t.isEmpty() ? QString::fromUtf8(fallback) : t;
}

QWidget* erlwDivider(const QColor& color, QWidget* parent = nullptr) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // A plain QWidget paints no background of its own by default, so the palette colour set below
    // shows only with this switched on.
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, color);
    line->setPalette(pal);
    return line;
}

// Builds a wrapping label that is capped by height rather than by cutting the string: text beyond
// maxLines is clipped and gets no ellipsis.
QLabel* erlwWrapped(const QString& text, int px, const QColor& color, int weight, int maxLines) {
    QLabel* label = editorReferenceLabel(text, px, color, weight);
    label->setWordWrap(true);
    // The cap follows the label's real font, so it must come after the font is set. With a font
    // height of 17 and two lines it is 17 * 2 + 2 = 36 pixels.
    label->setMaximumHeight(label->fontMetrics().height() * maxLines + 2);
    // Ignored drops the text's own width from the layout, so a long title cannot push the row
    // wider than the panel; the label takes whatever width its stretch gives it.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Maximum);
    return label;
}

// A target-type tab of the favourites list.
class ErlwTargetTab : public PressableWidget {
public:
    ErlwTargetTab(const QString& text, bool selected, std::function<void()> onTap, QWidget* parent = nullptr)
        : PressableWidget(parent), _text(text), _selected(selected), _onTap(std::move(onTap)) {
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(56, 28);
        setAccessibleRole(QAccessible::PageTab);
        setAccessibleChecked(selected);
        // During construction this resolves to the canPress() of this class, and _onTap is already
        // set by the initialiser list, so the focus policy reflects whether a callback was given.
        PressControl::updateFocusPolicy(this, canPress());
    }
    // Shared end point of the mouse path and of press(); without a callback it does nothing.
    void click() {
        if (_onTap) {
            // The callback may lead to a rebuild that destroys this tab, and _onTap with it.
            // Calling a local copy keeps the function object alive until the call returns.
            std::function<void()> tap = _onTap;
            tap();
        }
    }
    bool canPress() const override { return static_cast<bool>(_onTap); }
    void press() override { click(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the 1 px border on pixel centres: a 56 by 28 tab is outlined
        // from 0.5 to 55.5 across, so no edge is cut off by the widget's bounds.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (_selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::titleColor());
        } else {
            p.setPen(QPen(LearningStyle::borderColor(), 1));
            p.setBrush(ThemeUtil::pageBgColor());
        }
        // The radius of 14 is half the fixed height of 28, which gives fully round ends; change
        // the two together.
        p.drawRoundedRect(box, 14, 14);
        QFont f = font();
        f.setPixelSize(12);
        f.setWeight(QFont::Medium);
        p.setFont(f);
        p.setPen(_selected ? ThemeUtil::containerColor() : ThemeUtil::titleColor());
        p.drawText(rect(), Qt::AlignCenter, _text);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Acts on release and only while the pointer is still inside, so a press can be cancelled
        // by dragging off the tab before letting go.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) click();
    }

private:
    QString _text;
    bool _selected;
    std::function<void()> _onTap;
};
} // namespace

// ---- tab --------------------------------------------------------------------------------

EditorReferenceLearningWidget::EditorReferenceLearningWidget(EditorReferenceLogic* logic,
                                                             EditorReferenceScrollMemory* memory, QWidget* parent)
    : EditorReferenceTabBody(logic, memory, parent) {
    setObjectName(QStringLiteral("EditorReferenceLearningWidget"));
}

// Wraps ready-made rows in a new scroll area and returns it without adding it to a column or
// storing it. Callers do both, since _scroll has to point at the list now shown.
QScrollArea* EditorReferenceLearningWidget::_listScroll(const QList<QWidget*>& items) {
    const QColor divider = EditorReferenceColors::current().divider;
    auto* scroll = new QScrollArea(_content);
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the list follow the viewport's width. With the horizontal bar off, rows have to fit
    // that width, which is why their labels ignore their own width hints.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget();
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (qsizetype i = 0; i < items.size(); ++i) {
        // The divider goes before each row but the first, so three rows get two dividers and
        // neither end of the list has one.
        if (i > 0) {
            rows->addWidget(erlwDivider(divider));
        }
        rows->addWidget(items[i]);
    }
    // Takes up the spare height when the rows are shorter than the viewport; otherwise the layout
    // would spread them apart.
    rows->addStretch(1);
    // Hands ownership of the list to the scroll area. The layout is already installed at this
    // point, as QScrollArea requires for the widget to be sized and shown properly.
    scroll->setWidget(list);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

// Stores the vertical offset under the key of the list on screen. Views that leave _scrollKey
// empty, such as a book's articles, are skipped and so never restore an offset.
void EditorReferenceLearningWidget::_rememberScroll() {
    if (_scroll && !_scrollKey.isEmpty()) {
        _memory->insert(_scrollKey, _scroll->verticalScrollBar()->value());
    }
}

void EditorReferenceLearningWidget::rebuild() {
    if (!_logic) {
        return;
    }
    // Has to run first: the offset is read from the old scroll bar, and both _scroll and
    // _scrollKey are reset a few lines below.
    _rememberScroll();
    QVBoxLayout* column = freshColumn();
    // These pointers belong to the view being replaced. Clearing them here means a view without a
    // list or pager, such as the sign-in prompt, reports null and an empty row list instead of
    // stale widgets.
    _rows.clear();
    _pager = nullptr;
    _scroll = nullptr;
    _scrollKey.clear();
    // Login is tested before learningView, so a signed-out user gets the prompt whichever view the
    // logic still has selected.
    if (!Account::instance().isLogin()) {
        _loginState(column);
        return;
    }
    switch (_logic->learningView) {
    case EditorReferenceLearningView::favorites:
        _favoriteList(column);
        break;
    case EditorReferenceLearningView::bookArticles:
        _bookView(column);
        break;
    case EditorReferenceLearningView::articleDetail:
        _articleView(column);
        break;
    }
}

// Stretches above and below keep the icon, text and button centred vertically. The button only
// asks for the login; nothing here redraws the tab once it succeeds.
void EditorReferenceLearningWidget::_loginState(QVBoxLayout* column) {
    const EditorReferenceColors c = EditorReferenceColors::current();
    auto* box = new QWidget(_content);
    box->setObjectName(QStringLiteral("referenceLoginState"));
    auto* inner = new QVBoxLayout(box);
    inner->addStretch(1);
    inner->addWidget(new SvgAssetWidget(EditorReferenceIcons::path("bookmark_outline"), 36, c.placeholder), 0,
                     Qt::AlignHCenter);
    QLabel* text = editorReferenceLabel(QStringLiteral("登录后查看收藏资料"), 13, c.secondaryText);
    text->setAlignment(Qt::AlignCenter);
    inner->addWidget(text);
    inner->addSpacing(6);
    inner->addWidget(new EditorReferenceFilledButton(QStringLiteral("立即登录"), [] { ensureLearningLogin(); }), 0,
                     Qt::AlignHCenter);
    inner->addStretch(1);
    column->addWidget(box, 1);
}

// Fills the column with the type tabs, then a spinner, an empty state or the rows, and last the
// pager, which is added in all three cases.
void EditorReferenceLearningWidget::_favoriteList(QVBoxLayout* column) {
    EditorReferenceLogic* logic = _logic;
    // The button callbacks hold this guarded pointer instead of the raw one, because they can run
    // after the logic object is gone; the QPointer is then null and the tap is ignored.
    QPointer<EditorReferenceLogic> guard = _logic;
    const EditorReferenceColors c = EditorReferenceColors::current();
    // Picks which pair of list and page is read below. Any type other than "book" falls to the
    // article side.
    const bool books = logic->favoriteTargetType == QLatin1String("book");
    auto* bar = new QWidget(_content);
    bar->setFixedHeight(44);
    auto* tabs = new QHBoxLayout(bar);
    tabs->setContentsMargins(14, 0, 14, 0);
    tabs->setSpacing(8);
    for (const auto& [text, type] : {std::pair{"文章", "article"}, std::pair{"书籍", "book"}}) {
        const QString targetType = QString::fromUtf8(type);
        tabs->addWidget(new ErlwTargetTab(QString::fromUtf8(text), logic->favoriteTargetType == targetType,
                                          [guard, targetType] {
                                              if (guard) {
                                                  ErrorZone::spawn(guard->switchFavoriteTargetType(targetType));
                                              }
                                          }));
    }
    tabs->addStretch(1);
    column->addWidget(bar);
    column->addWidget(erlwDivider(c.divider, _content));
    const QList<LearningFavoriteEntity>& favorites = books ? logic->bookFavorites : logic->articleFavorites;
    const std::optional<PageEntity>& page = books ? logic->bookFavoritePage : logic->articleFavoritePage;
    // A reload over existing rows keeps them and adds a thin progress line, so the reader does not
    // lose the list; only a load with nothing to show yet gets the spinner.
    const bool loading = logic->loadingFavorites();
    if (loading && !favorites.isEmpty()) {
        column->addWidget(new EditorReferenceProgressLine(_content));
    }
    if (loading && favorites.isEmpty()) {
        column->addWidget(new EditorReferenceSpinner(22, 2, _content), 1);
    } else if (favorites.isEmpty()) {
        column->addWidget(editorReferenceCenterState(EditorReferenceIcons::path("bookmark_outline"),
                                                     books ? QStringLiteral("暂无收藏书籍") : QStringLiteral("暂无收藏文章"),
                                                     QStringLiteral("可前往资料库收藏写作素材"), nullptr, _content),
                          1);
    } else {
        QList<QWidget*> items;
        for (const LearningFavoriteEntity& f : favorites) {
            items.append(books ? _bookItem(f) : _articleItem(f));
        }
        _scroll = _listScroll(items);
        column->addWidget(_scroll, 1);
        // Type and page both go into the key, so each page of each list keeps its own offset; page
        // 2 of the books uses "editor-reference-favorites-book-2". Without page data the number is
        // 1.
        _scrollKey = QStringLiteral("editor-reference-favorites-%1-%2")
                         .arg(logic->favoriteTargetType)
                         .arg(page ? page->currentPage : 1);
        // A scroll bar clamps values to its range, so the content is given its size before the
        // saved offset is applied. A key with no entry starts at 0.
        _scroll->widget()->adjustSize();
        _scroll->verticalScrollBar()->setValue(_memory->value(_scrollKey, 0));
    }
    // The pager keeps the type it was built for, so a page request refers to the list the reader
    // was looking at even if the logic's current type has changed since.
    const QString type = logic->favoriteTargetType;
    _pager = new EditorReferencePager(page, loading,
                                      [guard, type](int target) {
                                          if (guard) {
                                              ErrorZone::spawn(guard->loadFavorites(target, type));
                                          }
                                      },
                                      _content);
    column->addWidget(_pager);
}

// Builds one article row and appends it to _rows. The caller walks the favourites in order, which
// is what keeps rows() in top-to-bottom order.
QWidget* EditorReferenceLearningWidget::_articleItem(const LearningFavoriteEntity& favorite) {
    const EditorReferenceColors c = EditorReferenceColors::current();
    QPointer<EditorReferenceLogic> guard = _logic;
    const QString title = erlwTrimmedOr(favorite.title, "无标题文章");
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(4);
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    top->addWidget(erlwWrapped(title, 13, c.title, 500, 2), 1);
    // An absent locked flag counts as unlocked. A locked article shows its price tag in place of
    // the chevron, yet the row stays tappable and leaves the decision to the logic.
    if (favorite.locked.value_or(false)) {
        top->addWidget(new EditorReferenceTag(EditorReferenceTag::pointsText(favorite.unlockGold)), 0, Qt::AlignTop);
    } else {
        top->addWidget(new SvgAssetWidget(EditorReferenceIcons::path("chevron_right"), 18, c.placeholder), 0,
                       Qt::AlignTop);
    }
    column->addLayout(top);
    const QString summary = favorite.summary.value_or(QString()).trimmed();
    // A blank summary adds no label, so the row shrinks instead of keeping an empty line.
    if (!summary.isEmpty()) {
        column->addWidget(erlwWrapped(summary, 12, c.secondaryText, 400, 2));
    }
    column->addWidget(
        editorReferenceLabel(learningArticleMetaText(favorite.channelName, favorite.createdAt), 10, c.placeholder));
    auto* item = new EditorReferenceClickableItem(QStringLiteral("在侧栏阅读收藏文章 ") + title,
                                                  [guard, favorite] {
                                                      if (guard) {
                                                          ErrorZone::spawn(guard->openFavoriteArticle(favorite));
                                                      }
                                                  },
                                                  content);
    _rows.append(item);
    return item;
}

// Builds one book row with cover, text and chevron, and records it in _rows as _articleItem()
// does.
QWidget* EditorReferenceLearningWidget::_bookItem(const LearningFavoriteEntity& favorite) {
    const EditorReferenceColors c = EditorReferenceColors::current();
    QPointer<EditorReferenceLogic> guard = _logic;
    const QString title = erlwTrimmedOr(favorite.title, "无标题书籍");
    auto* content = new QWidget();
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    CachedImageOptions cover;
    // A favourite without a cover gives an empty URL, and the fixed 44 by 58 size keeps the text
    // column aligned across rows either way.
    cover.url = learningFavoriteCoverUrl(favorite).value_or(QString());
    cover.width = 44;
    cover.height = 58;
    cover.fit = ImageFit::cover;
    cover.texts.empty = QStringLiteral("暂无封面");
    auto* image = new CachedImage(cover);
    image->setObjectName(QStringLiteral("referenceBookCover"));
    image->setFixedSize(44, 58);
    row->addWidget(image, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(3);
    QLabel* name = editorReferenceLabel(title, 13, c.title, 500);
    // The title is a single unwrapped line here, so its width hint must be ignored or a long one
    // would widen the whole list.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(name);
    lines->addWidget(erlwWrapped(learningBookSummaryText(favorite.summary), 11, c.secondaryText, 400, 2));
    // The test passes only when a value is present and above zero, so the dereference below has
    // something to read. Nothing is shown for zero or a missing amount.
    if (favorite.remainingUnlockGold.value_or(0) > 0) {
        lines->addWidget(editorReferenceLabel(
            QStringLiteral("剩余解锁 %1 积分").arg(*favorite.remainingUnlockGold), 10, LearningStyle::mutedTextColor()));
    }
    lines->addStretch(1);
    row->addLayout(lines, 1);
    row->addWidget(new SvgAssetWidget(EditorReferenceIcons::path("chevron_right"), 18, c.placeholder), 0,
                   Qt::AlignVCenter);
    auto* item = new EditorReferenceClickableItem(QStringLiteral("预览收藏书籍 ") + title,
                                                  [guard, favorite] {
                                                      if (guard) {
                                                          ErrorZone::spawn(guard->openFavoriteBook(favorite));
                                                      }
                                                  },
                                                  content);
    _rows.append(item);
    return item;
}

// Builds the block above a book's articles. The unlock button exists only while points remain to
// be paid: 120 left gives "整本解锁 120 积分", and 0 or no value gives no button.
QWidget* EditorReferenceLearningWidget::_bookSummary(const LearningBookSummaryEntity& book) {
    const EditorReferenceColors c = EditorReferenceColors::current();
    auto* box = new QWidget();
    box->setObjectName(QStringLiteral("referenceBookSummary"));
    box->setAutoFillBackground(true);
    QPalette pal = box->palette();
    pal.setColor(QPalette::Window, LearningStyle::softBackgroundColor());
    box->setPalette(pal);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    column->addWidget(erlwWrapped(learningBookSummaryText(book.summary), 11, LearningStyle::secondaryTextColor(), 400, 3));
    auto* row = new QHBoxLayout();
    row->addWidget(editorReferenceLabel(QStringLiteral("共 %1 篇").arg(book.articleCount.value_or(0)), 11,
                                        c.secondaryText));
    row->addStretch(1);
    const qint64 remaining = book.remainingUnlockGold.value_or(0);
    if (remaining > 0) {
        QPointer<EditorReferenceLogic> guard = _logic;
        // Copies are taken for the button because the book reference is valid only during this
        // call, while the tap comes later.
        const std::optional<qint64> id = book.id;
        const QString title = book.title.value_or(QString());
        row->addWidget(new EditorReferenceOutlineButton(QStringLiteral("整本解锁 %1 积分").arg(remaining), [id, title, remaining, guard] {
            // The id is checked first, so a book without one does not even ask for a login. The
            // dialog opens only if the login check returns true, and its callback tells the logic
            // to update after the unlock.
            if (id && ensureLearningLogin()) {
                LearningBookUnlockDialog(*id, title, remaining, [guard] {
                    if (guard) ErrorZone::spawn(guard->onBookUnlocked());
                }).show();
            }
        }));
    }
    column->addLayout(row);
    return box;
}

// Like _articleItem(), but for an article inside a book: there is no channel or date line, and a
// tap goes to openBookArticle().
QWidget* EditorReferenceLearningWidget::_bookArticleItem(const LearningArticleSummaryEntity& article) {
    const EditorReferenceColors c = EditorReferenceColors::current();
    QPointer<EditorReferenceLogic> guard = _logic;
    const QString title = erlwTrimmedOr(article.title, "无标题文章");
    auto* content = new QWidget();
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(8);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(4);
    lines->addWidget(erlwWrapped(title, 13, c.title, 500, 2));
    const QString summary = article.summary.value_or(QString()).trimmed();
    if (!summary.isEmpty()) {
        lines->addWidget(erlwWrapped(summary, 11, c.secondaryText, 400, 2));
    }
    row->addLayout(lines, 1);
    if (article.locked.value_or(false)) {
        row->addWidget(new EditorReferenceTag(EditorReferenceTag::pointsText(article.unlockGold)), 0, Qt::AlignTop);
    } else {
        row->addWidget(new SvgAssetWidget(EditorReferenceIcons::path("chevron_right"), 18, c.placeholder), 0,
                       Qt::AlignVCenter);
    }
    auto* item = new EditorReferenceClickableItem(QStringLiteral("在侧栏阅读文章 ") + title,
                                                  [guard, article] {
                                                      if (guard) {
                                                          ErrorZone::spawn(guard->openBookArticle(article));
                                                      }
                                                  },
                                                  content);
    _rows.append(item);
    return item;
}

// The book and its articles load under separate flags, so either part can appear first. The header
// with its back button is added in every state, which leaves a way out during a slow load.
void EditorReferenceLearningWidget::_bookView(QVBoxLayout* column) {
    EditorReferenceLogic* logic = _logic;
    QPointer<EditorReferenceLogic> guard = _logic;
    const EditorReferenceColors c = EditorReferenceColors::current();
    QList<QWidget*> trailing;
    // The favourite toggle needs a loaded book to know its state, so until one arrives the header
    // has no trailing button.
    if (logic->learningBook) {
        const bool favorited = logic->learningBook->favorited.value_or(false);
        trailing.append(new EditorReferenceIconButton(
            EditorReferenceIcons::path(favorited ? "bookmark_fill" : "bookmark_outline"),
            favorited ? QStringLiteral("取消收藏") : QStringLiteral("收藏书籍"),
            [guard] {
                if (guard) {
                    ErrorZone::spawn(guard->toggleCurrentBookFavorite());
                }
            },
            18, favorited ? ThemeUtil::accentColor() : c.title));
    }
    // The same fallback serves a book not yet loaded and a book whose title is blank.
    const QString title = logic->learningBook ? erlwTrimmedOr(logic->learningBook->title, "收藏书籍")
                                              : QStringLiteral("收藏书籍");
    column->addWidget(new EditorReferenceDetailHeader(
        title,
        [guard] {
            if (guard) {
                guard->backLearningView();
            }
        },
        trailing, _content));
    // Reports the book's own load and goes away once there is a summary to show; the articles have
    // their own line and spinner below.
    if (logic->loadingLearningBook && !logic->learningBook) {
        column->addWidget(new EditorReferenceProgressLine(_content));
    }
    if (logic->learningBook) {
        column->addWidget(_bookSummary(*logic->learningBook));
    }
    if (logic->loadingLearningArticles && !logic->learningArticles.isEmpty()) {
        column->addWidget(new EditorReferenceProgressLine(_content));
    }
    // The order matters: an empty list means "no articles" only when loading has ended, so the
    // spinner case is tested before the empty text.
    if (logic->loadingLearningArticles && logic->learningArticles.isEmpty()) {
        column->addWidget(new EditorReferenceSpinner(22, 2, _content), 1);
    } else if (logic->learningArticles.isEmpty()) {
        QLabel* empty = editorReferenceLabel(QStringLiteral("暂无文章"), 12, c.secondaryText);
        empty->setAlignment(Qt::AlignCenter);
        column->addWidget(empty, 1);
    } else {
        QList<QWidget*> items;
        for (const LearningArticleSummaryEntity& a : logic->learningArticles) {
            items.append(_bookArticleItem(a));
        }
        _scroll = _listScroll(items); // starts at the top for every book and page
        column->addWidget(_scroll, 1);
    }
    // Built even for an empty or loading list, and given the loading flag. It passes on just the
    // page number; which book it applies to is left to the logic.
    _pager = new EditorReferencePager(logic->learningArticlePage, logic->loadingLearningArticles,
                                      [guard](int target) {
                                          if (guard) {
                                              ErrorZone::spawn(guard->loadBookArticles(target));
                                          }
                                      },
                                      _content);
    column->addWidget(_pager);
}

// Shows one article under a header with a back button. This view sets neither _scroll nor _pager
// and adds no rows, so the accessors stay empty.
void EditorReferenceLearningWidget::_articleView(QVBoxLayout* column) {
    EditorReferenceLogic* logic = _logic;
    // currentArticle can be absent while this view is selected. Only a stretch is added then, and
    // the return keeps the dereferences below from running on an empty value.
    if (!logic->currentArticle) {
        column->addStretch(1);
        return;
    }
    QPointer<EditorReferenceLogic> guard = _logic;
    column->addWidget(new EditorReferenceDetailHeader(erlwTrimmedOr(logic->currentArticle->title, "文章详情"),
                                                      [guard] {
                                                          if (guard) {
                                                              guard->backLearningView();
                                                          }
                                                      },
                                                      {}, _content));
    column->addWidget(new LearningArticleDetailView(*logic->currentArticle, true, false, _content), 1);
}
