#include "pages/memo/memo_page.h"

#include "extension/json_util.h"
#include "pages/memo/logics/memo_save_coordinator.h"
#include "pages/memo/memo_batch_actions.h"
#include "pages/memo/memo_group_actions.h"
#include "pages/memo/memo_note_list.h"
#include "pages/memo/memo_open_note_controller.h"
#include "pages/memo/memo_page_menus.h"
#include "pages/memo/memo_search_opener.h"
#include "pages/memo/memo_sync_reactions.h"
#include "pages/memo/memo_trash_mode.h"
#include "pages/memo/utils/memo_note_list_util.h"
#include "pages/memo/widgets/memo_bottom_bar.h"
#include "pages/memo/widgets/memo_group_bar.h"
#include "pages/memo/widgets/memo_image_embed_builder.h"
#include "pages/memo/widgets/memo_note_list_view.h"
#include "pages/memo/widgets/memo_rich_editor.h"
#include "pages/memo/widgets/memo_title_appearance.h"
#include "pages/memo/widgets/memo_toolbar.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "platform/rich_text/rich_text_document.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "utils/hive/hive_util.h"
#include "utils/id_util.h"
#include "utils/theme_util.h"
#include "widget/content_visibility_refresh.h"
#include "widget/desktop_quill_text_context_menu.h"
#include "widget/desktop_text_context_menu.h"
#include "widget/image_preview_dialog.h"
#include "widget/small_views.h"
#include "widget/workspace_frame.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// Swallows pointer input over the page while a sync runs; keys pass (it never takes focus).
class MemoSyncBlocker : public QWidget {
public:
    explicit MemoSyncBlocker(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("memoSyncBlocker"));
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
    void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }
    void wheelEvent(QWheelEvent* e) override { e->accept(); }
};

class MemoPanelBackground : public QWidget {
public:
    explicit MemoPanelBackground(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ThemeUtil::containerColor());
        p.fillRect(QRect(width() - 1, 0, 1, height()), ThemeUtil::containerSeparatorColor());
    }
};

} // namespace

MemoPage::MemoPage(std::function<void()> showBookshelf, bool isActive, QWidget* parent)
    : QWidget(parent), onShowBookshelf(std::move(showBookshelf)), _isActive(isActive) {
    setObjectName(QStringLiteral("MemoPage"));
    QPointer<MemoPage> self(this);
    _contentVisibilityRefresh = std::make_unique<ContentVisibilityRefresh>(this, false, [self] {
        if (self) self->refreshContentVisibility();
    });
    _leftPanelWidth = MemoListSettings::storedPanelWidth();
    _openNote = std::make_unique<MemoOpenNoteController>([self] { return self && self->isTrashMode(); });
    _list = std::make_unique<MemoNoteList>();
    _sync = std::make_unique<MemoSyncReactions>(*this);
    _trash = std::make_unique<MemoTrashMode>(*this);
    _batch = std::make_unique<MemoBatchActions>(*this);
    _groups = std::make_unique<MemoGroupActions>(*this);
    _search = std::make_unique<MemoSearchOpener>(*this);
    _menus = std::make_unique<MemoPageMenus>(*this);
    buildFrame();
    connect(_openNote.get(), &MemoOpenNoteController::documentReleasing, this, &MemoPage::_detachEditor);
    connect(_openNote.get(), &MemoOpenNoteController::titleReplaced, this, [this](const QString& text, int cursor) {
        _titleField->setText(text);
        _titleField->setCursorPosition(cursor);
    });
    connect(_openNote.get(), &MemoOpenNoteController::noteLoaded, this, [this] {
        refreshEditorPanel();
        refreshNoteList();
    });
    connect(_openNote.get(), &MemoOpenNoteController::noteStored, this, &MemoPage::_showStoredNote);
    ErrorZone::spawn(_loadData());
}

MemoPage::~MemoPage() {
    _isDisposed = true;
    _list->invalidate();
    _openNote->cancelPendingLoad();
    // The editor lets go of the document before it goes.
    _detachEditor();
    disconnect(_openNote.get(), nullptr, this, nullptr);
    _contentVisibilityRefresh.reset();
}

void MemoPage::setActive(bool active) {
    if (_isActive == active) return;
    _isActive = active;
    if (_topBarTrailing) _topBarTrailing->setVisible(active);
}

