// The memo page's frame: the top bar, the note list in a panel of dragged width, and the
// editor panel with its title, body and toolbar.
#include "pages/bookshelf/bookshelf_container_page.h"
#include "pages/bookshelf/logics/bookshelf_actions.h"
#include "pages/bookshelf/widgets/dirty_tip_widget.h"
#include "pages/bookshelf/widgets/sync_handle_widget.h"
#include "pages/memo/memo_page.h"
#include "pages/memo/utils/memo_note_list_util.h"
#include "pages/memo/widgets/memo_note_list_view.h"
#include "pages/memo/widgets/memo_rich_editor.h"
#include "pages/memo/widgets/memo_title_appearance.h"
#include "pages/memo/widgets/memo_toolbar.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/theme_util.h"
#include "widget/custom_popover_menu.h"
#include "widget/image_preview_dialog.h"
#include "pages/memo/widgets/memo_image_embed_builder.h"
#include "pages/memo/utils/memo_image_reference_util.h"
#include "extension/json_util.h"
#include "utils/file_util.h"
#include "widget/desktop_quill_text_context_menu.h"
#include "widget/desktop_text_context_menu.h"
#include "widget/small_views.h"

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
        // The page stays visible under the blocker, since Qt fills no background for it.
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    // QWidget's default mouse and wheel handlers ignore the event, and an ignored event travels on
    // to the parent, here the page. Accepting each kind ends its way at the blocker.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
    void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }
    void wheelEvent(QWheelEvent* e) override { e->accept(); }
};

// Backs the note list and draws the one-pixel line between list and editor along its right edge.
// Both colours are read at paint time, so a theme change needs only a repaint.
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

// Holds the toolbar under the body. Its separator runs along the top edge, inside the fixed
// height, so 51 of the 52 pixels are left for the content.
class MemoToolbarBar : public QWidget {
public:
    explicit MemoToolbarBar(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(52); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ThemeUtil::containerColor());
        p.fillRect(QRect(0, 0, width(), 1), ThemeUtil::containerSeparatorColor());
    }
};
} // namespace

// Builds the widgets once and then fills them from the page's present state. The panels must exist
// before the theme callback and the two refresh calls, because the callback uses the title field
// and both labels without a null check.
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
    // The list panel has a fixed width, so the stretch of 1 gives the editor whatever width
    // remains, also while the panel is being dragged.
    row->addWidget(_editorPanelWidget(), 1);
    column->addWidget(body, 1);
    // The blocker is a direct child of the page but in no layout, so it lies over the top bar and
    // both panels. Its size is set by hand here and again in eventFilter on each resize. Its
    // visibility is taken from _isSyncing at once, in case a sync already runs when the frame is
    // built.
    _syncBlocker = new MemoSyncBlocker(this);
    _syncBlocker->setGeometry(rect());
    _syncBlocker->setVisible(_isSyncing);
    // The page filters its own events too, to learn of its resizes in the same place as those of
    // its children.
    installEventFilter(this);
    ThemeUtil::follow(this, [this] {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, ThemeUtil::pageBgColor());
        setPalette(pal);
        QPalette tp = _titleField->palette();
        // The transparent base lets the page colour show through the title field, so that it looks
        // like part of the page instead of an input box.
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
    _refreshNoteList();
    _refreshEditorPanel();
}

// Makes a stack with the normal bar at index 0 and the trash bar at index 1. Code that switches
// the bar by index relies on this order of the addWidget calls.
QWidget* MemoPage::_topBarWidget() {
    QPointer<MemoPage> self(this);
    auto* tabs = new WorkspaceTopTabs(
        BookshelfWorkspacePage::Tab::memo,
        [self] {
            // Callbacks held by widgets or menus reach the page through a QPointer, which becomes
            // null when the page is destroyed, so a late call does nothing.
            if (self) ErrorZone::spawn(self->_openBookshelfPage());
        },
        {});
    _topBarTrailing = new QWidget();
    auto* sync = new QHBoxLayout(_topBarTrailing);
    sync->setContentsMargins(0, 0, 0, 0);
    sync->addWidget(new DirtyTipWidget());
    sync->addWidget(new SyncHandleWidget(SyncHandleWidget::desktopType, {}));
    _topBarTrailing->setVisible(_isActive);
    QWidget* more = BookshelfActions::moreButton([self](QWidget* button) {
        if (self) self->_onTapMoreBtn(button);
    });
    _topBarStack = new QStackedWidget();
    _topBarStack->setObjectName(QStringLiteral("memoTopBar"));
    _topBarStack->addWidget(WorkspaceTopTabs::topBar(tabs, {_topBarTrailing, more}));
    _topBarStack->addWidget(_memoTrashTopBarWidget());
    // With the Maximum policy the bar never grows past its size hint, and the extra height of the
    // column goes to the body below.
    _topBarStack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    return _topBarStack;
}

