#include "pages/book/dialogs/book_global_search_dialog.h"

#include "data/local/sqlite/async_primitives.h"
#include "pages/book/logics/book_global_search_logic.h"
#include "pages/book/widgets/book_search_result_content.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_fields.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QFont bgdFont(int pixelSize, QFont::Weight weight = QFont::Normal) {
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

using BgdSelect = std::function<void(BookSearchTarget)>;

class BookGlobalSearchContent : public QWidget {
public:
    explicit BookGlobalSearchContent(BgdSelect onSelect) : _onSelect(std::move(onSelect)) {
        setObjectName(QStringLiteral("bookGlobalSearchDialog"));
        _logic = new BookGlobalSearchLogic();
        _logic->setParent(this);
        const QSize window = OverlayManager::instance().windowSize();
        setFixedSize(std::min(720, int(window.width() * 0.88)), std::min(680, int(window.height() * 0.82)));
        build();
        connect(_logic, &BookGlobalSearchLogic::changed, this, [this] { refresh(); });
        connect(_logic, &BookGlobalSearchLogic::scrollToTopRequested, this, [this] { _scrollToTop = true; });
        refresh();
        if (_logic->canSearch()) {
            QPointer<QLineEdit> edit = _field->edit();
            QTimer::singleShot(0, this, [edit] {
                if (edit) {
                    edit->setFocus(Qt::OtherFocusReason);
                }
            });
        }
    }
    ~BookGlobalSearchContent() override { _logic->dispose(); }

    BookGlobalSearchLogic* logic() const { return _logic; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, ThemeUtil::containerColor());
    }
    void resizeEvent(QResizeEvent*) override {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }

