/*
 * Edits a book's short phrases in an overlay dialog. The content widget holds them as keyed rows;
 * adding, changing or deleting one alters the rows, redraws the list and starts a save, while a
 * drag alters them step by step and saves at the drop. A save writes all the texts to the book's
 * record, calls onChanged and then loads the list back. Loads and saves are coroutines that can
 * outlast the widget, so they hold a guarded pointer, and a generation counter discards a load
 * that a later load or save has overtaken.
 */
#include "pages/book/dialogs/book_quick_input_dialog.h"

#include "data/local/mapper/writer/tb_book.h"
#include "platform/overlay/overlay_manager.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/custom_popover_menu.h"
#include "widget/dialog_frame.h"
#include "widget/drag_reorder_list.h"
#include "widget/single_field_dialog.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_input_formatters.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

namespace {
const QString qiBookType = QStringLiteral("book");

// The box around the field and the list: a thin border in the separator colour.
class QiBodyBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset centres the 1-pixel pen inside the outermost pixels; on the bare
        // rect, half of the line would fall outside the widget and be cut off.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
        p.drawPath(path);
    }
};

// One phrase row: the text at the left, the drag handle at the right, a divider below; a
// right click opens the row's menu.
class QiPhraseRow : public QWidget {
public:
    QiPhraseRow(QString text, std::function<void(QPoint)> onMenu)
        : _text(std::move(text)), _onMenu(std::move(onMenu)) {
        setObjectName(QStringLiteral("quickInputRow"));
        setAccessibleName(_text);
        setFixedHeight(BookQuickInputContent::rowHeight);
        _handle = new QWidget(this);
        _handle->setObjectName(QStringLiteral("quickInputHandle"));
        // 20 for the icon plus the right margin of 15 set below, 35 in all.
        _handle->setFixedSize(20 + 15, BookQuickInputContent::rowHeight);
        _handle->setCursor(Qt::OpenHandCursor);
        auto* layout = new QHBoxLayout(_handle);
        layout->setContentsMargins(0, 0, 15, 0);
        auto* icon = new SvgAssetWidget(QStringLiteral("assets/svgs/reorder.svg"), 20, ThemeUtil::titleColor(), _handle);
        // Presses on the icon have to reach the handle, since that is the widget given to the drag
        // list.
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(icon);
    }
    QWidget* handle() const { return _handle; }
    QSize sizeHint() const override { return {BookQuickInputContent::panelWidth, BookQuickInputContent::rowHeight}; }

protected:
    // The handle stands in no layout of the row, so each resize pins it to the right edge.
    void resizeEvent(QResizeEvent*) override { _handle->move(width() - _handle->width(), 0); }
    void contextMenuEvent(QContextMenuEvent* e) override {
        if (_onMenu) {
            _onMenu(e->globalPos());
        }
    }
    void paintEvent(QPaintEvent*) override {
        // While this property is set the row draws neither text nor divider but keeps its height,
        // which leaves a gap in the list.
        if (property("dragSlot").toBool()) {
            return;
        }
        QPainter p(this);
        QFont f = font();
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(ThemeUtil::titleColor());
        // The text starts at 10 and ends 8 before the handle: a row 320 wide leaves 320 - 10 - 35
        // - 8 = 267. The lower bound of 0 keeps a very narrow row from giving a negative width.
        const int room = std::max(0, width() - 10 - _handle->width() - 8);
        p.drawText(QRect(10, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(f).elidedText(_text, Qt::ElideRight, room));
        p.fillRect(QRect(0, height() - 1, width(), 1), ThemeUtil::containerSeparatorColor());
    }

private:
    QString _text;
    std::function<void(QPoint)> _onMenu;
    QWidget* _handle = nullptr;
};
} // namespace

// ---- the dialog ----

BookQuickInputDialog::BookQuickInputDialog(QString bookId, std::function<void()> onChanged)
    : _bookId(std::move(bookId)), _onChanged(std::move(onChanged)) {}