QWidget* MemoPage::_leftPanelWidget() {
    _leftPanel = new MemoPanelBackground();
    _leftPanel->setObjectName(QStringLiteral("memoLeftPanel"));
    // _leftPanelWidth keeps its fraction and is rounded only for the widget, so many small drag
    // steps don't add up rounding errors.
    _leftPanel->setFixedWidth(qRound(_leftPanelWidth));
    auto* l = new QVBoxLayout(_leftPanel);
    // The right margin of 1 keeps the children off the separator that the panel paints in its last
    // pixel column.
    l->setContentsMargins(0, 0, 1, 0);
    _listStack = new QStackedWidget(_leftPanel);
    _noteListView = new MemoNoteListView();
    QPointer<MemoPage> self(this);
    _noteListView->onTap = [self](const MemoNoteEntity& note) {
        if (self) self->_tapNote(note);
    };
    _noteListView->onSecondaryTap = [self](const MemoNoteEntity& note, QPoint at) {
        if (self) self->_showNoteContextMenu(note, at);
    };
    // A long press starts batch mode with the pressed note, but does nothing in the trash.
    _noteListView->onLongPress = [self](const MemoNoteEntity& note) {
        if (self && !self->_isTrashMode) self->_enterBatchMode(note);
    };
    _listStack->addWidget(_noteListView);
    // Both placeholders share page 1 of the list stack, and _refreshNoteList shows the one that
    // fits the mode.
    _emptyList = new EmptyDataPlaceholder(QStringLiteral("暂无备忘录"));
    auto* emptyHolder = new QWidget();
    auto* el = new QVBoxLayout(emptyHolder);
    el->addStretch(1);
    el->addWidget(_emptyList, 0, Qt::AlignHCenter);
    _emptyTrash = new EmptyDataPlaceholder(QStringLiteral("回收站为空"));
    el->addWidget(_emptyTrash, 0, Qt::AlignHCenter);
    // Stretches of 1 above and 2 below put the placeholder in the upper part: of 300 free pixels,
    // 100 lie above it and 200 below.
    el->addStretch(2);
    _listStack->addWidget(emptyHolder);
    l->addWidget(_groupBarWidget());
    l->addWidget(_listStack);
    // The handle is in no layout. It gets its place from eventFilter when the panel is resized,
    // which is why the panel is filtered as well as the handle.
    _resizeHandle = new QWidget(_leftPanel);
    _resizeHandle->setObjectName(QStringLiteral("memoPanelResizeHandle"));
    _resizeHandle->setCursor(Qt::SizeHorCursor);
    _resizeHandle->installEventFilter(this);
    _leftPanel->installEventFilter(this);
    return _leftPanel;
}

// Index 0 of the stack is the hint for "no note", index 1 the editor column; _refreshEditorPanel
// switches by these numbers. The column holds title, notice, body, toolbar and trash preview from
// top to bottom.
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
    // Turns off the focus ring that macOS would draw around the frameless field.
    _titleField->setAttribute(Qt::WA_MacShowFocusRect, false);
    DesktopEditableTextContextMenu::install(_titleField);
    QPointer<MemoPage> self(this);
    // The appearance widget hands over the font family and side margin, and the callback applies
    // them. Without a family the field keeps its current one.
    auto* titleRow = new MemoTitleAppearance(28, [self](std::optional<QString> family, double side) {
        if (!self || !self->_titleField) return;
        QFont tf = self->_titleField->font();
        tf.setPixelSize(26);
        tf.setWeight(QFont::DemiBold);
        if (family) tf.setFamily(*family);
        self->_titleField->setFont(tf);
        // The space around the title is text margin, not layout margin, so a click in it still
        // lands in the field. A side of 28 gives margins of 28, 22, 28 and 6.
        self->_titleField->setTextMargins(qRound(side), 22, qRound(side), 6);
    });
    auto* tl = new QVBoxLayout(titleRow);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->addWidget(_titleField);
    col->addWidget(titleRow);
    _titleRow = titleRow;
    // textChanged also fires when code sets the text. _titleListening must be off during such a
    // change, or loading a title would count as an edit by the user.
    connect(_titleField, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!_titleListening) return;
        _titleEdited(text);
        _handleMemoChanged();
    });
    // Moving the caret in the title goes to _handleMemoChanged as well. It needs the same flag,
    // since setText moves the caret too.
    connect(_titleField, &QLineEdit::cursorPositionChanged, this, [this](int, int) {
        if (_titleListening) _handleMemoChanged();
    });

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
    // A text edit receives its mouse events on the viewport, so the filter that finds clicks on
    // pictures has to sit there and not on the editor itself.
    _bodyEditor->editor()->viewport()->installEventFilter(this);
    // Where an image goes: at the caret once the writer placed one, else before the last line end.
    connect(_bodyEditor->editor(), &QTextEdit::cursorPositionChanged, _bodyEditor,
            [e = _bodyEditor->editor()] { e->setProperty("memoHasCaret", true); });
    col->addWidget(_bodyEditor, 1);

    auto* bar = new MemoToolbarBar();
    auto* bl = new QVBoxLayout(bar);
    bl->setContentsMargins(0, 1, 0, 0);
    _toolbar = new MemoToolbar();
    bl->addWidget(_toolbar);
    col->addWidget(bar);
    _toolbarRow = bar;
    col->addWidget(_trashPreviewWidget());
    _editorStack->addWidget(editor);
    return _editorStack;
}

