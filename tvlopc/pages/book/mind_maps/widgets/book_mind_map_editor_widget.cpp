/*
 * Shows one stored mind map for editing and keeps its database row in step with the edits. A load
 * reads the row, parses it on the thread pool, measures its texts in slices and installs a
 * controller with its view; controller changes then lead through a delayed save to one write at a
 * time. The save core is shared between the page and its running writes, so it outlives the
 * widget: a page destroyed with unwritten edits leaves them there for a later flush or a later
 * page of the map. Coroutines may resume after the widget is gone, hence the QPointer checks.
 */
#include "pages/book/mind_maps/widgets/book_mind_map_editor_widget.h"

#include "data/account/account.h"
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "extension/json_util.h"
#include "mindmap_engine/src/layout/layout_engine.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "pages/book/mind_maps/utils/mind_map_engine_clock.h"
#include "pages/book/mind_maps/utils/mind_map_presets.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/future_result.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/mind_map/mind_map_document_util.h"
#include "utils/mind_map/mind_map_node_marker.h"
#include "utils/motion_preferences.h"
#include "utils/pending_save_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/svg_asset_widget.h"

#include <QApplication>
#include <QChildEvent>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <qcoro/qcorotimer.h>
#include <stdexcept>

namespace {

// Plain char text instead of QString, because the same messages serve as std::runtime_error texts
// and, through QString::fromUtf8, as toasts.
constexpr const char* kMindMapTooLarge = "脑图数据已超过 2MB，请精简节点内容后重试";
constexpr const char* kMindMapSaveFailed = "脑图保存失败，请点击重试";
constexpr const char* kMindMapUnavailable = "脑图数据无法打开";
// A closed map whose last write failed: it is written again before the next sync or exit.
constexpr const char* kMindMapSaveIncomplete = "脑图保存未完成";
// The map changed after a closed page's write failed: the newer map stays, the page's document
// becomes a copy.
constexpr const char* kMindMapKeptAsCopy = "脑图已有更新的版本，未保存的修改已另存为「%1」";

void mindMapEditorToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

// A key per page, not per map: a closed page that still waits for its write and a new page of the
// same map keep separate registrations. The first page gets "book-mind-map-editor:1", the next one
// ends in 2.
QString nextMindMapSaveKey() {
    static int serial = 0;
    return QStringLiteral("book-mind-map-editor:%1").arg(++serial);
}

// An empty optional counts as not live, so callers can pass the result of a lookup directly.
bool isLiveMindMap(const std::optional<BookMindMapEntity>& row) {
    return row && row->deletedAt == 0 && row->expunged != 1;
}

// The size limit is meant in bytes, while QString::size() counts UTF-16 units: a text of three
// common Chinese characters has size 3 but takes 9 bytes in UTF-8.
qsizetype mindMapUtf8Length(const QString& text) {
    return static_cast<qsizetype>(JsonUtil::s(text).size());
}

// Writes only the document of the live row, then takes the row as it now is.
QCoro::Task<void> persistMindMapDocument(std::shared_ptr<BookMindMapSaveCore> core, QString document) {
    if (!core->mindMap)
        co_return;
    // The id is resolved again at each use, the same way as in the load and in the search for left
    // cores, so that all of them address the same row.
    const QString id = SyncUtil::resolveIdentity(QStringLiteral("mindMap"), core->mindMap->id.value());
    TBBookMindMap mapper;
    QCoro::Task<void> writing = mapper.updateMindMapDocument(id, document);
    co_await std::move(writing);
    // Set as soon as the write returns and before the row is read back: if that read throws, the
    // core still knows what was written, and the next save finds nothing left to do.
    core->lastSavedDocument = document;
    QCoro::Task<std::optional<BookMindMapEntity>> reading = mapper.findMindMap(id);
    std::optional<BookMindMapEntity> fresh = co_await std::move(reading);
    // If the row is not found, the old entity stays, so the bookId needed for the event below is
    // still there.
    if (fresh)
        core->mindMap = std::move(fresh);
    const QString bookId = core->mindMap->bookId;
    eventBus().fire(MindMapDataChangedEvent(bookId));
}

// Pages closed with a document they could not write, so that a later page of the same map
// opens from that document.
std::vector<std::weak_ptr<BookMindMapSaveCore>>& leftMindMapCores() {
    // Weak pointers, so this list does not keep a core alive; the callback registered for the page
    // holds the shared pointer until finishLeftMindMap unregisters it.
    static std::vector<std::weak_ptr<BookMindMapSaveCore>> cores;
    return cores;
}

// Drops expired entries first, then returns the first core that still holds a document for this
// map, or null. The argument must already be resolved, since it is compared with the resolved id
// of each core.
std::shared_ptr<BookMindMapSaveCore> leftMindMapCoreOf(const QString& resolvedId) {
    auto& cores = leftMindMapCores();
    std::erase_if(cores, [](const std::weak_ptr<BookMindMapSaveCore>& c) { return c.expired(); });
    for (const auto& weak : cores) {
        std::shared_ptr<BookMindMapSaveCore> core = weak.lock();
        if (core && core->holdsLeftDocument() && core->mindMap &&
            SyncUtil::resolveIdentity(QStringLiteral("mindMap"), core->mindMap->id.value()) == resolvedId) {
            return core;
        }
    }
    return nullptr;
}

// Ends the core's waiting state: with the document gone a new page has nothing to adopt, and with
// the callback gone global flushes no longer reach it.
void finishLeftMindMap(const std::shared_ptr<BookMindMapSaveCore>& core) {
    core->leftDocument.reset();
    PendingSaveUtil::unregisterCallback(core->key);
}

// A left document goes only over the row it was based on. A row that moved on since (a later
// page of the map saved, a sync) stays as it is, and the document becomes a copy of the map.
QCoro::Task<void> persistLeftMindMapDocument(std::shared_ptr<BookMindMapSaveCore> core, QString document) {
    if (!core->mindMap)
        co_return;
    const QString id = SyncUtil::resolveIdentity(QStringLiteral("mindMap"), core->mindMap->id.value());
    // The text that the row held when the closed page last loaded or wrote it. The conditional
    // update needs it to tell an untouched row from one that moved on.
    const QString basedOn = core->lastSavedDocument;
    std::optional<BookMindMapEntity> copy;
    bool missing = false;
    // A coroutine lambda reads its captures through the closure object, so the closure is a named
    // local. It, copy and missing stay in this frame until the transaction has been awaited below.
    auto action = [id, document, basedOn, &copy, &missing](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        TBBookMindMap maps(&txn);
        QCoro::Task<int> writing = maps.updateMindMapDocumentOver(id, document, basedOn);
        const int written = co_await std::move(writing);
        // A positive count means the row still held basedOn and now holds the document. Otherwise
        // the row is read in the same transaction to tell a vanished map from a changed one.
        if (written > 0)
            co_return;
        QCoro::Task<std::optional<BookMindMapEntity>> reading = maps.findMindMap(id);
        const std::optional<BookMindMapEntity> row = co_await std::move(reading);
        if (!isLiveMindMap(row)) {
            missing = true;
            co_return;
        }
        // The copy starts from the current row and takes only the document from the closed page,
        // so its other fields are the stored ones.
        BookMindMapEntity kept = *row;
        kept.documentJson = document;
        QCoro::Task<BookMindMapEntity> copying = SyncUtil::_keepLocalMindMapCopy(maps, kept);
        copy = co_await std::move(copying);
    };
    QCoro::Task<bool> running = TBBase::runTransaction(action);
    const bool ok = co_await std::move(running);
    // Thrown before lastSavedDocument moves on: after a failed transaction the core must still
    // hold the old base, or the next try would compare the row with the wrong text.
    if (!ok)
        throw std::runtime_error(kMindMapSaveFailed);
    // This also ends as a failure here; storeLeftMindMap looks the row up again and drops the
    // failure once it sees that the map is gone.
    if (missing)
        throw std::runtime_error(TBBookMindMap::missingMindMapText);
    // From here on the document counts as stored, whether it went into the row or into a copy. The
    // toast names the copy, because the writer will not find the edits in the map itself.
    core->lastSavedDocument = document;
    if (copy)
        mindMapEditorToast(QString::fromUtf8(kMindMapKeptAsCopy).arg(copy->title));
    eventBus().fire(MindMapDataChangedEvent(core->mindMap->bookId));
}

// One write at a time per map: the completion that the other savers wait for. A left
// document is written as such.
QCoro::Task<void> persistMindMapExclusively(std::shared_ptr<BookMindMapSaveCore> core, QString document,
                                            bool left = false) {
    tvlo::db::AsyncCompletion<void> done;
    core->inFlight = done;
    // The exception is held back so that success and failure both clear inFlight and answer the
    // waiters before it travels on to the caller.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> writing =
            left ? persistLeftMindMapDocument(core, document) : persistMindMapDocument(core, document);
        co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the waiters are told: one that resumes must not find this finished write
    // still marked as running, or it would wait for it again.
    core->inFlight.reset();
    if (failure) {
        done.fail(failure);
        std::rethrow_exception(failure);
    }
    done.complete();
}

// What a page that went away left to write; runs once no other write is running.
QCoro::Task<void> flushLeftMindMapDocument(std::shared_ptr<BookMindMapSaveCore> core) {
    // A loop, because several savers can wait for the same write. If another one resumes first and
    // starts its own write, this one finds inFlight set again and has to wait once more. Errors of
    // those writes belong to their own callers.
    while (core->inFlight) {
        const tvlo::db::AsyncCompletion<void> running = *core->inFlight;
        try {
            co_await running;
        } catch (...) {
        }
    }
    if (!core->holdsLeftDocument() || !core->mindMap)
        co_return;
    if (mindMapUtf8Length(*core->leftDocument) > BookMindMapEditorWidget::maxDocumentBytes)
        co_return;
    // A copy, since a page that adopts the document resets leftDocument, possibly while this write
    // is still running.
    const QString document = *core->leftDocument;
    QCoro::Task<void> writing = persistMindMapExclusively(core, document, true);
    co_await std::move(writing);
}

// Writes what a page that went away left. Written, or left with nothing to write into (the map
// is gone, or the account whose database holds it signed out), the page leaves the registry;
// a failed write keeps it there, so that the next global flush (sync, sign-out, exit) tries
// again, and fails that flush.
QCoro::Task<void> storeLeftMindMap(std::shared_ptr<BookMindMapSaveCore> core) {
    // The generation was recorded when the page was destroyed. Another value now means that the
    // open database may belong to a different account, so nothing may be written into it.
    if (core->leftSession != Account::instance().sessionGeneration()) {
        if (core->holdsLeftDocument())
            LogUtil::w(QStringLiteral("账号已切换，关闭的脑图未保存的修改无法再写入"));
        finishLeftMindMap(core);
        co_return;
    }
    // C++ allows no co_await inside a catch handler, so the exception is kept and the row is
    // looked up after the handler has ended.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> flushing = flushLeftMindMapDocument(core);
        co_await std::move(flushing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Tells a write that can be tried again from one whose map no longer exists. Only a successful
    // read that finds no live row clears the failure; if the read fails too, live stays true and
    // the failure stands.
    if (failure && core->mindMap) {
        bool live = true;
        try {
            TBBookMindMap mapper;
            const QString id = SyncUtil::resolveIdentity(QStringLiteral("mindMap"), core->mindMap->id.value());
            QCoro::Task<std::optional<BookMindMapEntity>> reading = mapper.findMindMap(id);
            const std::optional<BookMindMapEntity> row = co_await std::move(reading);
            live = isLiveMindMap(row);
        } catch (...) {
            // Unreadable as well: the document stays for the next try.
        }
        if (!live)
            failure = nullptr;
    }
    // A page that adopted the document while this write ran now saves it itself, so the failure no
    // longer matters here. Without adoption the throw skips finishLeftMindMap, which keeps the
    // document and its registration.
    if (failure && !core->adopted)
        std::rethrow_exception(failure);
    finishLeftMindMap(core);
}

// The first try after a page closes. A failure ends in the log and a toast, as nobody awaits this
// task; the next try comes through the callback that is still registered.
QCoro::Task<void> disposeMindMapFlush(std::shared_ptr<BookMindMapSaveCore> core) {
    try {
        QCoro::Task<void> storing = storeLeftMindMap(core);
        co_await std::move(storing);
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("关闭脑图时保存失败: ") + QString::fromUtf8(e.what()));
        mindMapEditorToast(QString::fromUtf8(kMindMapSaveIncomplete));
    }
}

// One registration serves both lives of a page. While the widget exists, the flush goes through it
// and includes the text being typed; once the QPointer is null, the core's left document is
// written instead.
QCoro::Task<void> flushRegisteredMindMap(QPointer<BookMindMapEditorWidget> page,
                                         std::shared_ptr<BookMindMapSaveCore> core) {
    if (page) {
        QCoro::Task<void> flushing = page->_flushForExternalAction();
        co_await std::move(flushing);
        co_return;
    }
    QCoro::Task<void> storing = storeLeftMindMap(core);
    co_await std::move(storing);
}

// Swallows pointer and keyboard input of the watched views (and of children added later)
// while active says so.
class MindMapSyncInputBlocker final : public QObject {
public:
    MindMapSyncInputBlocker(std::function<bool()> active, QObject* parent)
        : QObject(parent), _active(std::move(active)) {}

