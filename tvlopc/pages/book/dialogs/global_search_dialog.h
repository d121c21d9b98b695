/*
 * Each state change of the controller leads to refresh(), which reads the controller afresh and
 * replaces the whole body of the scroll area, so no row or message is updated in place. Input goes
 * the other way: buttons, footers and rows spawn coroutines on the controller, whose results come
 * back through its changed signal. A tapped row goes through open() to the selection callback,
 * which stores the target and closes the overlay by its tag; the awaiting showGlobalSearchDialog()
 * then returns it. Much of this work can finish after the widget is gone, hence the guarded
 * pointers around every spawned call.
 */
#pragma once
// The shape both global-search dialogs share (included by their two files only): the frame
// of BookSearchDialogChrome over a GlobalSearchLogic, the result rows, the list footer ("正在搜索…",
// the error with "重试", "加载更多" or the total), the empty states, and show(), which ends
// with the chosen target or none (the close button, a click on the mask).
//
// A dialog kind supplies Logic (the kind's controller), spec (its GlobalSearchDialogSpec) and
// rowBody(result, keyword), the body of a row: its title and snippet.
#include "data/local/sqlite/async_primitives.h"
#include "event/event_bus.h"
#include "pages/book/logics/global_search_logic.h"
#include "pages/book/widgets/book_search_result_content.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"
#include "widget/text_fields.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <optional>

// A kind's spec must be a constant expression, because clipsCorners and freezesOnChoice are tested
// with if constexpr. Only idleNote is checked for null before use.
struct GlobalSearchDialogSpec {
    const char* prefix = nullptr; // of the object names: prefix + "Dialog", "List", "Total", …
    const char* tag = nullptr;
    const char* rowName = nullptr; // the object name of a result row
    const char* hint = nullptr;
    const char* scope = nullptr;
    const char* totalUnit = nullptr; // after "共 N"
    const char* noneFound = nullptr;
    const char* idle = nullptr;     // the empty state before a search
    const char* idleNote = nullptr; // its second line, or none
    bool clipsCorners = false;      // the rounded corners also cut the rows
    bool freezesOnChoice = false;   // the controller stops searching once a result is chosen
};

// Width 0.88 of the window up to 720, height 0.82 up to 680.
inline QSize globalSearchDialogSize(QSize window) {
    // The casts drop the fraction: an 801 x 601 window gives 704 x 492, while 1000 x 1000 gives
    // 880 x 820 and is capped to 720 x 680.
    return {std::min(720, int(window.width() * 0.88)), std::min(680, int(window.height() * 0.82))};
}

template <class Kind> class GlobalSearchDialogContent : public QWidget {
public:
    using Logic = typename Kind::Logic;
    using OnSelect = std::function<void(typename Logic::Target)>;

    // The controller has to exist before build(), which hands it to the button actions and the
    // field binder, and build() has to run before refresh(), which uses the widgets it stores.
    explicit GlobalSearchDialogContent(OnSelect onSelect) : _onSelect(std::move(onSelect)) {
        setObjectName(_name("Dialog"));
        _logic = new Logic();
        _logic->setParent(this);
        setFixedSize(globalSearchDialogSize(OverlayManager::instance().windowSize()));
        build();
        connect(_logic, &Logic::changed, this, [this] { refresh(); });
        // This only sets a flag that the next refresh() uses up, so the request has to come before
        // the changed signal whose rebuild should start at the top.
        connect(_logic, &Logic::scrollToTopRequested, this, [this] { _scrollToTop = true; });
        // The hook is optional for a kind. The note appears only in the loading lines, so a change
        // to it needs a rebuild only while a search or a further page is running.
        if constexpr (requires { Kind::watchLoadingNote(std::function<void()>()); }) {
            _loadingWatch = Kind::watchLoadingNote([this] {
                if (_logic->searching() || _logic->loadingMore()) refresh();
            });
        }
        refresh();
        if (_logic->canSearch()) {
            QPointer<QLineEdit> edit = _field->edit();
            // Focus waits for the next turn of the event loop, as the widget is still under
            // construction here and not yet shown. The field may be gone by then, hence the
            // guarded pointer.
            QTimer::singleShot(0, this, [edit] {
                if (edit) {
                    edit->setFocus(Qt::OtherFocusReason);
                }
            });
        }
    }
    // The controller is a child object, deleted only later by the base class destructor, so it is
    // still valid for this call.
    ~GlobalSearchDialogContent() override { _logic->dispose(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, ThemeUtil::containerColor());
    }
    // The rounded fill in paintEvent does not clip child widgets, so a kind whose rows reach the
    // corners needs a mask as well. It is rebuilt for each new size.
    void resizeEvent(QResizeEvent*) override {
        if constexpr (Kind::spec.clipsCorners) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 8, 8);
            setMask(QRegion(path.toFillPolygon().toPolygon()));
        }
    }