private:
    void build() {
        QPointer<BookGlobalSearchLogic> logic = _logic;
        BookSearchDialogChrome chrome = BookSearchDialogChrome::build(
            this, QStringLiteral("bookGlobalSearch"), QString::fromUtf8(BookGlobalSearchDialogText::tag),
            QStringLiteral("搜索书名、卷名、标题和正文"), QStringLiteral("本机全部书籍 · 含章节与大纲"),
            [logic] {
                if (logic) {
                    ErrorZone::spawn(logic->search());
                }
            },
            [logic] {
                if (logic) {
                    ErrorZone::spawn(logic->search(false, true));
                }
            });
        _field = chrome.field;
        _search = chrome.search;
        _refresh = chrome.refresh;
        _area = chrome.area;
        new BookSearchFieldBinder(_field->edit(), &_logic->keywordController());
    }

    static QWidget* separator(int indent = 0) { return BookSearchDialogChrome::separator(indent); }
    static void setColor(QWidget* w, const QColor& c) {
        QPalette p = w->palette();
        p.setColor(QPalette::WindowText, c);
        w->setPalette(p);
    }

    // A centred message with an optional action; compact as a list footer.
    QWidget* message(const QStringList& lines, const QString& action, std::function<void()> onAction, bool compact) {
        return BookSearchDialogChrome::message(QStringLiteral("bookGlobalSearch"), lines, action, std::move(onAction),
                                               compact);
    }

    QWidget* hitItem(const BookSearchResult& hit, bool enabled) {
        auto* item = new MouseHover;
        item->setObjectName(QStringLiteral("bookGlobalSearchHit"));
        item->setAccessibleName(hit.title);
        item->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        item->setPainter([enabled](QPainter& p, const QRect& r, bool hovering) {
            if (enabled && hovering) {
                p.fillRect(r, ThemeUtil::pageBgColor());
            }
        });
        auto* layout = new QVBoxLayout(item);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new BookSearchResultContent(hit, _logic->keyword()));
        if (enabled) {
            QPointer<BookGlobalSearchContent> self(this);
            item->setOnTap([self, hit](QWidget*, QPoint) {
                if (self) {
                    ErrorZone::spawn(self->openHit(hit));
                }
            });
        }
        return item;
    }

    QCoro::Task<void> openHit(BookSearchResult hit) {
        QPointer<BookGlobalSearchContent> self(this);
        QCoro::Task<std::optional<BookSearchTarget>> selecting = _logic->select(hit);
        std::optional<BookSearchTarget> target = co_await std::move(selecting);
        if (!self || !target || !self->_logic->canSearch()) {
            co_return;
        }
        self->_logic->setViewingResult();
        if (self->_onSelect) {
            self->_onSelect(*target);
        }
    }

    void refresh() {
        BookGlobalSearchLogic& l = *_logic;
        const bool can = l.canSearch();
        const bool viewing = l.viewingResult();
        _field->edit()->setEnabled(can && !viewing);
        _search->setActive(can && !viewing && !l.searching());
        _refresh->setActive(can && !viewing && !l.searching());

        QPointer<BookGlobalSearchLogic> logic = _logic;
        QWidget* body = nullptr;
        if (const auto access = l.accessMessage()) {
            body = message({*access}, {}, {}, false);
        } else if (!l.results().isEmpty()) {
            body = new QWidget;
            body->setObjectName(QStringLiteral("bookGlobalSearchList"));
            auto* col = new QVBoxLayout(body);
            col->setContentsMargins(0, 0, 0, 0);
            col->setSpacing(0);
            const bool enabled = !viewing && !l.opening() && !l.searching() && !l.loadingMore();
            for (const BookSearchResult& hit : l.results()) {
                col->addWidget(hitItem(hit, enabled));
                col->addWidget(separator(20));
            }
            QWidget* footer = nullptr;
            if (l.searching() || l.loadingMore()) {
                footer = message({QStringLiteral("正在搜索…")}, {}, {}, true);
            } else if (l.errorMessage()) {
                footer = message({*l.errorMessage()}, QStringLiteral("重试"),
                                 [logic] {
                                     if (logic) {
                                         ErrorZone::spawn(logic->search(false, true));
                                     }
                                 },
                                 true);
            } else if (l.hasMore()) {
                footer = message({}, QStringLiteral("加载更多"),
                                 [logic] {
                                     if (logic) {
                                         ErrorZone::spawn(logic->search(true));
                                     }
                                 },
                                 true);
            } else {
                auto* total = new QLabel(QStringLiteral("共 ") + QString::number(l.results().size()) +
                                         QStringLiteral(" 条结果"));
                total->setObjectName(QStringLiteral("bookGlobalSearchTotal"));
                total->setAlignment(Qt::AlignCenter);
                total->setFont(bgdFont(12));
                total->setContentsMargins(16, 16, 16, 16);
                setColor(total, ThemeUtil::subtitleColor());
                footer = total;
            }
            col->addWidget(footer);
            col->addStretch(1);
        } else if (l.searching()) {
            body = message({QStringLiteral("正在搜索…")}, {}, {}, false);
        } else if (l.errorMessage()) {
            body = message({*l.errorMessage()}, QStringLiteral("重试"),
                           [logic] {
                               if (logic) {
                                   ErrorZone::spawn(logic->search());
                               }
                           },
                           false);
        } else if (l.searched()) {
            body = message({QStringLiteral("没有找到相关结果")}, {}, {}, false);
        } else {
            body = message({QStringLiteral("输入关键词，搜索本机全部书籍"), QStringLiteral("未同步到本机的内容，请先返回书架同步")},
                           {}, {}, false);
        }
        BookSearchDialogChrome::show(_area, body, _scrollToTop);
        _scrollToTop = false;
    }

    BgdSelect _onSelect;
    BookGlobalSearchLogic* _logic = nullptr;
    CenteredSingleLineTextField* _field = nullptr;
    BookSearchDialogAction* _search = nullptr;
    BookSearchDialogAction* _refresh = nullptr;
    QScrollArea* _area = nullptr;
    bool _scrollToTop = false;
};

} // namespace

QCoro::Task<std::optional<BookSearchTarget>> BookGlobalSearchDialog::show() {
    tvlo::db::AsyncCompletion<void> closed;
    auto chosen = std::make_shared<std::optional<BookSearchTarget>>();
    const QString tag = QString::fromUtf8(BookGlobalSearchDialogText::tag);
    OverlayOptions o;
    o.maskColor = QColor(0, 0, 0, 0x40);
    o.tag = tag;
    o.maskClickCloses = true;
    o.onDismiss = [closed]() mutable { closed.complete(); };
    OverlayBuilder builder = [chosen, tag] {
        return new BookGlobalSearchContent([chosen, tag](BookSearchTarget target) {
            *chosen = std::move(target);
            OverlayManager::instance().close(tag);
        });
    };
    if (!OverlayManager::instance().show(builder, std::move(o))) {
        co_return std::nullopt;
    }
    co_await closed;
    std::optional<BookSearchTarget> result = *chosen;
    co_return result;
}