    // Covers the root and the descendants it has now; ChildAdded events bring in the later ones.
    // Watching a widget twice does no harm, because Qt moves a filter that is already installed
    // instead of adding it again.
    void watch(QWidget* root) {
        root->installEventFilter(this);
        for (QWidget* child : root->findChildren<QWidget*>())
            child->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ChildAdded:
            // A child that is no widget gives null and is left alone. A new widget is watched with
            // its own subtree, and the event still reaches the parent.
            if (auto* w = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
                watch(w);
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::NativeGesture:
        case QEvent::Gesture:
        case QEvent::ContextMenu:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
            // Asked anew for each event, so blocking starts and stops without reinstalling
            // filters. The event is also accepted, because Qt would otherwise offer a mouse or key
            // event to the parent widget. Accepting ShortcutOverride keeps the key from triggering
            // a shortcut. Painting and layout events pass, so the map stays drawn.
            if (_active()) {
                event->accept();
                return true;
            }
            return false;
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    std::function<bool()> _active;
};

// A stored map as the pool reads it: the theme is left for the UI thread, which knows the
// appearance; error is the reason it cannot be opened.
struct StoredMindMapDocument {
    mindmap::MindMapData data;
    QString templateId;
    QString styleId;
    QString themeStyleId;
    std::optional<QString> error;
};

// Runs on a pool thread, so it uses nothing but its argument and returns a value. Standard
// exceptions become the error text, which the load throws again on its own thread.
StoredMindMapDocument readStoredMindMapDocument(const QString& text) {
    StoredMindMapDocument out;
    try {
        const std::optional<Json> document = MindMapDocumentUtil::_decode(text);
        if (!document || !document->is_object()) {
            out.error = QString::fromUtf8(kMindMapUnavailable);
            return out;
        }
        // A field that is absent or not a string yields the fallback: a document without "style"
        // opens with the default style instead of failing.
        const auto textOf = [&](const char* key, const QString& fallback) {
            const auto it = document->find(key);
            return it != document->end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                            : fallback;
        };
        out.templateId = textOf("template", MindMapPresets::defaultTemplate);
        out.styleId = textOf("style", MindMapPresets::defaultStyle);
        out.data = MindMapPresets::decodeDataWithoutTheme(*document, out.themeStyleId);
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
    }
    return out;
}

QWidget* mindMapCentredText(const QString& text, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    QLabel* label = DialogFrame::themedLabel(text, 14, page, &ThemeUtil::placeholderColor);
    label->setObjectName(QStringLiteral("mindMapUnavailable"));
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    column->addStretch(1);
    return page;
}

} // namespace

// ---------------------------------------------------------------------------------------------

BookMindMapEmptyEditorWidget::BookMindMapEmptyEditorWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mindMapEmptyEditor"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->addStretch(1);
    auto* icon = new SvgAssetWidget(QStringLiteral("assets/svgs/character_relation.svg"), 56,
                                    ThemeUtil::placeholderColor(), this);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel* text = DialogFrame::themedLabel(QStringLiteral("从左侧新建或选择一张脑图"), 14, this,
                                            &ThemeUtil::placeholderColor);
    text->setObjectName(QStringLiteral("mindMapEmptyEditorText"));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addStretch(1);
    // The icon was given a colour value, while the label got the function that supplies it, so
    // only the icon is recoloured here. update() repaints the background, which paintEvent fills
    // with the current container colour.
    ThemeUtil::follow(this, [this, icon] {
        icon->setColor(ThemeUtil::placeholderColor());
        update();
    });
}

void BookMindMapEmptyEditorWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeUtil::containerColor());
}