private:
    static QString _name(const char* part) {
        return QString::fromUtf8(Kind::spec.prefix) + QLatin1String(part);
    }

    void build() {
        QPointer<Logic> logic = _logic;
        BookSearchDialogChrome chrome = BookSearchDialogChrome::build(
            this, _name(""), QString::fromUtf8(Kind::spec.tag), QString::fromUtf8(Kind::spec.hint),
            QString::fromUtf8(Kind::spec.scope), _searchAction(false, false), _searchAction(false, true));
        _field = chrome.field;
        _search = chrome.search;
        _refresh = chrome.refresh;
        _area = chrome.area;
        new BookSearchFieldBinder(_field->edit(), &_logic->keywordController());
    }

    // The action captures a guarded pointer to the controller and not the dialog, so calling it
    // after the dialog is destroyed does nothing.
    std::function<void()> _searchAction(bool more, bool preserveResults) const {
        QPointer<Logic> logic = _logic;
        return [logic, more, preserveResults] {
            if (logic) {
                ErrorZone::spawn(logic->search(more, preserveResults));
            }
        };
    }

    // A centred message with an optional action; compact as a list footer.
    static QWidget* message(const QStringList& lines, const QString& action, std::function<void()> onAction,
                            bool compact) {
        return BookSearchDialogChrome::message(_name(""), lines, action, std::move(onAction), compact);
    }

    // The enabled state is fixed when the row is built; a later change reaches it only because
    // refresh() builds new rows. A disabled row gets no tap handler at all.
    QWidget* resultRow(const typename Logic::Result& result, bool enabled) {
        auto* item = new MouseHover;
        item->setObjectName(QString::fromUtf8(Kind::spec.rowName));
        item->setAccessibleName(result.title);
        item->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        item->setPainter([enabled](QPainter& p, const QRect& r, bool hovering) {
            if (enabled && hovering) {
                p.fillRect(r, ThemeUtil::pageBgColor());
            }
        });
        auto* layout = new QVBoxLayout(item);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(Kind::rowBody(result, _logic->keyword()));
        if (enabled) {
            QPointer<GlobalSearchDialogContent> self(this);
            item->setOnTap([self, result](QWidget*, QPoint) {
                if (self) {
                    ErrorZone::spawn(self->open(result));
                }
            });
        }
        return item;
    }

    // The result is taken by value so that the coroutine frame owns it, since the rows and the
    // result list may be replaced during the await.
    QCoro::Task<void> open(typename Logic::Result result) {
        QPointer<GlobalSearchDialogContent> self(this);
        QCoro::Task<std::optional<typename Logic::Target>> selecting = _logic->select(result);
        std::optional<typename Logic::Target> target = co_await std::move(selecting);
        // The dialog may have been closed while the selection ran, so self is tested first and
        // used from here on. No target or a lost session leaves the dialog open with nothing
        // chosen.
        if (!self || !target || !self->_logic->canSearch()) {
            co_return;
        }
        if constexpr (Kind::spec.freezesOnChoice) {
            self->_logic->setViewingResult();
        }
        // This comes last because the callback closes the dialog, so the controller must already
        // be frozen and no member should be used afterwards.
        if (self->_onSelect) {
            self->_onSelect(*target);
        }
    }

    QWidget* resultList() {
        Logic& l = *_logic;
        auto* body = new QWidget;
        body->setObjectName(_name("List"));
        auto* col = new QVBoxLayout(body);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        // Rows stay visible but can't be tapped while a result is being opened or viewed or a
        // search runs, so a second selection can't start from them.
        const bool enabled = !l.viewingResult() && !l.opening() && !l.searching() && !l.loadingMore();
        for (const auto& r : l.results()) {
            col->addWidget(resultRow(r, enabled));
            col->addWidget(BookSearchDialogChrome::separator(20));
        }
        QWidget* footer = nullptr;
        // The order matters: loading hides an earlier error, and an error hides "加载更多". The total
        // comes only when nothing more can be loaded, so the number of rows held is then the full
        // count.
        if (l.searching() || l.loadingMore()) {
            footer = message(loadingLines(), {}, {}, true);
        } else if (l.errorMessage()) {
            // Rows are on screen here, so the retry asks to preserve them; the retry in refresh()
            // has none to keep.
            footer = message({*l.errorMessage()}, QStringLiteral("重试"), _searchAction(false, true), true);
        } else if (l.hasMore()) {
            footer = message({}, QStringLiteral("加载更多"), _searchAction(true, false), true);
        } else {
            auto* total = new QLabel(QStringLiteral("共 ") + QString::number(l.results().size()) +
                                     QString::fromUtf8(Kind::spec.totalUnit));
            total->setObjectName(_name("Total"));
            total->setAlignment(Qt::AlignCenter);
            QFont font;
            font.setPixelSize(12);
            font.setWeight(QFont::Normal);
            total->setFont(font);
            total->setContentsMargins(16, 16, 16, 16);
            QPalette palette = total->palette();
            palette.setColor(QPalette::WindowText, ThemeUtil::subtitleColor());
            total->setPalette(palette);
            footer = total;
        }
        col->addWidget(footer);
        col->addStretch(1);
        return body;
    }

    // "正在搜索…", with the kind's note on what makes it slow (the memo index being filled).
    static QStringList loadingLines() {
        QStringList lines{QStringLiteral("正在搜索…")};
        // A kind without loadingNote() shows just the first line, as does one whose note is empty
        // at the moment.
        if constexpr (requires { Kind::loadingNote(); }) {
            if (const QString note = Kind::loadingNote(); !note.isEmpty()) lines << note;
        }
        return lines;
    }

    void refresh() {
        Logic& l = *_logic;
        // Refreshes come only while the controller lives: here a failed check is a lost session.
        const bool can = l.canSearch();
        const bool viewing = l.viewingResult();
        _field->edit()->setEnabled(can && !viewing);
        // Both buttons go inactive during a search but not while a further page loads. The field
        // stays editable in either case.
        _search->setActive(can && !viewing && !l.searching());
        _refresh->setActive(can && !viewing && !l.searching());

        QWidget* body = nullptr;
        // The first match wins. A lost session hides even results already found, and existing
        // results come before the searching state, so a search that preserves them shows its
        // progress in the list footer instead of replacing the list.
        if (!can) {
            body = message({QString::fromUtf8(GlobalSearchText::sessionEnded)}, {}, {}, false);
        } else if (!l.results().isEmpty()) {
            body = resultList();
        } else if (l.searching()) {
            body = message(loadingLines(), {}, {}, false);
        } else if (l.errorMessage()) {
            body = message({*l.errorMessage()}, QStringLiteral("重试"), _searchAction(false, false), false);
        } else if (l.searched()) {
            body = message({QString::fromUtf8(Kind::spec.noneFound)}, {}, {}, false);
        } else {
            QStringList idle{QString::fromUtf8(Kind::spec.idle)};
            if (Kind::spec.idleNote) {
                idle << QString::fromUtf8(Kind::spec.idleNote);
            }
            body = message(idle, {}, {}, false);
        }
        BookSearchDialogChrome::show(_area, body, _scrollToTop);
        // Cleared after use, so one request affects a single rebuild and later ones, such as after
        // loading more, don't jump to the top.
        _scrollToTop = false;
    }

    OnSelect _onSelect;
    Logic* _logic = nullptr;
    CenteredSingleLineTextField* _field = nullptr;
    BookSearchDialogAction* _search = nullptr;
    BookSearchDialogAction* _refresh = nullptr;
    QScrollArea* _area = nullptr;
    bool _scrollToTop = false;
    EventSubscription _loadingWatch;
};