const QList<MemoGroupEntity>& MemoPage::groupList() const { return _list->groups(); }
const QList<MemoNoteEntity>& MemoPage::noteList() const { return _list->notes(); }
const std::optional<MemoNoteEntity>& MemoPage::currentNote() const { return _openNote->currentNote(); }
const QList<MemoAssetEntity>& MemoPage::currentAssets() const { return _openNote->currentAssets(); }
std::optional<QString> MemoPage::selectedGroupId() const { return _list->selectedGroupId(); }
qint64 MemoPage::allNoteCount() const { return _list->allCount(); }
qint64 MemoPage::ungroupedNoteCount() const { return _list->ungroupedCount(); }
int MemoPage::loadGeneration() const { return _list->loadGeneration(); }
bool MemoPage::isSyncing() const { return _sync && _sync->isSyncing(); }
bool MemoPage::isTrashMode() const { return _trash && _trash->isActive(); }
bool MemoPage::isBatchMode() const { return _batch && _batch->isActive(); }
const QSet<QString>& MemoPage::selectedNoteIds() const { return _batch->selectedIds(); }
bool MemoPage::isCurrentNoteReadOnly() const { return _openNote->isUnreadable(); }
RichTextDocument* MemoPage::documentController() const { return _openNote->document(); }
MemoSaveCoordinator& MemoPage::saveCoordinator() const { return _openNote->saveCoordinator(); }
QWidget* MemoPage::topBarStack() const { return _topBarStack; }

// ---- passing between the parts -------------------------------------------------------

QCoro::Task<void> MemoPage::_loadData() {
    QPointer<MemoPage> self(this);
    _openNote->cancelPendingLoad();
    QCoro::Task<std::optional<MemoNoteList::Loaded>> loading = _list->load(isTrashMode());
    std::optional<MemoNoteList::Loaded> loaded = co_await loading;
    if (!self || !loaded) co_return;
    const std::optional<MemoNoteEntity> open = _openNote->currentNote();
    if (open && !MemoNoteList::listHolds(loaded->notes, open->id.value())) {
        QCoro::Task<void> reconciling = MemoOpenNoteController::reconcileAssets(open);
        co_await reconciling;
        if (!self || !_list->isCurrent(*loaded)) co_return;
    }
    _list->apply(std::move(*loaded));
    if (_openNote->currentNote() && !_list->holds(_openNote->currentNote()->id.value())) _openNote->clear();
    _batch->keepListed(_list->notes());
    refreshNoteList();
    refreshEditorPanel();
}

void MemoPage::refreshContentVisibility() {
    _openNote->beginTransition();
    _openNote->cancelPendingLoad();
    ErrorZone::spawn(_loadData());
}

void MemoPage::_tapNote(const MemoNoteEntity& note) {
    if (_batch->isActive()) {
        _batch->toggle(note);
        return;
    }
    ErrorZone::spawn(_selectNote(note));
}

QCoro::Task<void> MemoPage::_selectNote(MemoNoteEntity note) {
    QCoro::Task<void> selecting = _openNote->select(std::move(note));
    co_await selecting;
}

QCoro::Task<void> MemoPage::_createNote() {
    if (isTrashMode()) co_return;
    QPointer<MemoPage> self(this);
    const int g = _openNote->beginTransition();
    QCoro::Task<bool> leaving = _openNote->leave(g);
    const bool proceed = co_await leaving;
    if (!self || !proceed) co_return;
    MemoNoteEntity note;
    note.id = IDUtil::getId();
    note.groupId = _list->selectedGroupId().value_or(QString());
    note.pinnedAt = 0;
    TBMemoNote noteMapper;
    QCoro::Task<qint64> creating = noteMapper.createMemoNote(note);
    co_await creating;
    if (!self) co_return;
    QCoro::Task<void> reloading = _loadData();
    co_await reloading;
    if (!self || _openNote->transitionGeneration() != g) co_return;
    MemoNoteEntity entry = note;
    for (const MemoNoteEntity& n : _list->notes()) {
        if (n.id.value() == note.id.value()) entry = n;
    }
    QCoro::Task<void> loading = _openNote->load(entry, g);
    co_await loading;
}