// ---------------------------------------------------------------------------------------------

BookMindMapEditorWidget::BookMindMapEditorWidget(QString mindMapId, QWidget* parent)
    : QWidget(parent), _mindMapId(std::move(mindMapId)), _core(std::make_shared<BookMindMapSaveCore>()) {
    setObjectName(QStringLiteral("mindMapEditor"));
    MindMapEngineClock::install();
    _core->key = nextMindMapSaveKey();
    // Remembered so that _followAppearance can tell a real switch between light and dark from
    // other theme notifications.
    _darkMode = MindMapPresets::_safeDarkMode();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _body = new QStackedWidget(this);
    column->addWidget(_body);

    // The stack holds a spinner, a message and the editor; render() picks one of them from
    // bodyState().
    _spinnerPage = new QWidget(_body);
    auto* spinnerColumn = new QVBoxLayout(_spinnerPage);
    spinnerColumn->addStretch(1);
    spinnerColumn->addWidget(characterBusySpinner(_spinnerPage), 0, Qt::AlignHCenter);
    spinnerColumn->addStretch(1);
    _body->addWidget(_spinnerPage);

    _unavailablePage = mindMapCentredText(QString::fromUtf8(kMindMapUnavailable), _body);
    _body->addWidget(_unavailablePage);

    _editorPage = new QWidget(_body);
    _editorPage->setAutoFillBackground(true);
    auto* editorColumn = new QVBoxLayout(_editorPage);
    editorColumn->setContentsMargins(0, 0, 0, 0);
    editorColumn->setSpacing(0);
    _body->addWidget(_editorPage);

    // Callbacks held outside the page test this pointer, because they can be called after the
    // widget has been destroyed.
    QPointer<BookMindMapEditorWidget> self(this);
    // Input is blocked during a sync and also while a held map is on screen. The held controller
    // is already disconnected and about to be replaced, so an edit made there would reach no save.
    _inputBlocker =
        new MindMapSyncInputBlocker([self] { return self && (self->_syncing || self->_heldView); }, this);
    buildToolbar();
    editorColumn->addWidget(_toolbar);

    std::shared_ptr<BookMindMapSaveCore> core = _core;
    // The callback owns a reference to the core, so the core survives the widget until it is
    // unregistered. The destructor does not need to register anything.
    PendingSaveUtil::registerCallback(_core->key,
                                      [self, core] { return flushRegisteredMindMap(self, core); });
    // A page opened in the middle of a sync has missed the started event, so the running state is
    // read once here.
    _syncing = SyncUtil::flags().isSyncing;
    _syncSubscription = eventBus().on<SyncStateUpdateEvent>([self](const SyncStateUpdateEvent& e) {
        if (self)
            self->_handleSyncStateUpdate(e);
    });
    // The page's own writes fire this event as well. Only the title is taken from the row, so the
    // answer cannot disturb the document being edited.
    _dataSubscription = eventBus().on<MindMapDataChangedEvent>([self](const MindMapDataChangedEvent& e) {
        if (self && self->_core->mindMap && self->_core->mindMap->bookId == e.bookId)
            ErrorZone::spawn(self->_followStoredTitle());
    });
    ThemeUtil::follow(this, [this] { _followAppearance(); });
    MotionPreferences::follow(this, [this] {
        if (_view)
            _view->setAnimationsDisabled(MotionPreferences::animationsDisabled());
    });
    render();
    ErrorZone::spawn(_load());
}