// Shows the kind's dialog under its tag; none when it could not open or closed without a choice.
template <class Kind> QCoro::Task<std::optional<typename Kind::Logic::Target>> showGlobalSearchDialog() {
    using Target = typename Kind::Logic::Target;
    tvlo::db::AsyncCompletion<void> closed;
    // Shared between the selection callback and this coroutine, so the choice outlives the dialog
    // that made it. It stays empty if the overlay closes any other way.
    auto chosen = std::make_shared<std::optional<Target>>();
    const QString tag = QString::fromUtf8(Kind::spec.tag);
    OverlayOptions o;
    o.maskColor = QColor(0, 0, 0, 0x40);
    o.tag = tag;
    o.maskClickCloses = true;
    // Nothing else completes the wait below, so both a choice and a plain close have to end in
    // onDismiss.
    o.onDismiss = [closed]() mutable { closed.complete(); };
    OverlayBuilder builder = [chosen, tag] {
        return new GlobalSearchDialogContent<Kind>([chosen, tag](Target target) {
            *chosen = std::move(target);
            OverlayManager::instance().close(tag);
        });
    };
    // Returns before the await, since an overlay that never opened would have no dismissal to end
    // it.
    if (!OverlayManager::instance().show(builder, std::move(o))) {
        co_return std::nullopt;
    }
    co_await closed;
    std::optional<Target> result = *chosen;
    co_return result;
}
