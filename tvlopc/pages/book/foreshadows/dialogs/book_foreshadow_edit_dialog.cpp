/*
 * Builds the form for one foreshadow and stores the result. A BookForeshadowEditDialog is only a
 * request: its show() puts a ForeshadowForm in a dialog frame, and the form edits a private copy,
 * _item, until the writer saves or deletes. Status changes go to _item at once and rebuild the
 * progress rows, while title and note stay in their fields until _persist reads them. Saving,
 * deleting and jumping run as coroutines that can outlast the form, so they carry copies and a
 * QPointer. After a successful write the order is change event, afterSave, then dismissal by tag.
 */
#include "pages/book/foreshadows/dialogs/book_foreshadow_edit_dialog.h"

#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "pages/book/foreshadows/utils/foreshadow_chapter_navigation.h"
#include "pages/book/logics/editor_fishing_reminder_logic.h"
#include "pages/book/widgets/editor_reminder_pause_scope.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "utils/time_util.h"
#include "widget/dialog_frame.h"
#include "widget/dropdown_dialog.h"
#include "widget/small_views.h"
#include "widget/text_fields.h"
#include "widget/text_input_formatters.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The position in this list is the status number itself: the drop-down hands the chosen row back
// as the new status, so reordering the labels would change what gets stored.
const QStringList& foreshadowStatusLabels() {
    static const QStringList labels{QStringLiteral("待埋下"), QStringLiteral("待回收"), QStringLiteral("已回收")};
    return labels;
}

// A status outside 1 and 2 falls back to row 0, so the drop-down always has a valid row to mark: 2
// gives 2, while 7 or -1 gives 0.
int foreshadowStatusIndex(qint64 status) {
    return status == 1 || status == 2 ? int(status) : 0;
}

// The colour is passed as a function rather than a value, so the label can ask for it again
// instead of keeping the one that was current when it was built.
QLabel* foreshadowFormLabel(const QString& text, int px, std::function<QColor()> colour, QWidget* parent) {
    return DialogFrame::themedLabel(text, px, parent, std::move(colour));
}

// A label column of 96 (label above its sub-label) and the field beside it.
QWidget* foreshadowFormRow(const QString& label, const QString& subLabel, QWidget* field, QWidget* parent) {
    // The field may be created under another parent; it is moved into the row here, and the row
    // then owns it. The bottom margin of 15 belongs to the row, so it adds to the spacing of the
    // column that holds the rows.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 15);
    layout->setSpacing(20);
    auto* labels = new QWidget(row);
    labels->setFixedWidth(96);
    auto* column = new QVBoxLayout(labels);
    // The top margin of 10 lowers the label towards the first text line of the field beside it,
    // since the label column is aligned to the top and not centred.
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(2);
    auto* l = foreshadowFormLabel(label, 14, &ThemeUtil::subtitleColor, labels);
    l->setObjectName(QStringLiteral("formRowLabel"));
    column->addWidget(l);
    if (!subLabel.isEmpty()) {
        auto* sub = foreshadowFormLabel(subLabel, 12, &ThemeUtil::mutedTextColor, labels);
        sub->setObjectName(QStringLiteral("formRowSubLabel"));
        sub->setWordWrap(true);
        column->addWidget(sub);
    }
    column->addStretch(1);
    layout->addWidget(labels, 0, Qt::AlignTop);
    field->setParent(row);
    layout->addWidget(field, 1);
    return row;
}