// Hands the list view a complete new state made from the page's fields, so call it after changing
// any of them. It returns early while the frame isn't built. With an empty list only the
// placeholder is shown, and the view behind it keeps its former state.
void MemoPage::_refreshNoteList() {
    if (!_noteListView) return;
    _refreshModeViews();
    _emptyList->setVisible(!_isTrashMode);
    _emptyTrash->setVisible(_isTrashMode);
    if (_noteList.isEmpty()) {
        _listStack->setCurrentIndex(1);
        return;
    }
    _listStack->setCurrentIndex(0);
    MemoNoteListView::State s;
    // Settings are read anew on each refresh, so a change made in the settings dialog shows with
    // the next reload.
    s.settings = MemoListSettings::read();
    s.trashMode = _isTrashMode;
    // The trash is a single section with the notes in their given order; the settings divide only
    // the normal list.
    s.sections = _isTrashMode ? QList<MemoNoteSection>{MemoNoteSection{std::nullopt, _noteList}}
                              : MemoNoteListUtil::sections(_noteList, s.settings);
    s.currentId = _currentNote ? _currentNote->id.value() : QString();
    s.batchMode = _isBatchMode;
    s.selectedIds = _selectedNoteIds;
    s.refreshToken = _loadGeneration;
    // The remaining time is worked out when the view calls this, not when the state is built.
    s.retentionText = [](const MemoNoteEntity& n) {
        return QStringLiteral("剩余保留时间: ") + TrashUtil::getRemainingTime(n.deletedAt);
    };
    s.trashLine = [this](const MemoNoteEntity& n) { return _trashPreviewLine(n); };
    _noteListView->setState(std::move(s));
}

// Shows the editor only when there is both a current note and its document; otherwise the hint for
// the mode appears.
void MemoPage::_refreshEditorPanel() {
    if (!_editorStack) return;
    _refreshModeViews();
    if (!_currentNote || !_documentController) {
        _editorEmptyLabel->setText(_isTrashMode ? QStringLiteral("选择条目后可恢复或彻底删除")
                                                : QStringLiteral("选择或新建一条备忘录"));
        _editorStack->setCurrentIndex(0);
        return;
    }
    // The document is attached only when it differs from the one in the editor. A repeated refresh
    // of the same note therefore leaves caret and selection alone.
    if (_bodyEditor->controller() != _documentController.get()) {
        _bodyEditor->setController(_documentController.get());
        QPointer<MemoPage> self(this);
        _toolbar->setEditor(_bodyEditor->editor(), [self] {
            if (self) ErrorZone::spawn(self->_pickImage());
        });
        _bodyEditor->editor()->setSelection(0, 0);
        // Must follow setSelection: moving the caret fires cursorPositionChanged, whose handler
        // sets this property to true although the user has placed no caret yet.
        _bodyEditor->editor()->setProperty("memoHasCaret", false);
    }
    _unreadableLabel->setVisible(_currentNoteUnreadable);
    _applyEditability();
    _editorStack->setCurrentIndex(1);
}