// Semicolons go first and blanks second, so blanks that stood next to a semicolon at either end
// are trimmed as well: " a b ; " gives "a b", and "; ;" gives an empty text.
QString BookQuickInputDialog::cleanPhrase(const QString& text) {
    QString phrase = text;
    phrase.remove(QLatin1Char(';'));
    return phrase.trimmed();
}

void BookQuickInputDialog::show() const {
    OverlayOptions o;
    o.tag = QString::fromLatin1(tag);
    o.maskColor = ThemeUtil::dialogMaskColor();
    o.maskClickCloses = true;
    // The builder below captures copies instead of this, so it does not depend on how long this
    // object lives.
    const QString bookId = _bookId;
    const std::function<void()> onChanged = _onChanged;
    // Copied out because o is moved away in the same call, while the close button still needs the
    // tag later.
    const QString dialogTag = o.tag;
    OverlayManager::instance().show(
        [bookId, onChanged, dialogTag] {
            auto* card = new DialogCard(BookQuickInputContent::panelWidth);
            card->setObjectName(QStringLiteral("bookQuickInputDialog"));
            card->column()->addWidget(DialogFrame::topBar(QString::fromUtf8(BookQuickInputText::title),
                                                          [dialogTag] { OverlayManager::instance().close(dialogTag); }));
            card->column()->addWidget(new BookQuickInputContent(bookId, onChanged));
            return card;
        },
        std::move(o));
}

// ---- content ----