// The status as a drop-down field; enabled only while the planting anchor is set. Enter,
// Space and Arrow Down open it from the keyboard.
class ForeshadowStatusSelector : public MouseHover {
public:
    // The label and the enabled state are fixed for the life of the widget. A change of status or
    // anchor is shown by building a new selector in rebuildProgress, not by updating this one.
    ForeshadowStatusSelector(QString label, bool enabled, std::function<void()> open, QWidget* parent)
        : MouseHover(parent), _label(std::move(label)), _enabled(enabled), _open(std::move(open)) {
        setObjectName(QStringLiteral("foreshadowStatusSelector"));
        setFixedHeight(43);
        setAccessibleName(QStringLiteral("伏笔状态"));
        setAccessibleDescription(_label);
        setProperty("statusLabel", _label);
        setCursor(_enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // The widget stays enabled for Qt even when it cannot be used. The unusable state lives in
        // _enabled, which drives the colours, cursor, tap, keys and focus policy and is reported
        // through isActionDisabled.
        setEnabled(true);
        setPainter([this](QPainter& p, const QRect& r, bool hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            const QColor border = _focused ? QColor::fromRgba(ForeshadowForm::accent) : ThemeUtil::containerSeparatorColor();
            p.setPen(QPen(border, 1));
            p.setBrush(_enabled && hovering ? ThemeUtil::pageBgColor() : Qt::transparent);
            // The half-pixel inset puts the 1-pixel pen on pixel centres, which keeps the border
            // crisp and inside the widget.
            p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            QFont f = font();
            f.setPixelSize(14);
            p.setFont(f);
            p.setPen(_enabled ? ThemeUtil::titleColor() : ThemeUtil::placeholderColor());
            // The text stops 30 short of the right edge; the arrow is centred 16 from that edge
            // and is 8 wide, so a long label cannot run into it.
            p.drawText(r.adjusted(12, 0, -30, 0), Qt::AlignVCenter | Qt::AlignLeft, _label);
            // The drop-down arrow.
            const QPointF c(r.right() - 16, r.center().y() + 0.5);
            QPolygonF arrow{{c.x() - 4, c.y() - 2}, {c.x() + 4, c.y() - 2}, {c.x(), c.y() + 3}};
            p.setPen(Qt::NoPen);
            p.setBrush(_enabled ? ThemeUtil::subtitleColor() : ThemeUtil::placeholderColor());
            p.drawPolygon(arrow);
        });
        setOnTap([this](QWidget*, QPoint) {
            if (_enabled && _open) _open();
        });
        // After the tap: a disabled selector takes no focus.
        setFocusPolicy(_enabled ? Qt::StrongFocus : Qt::NoFocus);
    }
    bool isSelectable() const { return _enabled; }
    bool isActionDisabled() const override { return !_enabled; }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        const int k = e->key();
        // The opening keys are consumed here even if no callback is set. Other keys, and all keys
        // on an unusable selector, go on to the base class.
        if (_enabled && (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space || k == Qt::Key_Down)) {
            if (_open) _open();
            return;
        }
        MouseHover::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        // The flag is set before update() because the painter reads it to choose the accent
        // border.
        _focused = true;
        update();
        MouseHover::focusInEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        _focused = false;
        update();
        MouseHover::focusOutEvent(e);
    }

private:
    QString _label;
    bool _enabled;
    bool _focused = false;
    std::function<void()> _open;
};

} // namespace

QString BookForeshadowEditDialog::tag() const {
    return QStringLiteral("book-foreshadow-edit-") + (foreshadow ? foreshadow->id.value() : QStringLiteral("new"));
}

// The builder gets its own copy of the request, so the caller may use a local object that is gone
// when the dialog is built or used. The form pointer travels out through a shared QPointer that
// the builder fills; it is null if the builder has not run by the time of the return, and it
// becomes null when the form is destroyed.
QPointer<ForeshadowForm> BookForeshadowEditDialog::show() const {
    const BookForeshadowEditDialog copy = *this;
    const QString dialogTag = tag();
    auto form = std::make_shared<QPointer<ForeshadowForm>>();
    CharacterDialogFrame::showDialog(dialogTag, [copy, dialogTag, form] {
        auto* f = new ForeshadowForm(copy, dialogTag);
        *form = f;
        CharacterDialogFrame::Options o;
        o.tag = dialogTag;
        o.title = f->isNew() ? QStringLiteral("新建伏笔") : QStringLiteral("编辑伏笔");
        o.content = f;
        o.width = 600;
        o.height = 640;
        o.maxHeight = 680;
        // The footer row is created by the form but shown by the frame, so the form's constructor
        // must have finished before the options are filled.
        o.actions = {f->actionRow()};
        return new EditorReminderPauseScope(EditorWorkSurface::foreshadow, new CharacterDialogFrame(o));
    });
    return *form;
}

