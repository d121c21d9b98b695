#include "pages/memo/dialogs/memo_global_search_dialog.h"

#include "data/local/sqlite/async_primitives.h"
#include "pages/book/widgets/book_search_result_content.h"
#include "pages/memo/logics/memo_global_search_logic.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/text_fields.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
QFont memoSearchFont(int px, QFont::Weight weight = QFont::Normal) {
    QFont f;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

void memoSearchColor(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
}

using MemoSearchOnSelected = std::function<void(MemoSearchTarget)>;

// The dialog's content; it owns the search controller for as long as it is shown.
class _SearchContent : public QWidget {
public:
    explicit _SearchContent(MemoSearchOnSelected onSelected) : onSelected(std::move(onSelected)) {
        setObjectName(QStringLiteral("memoGlobalSearchDialog"));
        _logic = new MemoGlobalSearchLogic();
        _logic->setParent(this);
        setFixedSize(MemoGlobalSearchDialog::dialogSize(OverlayManager::instance().windowSize()));
        build();
        connect(_logic, &MemoGlobalSearchLogic::changed, this, [this] { refresh(); });
        connect(_logic, &MemoGlobalSearchLogic::scrollToTopRequested, this, [this] { _scrollToTop = true; });
        refresh();
        if (_logic->canSearch()) {
            QPointer<QLineEdit> edit = _field->edit();
            QTimer::singleShot(0, this, [edit] {
                if (edit) edit->setFocus(Qt::OtherFocusReason);
            });
        }
    }
    ~_SearchContent() override { _logic->dispose(); }

    MemoSearchOnSelected onSelected;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, ThemeUtil::containerColor());
    }