QCoro::Task<void> MemoPage::_switchContext(std::optional<QString> groupId, bool trashMode) {
    QPointer<MemoPage> self(this);
    const int g = _openNote->beginTransition();
    QCoro::Task<bool> leaving = _openNote->leave(g);
    const bool proceed = co_await leaving;
    if (!self || !proceed) co_return;
    if (trashMode != isTrashMode()) {
        QCoro::Task<bool> storing = _openNote->storeChanges();
        const bool stored = co_await storing;
        if (!self || !stored || _openNote->transitionGeneration() != g) co_return;
        _openNote->clear();
    }
    _trash->setActive(trashMode);
    _list->selectGroup(groupId);
    QCoro::Task<void> reloading = _loadData();
    co_await reloading;
}

QCoro::Task<void> MemoPage::_pickImage() {
    QPointer<MemoRichEditor> body(_bodyEditor);
    auto insertionPoint = [body]() -> int {
        RichTextEditor* view = body ? body->editor() : nullptr;
        return view && view->property("memoHasCaret").toBool() ? view->selectionStart() : -1;
    };
    auto placeCaret = [body](int at) {
        if (body) body->editor()->setSelection(at, 0);
    };
    QCoro::Task<void> picking = _openNote->pickImage(insertionPoint, placeCaret);
    co_await picking;
}

QCoro::Task<void> MemoPage::_openBookshelfPage() {
    QPointer<MemoPage> self(this);
    const int g = _openNote->beginTransition();
    QCoro::Task<bool> flushing = _openNote->flushBeforeTransition();
    const bool flushed = co_await flushing;
    if (!self || !flushed || _openNote->transitionGeneration() != g || _isDisposed) co_return;
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    if (_batch->isActive()) _batch->exit();
    if (onShowBookshelf) onShowBookshelf();
}

void MemoPage::showEmptyList() {
    _batch->reset();
    _openNote->clear();
    _list->clearNotes();
    refreshNoteList();
    refreshEditorPanel();
}

void MemoPage::showNotesOfGroup(const QString& groupId) {
    _trash->setActive(false);
    _batch->reset();
    _list->selectGroup(groupId);
    refreshNoteList();
    refreshEditorPanel();
}

void MemoPage::_showStoredNote(const MemoNoteEntity& note) {
    if (const std::optional<MemoNoteEntity> entry = _list->updateNote(note); entry && _noteListView && !noteList().isEmpty()) {
        if (_noteListView->replaceNote(*entry)) return;
    }
    refreshNoteList();
}

void MemoPage::_detachEditor() {
    if (_bodyEditor) _bodyEditor->setController(nullptr);
    if (_toolbar) _toolbar->setEditor(nullptr, {});
}

// ---- the frame -----------------------------------------------------------------------

void MemoPage::buildFrame() {
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_topBarWidget());
    auto* body = new QWidget(this);
    body->setObjectName(QStringLiteral("memoBody"));
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_leftPanelWidget());
    row->addWidget(_editorPanelWidget(), 1);
    column->addWidget(body, 1);
    _syncBlocker = new MemoSyncBlocker(this);
    _syncBlocker->setGeometry(rect());
    _syncBlocker->setVisible(isSyncing());
    installEventFilter(this);
    ThemeUtil::follow(this, [this] {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, ThemeUtil::pageBgColor());
        setPalette(pal);
        QPalette tp = _titleField->palette();
        tp.setColor(QPalette::Base, Qt::transparent);
        tp.setColor(QPalette::Text, ThemeUtil::titleColor());
        tp.setColor(QPalette::PlaceholderText, ThemeUtil::subtitleColor());
        _titleField->setPalette(tp);
        QPalette ep = _editorEmptyLabel->palette();
        ep.setColor(QPalette::WindowText, ThemeUtil::subtitleColor());
        _editorEmptyLabel->setPalette(ep);
        QPalette np = _unreadableLabel->palette();
        np.setColor(QPalette::WindowText, ThemeUtil::subtitleColor());
        _unreadableLabel->setPalette(np);
        update();
    });
    refreshNoteList();
    refreshEditorPanel();
}

QWidget* MemoPage::_topBarWidget() {
    QPointer<MemoPage> self(this);
    auto* tabs = new WorkspaceTopTabs(
        WorkspaceTab::memo,
        [self] {
            if (self) ErrorZone::spawn(self->_openBookshelfPage());
        },
        {});
    _topBarTrailing = new QWidget();
    auto* sync = new QHBoxLayout(_topBarTrailing);
    sync->setContentsMargins(0, 0, 0, 0);
    if (const WorkspaceFrame::StatusViews& status = WorkspaceFrame::statusViews()) {
        for (QWidget* view : status()) sync->addWidget(view);
    }
    _topBarTrailing->setVisible(_isActive);
    QWidget* more = WorkspaceFrame::moreButton([self](QWidget* button) {
        if (self) self->_menus->showMore(button);
    });
    _topBarStack = new QStackedWidget();
    _topBarStack->setObjectName(QStringLiteral("memoTopBar"));
    _topBarStack->addWidget(WorkspaceTopTabs::topBar(tabs, {_topBarTrailing, more}));
    _topBarStack->addWidget(_trash->buildTopBar());
    _topBarStack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    return _topBarStack;
}