ForeshadowForm::ForeshadowForm(const BookForeshadowEditDialog& request, QString dialogTag, QWidget* parent)
    : QWidget(parent), _dialogTag(std::move(dialogTag)), _bookId(request.bookId), _isNew(!request.foreshadow),
      _afterSave(request.afterSave) {
    setObjectName(QStringLiteral("foreshadowForm"));
    if (request.foreshadow) {
        // A copy through the JSON map: nothing done here reaches the opener's record.
        _item = BookForeshadowEntity::fromJson(request.foreshadow->toJson());
    } else {
        // A new record gets its id now, not at saving, so a repeated attempt after a failed save
        // uses the same id.
        _item.id = IDUtil::getId();
        _item.bookId = _bookId;
        // With a snapshot, the selected text becomes the planting anchor and the status moves
        // straight to planted. Without one the record keeps its default status and the selector
        // stays unusable until there is a planting anchor.
        if (request.snapshot) {
            _item.plantChapterId = request.chapterId;
            _item.plantText = request.snapshot->text;
            _item.plantOffsetHint = request.snapshot->offsetHint;
            _item.plantPrefix = request.snapshot->prefix;
            _item.plantSuffix = request.snapshot->suffix;
            _item.status = BookForeshadowEntity::planted;
        }
    }
    // These are the values _hasUnsavedChanges compares with. They are taken before any field or
    // status can be edited and are never refreshed, because a successful save closes the form.
    _initialTitle = _item.title;
    _initialNote = _item.note;
    _initialStatus = _item.status;
    _initialCompletedAt = _item.completedAt;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(6);

    column->addWidget(new CharacterDialogSectionTitle(QStringLiteral("基本信息"), {}, nullptr, body));
    CenteredSingleLineTextField::Options to;
    to.hintText = QStringLiteral("例如：旧怀表的来历");
    to.height = 43;
    to.fontSize = 14;
    to.horizontalPadding = 12;
    to.cornerRadius = 6;
    to.background = ThemeUtil::pageBgColor();
    _title = new CenteredSingleLineTextField(to, body);
    _title->setObjectName(QStringLiteral("foreshadowTitleField"));
    _title->edit()->setText(_item.title);
    TextInputFilters titleFilter;
    titleFilter.maxLength = titleMaxLength;
    // Counting code points makes an emoji stored as two UTF-16 units use up one of the 100 places,
    // not two.
    titleFilter.lengthUnit = TextExt::LengthUnit::codePoint;
    titleFilter.install(_title->edit());
    column->addWidget(foreshadowFormRow(QStringLiteral("标题"), QStringLiteral("选填"), _title, body));

    _note = new QPlainTextEdit(body);
    _note->setObjectName(QStringLiteral("foreshadowNoteField"));
    _note->setPlaceholderText(QStringLiteral("记录它为什么重要、准备如何回收……"));
    _note->setPlainText(_item.note);
    _note->setFrameShape(QFrame::NoFrame);
    _note->setFixedHeight(120);
    ThemeUtil::follow(_note, [edit = _note] {
        QPalette pal = edit->palette();
        pal.setColor(QPalette::Base, ThemeUtil::pageBgColor());
        pal.setColor(QPalette::Text, ThemeUtil::titleColor());
        pal.setColor(QPalette::PlaceholderText, ThemeUtil::placeholderColor());
        edit->setPalette(pal);
        QFont f = edit->font();
        f.setPixelSize(14);
        edit->setFont(f);
    });
    // Longer pasted text is cut to the limit from what was inserted, never from the text around it.
    auto previous = std::make_shared<QString>(_note->toPlainText());
    connect(_note, &QPlainTextEdit::textChanged, _note, [edit = _note, previous] {
        const QString now = edit->toPlainText();
        const TextInputFilters::LimitedEdit limited = TextInputFilters::limitEdit(
            *previous, now, edit->textCursor().position(), noteMaxLength, TextExt::LengthUnit::codePoint);
        if (limited.text != now) {
            // Without the blocker, setPlainText would emit textChanged and enter this handler
            // again.
            const QSignalBlocker block(edit);
            edit->setPlainText(limited.text);
            QTextCursor c = edit->textCursor();
            // setPlainText moves the cursor to the start, so the position given by limitEdit is
            // restored. The clamp keeps it between 0 and the end of the shortened text.
            c.setPosition(std::clamp(limited.cursor, 0, int(limited.text.size())));
            edit->setTextCursor(c);
        }
        *previous = limited.text;
    });
    column->addWidget(foreshadowFormRow(QStringLiteral("伏笔说明 *"), {}, _note, body));

    auto* progressHost = new QWidget(body);
    _progress = new QVBoxLayout(progressHost);
    _progress->setContentsMargins(0, 0, 0, 0);
    _progress->setSpacing(6);
    column->addWidget(progressHost);
    column->addStretch(1);
    // Needs _progress to be in place; the first set of rows is built here and later ones replace
    // them in the same layout.
    rebuildProgress();
    // The body follows its layout: status changes rebuild the progress rows in place.
    QScrollArea* scroll = DialogFrame::transparentScroll(body, this);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    // The footer row goes to the dialog frame, which takes it over.
    _actionRow = new QWidget;
    _actionRow->setObjectName(QStringLiteral("foreshadowFormActions"));
    _actionRow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* actions = new QHBoxLayout(_actionRow);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(10);
    rebuildActions();

    // Registered last, when the fields and rows a repair touches already exist. The form's address
    // is the key that the destructor uses to unregister, and the QPointer covers a callback that
    // runs after the form is gone.
    QPointer<ForeshadowForm> self(this);
    SyncUtil::registerIdentityRepairListener(this, [self](SyncIdentityRepairResult result) -> QCoro::Task<void> {
        if (self) self->_handleIdentityRepair(result);
        co_return;
    });
}