BookMindMapEditorWidget::~BookMindMapEditorWidget() {
    // Subscriptions and the timer go first, so that none of them starts new work in a page being
    // taken apart. The flush at the end takes the place of the delayed save.
    _syncSubscription.cancel();
    _dataSubscription.cancel();
    _saveTimer.reset();
    if (_controller) {
        // Disconnected before the commit: the commit changes the controller, and
        // _handleControllerChange would otherwise run its limit checks and schedule a save for a
        // dying page.
        disconnect(_controller.get(), nullptr, this, nullptr);
        _controller->commitActiveNodeTopicEdit();
        // Taken after the commit, so that text still being typed is included, and while the
        // controller exists, since _currentDocument encodes the map from it.
        _core->leftDocument = _currentDocument();
    }
    // Lets storeLeftMindMap notice an account switch between this moment and a later try.
    _core->leftSession = Account::instance().sessionGeneration();
    delete _view; // before the controller it reads
    _view = nullptr;
    delete _heldView;
    _heldView = nullptr;
    if (_controller) {
        _controller->dispose();
        _controller.release()->deleteLater();
    }
    dropHeldMap();
    // Listed before the write starts, so that a page opened for the same map meanwhile can find
    // the document. The task gets the core and nothing of the widget.
    leftMindMapCores().push_back(_core);
    ErrorZone::spawn(disposeMindMapFlush(_core));
}

// The new id takes effect at once, but the old map is written before the new one loads. If that
// write fails, the page returns to the earlier id and keeps its map.
void BookMindMapEditorWidget::setMindMapId(const QString& mindMapId) {
    if (mindMapId == _mindMapId)
        return;
    if (_controller)
        _controller->commitActiveNodeTopicEdit();
    const QString previous = std::exchange(_mindMapId, mindMapId);
    // The lambda captures nothing and gets its state as parameters, because parameters are copied
    // into the coroutine frame, whereas captures would die with the temporary closure at the end
    // of this statement.
    ErrorZone::spawn([](QPointer<BookMindMapEditorWidget> page, QString shown, QString wanted) -> QCoro::Task<void> {
        if (!page)
            co_return;
        bool flushed = true;
        try {
            QCoro::Task<void> flushing = page->_flushSave();
            co_await std::move(flushing);
        } catch (...) {
            flushed = false;
        }
        // Another call has changed the wanted map during the flush. Going from A to B and quickly
        // on to C, the run for B stops here and leaves the loading to the run for C.
        if (!page || page->_mindMapId != wanted)
            co_return;
        if (!flushed) {
            // The old map stays with what it could not write; its status shows the failure.
            page->_mindMapId = shown;
            co_return;
        }
        QCoro::Task<void> loading = page->_load();
        co_await std::move(loading);
    }(QPointer<BookMindMapEditorWidget>(this), previous, mindMapId));
}

// Both parts are needed: the generation exposes a load overtaken by a reload of the same map, and
// the id one whose page was pointed at another map that has not begun loading.
bool BookMindMapEditorWidget::isCurrentLoad(int generation, const QString& mindMapId) const {
    return generation == _loadGeneration && mindMapId == _mindMapId;
}

namespace {

// May run inside a notification of the controller or an event of the view: both go later.
void retireMindMap(mindmap::MindMapWidget*& view, std::unique_ptr<mindmap::MindMapController>& controller,
                   QObject* listener) {
    if (view) {
        // Hidden at once because deletion waits for the event loop; without this the old view
        // could be painted again in between.
        view->hide();
        view->deleteLater();
        view = nullptr;
    }
    if (controller) {
        // The listener is cut off before dispose(), so it hears nothing from a controller on its
        // way out. Ownership then passes from the unique_ptr to the event loop.
        QObject::disconnect(controller.get(), nullptr, listener, nullptr);
        controller->dispose();
        controller.release()->deleteLater();
    }
}

} // namespace

// Gives up the held map as well as the current one, leaving the page without any map.
void BookMindMapEditorWidget::takeController() {
    dropHeldMap();
    retireMindMap(_view, _controller, this);
    forgetSeenMap();
}

// Moves the map on screen aside so that a new one can be installed next to it. Without a held
// view, _view and _controller must both exist, which holds for the call in _load.
void BookMindMapEditorWidget::holdShownMap() {
    if (_heldView) {
        // A reload overtaken before its map was shown: the held one is still on screen.
        retireMindMap(_view, _controller, this);
    } else {
        disconnect(_controller.get(), nullptr, this, nullptr);
        _heldView = std::exchange(_view, nullptr);
        _heldController = std::move(_controller);
    }
    forgetSeenMap();
}

// The cached encoding and the last seen tree belong to the controller just given up. Clearing them
// also releases their references to its nodes.
void BookMindMapEditorWidget::forgetSeenMap() {
    _encoded.reset();
    _lastSeenRoot.reset();
    _lastSeenDirection = -1;
}

void BookMindMapEditorWidget::dropHeldMap() {
    retireMindMap(_heldView, _heldController, this);
}

// The space below the toolbar in the page's coordinates. With a page of 800 by 600 and a toolbar
// 48 high this is (0, 48, 800, 552); a page lower than the toolbar gives height 0, not a negative
// one.
QRect BookMindMapEditorWidget::mapViewArea() const {
    const QRect page = _body->contentsRect();
    const int top = _toolbar->maximumHeight(); // its fixed height
    return {0, top, page.width(), std::max(page.height() - top, 0)};
}