QWidget* MemoPage::_groupBarWidget() {
    _groupBar = new MemoGroupBar();
    QPointer<MemoPage> self(this);
    _groupBar->onTap = [self](const std::optional<QString>& id) {
        if (self) ErrorZone::spawn(self->_groups->tapChip(id));
    };
    return _groupBar;
}

QWidget* MemoPage::_leftPanelWidget() {
    _leftPanel = new MemoPanelBackground();
    _leftPanel->setObjectName(QStringLiteral("memoLeftPanel"));
    _leftPanel->setFixedWidth(qRound(_leftPanelWidth));
    auto* l = new QVBoxLayout(_leftPanel);
    l->setContentsMargins(0, 0, 1, 0);
    _listStack = new QStackedWidget(_leftPanel);
    _noteListView = new MemoNoteListView();
    QPointer<MemoPage> self(this);
    _noteListView->onTap = [self](const MemoNoteEntity& note) {
        if (self) self->_tapNote(note);
    };
    _noteListView->onSecondaryTap = [self](const MemoNoteEntity& note, QPoint at) {
        if (self) self->_menus->showNoteMenu(note, at);
    };
    _noteListView->onLongPress = [self](const MemoNoteEntity& note) {
        if (self && !self->isTrashMode()) self->_batch->enter(note);
    };
    _listStack->addWidget(_noteListView);
    _emptyList = new EmptyDataPlaceholder(QStringLiteral("暂无备忘录"));
    auto* emptyHolder = new QWidget();
    auto* el = new QVBoxLayout(emptyHolder);
    el->addStretch(1);
    el->addWidget(_emptyList, 0, Qt::AlignHCenter);
    _emptyTrash = new EmptyDataPlaceholder(QStringLiteral("回收站为空"));
    el->addWidget(_emptyTrash, 0, Qt::AlignHCenter);
    el->addStretch(2);
    _listStack->addWidget(emptyHolder);
    l->addWidget(_groupBarWidget());
    l->addWidget(_listStack);
    _resizeHandle = new QWidget(_leftPanel);
    _resizeHandle->setObjectName(QStringLiteral("memoPanelResizeHandle"));
    _resizeHandle->setCursor(Qt::SizeHorCursor);
    _resizeHandle->installEventFilter(this);
    _leftPanel->installEventFilter(this);
    return _leftPanel;
}