ForeshadowForm::~ForeshadowForm() {
    SyncUtil::unregisterIdentityRepairListener(this);
}

// Dismisses the dialog by its tag instead of deleting the form, so the frame around it goes too.
void ForeshadowForm::close() {
    CharacterDialogFrame::dismiss(_dialogTag);
}

// Empties the progress section and builds it again from _item. The rows keep no link to the
// record, so this must run after each change to its status, anchors or chapter ids, or they would
// show old data.
void ForeshadowForm::rebuildProgress() {
    clearCharacterLayout(_progress);
    auto* host = _progress->parentWidget();
    _progress->addWidget(new CharacterDialogSectionTitle(QStringLiteral("进度"), {}, nullptr, host));
    const bool planted = _item.hasPlantAnchor();
    QPointer<ForeshadowForm> self(this);
    auto* selector = new ForeshadowStatusSelector(_item.statusLabel(), planted, [self] {
        if (self) self->_showStatusDropdown();
    }, host);
    // Replaces the pointer to the selector just cleared; _showStatusDropdown anchors its list to
    // this widget.
    _selector = selector;
    _progress->addWidget(foreshadowFormRow(QStringLiteral("状态"), planted ? QString() : QStringLiteral("先设置埋下位置"),
                                           selector, host));
    _progress->addWidget(new CharacterDialogSectionTitle(
        QStringLiteral("原文位置"), QStringLiteral("仅保存选中文字和少量上下文；正文修改后会尝试重新定位。"), nullptr, host));
    _progress->addWidget(
        foreshadowFormRow(QStringLiteral("埋下位置"), {}, anchorView(ForeshadowAnchorType::plant, host), host));
    _progress->addWidget(
        foreshadowFormRow(QStringLiteral("回收位置"), {}, anchorView(ForeshadowAnchorType::payoff, host), host));
}