BookQuickInputContent::BookQuickInputContent(QString bookId, std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent), _bookId(SyncUtil::resolveIdentity(qiBookType, bookId)), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("bookQuickInputContent"));
    setFixedWidth(panelWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(30, 15, 30, 15);
    auto* box = new QiBodyBox(this);
    box->setFixedHeight(bodyHeight);
    outer->addWidget(box);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(10, 0, 10, 0);
    column->setSpacing(0);

    _input = new QLineEdit(box);
    _input->setObjectName(QStringLiteral("quickInputField"));
    _input->setFrame(false);
    _input->setPlaceholderText(QString::fromUtf8(BookQuickInputText::inputHint));
    _input->setFixedHeight(44);
    QFont f = _input->font();
    f.setPixelSize(14);
    _input->setFont(f);
    ThemeUtil::follow(_input, [edit = _input] {
        QPalette pal = edit->palette();
        pal.setColor(QPalette::Text, ThemeUtil::titleColor());
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::PlaceholderText, ThemeUtil::placeholderColor());
        edit->setPalette(pal);
    });
    TextInputFilters{false, BookQuickInputDialog::addMaxLength, TextKeyboardType::text}.install(_input);
    connect(_input, &QLineEdit::returnPressed, this, [this] { _addQuickInputText(); });
    column->addWidget(_input);
    column->addWidget(new DialogSeparatorLine(box));
    column->addSpacing(10);

    _list = new DragReorderList(box);
    _list->setObjectName(QStringLiteral("quickInputList"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->viewport()->setAutoFillBackground(false);
    // Moves during a drag change only the rows in memory; the drop saves the result once.
    _list->setOnMove([this](quint64 dragged, quint64 target) { return _onReorder(dragged, target); });
    _list->setOnDrop([this](quint64) { _onReorderDone(); });
    column->addWidget(_list, 1);

    QPointer<BookQuickInputContent> self(this);
    // The captured pointer lives in the lambda object, not in the coroutine's frame. It is read
    // before any suspension; an await placed ahead of it would need a local copy first.
    SyncUtil::registerIdentityRepairListener(this, [self](SyncIdentityRepairResult result) -> QCoro::Task<void> {
        if (self) {
            const IdReplacements books = result.replacementsFor(qiBookType);
            // An id without a replacement falls back to itself.
            self->_bookId = books.value(self->_bookId, self->_bookId);
        }
        co_return;
    });
    // Started last, because the load reads and fills _list.
    ErrorZone::spawn(_getBookQuickInputList());
}

BookQuickInputContent::~BookQuickInputContent() {
    SyncUtil::unregisterIdentityRepairListener(this);
}

QStringList BookQuickInputContent::texts() const {
    QStringList out;
    for (const QuickInput& row : _rows) {
        out << row.text;
    }
    return out;
}

// Called before each load and save, so an id replaced since the last call is caught here and the
// new one is kept.
QString BookQuickInputContent::resolvedBookId() {
    _bookId = SyncUtil::resolveIdentity(qiBookType, _bookId);
    return _bookId;
}

QList<QuickInput> BookQuickInputContent::makeRows(const QStringList& texts) {
    // Keys go by position: a reload keeps the keys that an open menu or dialog holds, and two
    // equal phrases stay two rows.
    QList<QuickInput> rows;
    // Rows keyed 4 and 7 with three loaded texts become 4, 7 and the next unused key. With fewer
    // texts than rows, the keys at the end are dropped and not handed out again.
    for (qsizetype i = 0; i < texts.size(); ++i) {
        rows.append({i < _rows.size() ? _rows[i].key : _nextKey++, texts[i]});
    }
    return rows;
}

QCoro::Task<void> BookQuickInputContent::_getBookQuickInputList() {
    QPointer<BookQuickInputContent> self(this);
    // Raising the counter outdates every load still under way; only the latest can pass the check
    // after the await.
    const int generation = ++_loadGeneration;
    const QString bookId = resolvedBookId();
    TBBook books;
    QCoro::Task<QStringList> reading = books.findBookQuickInputList(bookId);
    const QStringList phrases = co_await std::move(reading);
    // The pointer is tested first because the other two tests go through it. A load that ends
    // during a drag is dropped too, since it would put the stored order over the one being
    // dragged; the drop saves and loads again.
    if (!self || self->_loadGeneration != generation || self->_list->draggedKey()) {
        co_return;
    }
    self->_rows = self->makeRows(phrases);
    // Counts only loads that were shown; a discarded one leaves the number as it was.
    ++self->_finishedLoads;
    self->rebuildRows();
}

// Every row gets a new widget but keeps its key, so the list can tell the rows apart across a
// rebuild, even one made in the middle of a drag.
void BookQuickInputContent::rebuildRows() {
    QList<DragReorderRow> rows;
    for (const QuickInput& row : std::as_const(_rows)) {
        const quint64 key = row.key;
        QPointer<BookQuickInputContent> self(this);
        auto* widget = new QiPhraseRow(row.text, [self, key](QPoint globalPos) {
            if (self) {
                self->openRowMenu(key, globalPos);
            }
        });
        rows.append({key, widget, widget->handle()});
    }
    _list->setRows(std::move(rows));
}

void BookQuickInputContent::_addQuickInputText() {
    const QString entered = _input->text();
    _input->clear();
    const QString phrase = BookQuickInputDialog::cleanPhrase(entered);
    if (phrase.isEmpty()) {
        return;
    }
    // The row appears before it is stored. Unless the list changes meanwhile, the load after the
    // save finds the phrase at the same position, so the row keeps this key.
    _rows.append({_nextKey++, phrase});
    rebuildRows();
    storeAndReload();
}

void BookQuickInputContent::openRowMenu(quint64 key, QPoint globalPos) {
    QPointer<BookQuickInputContent> self(this);
    CustomPopoverMenu menu;
    menu.anchorContext = this;
    // The actions hold the row's key and a guarded pointer, not a position or an iterator: the
    // rows may be replaced while the menu is open, and a key that is gone then does nothing.
    menu.items = {
        CustomPopoverMenuItem{QString::fromUtf8(BookQuickInputText::modify), std::nullopt, QString(),
                              [self, key] {
                                  if (self) {
                                      self->_modifyQuickInputText(key);
                                  }
                              },
                              std::nullopt},
        CustomPopoverMenuItem{QString::fromUtf8(BookQuickInputText::remove), ThemeUtil::errorColor(), QString(),
                              [self, key] {
                                  if (self) {
                                      self->_deleteQuickInputText(key);
                                  }
                              },
                              std::nullopt},
    };
    menu.placeAtGlobalPoint(globalPos);
    menu.show();
}

void BookQuickInputContent::_modifyQuickInputText(quint64 key) {
    auto it = std::find_if(_rows.begin(), _rows.end(), [key](const QuickInput& r) { return r.key == key; });
    if (it == _rows.end()) {
        return;
    }
    QPointer<BookQuickInputContent> self(this);
    SingleFieldDialog dialog;
    dialog.title = QString::fromUtf8(BookQuickInputText::modifyTitle);
    dialog.initialText = it->text;
    dialog.hintText = QString::fromUtf8(BookQuickInputText::modifyHint);
    dialog.maxLength = BookQuickInputDialog::modifyMaxLength;
    // The row is looked up again on confirming. A load finishing while the dialog is open assigns
    // _rows anew, which would leave the iterator above dangling.
    dialog.onConfirm = [self, key](const QString& text) {
        if (self) {
            self->applyModification(key, text);
        }
    };
    dialog.show();
}

void BookQuickInputContent::applyModification(quint64 key, const QString& text) {
    const QString phrase = BookQuickInputDialog::cleanPhrase(text);
    auto it = std::find_if(_rows.begin(), _rows.end(), [key](const QuickInput& r) { return r.key == key; });
    // A blank text keeps the old phrase; it does not delete the row.
    if (phrase.isEmpty() || it == _rows.end()) {
        return;
    }
    it->text = phrase;
    rebuildRows();
    storeAndReload();
}

void BookQuickInputContent::_deleteQuickInputText(quint64 key) {
    auto it = std::find_if(_rows.begin(), _rows.end(), [key](const QuickInput& r) { return r.key == key; });
    // The end iterator must not reach erase, so an unknown key stops here, before anything is
    // saved.
    if (it == _rows.end()) {
        return;
    }
    _rows.erase(it);
    rebuildRows();
    storeAndReload();
}

// Moves the dragged row to the target's index and redraws, without saving. With A, B, C, dragging
// A onto C is a move from 0 to 2 and gives B, C, A; dragging C onto A is a move from 2 to 0 and
// gives C, A, B.
bool BookQuickInputContent::_onReorder(quint64 dragged, quint64 target) {
    auto find = [this](quint64 key) {
        return std::find_if(_rows.begin(), _rows.end(), [key](const QuickInput& r) { return r.key == key; }) -
               _rows.begin();
    };
    const qsizetype from = find(dragged);
    const qsizetype to = find(target);
    // A key that was not found yields the list's size as its index, which move must not be given.
    if (from >= _rows.size() || to >= _rows.size()) {
        return false;
    }
    if (from == to) {
        return true;
    }
    // Before the other row: it lands right after it; else right before it. Either way the
    // dragged row takes the other's index once it is out of the list.
    _rows.move(from, to);
    rebuildRows();
    return true;
}

// The moves have already put the rows in order, so only the save is left. It runs even when the
// row ends up where it began.
void BookQuickInputContent::_onReorderDone() {
    storeAndReload();
}

void BookQuickInputContent::storeAndReload() {
    // The texts are copied at this moment, so later changes to the rows do not alter a save
    // already started.
    ErrorZone::spawn(_saveQuickInputList(texts()));
}

QCoro::Task<void> BookQuickInputContent::_saveQuickInputList(QStringList phrases) {
    QPointer<BookQuickInputContent> self(this);
    // Newer loads would show the list before this store.
    ++_loadGeneration;
    const QString bookId = resolvedBookId();
    // A local copy, because the member goes with the widget: closing the dialog during the save
    // must not keep the editor from hearing of it.
    const std::function<void()> onChanged = _onChanged;
    TBBook books;
    QCoro::Task<int> storing = books.updateBookQuickInputList(bookId, phrases);
    co_await std::move(storing);
    // Runs after the await, once the update has finished, and ahead of the widget check, which
    // then also covers a callback that closes the dialog.
    if (onChanged) {
        onChanged();
    }
    if (!self) {
        co_return;
    }
    ++self->_finishedStores;
    // The load follows the store, so it reads the record as written; it takes a generation of its
    // own.
    QCoro::Task<void> loading = self->_getBookQuickInputList();
    co_await std::move(loading);
}