// Brings blocker and fields in line with the page's flags. The null checks allow a call before the
// frame is built.
void MemoPage::_applyEditability() {
    if (_syncBlocker) {
        _syncBlocker->setVisible(_isSyncing);
        // Lifts the blocker over siblings that were added or raised after it.
        if (_isSyncing) _syncBlocker->raise();
    }
    // One failing condition makes both fields read-only. Sync is among them because the blocker
    // stops only the pointer: a key typed into a focused field would still change the text.
    const bool editable = _currentNote && _documentController && !_isTrashMode && !_currentNoteUnreadable && !_isSyncing;
    if (_titleField) _titleField->setReadOnly(!editable);
    if (_bodyEditor) _bodyEditor->editor()->setEditable(editable);
}

// A click on a picture of the body opens it in the image viewer.
bool MemoPage::_openImageAt(QPointF viewportPoint) {
    RichTextEditor* view = _bodyEditor->editor();
    if (!_documentController) return false;
    // The click comes in viewport coordinates, while the hit test below compares it with
    // rectangles of the editor widget, so it is converted first.
    const QPointF widgetPoint = view->viewport()->mapTo(view, viewportPoint.toPoint());
    const int pos = view->positionAt(widgetPoint);
    // A position lies between characters, so a click on the right part of a picture can give the
    // one behind it. For a picture at 5 and a result of 6, the loop tries 6, finds no picture, and
    // then finds it at 5.
    for (int at : {pos, pos - 1}) {
        const std::optional<Json> embed = _documentController->embedAt(at);
        if (!embed || !embed->contains("image") || !(*embed)["image"].is_string()) continue;
        const QRectF caret = view->caretRect(at).united(view->caretRect(at + 1));
        // The nearest position may belong to a picture that was not hit, so the point must lie
        // between the carets before and after it. Vertically the area is widened: carets from y
        // 900 to 920 accept 200 to 928. Blank space beside the picture doesn't count.
        if (!caret.adjusted(0, -700, 0, 8).contains(widgetPoint)) continue;
        const QString value = JsonUtil::q((*embed)["image"].get<std::string>());
        const MemoImageEmbedBuilder::Resolved r = MemoImageEmbedBuilder(_currentAssets).resolve(value);
        if (!r.source) return false;
        DesktopImagePreviewItem item;
        // A source starting with "file:" becomes a path after those five characters are cut, and
        // is opened only if resolveInside returns one. Any other source loses its first four
        // characters and serves as key.
        if (r.source->startsWith(QLatin1String("file:"))) {
            const std::optional<QString> file = FileUtil::resolveInside(r.source->mid(5));
            if (!file) return false;
            item.file = *file;
        } else {
            item.key = r.source->mid(4);
        }
        if (r.asset) {
            // A width or height of zero or less counts as unknown and leaves the item's default in
            // place.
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

// Serves four watched objects: the body's viewport, the page itself, the list panel and the resize
// handle. Only the handle's mouse events are consumed; the rest go on to their widgets.
bool MemoPage::eventFilter(QObject* watched, QEvent* event) {
    if (_bodyEditor && watched == _bodyEditor->editor()->viewport()) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
            // Press and release count as a click when they are less than 4 pixels apart, both axes
            // added. A move of 2 and 1 gives 3 and opens the picture; 2 and 2 gives 4 and is left
            // to text selection.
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
        // The handle covers the last 4 pixels of the panel and so overlaps the list. It has to be
        // raised to get the pointer there.
        _resizeHandle->setGeometry(_leftPanel->width() - 4, 0, 4, _leftPanel->height());
        _resizeHandle->raise();
    } else if (watched == _resizeHandle) {
        auto* me = static_cast<QMouseEvent*>(event);
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            _dragging = true;
            // Global coordinates are needed, because the handle moves with the panel's edge during
            // the drag and local ones would shift under the pointer.
            _dragStartX = me->globalPosition().x();
            return true;
        case QEvent::MouseMove:
            if (_dragging) {
                const double x = me->globalPosition().x();
                // Each move adds only the distance since the last one. From width 280 at x 300, a
                // move to 310 gives 290, and one to 325 then gives 305, if the clamp allows it.
                // Beyond a limit the start point still follows the pointer, so turning back moves
                // the edge at once.
                _leftPanelWidth = MemoListSettings::clampPanelWidth(_leftPanelWidth + x - _dragStartX);
                _dragStartX = x;
                _leftPanel->setFixedWidth(qRound(_leftPanelWidth));
            }
            return true;
        case QEvent::MouseButtonRelease:
            if (_dragging) {
                _dragging = false;
                // The width is stored once, on release, and not for each step of the drag.
                ErrorZone::spawn(HiveUtil().setDouble(QString::fromLatin1(MemoListSettings::leftPanelWidthKey), _leftPanelWidth));
            }
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