// Picks one of three views. Empty text gives a plain hint, whatever the chapter id is. Text
// without a chapter id gives a card marked as lost, in the danger colour. Text with a chapter id
// gives a card in the accent colour, which can be tapped only once the foreshadow is stored. For
// example, chapter "c1" on a new foreshadow shows 保存伏笔后可跳转原文 and has no tap handler.
QWidget* ForeshadowForm::anchorView(ForeshadowAnchorType type, QWidget* parent) {
    const bool plant = type == ForeshadowAnchorType::plant;
    const QString text = plant ? _item.plantText : _item.payoffText;
    const QString chapterId = plant ? _item.plantChapterId : _item.payoffChapterId;
    const QString name = plant ? QStringLiteral("foreshadowPlantAnchor") : QStringLiteral("foreshadowPayoffAnchor");
    if (text.isEmpty()) {
        auto* muted = foreshadowFormLabel(QStringLiteral("尚未设置，请在正文中选中文字后关联"), 13,
                                          &ThemeUtil::mutedTextColor, parent);
        muted->setObjectName(name);
        muted->setMinimumHeight(43);
        return muted;
    }
    const bool jumpable = !chapterId.isEmpty() && !_isNew;
    // The lost case is tested first because a missing chapter also makes the card not jumpable,
    // and it would otherwise ask the writer to save.
    const QString status = chapterId.isEmpty() ? QStringLiteral("原章节已清理，快照仍保留")
                           : jumpable          ? QStringLiteral("点击跳转原文")
                                               : QStringLiteral("保存伏笔后可跳转原文");
    auto* card = new MouseHover(parent);
    card->setObjectName(name);
    card->setProperty("statusLine", status);
    card->setProperty("jumpable", jumpable);
    card->setMinimumHeight(58);
    card->setAccessibleName(jumpable ? QStringLiteral("跳转原文：") + text : status);
    card->setCursor(jumpable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const bool lost = chapterId.isEmpty();
    card->setPainter([jumpable](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
        p.setBrush(jumpable && hovering ? ThemeUtil::pageBgColor() : Qt::transparent);
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    });
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(4);
    auto* quote = foreshadowFormLabel(QStringLiteral("“") + text + QStringLiteral("”"), 13, &ThemeUtil::titleColor, card);
    quote->setObjectName(QStringLiteral("anchorQuote"));
    quote->setWordWrap(true);
    QFontMetrics fm(quote->font());
    // Room for two lines plus 2 pixels: a line spacing of 18 gives a maximum of 38, and longer
    // quotes are cut off there.
    quote->setMaximumHeight(fm.lineSpacing() * 2 + 2);
    // The labels let the mouse through so that hover and tap reach the card beneath them.
    quote->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(quote);
    auto* line = foreshadowFormLabel(
        status, 12, lost ? std::function<QColor()>(&characterDangerColor) : [] { return QColor::fromRgba(accent); }, card);
    line->setObjectName(QStringLiteral("anchorStatus"));
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(line);
    if (jumpable) {
        QPointer<ForeshadowForm> self(this);
        card->setOnTap([self, type](QWidget*, QPoint) {
            if (self) self->_openAnchor(type);
        });
    }
    return card;
}

// Builds the footer for the current _isNew and _saving values, so it must be called again after
// _saving changes. The constructor installs the horizontal layout before the first call, which the
// cast relies on.
void ForeshadowForm::rebuildActions() {
    QWidget* host = _actionRow;
    auto* row = static_cast<QHBoxLayout*>(host->layout());
    clearCharacterLayout(row);
    QPointer<ForeshadowForm> self(this);
    if (!_isNew) {
        auto* link = new MouseHover(host);
        link->setObjectName(QStringLiteral("foreshadowDeleteLink"));
        link->setProperty("buttonLabel", QStringLiteral("删除伏笔"));
        link->setAccessibleName(QStringLiteral("删除伏笔"));
        link->setCursor(Qt::PointingHandCursor);
        link->setFixedSize(70, CharacterDialogButton::height);
        link->setPainter([](QPainter& p, const QRect& r, bool hovering) {
            QFont f;
            f.setPixelSize(13);
            p.setFont(f);
            p.setPen(hovering ? ThemeUtil::errorColor() : characterDangerColor());
            p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("删除伏笔"));
        });
        setCharacterTap(link, [self] {
            if (self) self->_delete();
        });
        row->addWidget(link);
    }
    row->addStretch(1);
    auto* cancel = new CharacterDialogButton(QStringLiteral("取消"), [self] {
        if (self) self->close();
    });
    cancel->setParent(host);
    row->addWidget(cancel);
    // While a save is running the button has an empty callback as well as another label, so
    // tapping it does nothing.
    auto* save = _saving ? new CharacterDialogButton(QStringLiteral("保存中"), {}, true)
                         : new CharacterDialogButton(QStringLiteral("保存"), [self] {
                               if (self) self->_save();
                           }, true);
    save->setObjectName(QStringLiteral("foreshadowSaveButton"));
    save->setParent(host);
    row->addWidget(save);
}