// Takes ownership of the controller and builds the view that reads it through a raw pointer, which
// is why the two are always retired view first. A hidden view is shown later by _load.
void BookMindMapEditorWidget::installController(std::unique_ptr<mindmap::MindMapController> controller,
                                                bool hidden) {
    _controller = std::move(controller);
    connect(_controller.get(), &mindmap::MindMapController::changed, this,
            &BookMindMapEditorWidget::_handleControllerChange);
    QPointer<BookMindMapEditorWidget> self(this);
    _view = new mindmap::MindMapWidget(
        _controller->data(), _controller->config(),
        [self](const mindmap::MindMapEventPtr& e) {
            if (self)
                self->_handleEvent(e);
        },
        _controller.get(), {}, _editorPage);
    _view->setObjectName(QStringLiteral("mindMapView"));
    // Records which map the view shows. _load compares it with the wanted id to tell a reload from
    // a change of map.
    _view->setProperty("mindMapId", _mindMapId);
    _view->setAnimationsDisabled(MotionPreferences::animationsDisabled());
    if (hidden) {
        // Fitted at the size it will show at, so that it shows complete.
        _view->setVisible(false);
        // A layout does not place hidden widgets, so the geometry is set by hand: that of the held
        // view it will replace, or else the free area below the toolbar.
        _view->setGeometry(_heldView ? _heldView->geometry() : mapViewArea());
    }
    static_cast<QVBoxLayout*>(_editorPage->layout())->addWidget(_view, 1);
    // The blocker was made in the constructor, before this view existed, so each new view has to
    // be handed to it.
    static_cast<MindMapSyncInputBlocker*>(_inputBlocker)->watch(_view);
}

// Reads, parses, measures and installs the map named by _mindMapId. The page can close or a newer
// load can begin during the awaits, so the checks after them end an overtaken load before it
// touches the page again.
QCoro::Task<void> BookMindMapEditorWidget::_load() {
    QPointer<BookMindMapEditorWidget> self(this);
    // Raising the counter makes earlier loads that are still suspended stale; they stop at their
    // next check.
    const int generation = ++_loadGeneration;
    const QString id = _mindMapId;
    _saveTimer.reset();
    if (!_controller) {
        // A map left by another page is written before this one is read.
        try {
            QCoro::Task<void> flushing = PendingSaveUtil::flushAll();
            co_await std::move(flushing);
        } catch (const std::exception& e) {
            // Not fatal: a document that could not be written still waits in its core, and the
            // search for left cores further down can open it.
            LogUtil::w(QStringLiteral("打开脑图前保存失败: ") + QString::fromUtf8(e.what()));
        }
    }
    if (!self || !self->isCurrentLoad(generation, id))
        co_return;
    // A reload of the map on screen leaves it there until the new one is ready.
    mindmap::MindMapWidget* shown = _heldView ? _heldView : _view;
    // The same id keeps the old map on screen during the reload. Another id, or no map at all,
    // clears everything, and render() shows the spinner.
    if (shown && shown->property("mindMapId").toString() == id)
        holdShownMap();
    else
        takeController();
    _loading = true;
    render();

    std::optional<BookMindMapEntity> row;
    bool readFailed = false;
    try {
        TBBookMindMap mapper;
        const QString resolved = SyncUtil::resolveIdentity(QStringLiteral("mindMap"), id);
        QCoro::Task<std::optional<BookMindMapEntity>> reading = mapper.findMindMap(resolved);
        row = co_await std::move(reading);
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("读取脑图失败: ") + QString::fromUtf8(e.what()));
        readFailed = true;
    }
    if (!self || !self->isCurrentLoad(generation, id))
        co_return;
    // The current controller was put aside or retired above, so dropping the held map leaves none.
    // Together with the reset row this makes bodyState() report "unavailable".
    if (readFailed || !isLiveMindMap(row)) {
        dropHeldMap();
        _core->mindMap.reset();
        _loading = false;
        render();
        co_return;
    }

    try {
        TBBook books;
        QCoro::Task<std::optional<BookEntity>> readingBook = books.findBook(row->bookId);
        const std::optional<BookEntity> book = co_await std::move(readingBook);
        if (!self || !self->isCurrentLoad(generation, id))
            co_return;
        // A page of this map closed with a document it could not write over this very row:
        // this one opens from that document and writes it. Over a row that moved on since,
        // that document becomes a copy of the map instead.
        std::shared_ptr<BookMindMapSaveCore> left =
            leftMindMapCoreOf(SyncUtil::resolveIdentity(QStringLiteral("mindMap"), id));
        // Compares the base of the left edits with the row just read. If both are text A and the
        // left document is B, the page opens with B; if the row has become C, it opens with C and
        // the left core keeps B for its own flush.
        if (left && left->lastSavedDocument != row->documentJson)
            left.reset();
        // A large map's text is parsed and made into the engine's tree on the pool (a megabyte
        // took tens of milliseconds), and its parsed form is freed there.
        const QString storedText = left ? *left->leftDocument : row->documentJson;
        // The lambda owns its copy of the text, since this load can be abandoned while the pool is
        // still parsing.
        QFuture<StoredMindMapDocument> parsing =
            QtConcurrent::run([storedText] { return readStoredMindMapDocument(storedText); });
        QCoro::Task<StoredMindMapDocument> taking = takeFinishedResult(std::move(parsing));
        StoredMindMapDocument stored = co_await std::move(taking);
        if (!self || !self->isCurrentLoad(generation, id))
            co_return;
        _markerConfig = MindMapNodeMarkerConfig::decode(book ? book->mindMapMarkerJson : QString());
        _markerFilter = allMarkerFilterIds();
        // Text that does not parse is shown as unreadable, never replaced by an empty map.
        if (stored.error)
            throw std::runtime_error(stored.error->toStdString());
        _template = stored.templateId;
        _style = stored.styleId;
        _darkMode = MindMapPresets::_safeDarkMode();
        mindmap::MindMapData data = std::move(stored.data);
        data.theme = MindMapPresets::resolveTheme(stored.themeStyleId);
        {
            QCoro::Task<mindmap::NodePtr> resolving = _resolveBindings(data.nodeData, row->bookId);
            data.nodeData = co_await std::move(resolving);
        } // the task held the tree it was given until here, not until the map shows
        if (!self || !self->isCurrentLoad(generation, id))
            co_return;
        data.nodeData = MindMapNodeMarker::decorateTree(data.nodeData, _markerConfig, data.theme);
        // The view lays every text out at once; texts never measured (a map not opened
        // before) are measured here a slice per turn of the event loop, and the view is made
        // in a turn of its own.
        {
            mindmap::LayoutPremeasure premeasure(data.nodeData, data.theme.variables);
            // Ends only when a step reports that everything is measured. The check after each
            // pause stops the work for a page that has closed or moved on.
            for (bool measured = false; !measured;) {
                measured = premeasure.step(premeasureSliceMs);
                QCoro::Task<> yielding = QCoro::sleepFor(std::chrono::milliseconds(0));
                co_await std::move(yielding);
                if (!self || !self->isCurrentLoad(generation, id))
                    co_return;
            }
        }
        // A page on screen shows the map once its first frame is painted; until then the old
        // map of a reload, or the spinner, stays.
        const bool shownWhenReady = _heldView || isVisible();
        installController(std::make_unique<mindmap::MindMapController>(data), shownWhenReady);
        // The row's text, even if the page opened from a left document. That difference is what
        // makes the check at the end of the load schedule the write of the left edits.
        _core->lastSavedDocument = row->documentJson;
        // Read back from the controller and not from data, so that the first notification compares
        // with the tree actually in use and is not taken for an edit.
        _lastSeenRoot = _controller->data().nodeData;
        _lastSeenDirection = static_cast<int>(_controller->data().direction);
        _saveStatus = _MindMapSaveStatus::saved;
        _saveMessage.reset();
        _core->mindMap = row;
        // Asked again, because the closed page's own write may have ended during the awaits above.
        // From here this page is responsible: adopted silences a failure of a write still running,
        // and unregistering keeps global flushes from writing the document a second time.
        if (left && left->holdsLeftDocument()) {
            left->adopted = true;
            finishLeftMindMap(left);
            _saveStatus = _MindMapSaveStatus::pending;
        }
        bool takeFocus = false;
        if (shownWhenReady) {
            // The new view lays out and fits itself hidden, in a turn of the event loop of its
            // own; its first frame is painted on the pool. Each step leaves room for a frame of
            // the window.
            for (int turn = 0; turn == 0 || (turn < 4 && _view && !_view->initialViewReady()); ++turn) {
                QCoro::Task<> yielding = QCoro::sleepFor(std::chrono::milliseconds(0));
                co_await std::move(yielding);
                if (!self || !self->isCurrentLoad(generation, id))
                    co_return;
            }
            render(); // the filter's dimming, which the prepared frame shows
            QCoro::Task<> preparing = _view->prepareFrame();
            co_await std::move(preparing);
            if (!self || !self->isCurrentLoad(generation, id))
                co_return;
            // A newly opened map takes the focus, a reloaded one where the old one had it.
            QWidget* focus = QApplication::focusWidget();
            takeFocus = !_heldView || (focus && (focus == _heldView || _heldView->isAncestorOf(focus)));
            // The old view is hidden and the new one shown without an await between them, so the
            // window cannot paint a frame with neither.
            dropHeldMap();
            if (_view)
                _view->show();
        }
        // Cleared only now, so that every render() during the load kept the loading state.
        _loading = false;
        render();
        if (takeFocus && _view)
            _view->setFocus(Qt::OtherFocusReason);
        // The engine's normalisation reaches the row without an edit.
        if (_core->lastSavedDocument.size() < poolEncodeChars) {
            _scheduleSaveIfChanged();
        } else {
            ErrorZone::spawn(_scheduleSaveIfLoadedChanged());
        }
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("打开脑图失败: ") + QString::fromUtf8(e.what()));
        takeController();
        // The row is kept so that its bookId still matches data events. Without a controller
        // bodyState() stays "unavailable" and _saveNow() writes nothing, so the unreadable text in
        // the row is not overwritten.
        _core->mindMap = row;
        _loading = false;
        render();
    }
}

