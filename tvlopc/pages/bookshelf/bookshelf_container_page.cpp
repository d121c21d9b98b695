#include "pages/bookshelf/bookshelf_container_page.h"

#include "pages/bookshelf/bookshelf_batch_edit_page.h"
#include "pages/bookshelf/bookshelf_group_page.h"
#include "pages/bookshelf/bookshelf_page.h"
#include "pages/bookshelf/bookshelf_sort_page.h"
#include "pages/bookshelf/bookshelf_trash_page.h"
#include "pages/bookshelf/logics/bookshelf_actions.h"
#include "pages/bookshelf/widgets/bookshelf_tool_button.h"
#include "pages/memo/memo_page.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

BookshelfContainerPage::BookshelfContainerPage(QWidget* parent) : QWidget(parent), _stack(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("BookshelfContainerPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_stack);
    _stack->addWidget(new BookshelfWorkspacePage());
    _onClosed.emplace_back();
}

BookshelfContainerPage* BookshelfContainerPage::of(const QWidget* view) {
    for (QWidget* w = view ? view->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* c = qobject_cast<BookshelfContainerPage*>(w)) {
            return c;
        }
    }
    return nullptr;
}

void BookshelfContainerPage::pushNamed(const QString& name, const QString& argument, std::function<void()> onClosed) {
    QWidget* page = nullptr;
    if (name == QLatin1String("/bookGroup")) {
        page = new BookshelfGroupPage(argument);
    } else if (name == QLatin1String("/bookSort")) {
        page = new BookshelfSortPage(argument);
    } else if (name == QLatin1String("/bookBatchEdit")) {
        page = new BookshelfBatchEditPage(argument);
    } else if (name == QLatin1String("/bookTrash")) {
        page = new BookshelfTrashPage();
    } else {
        page = new BookshelfWorkspacePage();
    }
    pushPage(page, std::move(onClosed));
}

void BookshelfContainerPage::pushPage(QWidget* page, std::function<void()> onClosed) {
    _stack->addWidget(page);
    _onClosed.push_back(std::move(onClosed));
    _stack->setCurrentWidget(page);
}

bool BookshelfContainerPage::pop() {
    if (_stack->count() <= 1) {
        return false;
    }
    QWidget* page = _stack->widget(_stack->count() - 1);
    if (auto* guard = dynamic_cast<BookshelfPopGuard*>(page); guard && guard->refusePop()) {
        return false;
    }
    _stack->removeWidget(page);
    page->deleteLater();
    auto done = std::move(_onClosed.back());
    _onClosed.pop_back();
    _stack->setCurrentIndex(_stack->count() - 1);
    if (done) {
        done();
    }
    return true;
}

BookshelfWorkspacePage::BookshelfWorkspacePage(QWidget* parent) : QWidget(parent), _stack(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("BookshelfWorkspacePage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_stack);
    _bookshelf = new BookshelfPage([this] { switchToMemo(); });
    _stack->addWidget(_bookshelf);
    _stack->addWidget(new QWidget()); // the memo notebook's place until first opened
}

void BookshelfWorkspacePage::switchToMemo() {
    if (_tab == Tab::memo && _memoCreated) {
        return;
    }
    if (QWidget* focus = QApplication::focusWidget()) {
        focus->clearFocus();
    }
    if (!_memoCreated) {
        _memoCreated = true;
        QWidget* placeholder = _stack->widget(1);
        auto* memo = new MemoPage([this] { switchToBookshelf(); }, true);
        _memo = memo;
        _stack->insertWidget(1, memo);
        _stack->removeWidget(placeholder);
        placeholder->deleteLater();
    }
    _tab = Tab::memo;
    _stack->setCurrentIndex(1);
    _bookshelf->setActive(false);
    if (_memo) _memo->setActive(true);
}

void BookshelfWorkspacePage::switchToBookshelf() {
    if (_tab == Tab::bookshelf) {
        return;
    }
    if (QWidget* focus = QApplication::focusWidget()) {
        focus->clearFocus();
    }
    _tab = Tab::bookshelf;
    _stack->setCurrentIndex(0);
    _bookshelf->setActive(true);
    if (_memo) _memo->setActive(false);
}

namespace {
MouseHover* tabButton(const QString& title, bool current, std::function<void()> onTap) {
    auto* button = new MouseHover();
    QFont font;
    font.setPointSizeF(current ? 18 : 14);
    font.setWeight(current ? QFont::DemiBold : QFont::Normal);
    const QSize size(QFontMetrics(font).horizontalAdvance(title) + 20, 40);
    button->setFixedContentSize(size);
    button->setObjectName(current ? QStringLiteral("currentTopTab") : QStringLiteral("otherTopTab"));
    button->setPainter([title, current, font](QPainter& p, const QRect& rect, bool hovering) {
        if (!current && hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::pageBgColor());
            p.drawRoundedRect(rect, 6, 6);
        }
        p.setFont(font);
        p.setPen(current || hovering ? ThemeUtil::titleColor() : ThemeUtil::subtitleColor());
        p.drawText(rect, Qt::AlignCenter, title);
    });
    if (!current) {
        button->setCursor(Qt::PointingHandCursor);
        button->setOnTap([onTap](QWidget*, QPoint) {
            if (onTap) {
                onTap();
            }
        });
    }
    return button;
}
} // namespace

WorkspaceTopTabs::WorkspaceTopTabs(BookshelfWorkspacePage::Tab current, std::function<void()> onBookshelf,
                                   std::function<void()> onMemo, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(tabButton(QStringLiteral("码字台"), current == BookshelfWorkspacePage::Tab::bookshelf, onBookshelf));
    row->addWidget(tabButton(QStringLiteral("备忘录"), current == BookshelfWorkspacePage::Tab::memo, onMemo));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QWidget* WorkspaceTopTabs::topBar(WorkspaceTopTabs* tabs, const QList<QWidget*>& trailing) {
    auto* top = new QWidget();
    top->setObjectName(QStringLiteral("workspaceTopBar"));
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(20, 8, 20, 8);
    row->addWidget(tabs);
    row->addStretch(1);
    for (QWidget* w : trailing) {
        row->addWidget(w);
    }
    return top;
}

WorkspaceBackTitle::WorkspaceBackTitle(QString title, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _title(std::move(title)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    BookshelfToolButton::Style style;
    style.pixelSize = 16;
    style.bold = true;
    style.iconSize = 18;
    auto* button = BookshelfToolButton::create(_title, QStringLiteral("assets/svgs/arrow_left.svg"),
                                               &ThemeUtil::titleColor, {}, std::move(onTap), style);
    button->setObjectName(QStringLiteral("workspaceBackTitle"));
    row->addWidget(button);
    _button = button;
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}