// A new foreshadow always counts as unsaved, even with untouched fields, because no stored record
// exists yet. The completion time is compared too, since a status can go back to its old number
// with a different time.
bool ForeshadowForm::_hasUnsavedChanges() const {
    if (_isNew) return true;
    return _title->edit()->text() != _initialTitle || _note->toPlainText() != _initialNote ||
           _item.status != _initialStatus || _item.completedAt != _initialCompletedAt;
}

void ForeshadowForm::_showStatusDropdown() {
    // Checked again although the selector is already unusable without a planting anchor; _item
    // decides, not the state of the widget.
    if (!_item.hasPlantAnchor() || !_selector) return;
    QPointer<ForeshadowForm> self(this);
    DropdownDialog d;
    // The tag is built from the form's own tag, so lists opened from different forms do not share
    // one.
    d.tag = _dialogTag + QStringLiteral("-status-dropdown");
    d.anchor = _selector;
    d.items = foreshadowStatusLabels();
    d.selectedIndex = foreshadowStatusIndex(_item.status);
    d.itemHeight = 40;
    d.width = _selector->width() > 0 ? _selector->width() : 424;
    d.onSelected = [self](int i) {
        if (self) self->_handleStatusSelected(i);
    };
    d.show();
}

// Returns the question to ask before a change that discards anchor data, or an empty string if
// none is needed. With only a planting anchor, going from 2 to 1 asks nothing, while going to 0
// warns. Status 2 never warns.
QString ForeshadowForm::_statusClearMessage(const BookForeshadowEntity& item, int status) {
    if (status == 0 && (item.hasPlantData() || item.hasPayoffData())) {
        return QStringLiteral("改为“待埋下”后将清除埋下位置和回收位置，是否继续？");
    }
    if (status == 1 && item.hasPayoffData()) return QStringLiteral("改为“待回收”后将清除回收位置，是否继续？");
    return {};
}