// The text that a save would write now. Without a controller it returns the last saved text, so
// comparisons find nothing to save.
QString BookMindMapEditorWidget::_currentDocument() {
    if (!_controller)
        return _core->lastSavedDocument;
    const mindmap::MindMapData data = _controller->getPersistableData();
    const int direction = static_cast<int>(data.direction);
    // Nodes are immutable and an edit makes a new root, so an equal root pointer means an equal
    // tree and the cached text still holds. Direction, style and template lie outside the tree and
    // are compared separately.
    if (_encoded && _encoded->root == data.nodeData && _encoded->direction == direction &&
        _encoded->style == _style && _encoded->templateId == _template) {
        return _encoded->text;
    }
    QString text = MindMapPresets::encodeDocument(data, _style, _template);
    ++_encodeCount;
    _encoded = EncodedDocument{data.nodeData, direction, _style, _template, text};
    return text;
}

QCoro::Task<void> BookMindMapEditorWidget::_scheduleSaveIfLoadedChanged() {
    if (!_controller)
        co_return;
    QPointer<BookMindMapEditorWidget> self(this);
    // Used only for comparison after the await, never dereferenced: another controller means that
    // the map was replaced meanwhile.
    const mindmap::MindMapController* controller = _controller.get();
    const mindmap::MindMapData data = _controller->getPersistableData();
    const QString style = _style;
    const QString templateId = _template;
    // The nodes are immutable and shared: the pool reads the same tree the controller holds.
    QFuture<QString> encoding =
        QtConcurrent::run([data, style, templateId] { return MindMapPresets::encodeDocument(data, style, templateId); });
    QCoro::Task<QString> taking = takeFinishedResult(std::move(encoding));
    const QString text = co_await std::move(taking);
    if (!self || self->_controller.get() != controller)
        co_return;
    // An edit meanwhile made its own check; the answer for the loaded tree is stale then.
    const mindmap::MindMapData now = self->_controller->getPersistableData();
    const int direction = static_cast<int>(data.direction);
    if (now.nodeData != data.nodeData || static_cast<int>(now.direction) != direction || self->_style != style ||
        self->_template != templateId)
        co_return;
    // Filling the cache is the purpose of the detour: the check below calls _currentDocument(),
    // which now finds this text and need not encode a large map on the UI thread.
    if (!self->_encoded || self->_encoded->root != data.nodeData) {
        ++self->_encodeCount;
        self->_encoded = EncodedDocument{data.nodeData, direction, style, templateId, text};
    }
    self->_scheduleSaveIfChanged();
}

// Each call that finds a change puts a new timer in place of the pending one, so a burst of edits
// leads to one write after the last of them.
void BookMindMapEditorWidget::_scheduleSaveIfChanged() {
    if (_currentDocument() == _core->lastSavedDocument)
        return;
    QPointer<BookMindMapEditorWidget> self(this);
    _saveTimer = Clock::instance().singleShot(saveDelayMs, [self] {
        if (self)
            ErrorZone::spawn(self->_saveInBackground());
    });
}