private:
    void build() {
        QPointer<MemoGlobalSearchLogic> logic = _logic;
        BookSearchDialogChrome chrome = BookSearchDialogChrome::build(
            this, QStringLiteral("memoGlobalSearch"), QString::fromLatin1(MemoGlobalSearchDialog::tag),
            QStringLiteral("搜索备忘录标题和正文"), QStringLiteral("全部备忘录 · 标题与正文"),
            [logic] {
                if (logic) ErrorZone::spawn(logic->search());
            },
            [logic] {
                if (logic) ErrorZone::spawn(logic->search(false, true));
            });
        _field = chrome.field;
        _search = chrome.search;
        _refresh = chrome.refresh;
        _area = chrome.area;
        new BookSearchFieldBinder(_field->edit(), &_logic->keywordController());
    }

    static QWidget* message(const QString& text, const QString& action, std::function<void()> onAction, bool compact) {
        return BookSearchDialogChrome::message(QStringLiteral("memoGlobalSearch"), text.isEmpty() ? QStringList{} : QStringList{text},
                                               action, std::move(onAction), compact);
    }

    QWidget* resultRow(const MemoSearchResult& result, bool enabled) {
        auto* item = new MouseHover;
        item->setObjectName(QStringLiteral("memoGlobalSearchResult"));
        item->setAccessibleName(result.title);
        item->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        item->setPainter([enabled](QPainter& p, const QRect& r, bool hovering) {
            if (enabled && hovering) p.fillRect(r, ThemeUtil::pageBgColor());
        });
        auto* layout = new QVBoxLayout(item);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new MemoSearchResultContent(result, _logic->keyword()));
        if (enabled) {
            QPointer<_SearchContent> self(this);
            item->setOnTap([self, result](QWidget*, QPoint) {
                if (self) ErrorZone::spawn(_open(self, result));
            });
        }
        return item;
    }

    static QCoro::Task<void> _open(QPointer<_SearchContent> self, MemoSearchResult result) {
        QCoro::Task<std::optional<MemoSearchTarget>> selecting = self->_logic->select(result);
        const std::optional<MemoSearchTarget> target = co_await selecting;
        if (!self || !target || !self->_logic->canSearch()) co_return;
        if (self->onSelected) self->onSelected(*target);
    }

    void refresh() {
        MemoGlobalSearchLogic& l = *_logic;
        const bool can = l.canSearch();
        _field->edit()->setEnabled(can);
        _search->setActive(can && !l.loading());
        _refresh->setActive(can && !l.loading());
        QPointer<MemoGlobalSearchLogic> logic = _logic;
        auto again = [logic](bool preserve) {
            return [logic, preserve] {
                if (logic) ErrorZone::spawn(logic->search(false, preserve));
            };
        };
        QWidget* body = nullptr;
        if (!can) {
            body = message(QString::fromUtf8(MemoGlobalSearchText::sessionEnded), {}, {}, false);
        } else if (!l.results().isEmpty()) {
            body = new QWidget;
            body->setObjectName(QStringLiteral("memoGlobalSearchList"));
            auto* col = new QVBoxLayout(body);
            col->setContentsMargins(0, 0, 0, 0);
            col->setSpacing(0);
            const bool enabled = !l.opening() && !l.loading() && !l.loadingMore();
            for (const MemoSearchResult& r : l.results()) {
                col->addWidget(resultRow(r, enabled));
                col->addWidget(BookSearchDialogChrome::separator(20));
            }
            QWidget* footer = nullptr;
            if (l.loading() || l.loadingMore()) {
                footer = message(QStringLiteral("正在搜索…"), {}, {}, true);
            } else if (l.errorMessage()) {
                footer = message(*l.errorMessage(), QStringLiteral("重试"), again(true), true);
            } else if (l.hasMore()) {
                footer = message({}, QStringLiteral("加载更多"),
                                 [logic] {
                                     if (logic) ErrorZone::spawn(logic->search(true));
                                 },
                                 true);
            } else {
                auto* total = new QLabel(QStringLiteral("共 ") + QString::number(l.results().size()) + QStringLiteral(" 条备忘录"));
                total->setObjectName(QStringLiteral("memoGlobalSearchTotal"));
                total->setAlignment(Qt::AlignCenter);
                total->setFont(memoSearchFont(12));
                total->setContentsMargins(16, 16, 16, 16);
                memoSearchColor(total, ThemeUtil::subtitleColor());
                footer = total;
            }
            col->addWidget(footer);
            col->addStretch(1);
        } else if (l.loading()) {
            body = message(QStringLiteral("正在搜索…"), {}, {}, false);
        } else if (l.errorMessage()) {
            body = message(*l.errorMessage(), QStringLiteral("重试"), again(false), false);
        } else {
            body = message(l.searched() ? QStringLiteral("没有找到相关备忘录") : QStringLiteral("输入关键词，搜索全部备忘录"), {}, {},
                           false);
        }
        BookSearchDialogChrome::show(_area, body, _scrollToTop);
        _scrollToTop = false;
    }

    MemoGlobalSearchLogic* _logic = nullptr;
    CenteredSingleLineTextField* _field = nullptr;
    BookSearchDialogAction* _search = nullptr;
    BookSearchDialogAction* _refresh = nullptr;
    QScrollArea* _area = nullptr;
    bool _scrollToTop = false;
};
} // namespace

QSize MemoGlobalSearchDialog::dialogSize(QSize screen) {
    return {std::min(720, int(screen.width() * 0.88)), std::min(680, int(screen.height() * 0.82))};
}

MemoSearchResultContent::MemoSearchResultContent(MemoSearchResult result, QString keyword, QWidget* parent)
    : QWidget(parent), _result(std::move(result)) {
    setObjectName(QStringLiteral("memoSearchResultContent"));
    BookSearchResultContent::buildBody(this, _result.title, _result.snippet, _result.groupName, _result.matchCount,
                                       _result.updatedAt, keyword);
}

QCoro::Task<std::optional<MemoSearchTarget>> MemoGlobalSearchDialog::show() {
    tvlo::db::AsyncCompletion<void> closed;
    auto chosen = std::make_shared<std::optional<MemoSearchTarget>>();
    const QString t = QString::fromLatin1(tag);
    OverlayOptions o;
    o.maskColor = QColor(0, 0, 0, 0x40);
    o.tag = t;
    o.maskClickCloses = true;
    o.onDismiss = [closed]() mutable { closed.complete(); };
    OverlayBuilder builder = [chosen, t] {
        return new _SearchContent([chosen, t](MemoSearchTarget target) {
            *chosen = std::move(target);
            OverlayManager::instance().close(t);
        });
    };
    if (!OverlayManager::instance().show(builder, std::move(o))) co_return std::nullopt;
    co_await closed;
    std::optional<MemoSearchTarget> result = *chosen;
    co_return result;
}