void ForeshadowForm::_handleStatusSelected(int status) {
    // Choosing the current status again ends here, so it neither asks for confirmation nor passes
    // a new time to changeStatus.
    if (status == _item.status) return;
    const QString warning = _statusClearMessage(_item, status);
    if (warning.isEmpty()) {
        _applyStatus(status);
        return;
    }
    QPointer<ForeshadowForm> self(this);
    CharacterDialogFrame::Confirmation c;
    c.tag = _dialogTag + QStringLiteral("-clear-status-data");
    c.title = QStringLiteral("修改状态");
    c.text = warning;
    c.confirmLabel = QStringLiteral("继续");
    c.width = 350;
    c.onConfirm = [self, status] {
        if (self) self->_applyStatus(status);
    };
    CharacterDialogFrame::showConfirmation(c);
}

// Changes only the form's copy; the stored record follows when the writer saves. The rows are
// rebuilt afterwards because both the selector and the anchor cards are drawn from _item.
void ForeshadowForm::_applyStatus(int status) {
    _item.changeStatus(status, TimeUtil::currentMilliseconds());
    rebuildProgress();
}

void ForeshadowForm::_openAnchor(ForeshadowAnchorType type) {
    // A successful jump closes the form, which would throw away pending edits, so they have to be
    // saved first.
    if (_hasUnsavedChanges()) {
        HUDUtil::showToast(QStringLiteral("请先保存伏笔，再跳转原文"));
        return;
    }
    QPointer<ForeshadowForm> self(this);
    const BookForeshadowEntity item = _item;
    // The lambda captures nothing and takes its data as by-value parameters. Parameters are copied
    // into the coroutine frame, whereas captures would sit in a closure that is destroyed when
    // this method returns, possibly before the jump ends.
    auto jump = [](QPointer<ForeshadowForm> form, BookForeshadowEntity f, ForeshadowAnchorType k) -> QCoro::Task<void> {
        QCoro::Task<bool> opening = ForeshadowChapterNavigation::open(f, k);
        const bool ok = co_await std::move(opening);
        // The form closes only once the chapter has opened; otherwise it stays and a toast
        // explains.
        if (ok) {
            if (form) form->close();
            co_return;
        }
        QCoro::Task<void> toast = HUDUtil::showToast(QString::fromUtf8(ForeshadowChapterNavigation::lostText));
        co_await std::move(toast);
    };
    ErrorZone::spawn(jump(self, item, type));
}

void ForeshadowForm::_save() {
    if (_saving) return;
    if (_note->toPlainText().trimmed().isEmpty()) {
        HUDUtil::showToast(QStringLiteral("请输入伏笔说明"));
        return;
    }
    // Any status other than toPlant requires a planting anchor. The title is not checked, as it is
    // optional.
    if (_item.status != BookForeshadowEntity::toPlant && !_item.hasPlantAnchor()) {
        HUDUtil::showToast(QStringLiteral("待回收或已回收的伏笔需要设置埋下位置"));
        return;
    }
    // Set before the footer is rebuilt, which reads it, and before the write is spawned, so a
    // second call stops at the check at the top.
    _saving = true;
    rebuildActions();
    ErrorZone::spawn(_persist());
}

// Reads everything it needs from the form before the first co_await, since the writer may close
// the dialog during the write. After that point the form is reached only through self. Trimming is
// applied to the record, so the text in the fields stays as typed if the save fails.
QCoro::Task<void> ForeshadowForm::_persist() {
    QPointer<ForeshadowForm> self(this);
    BookForeshadowEntity record = _item;
    record.title = _title->edit()->text().trimmed();
    record.note = _note->toPlainText().trimmed();
    const bool isNew = _isNew;
    const QString bookId = _bookId;
    const std::function<void()> afterSave = _afterSave;
    const QString tag = _dialogTag;
    bool failed = false;
    bool missing = false;
    try {
        TBBookForeshadow mapper;
        if (isNew) {
            QCoro::Task<qint64> creating = mapper.createForeshadow(record);
            co_await std::move(creating);
        } else {
            // Only what the writer edits: a sync or a trash move meanwhile keeps its columns.
            QCoro::Task<int> updating = mapper.updateForeshadowForm(record);
            const int changed = co_await std::move(updating);
            // An update that changes no row means the foreshadow is no longer there to edit. No
            // event is fired and the dialog stays open.
            missing = changed == 0;
        }
        if (!missing) {
            eventBus().fire(ForeshadowDataChangedEvent(bookId));
            if (afterSave) afterSave();
            CharacterDialogFrame::dismiss(tag);
        }
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("保存伏笔失败: ") + QString::fromUtf8(e.what()));
        // Only noted here: C++ does not allow co_await inside a catch handler, so the toast is
        // shown after it.
        failed = true;
    }
    if (!missing && !failed) co_return;
    // Both a missing record and an error bring the save button back, so the writer can try again
    // or copy the text out.
    if (self) {
        self->_saving = false;
        self->rebuildActions();
    }
    QCoro::Task<void> toast =
        HUDUtil::showToast(missing ? QStringLiteral("伏笔不存在或已删除") : QStringLiteral("保存失败，请稍后重试"));
    co_await std::move(toast);
}