void BookMindMapEditorWidget::_handleControllerChange() {
    // Undoing an oversized step notifies again, which _reverting cuts short. While a topic is
    // being edited the text is unfinished; the change is handled once that edit has ended.
    if (_reverting || !_controller || _controller->activeTopicEditNodeId())
        return;
    const mindmap::MindMapData& data = _controller->data();
    const int direction = static_cast<int>(data.direction);
    // The same root pointer and direction mean that only history or selection changed, so counting
    // nodes and encoding can be skipped.
    if (data.nodeData == _lastSeenRoot && direction == _lastSeenDirection) {
        refreshToolbar(); // history and selection may have moved
        return;
    }
    _lastSeenRoot = data.nodeData;
    _lastSeenDirection = direction;
    const int nodes = MindMapPresets::nodeCount(data.nodeData);
    const int levels = MindMapPresets::maxDepth(data.nodeData);
    // The whole step is taken back, not just the surplus. With the limit of 1000 named in the
    // toast, pasting 5 nodes into a map of 998 gives 1003 and returns it to 998. Nothing over a
    // limit reaches noteDocumentChange() and with it a save.
    if (nodes > maxNodes || levels > maxLevels) {
        _reverting = true;
        bool undone = false;
        try {
            undone = _controller->revertLastStep();
        } catch (const std::exception& e) {
            LogUtil::w(QStringLiteral("撤销超限的脑图修改失败: ") + QString::fromUtf8(e.what()));
        }
        if (_controller) {
            // The reverted tree is recorded as seen, so that the next notification does not treat
            // it as a new edit.
            _lastSeenRoot = _controller->data().nodeData;
            _lastSeenDirection = static_cast<int>(_controller->data().direction);
        }
        _reverting = false;
        mindMapEditorToast(nodes > maxNodes ? QStringLiteral("单张脑图最多支持 1000 个节点")
                                            : QStringLiteral("脑图最多支持 32 层节点"));
        // The step could not be undone, so the map is loaded again from its row, which does not
        // contain the rejected change.
        if (!undone)
            ErrorZone::spawn(_load());
        refreshToolbar();
        return;
    }
    noteDocumentChange();
}

void BookMindMapEditorWidget::noteDocumentChange() {
    // An edit undone back to the stored text starts no new timer. One already pending finds equal
    // texts in _saveNow() and sets the status to saved.
    if (_currentDocument() != _core->lastSavedDocument) {
        setSaveStatus(_MindMapSaveStatus::pending);
        _scheduleSaveIfChanged();
    }
    refreshToolbar();
}

void BookMindMapEditorWidget::_handleEvent(const mindmap::MindMapEventPtr& event) {
    if (!event)
        return;
    if (dynamic_cast<const mindmap::SelectNodesEvent*>(event.get())) {
        refreshToolbar();
    } else if (const auto* click = dynamic_cast<const mindmap::NodeBindingClickEvent*>(event.get())) {
        ErrorZone::spawn(_openBinding(click->binding));
    }
}

QCoro::Task<void> BookMindMapEditorWidget::_saveInBackground() {
    try {
        QCoro::Task<void> saving = _saveNow();
        co_await std::move(saving);
    } catch (...) {
        // The status and the toast have told the writer.
    }
}

// Writes the current document unless it is already stored. Returning normally means that nothing
// was left to write at that moment; failures are thrown, so that flushes can report them.
QCoro::Task<void> BookMindMapEditorWidget::_saveNow() {
    QPointer<BookMindMapEditorWidget> self(this);
    std::shared_ptr<BookMindMapSaveCore> core = _core;
    if (core->inFlight) {
        const tvlo::db::AsyncCompletion<void> running = *core->inFlight;
        // If the running write fails, its exception comes out here too, so a flush that merely
        // waited does not pass for a success.
        co_await running;
        if (!self)
            co_return;
        // The finished write took the document as it was when it began; only edits made since need
        // another round. The repeated call also copes with a further write started meanwhile.
        if (self->_currentDocument() != core->lastSavedDocument) {
            QCoro::Task<void> again = self->_saveNow();
            co_await std::move(again);
        }
        co_return;
    }
    if (!_controller || !core->mindMap)
        co_return;
    const QString document = _currentDocument();
    if (document == core->lastSavedDocument) {
        setSaveStatus(_MindMapSaveStatus::saved);
        co_return;
    }
    // Checked before anything is written, so the row keeps its last accepted document. A text of
    // exactly maxDocumentBytes still passes.
    if (mindMapUtf8Length(document) > maxDocumentBytes) {
        const QString message = QString::fromUtf8(kMindMapTooLarge);
        setSaveStatus(_MindMapSaveStatus::failed, message);
        mindMapEditorToast(message);
        throw std::runtime_error(kMindMapTooLarge);
    }
    setSaveStatus(_MindMapSaveStatus::saving);
    std::exception_ptr failure;
    try {
        // The write gets the core, not the page, and can therefore finish after the page has
        // closed.
        QCoro::Task<void> writing = persistMindMapExclusively(core, document);
        co_await std::move(writing);
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("保存脑图失败: ") + QString::fromUtf8(e.what()));
        failure = std::current_exception();
    }
    if (failure) {
        const QString message = QString::fromUtf8(kMindMapSaveFailed);
        // The page may be gone by now, but the toast does not depend on it, so the failure is
        // still reported.
        if (self)
            self->setSaveStatus(_MindMapSaveStatus::failed, message);
        mindMapEditorToast(message);
        std::rethrow_exception(failure);
    }
    if (!self)
        co_return;
    // Edits are possible while the write runs. If the map has moved on, the status returns to
    // pending and a new timer takes care of the rest.
    if (self->_currentDocument() == core->lastSavedDocument) {
        self->setSaveStatus(_MindMapSaveStatus::saved);
    } else {
        self->setSaveStatus(_MindMapSaveStatus::pending);
        self->_scheduleSaveIfChanged();
    }
    self->refreshTitle();
}

QCoro::Task<void> BookMindMapEditorWidget::_flushSave() {
    // The pending delayed save is dropped, since the save started here covers the same edits.
    _saveTimer.reset();
    QCoro::Task<void> saving = _saveNow();
    co_await std::move(saving);
}

QCoro::Task<void> BookMindMapEditorWidget::_flushForExternalAction() {
    if (_controller) {
        // Both flags are asked: the page's own stays set until its refresh after the sync is done,
        // even if the global one has already been cleared.
        if (!_syncing && !SyncUtil::flags().isSyncing) {
            _controller->commitActiveNodeTopicEdit();
        } else {
            // The writer's edit stays open; the text typed so far goes into the write.
            _controller->checkpointActiveNodeTopicEdit();
        }
    }
    QCoro::Task<void> saving = _flushSave();
    co_await std::move(saving);
}