QWidget* MemoPage::_editorPanelWidget() {
    _editorStack = new QStackedWidget();
    _editorStack->setObjectName(QStringLiteral("memoEditorPanel"));
    _editorEmptyLabel = new QLabel();
    _editorEmptyLabel->setObjectName(QStringLiteral("memoEditorEmpty"));
    _editorEmptyLabel->setAlignment(Qt::AlignCenter);
    QFont f = _editorEmptyLabel->font();
    f.setPixelSize(15);
    _editorEmptyLabel->setFont(f);
    _editorStack->addWidget(_editorEmptyLabel);

    auto* editor = new QWidget();
    auto* col = new QVBoxLayout(editor);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    _titleField = new QLineEdit();
    _titleField->setObjectName(QStringLiteral("memoTitleField"));
    _titleField->setPlaceholderText(QStringLiteral("标题"));
    _titleField->setFrame(false);
    _titleField->setAttribute(Qt::WA_MacShowFocusRect, false);
    DesktopEditableTextContextMenu::install(_titleField);
    QPointer<MemoPage> self(this);
    auto* titleRow = new MemoTitleAppearance(28, [self](std::optional<QString> family, double side) {
        if (!self || !self->_titleField) return;
        QFont tf = self->_titleField->font();
        tf.setPixelSize(26);
        tf.setWeight(QFont::DemiBold);
        if (family) tf.setFamily(*family);
        self->_titleField->setFont(tf);
        self->_titleField->setTextMargins(qRound(side), 22, qRound(side), 6);
    });
    auto* tl = new QVBoxLayout(titleRow);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->addWidget(_titleField);
    col->addWidget(titleRow);
    _titleRow = titleRow;
    connect(_titleField, &QLineEdit::textChanged, this,
            [this](const QString& text) { _openNote->titleEdited(text, _titleField->cursorPosition()); });
    connect(_titleField, &QLineEdit::cursorPositionChanged, this, [this](int, int) { _openNote->titleCursorMoved(); });

    _unreadableLabel = new QLabel(QString::fromUtf8(unreadableNotice));
    _unreadableLabel->setObjectName(QStringLiteral("memoUnreadableNotice"));
    _unreadableLabel->setContentsMargins(28, 8, 28, 8);
    _unreadableLabel->setWordWrap(true);
    _unreadableLabel->hide();
    col->addWidget(_unreadableLabel);

    MemoRichEditorConfig config;
    config.placeholder = QStringLiteral("开始记录...");
    config.padding = QMarginsF(28, 8, 28, 28);
    config.contextMenuBuilder = [](RichTextEditor* e, QPoint at) { DesktopQuillTextContextMenu::build(e, at); };
    _bodyEditor = new MemoRichEditor(nullptr, config, true);
    _bodyEditor->editor()->viewport()->installEventFilter(this);
    // Where an image goes: at the caret once the writer placed one, else before the last line end.
    connect(_bodyEditor->editor(), &QTextEdit::cursorPositionChanged, _bodyEditor,
            [e = _bodyEditor->editor()] { e->setProperty("memoHasCaret", true); });
    col->addWidget(_bodyEditor, 1);

    auto* bar = new MemoBottomBar();
    auto* bl = new QVBoxLayout(bar);
    bl->setContentsMargins(0, 1, 0, 0);
    _toolbar = new MemoToolbar();
    bl->addWidget(_toolbar);
    col->addWidget(bar);
    _toolbarRow = bar;
    _trashPreviewBar = _trash->buildPreviewBar();
    col->addWidget(_trashPreviewBar);
    _editorStack->addWidget(editor);
    return _editorStack;
}

void MemoPage::_refreshModeViews() {
    const bool trash = isTrashMode();
    if (_topBarStack) _topBarStack->setCurrentIndex(trash ? 1 : 0);
    if (_groupBar) {
        _groupBar->setVisible(!trash);
        QList<MemoGroupBar::Chip> chips{{QStringLiteral("全部"), std::nullopt, allNoteCount()},
                                        {QStringLiteral("未分组"), QString(), ungroupedNoteCount()}};
        for (const MemoGroupEntity& g : groupList()) chips.append({g.name, g.id.value(), g.noteCount});
        _groupBar->setChips(chips, selectedGroupId());
    }
    if (_titleRow) _titleRow->setVisible(!trash);
    if (_toolbarRow) _toolbarRow->setVisible(!trash);
    if (_trashPreviewBar) _trashPreviewBar->setVisible(trash && currentNote().has_value());
}

void MemoPage::refreshNoteList() {
    if (_isDisposed || !_noteListView) return;
    _refreshModeViews();
    const bool trash = isTrashMode();
    _emptyList->setVisible(!trash);
    _emptyTrash->setVisible(trash);
    if (noteList().isEmpty()) {
        _listStack->setCurrentIndex(1);
        return;
    }
    _listStack->setCurrentIndex(0);
    MemoNoteListView::State s;
    s.settings = MemoListSettings::read();
    s.trashMode = trash;
    s.sections = trash ? QList<MemoNoteSection>{MemoNoteSection{std::nullopt, noteList()}}
                       : MemoNoteListUtil::sections(noteList(), s.settings);
    s.currentId = currentNote() ? currentNote()->id.value() : QString();
    s.batchMode = isBatchMode();
    s.selectedIds = selectedNoteIds();
    s.refreshToken = loadGeneration();
    s.retentionText = &MemoTrashMode::retentionText;
    s.trashLine = &MemoTrashMode::previewLine;
    _noteListView->setState(std::move(s));
}