void ForeshadowForm::_delete() {
    if (_isNew) return;
    QPointer<ForeshadowForm> self(this);
    CharacterDialogFrame::Confirmation c;
    c.tag = _dialogTag + QStringLiteral("-delete-confirm");
    c.title = QStringLiteral("删除伏笔");
    c.text = QStringLiteral("删除后仍可在回收站中恢复。");
    c.confirmLabel = QStringLiteral("删除");
    c.destructive = true;
    c.width = 350;
    c.onConfirm = [self] {
        // The form may have gone while the question was open; then nothing is deleted.
        if (self) ErrorZone::spawn(self->_trash());
    };
    CharacterDialogFrame::showConfirmation(c);
}

// Follows the same pattern as _persist: copies first, then the write, the event, afterSave and
// dismissal. The number returned by the delete is not read, so only an exception counts as
// failure. The form then stays open, and edits in its fields are kept.
QCoro::Task<void> ForeshadowForm::_trash() {
    const QString id = _item.id.value();
    const QString bookId = _bookId;
    const std::function<void()> afterSave = _afterSave;
    const QString tag = _dialogTag;
    bool failed = false;
    try {
        TBBookForeshadow mapper;
        QCoro::Task<int> trashing = mapper.softDeleteForeshadow(id);
        co_await std::move(trashing);
        eventBus().fire(ForeshadowDataChangedEvent(bookId));
        if (afterSave) afterSave();
        CharacterDialogFrame::dismiss(tag);
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("删除伏笔失败: ") + QString::fromUtf8(e.what()));
        failed = true;
    }
    if (!failed) co_return;
    QCoro::Task<void> toast = HUDUtil::showToast(QStringLiteral("删除失败，请稍后重试"));
    co_await std::move(toast);
}

// Swaps ids that a sync has replaced, so a later save or jump uses the current ones. The typed
// title and note are not touched. _dialogTag keeps its old value even when the foreshadow's id
// changes, because the open dialog is known under that tag and close() needs it.
void ForeshadowForm::_handleIdentityRepair(const SyncIdentityRepairResult& result) {
    const IdReplacements books = result.replacementsFor(QStringLiteral("book"));
    const IdReplacements chapters = result.replacementsFor(QStringLiteral("chapter"));
    const IdReplacements foreshadows = result.replacementsFor(QStringLiteral("foreshadow"));
    // An id without a replacement maps to itself: with c1 replaced by c9, c1 becomes c9 and c2
    // stays c2.
    auto mapped = [](const IdReplacements& map, const QString& id) { return map.value(id, id); };
    _bookId = mapped(books, _bookId);
    _item.id = mapped(foreshadows, _item.id.value());
    _item.bookId = mapped(books, _item.bookId);
    _item.plantChapterId = mapped(chapters, _item.plantChapterId);
    _item.payoffChapterId = mapped(chapters, _item.payoffChapterId);
    rebuildProgress();
}