void BookMindMapEditorWidget::_handleSyncStateUpdate(const SyncStateUpdateEvent& e) {
    switch (e.status) {
    case SyncStatus::started:
        // A repeated started event during a sync must not erase what the earlier part has already
        // recorded as touched.
        if (!_syncing) {
            _syncTouchedMindMaps = false;
            _syncTouchedBook = false;
        }
        _syncing = true;
        render();
        return;
    case SyncStatus::syncing:
        if (e.syncDataCategory == SyncDataCategory::mindMap) {
            _syncTouchedMindMaps = true;
        } else if (e.syncDataCategory == SyncDataCategory::book && _core->mindMap) {
            const QString bookId = _core->mindMap->bookId;
            // A missing or empty id list does not say which books changed, so this map's book is
            // assumed to be among them.
            if (!e.syncDataIdList || e.syncDataIdList->isEmpty() || e.syncDataIdList->contains(bookId)) {
                _syncTouchedBook = true;
            }
        }
        return;
    case SyncStatus::finished:
    // A failed sync is handled like a finished one, because it may have changed rows before it
    // stopped.
    case SyncStatus::error:
        if (_syncTouchedMindMaps || _syncTouchedBook) {
            // _syncing stays set until the refresh is done, so input remains blocked while the map
            // may still be replaced.
            ErrorZone::spawn(_finishSyncAndRefresh());
        } else {
            _syncing = false;
            render();
        }
        return;
    default:
        return;
    }
}

QCoro::Task<void> BookMindMapEditorWidget::_finishSyncAndRefresh() {
    QPointer<BookMindMapEditorWidget> self(this);
    const QString id = _mindMapId;
    std::exception_ptr failure;
    try {
        TBBookMindMap mapper;
        const QString resolved = SyncUtil::resolveIdentity(QStringLiteral("mindMap"), id);
        QCoro::Task<std::optional<BookMindMapEntity>> reading = mapper.findMindMap(resolved);
        const std::optional<BookMindMapEntity> row = co_await std::move(reading);
        if (!self)
            co_return;
        // Compared with the last saved text, not with the current one: edits not yet written do
        // not force a reload and so survive the sync.
        if (isLiveMindMap(row) && row->documentJson == _core->lastSavedDocument) {
            // Untouched by the sync: the live document, its history and the view stay.
            _core->mindMap = row;
            refreshTitle();
            if (_syncTouchedBook) {
                QCoro::Task<void> refreshing = _refreshMarkerConfig();
                co_await std::move(refreshing);
                if (!self)
                    co_return;
            }
        } else {
            // Covers a changed document as well as a map that the sync removed; for the latter the
            // load ends on the unavailable page.
            QCoro::Task<void> loading = _load();
            co_await std::move(loading);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Reached after a failure too, before it is rethrown. Otherwise _syncing would stay set and
    // the map would go on refusing input.
    _syncTouchedMindMaps = false;
    _syncTouchedBook = false;
    _syncing = false;
    render();
    if (failure)
        std::rethrow_exception(failure);
}

// Reads the title alone, so a rename elsewhere shows up without touching the document or
// lastSavedDocument.
QCoro::Task<void> BookMindMapEditorWidget::_followStoredTitle() {
    QPointer<BookMindMapEditorWidget> self(this);
    if (!_core->mindMap)
        co_return;
    const QString id = SyncUtil::resolveIdentity(QStringLiteral("mindMap"), _core->mindMap->id.value());
    TBBookMindMap mapper;
    QCoro::Task<std::optional<QString>> reading = mapper.findMindMapTitle(id);
    const std::optional<QString> title = co_await std::move(reading);
    // The page may have changed to another map during the read, so the id is resolved again and
    // compared before the title is taken over.
    if (!self || !title || !_core->mindMap ||
        SyncUtil::resolveIdentity(QStringLiteral("mindMap"), _core->mindMap->id.value()) != id ||
        _core->mindMap->title == *title)
        co_return;
    _core->mindMap->title = *title;
    refreshTitle();
}

void BookMindMapEditorWidget::_followAppearance() {
    const bool dark = MindMapPresets::_safeDarkMode();
    // Without a controller there is nothing to recolour; a later load determines the mode itself.
    if (_controller && dark != _darkMode) {
        _darkMode = dark;
        _controller->setTheme(MindMapPresets::resolveTheme(_style));
        // Marker decoration is built with the theme, as in _load, so it has to be redone after the
        // theme has changed.
        redecorateMarkers();
    }
    render();
}

void BookMindMapEditorWidget::setSaveStatus(_MindMapSaveStatus status, std::optional<QString> message) {
    _saveStatus = status;
    // The message is replaced together with the status, so the text of an earlier failure does not
    // linger beside a newer status.
    _saveMessage = std::move(message);
    refreshToolbar();
}

// Loading comes first, because parts of a map may already be installed then. The editor needs both
// a controller and a row; a row whose text could not be read counts as unavailable.
QString BookMindMapEditorWidget::bodyState() const {
    if (_loading)
        return QStringLiteral("loading");
    if (!_controller || !_core->mindMap)
        return QStringLiteral("unavailable");
    return QStringLiteral("editor");
}

void BookMindMapEditorWidget::render() {
    const QString state = bodyState();
    // During a reload the editor page stays in front, because the held view lives there; the
    // spinner appears only if there is no old map to show.
    _body->setCurrentWidget(state == QStringLiteral("loading")       ? (_heldView ? _editorPage : _spinnerPage)
                            : state == QStringLiteral("unavailable") ? _unavailablePage
                                                                     : _editorPage);
    // A new palette reaches the map view too, which then paints the whole map again.
    QPalette palette = _editorPage->palette();
    if (palette.color(QPalette::Window) != toolbarBackground()) {
        palette.setColor(QPalette::Window, toolbarBackground());
        _editorPage->setPalette(palette);
    }
    refreshTitle();
    refreshToolbar();
    if (_view) {
        const QSet<QString> all = allMarkerFilterIds();
        // Recomputed from the current tree and filter each time. _load relies on this when it
        // renders before preparing the first frame, so that the frame already shows the dimming.
        _view->setNodeOpacities(_controller ? MindMapNodeMarker::buildOpacityMap(_controller->data().nodeData,
                                                                                 _markerFilter, all)
                                            : QHash<QString, double>{});
    }
}

void BookMindMapEditorWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The title is refreshed after the base class has handled the event, for the page's new size.
    refreshTitle();
}