void MemoPage::refreshEditorPanel() {
    if (_isDisposed || !_editorStack) return;
    _refreshModeViews();
    RichTextDocument* document = _openNote->document();
    if (!currentNote() || !document) {
        _editorEmptyLabel->setText(isTrashMode() ? QStringLiteral("选择条目后可恢复或彻底删除")
                                                : QStringLiteral("选择或新建一条备忘录"));
        _editorStack->setCurrentIndex(0);
        return;
    }
    if (_bodyEditor->controller() != document) {
        _bodyEditor->setController(document);
        QPointer<MemoPage> self(this);
        _toolbar->setEditor(_bodyEditor->editor(), [self] {
            if (self) ErrorZone::spawn(self->_pickImage());
        });
        _bodyEditor->editor()->setSelection(0, 0);
        _bodyEditor->editor()->setProperty("memoHasCaret", false);
    }
    _unreadableLabel->setVisible(_openNote->isUnreadable());
    applyEditability();
    _editorStack->setCurrentIndex(1);
}

void MemoPage::applyEditability() {
    const bool syncing = isSyncing();
    if (_syncBlocker) {
        _syncBlocker->setVisible(syncing);
        if (syncing) _syncBlocker->raise();
    }
    const bool editable = _openNote->isWritable() && !syncing;
    if (_titleField) _titleField->setReadOnly(!editable);
    if (_bodyEditor) _bodyEditor->editor()->setEditable(editable);
}

// A click on a picture of the body opens it in the image viewer.
bool MemoPage::_openImageAt(QPointF viewportPoint) {
    RichTextEditor* view = _bodyEditor->editor();
    RichTextDocument* document = _openNote->document();
    if (!document) return false;
    const QPointF widgetPoint = view->viewport()->mapTo(view, viewportPoint.toPoint());
    const int pos = view->positionAt(widgetPoint);
    for (int at : {pos, pos - 1}) {
        const std::optional<Json> embed = document->embedAt(at);
        if (!embed || !embed->contains("image") || !(*embed)["image"].is_string()) continue;
        const QRectF caret = view->caretRect(at).united(view->caretRect(at + 1));
        if (!caret.adjusted(0, -700, 0, 8).contains(widgetPoint)) continue;
        const QString value = JsonUtil::q((*embed)["image"].get<std::string>());
        const MemoImageEmbedBuilder::Resolved r = MemoImageEmbedBuilder(currentAssets()).resolve(value);
        if (!r.source) return false;
        DesktopImagePreviewItem item;
        if (r.source->startsWith(QLatin1String("file:"))) {
            const std::optional<QString> file = FileUtil::resolveInside(r.source->mid(5));
            if (!file) return false;
            item.file = *file;
        } else {
            item.key = r.source->mid(4);
        }
        if (r.asset) {
            if (r.asset->width > 0) item.width = int(r.asset->width);
            if (r.asset->height > 0) item.height = int(r.asset->height);
            item.name = r.asset->id.value();
        }
        DesktopImagePreviewDialog dialog;
        dialog.items = {item};
        dialog.fileNamePrefix = QStringLiteral("memo-image");
        dialog.show();
        return true;
    }
    return false;
}

bool MemoPage::eventFilter(QObject* watched, QEvent* event) {
    if (_bodyEditor && watched == _bodyEditor->editor()->viewport()) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
            _imagePressPoint = me->position();
        } else if (event->type() == QEvent::MouseButtonRelease && me->button() == Qt::LeftButton &&
                   (me->position() - _imagePressPoint).manhattanLength() < 4) {
            _openImageAt(me->position());
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched == this && event->type() == QEvent::Resize && _syncBlocker) {
        _syncBlocker->setGeometry(rect());
    } else if (watched == _leftPanel && event->type() == QEvent::Resize) {
        _resizeHandle->setGeometry(_leftPanel->width() - 4, 0, 4, _leftPanel->height());
        _resizeHandle->raise();
    } else if (watched == _resizeHandle) {
        auto* me = static_cast<QMouseEvent*>(event);
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            _dragging = true;
            _dragStartX = me->globalPosition().x();
            return true;
        case QEvent::MouseMove:
            if (_dragging) {
                const double x = me->globalPosition().x();
                _leftPanelWidth = MemoListSettings::clampPanelWidth(_leftPanelWidth + x - _dragStartX);
                _dragStartX = x;
                _leftPanel->setFixedWidth(qRound(_leftPanelWidth));
            }
            return true;
        case QEvent::MouseButtonRelease:
            if (_dragging) {
                _dragging = false;
                ErrorZone::spawn(HiveUtil().setDouble(QString::fromLatin1(MemoListSettings::leftPanelWidthKey), _leftPanelWidth));
            }
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
