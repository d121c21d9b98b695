#pragma once
// The sort, batch edit and trash pages inside a real 码字台 stack, in a shown window with the
// overlay layer, on a real database; the pointer is driven with synthetic mouse events.
#include "bookshelf_fixture.h"
#include "pages/bookshelf/bookshelf_container_page.h"
#include "pages/bookshelf/widgets/book_list_item_widget.h"
#include "pages/bookshelf/widgets/bookshelf_grid_view.h"
#include "platform/overlay/overlay_manager.h"
#include "support/shown_toast.h"
#include "utils/hud_util.h"
#include "widget/elided_text_view.h"

#include <QApplication>
#include <QMouseEvent>

class BookshelfPagesTest : public BookshelfTest {
protected:
    std::unique_ptr<BookshelfContainerPage> container;
    QStringList toasts;

    void SetUp() override {
        BookshelfTest::SetUp();
        container = std::make_unique<BookshelfContainerPage>();
        container->resize(1000, 760);
        container->show();
        OverlayManager::instance().attach(container.get());
        HUDUtil::init();
    }
    void TearDown() override {
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        container.reset();
        BookshelfTest::TearDown();
    }

    template <typename Page> Page* push(const QString& route, const QString& argument = {}) {
        container->pushNamed(route, argument);
        auto* page = qobject_cast<Page*>(container->currentPage());
        QApplication::processEvents();
        return page;
    }
    // Steps the clock (toasts, the loading view) until the condition holds, noting each toast.
    template <typename Pred> bool waitFor(Pred pred, int timeoutMs = 5000) {
        return tvlo::test::waitUntil(
            [&] {
                advance(5);
                const QString t = tvlo::test::shownToastText();
                if (!t.isEmpty() && (toasts.isEmpty() || toasts.last() != t)) {
                    toasts << t;
                }
                return pred();
            },
            timeoutMs);
    }
    OverlayEntry* topDialog() {
        const auto all = OverlayManager::instance().dialogs();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if ((*it)->state() == OverlayEntry::State::open || (*it)->state() == OverlayEntry::State::opening)
                return *it;
        }
        return nullptr;
    }
    QWidget* findInTop(const QString& name) {
        OverlayEntry* e = topDialog();
        return e ? e->findChild<QWidget*>(name) : nullptr;
    }
    void click(QWidget* w) {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
        QApplication::processEvents();
    }
    // The text of the top dialog's message and its confirm press.
    QString alertMessage() {
        auto* m = dynamic_cast<ElidedTextView*>(findInTop(QStringLiteral("alertMessage")));
        return m ? m->visibleLines().join(QString()) : QString();
    }
    bool confirmTopDialog() {
        QWidget* b = findInTop(QStringLiteral("confirmButton"));
        if (!b) {
            return false;
        }
        click(b);
        return true;
    }

    // A press on the card, a move to the centre of the target card in steps, and (unless
    // held) the release: the pointer stays grabbed by the pressed card, as a real drag does.
    void drag(BookshelfGridView* grid, int from, int to, bool release = true) {
        BookListItemWidget* card = grid->cards().at(from);
        const QPoint start = card->mapToGlobal(card->rect().center());
        QWidget* target = grid->cards().at(to);
        const QPoint end = target->mapToGlobal(target->rect().center());
        send(card, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        for (int step = 1; step <= 8; ++step) {
            send(card, QEvent::MouseMove, start + (end - start) * step / 8, Qt::NoButton, Qt::LeftButton);
        }
        if (release) {
            send(card, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
        }
    }
    static void send(QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(w->mapFromGlobal(global)), QPointF(global), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    static QStringList keys(BookshelfGridView* grid) {
        QStringList out;
        for (auto* card : grid->cards()) {
            out << BookshelfGridView::keyOf(card->item());
        }
        return out;
    }
};
