/*
 * Takes an export from the choice of options to the written file. ExportBookDialog holds the
 * request, and its show() hands a copy to an ExportBookContent inside an overlay. The choices
 * change the state, and refresh() carries that state into the widgets. Confirming marks the dialog
 * as saving and starts save(), which gets the text from fileContent(), asks for a path, then
 * encodes and writes. Both coroutines are static and hold a QPointer, because the dialog can be
 * destroyed during a wait; they test it before they touch a member again.
 */
#include "pages/book/dialogs/export_book_dialog.h"

#include "extension/text_ext.h"
#include "model/book_format_exception.h"
#include "pages/book/logics/book_export_scope_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "platform/file_picker/file_picker.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/service_locator.h"
#include "services/book_io/book_export_content_loader.h"
#include "services/book_io/book_file_name_util.h"
#include "services/book_io/book_ie_util.h"
#include "services/book_io/book_io_progress.h"
#include "services/book_io/book_io_worker.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "widget/choice_group.h"
#include "widget/custom_alert_dialog.h"
#include "widget/desktop_text_context_menu.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/text_input_formatters.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <qcoro/qcorofuture.h>
#include <array>

namespace {

constexpr int exportLabelWidth = 70;
constexpr int exportRowHeight = 44;
const QColor exportAccent(0xFF0099FF);

// A ticked or empty box and its text. Taps go to the dialog, which ignores them while busy. One
// of a row of exclusive choices: a radio button for a reader, checked while ticked.
class ExportTickToggle : public MouseHover {
public:
    ExportTickToggle(const QString& text, std::function<void()> onTap, QWidget* parent = nullptr)
        : MouseHover(parent), _text(text) {
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        QFont f = font();
        f.setPixelSize(13);
        setFont(f);
        // The text starts at 22 px, after the box and its gap, and 4 px are spare at the end: a
        // text 52 px wide makes a toggle of 78 px.
        setFixedSize(22 + QFontMetrics(f).horizontalAdvance(text) + 4, exportRowHeight);
        setOnTap([onTap = std::move(onTap)](QWidget*, QPoint) { onTap(); });
        setPainter([this](QPainter& p, const QRect& r, bool) {
            p.setRenderHint(QPainter::Antialiasing);
            const QColor ink = _enabled ? ThemeUtil::titleColor() : ThemeUtil::disabledTextColor();
            // The 14 px box is centred on the row: at a height of 44 its top lies at 22 - 7 = 15.
            const QRectF box(1, r.height() / 2.0 - 7, 14, 14);
            if (_checked) {
                p.setPen(Qt::NoPen);
                p.setBrush(_enabled ? exportAccent : ThemeUtil::disabledTextColor());
                p.drawRoundedRect(box, 3, 3);
                QPen tick(Qt::white, 1.8);
                tick.setCapStyle(Qt::RoundCap);
                p.setPen(tick);
                p.drawPolyline(QPolygonF({box.topLeft() + QPointF(3.2, 7.2), box.topLeft() + QPointF(6, 10),
                                          box.topLeft() + QPointF(11, 4.2)}));
            } else {
                p.setPen(QPen(_enabled ? ThemeUtil::subtitleColor() : ThemeUtil::disabledTextColor(), 1));
                p.setBrush(Qt::NoBrush);
                // The half pixel puts the middle of the 1 px pen inside the box, so the empty
                // outline has the same outer size as the filled box.
                p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
            }
            p.setPen(ink);
            p.setFont(font());
            p.drawText(r.adjusted(22, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, _text);
        });
    }
    // The painter reads the two fields, so a change shows only after update(). The accessible
    // state and the dynamic properties are set here too, to keep them in step with what is drawn.
    void setState(bool checked, bool enabled) {
        _checked = checked;
        _enabled = enabled;
        setAccessibleChecked(checked);
        setActionDisabled(!enabled);
        setProperty("checked", checked);
        setProperty("toggleEnabled", enabled);
        update();
    }
    bool isChecked() const { return _checked; }

private:
    QString _text;
    bool _checked = false;
    bool _enabled = true;
};

// A row of the dialog: its label on a 44 px line at the left, the content at the right.
QWidget* exportSettingRow(const QString& label, QWidget* child, int bottomSpacing, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, bottomSpacing);
    h->setSpacing(0);
    auto* title = DialogFrame::themedLabel(label, 13, row, [] { return ThemeUtil::subtitleColor(); });
    title->setFixedSize(exportLabelWidth, exportRowHeight);
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Aligned to the top, so the label stays level with the first line when the content beside it
    // is taller than one row.
    h->addWidget(title, 0, Qt::AlignTop);
    h->addWidget(child, 1);
    return row;
}

QWidget* exportToggleBox(const QList<ExportTickToggle*>& toggles, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(20);
    auto* group = new ChoiceGroup(box, ChoiceGroup::Kind::choices);
    for (ExportTickToggle* t : toggles) {
        // The toggles are created without a parent; from here on the box owns and deletes them.
        t->setParent(box);
        h->addWidget(t);
        group->add(t, t->isChecked());
    }
    h->addStretch(1);
    return box;
}

class ExportBookContent : public DialogCard {
public:
    // refresh() dereferences nearly all the widgets created here, so it has to come last. The
    // changed signal is already connected by then, so no step in between may make the scope logic
    // emit it.
    ExportBookContent(ExportBookDialog dialog, QString tag)
        : DialogCard(400), _dialog(std::move(dialog)), _tag(std::move(tag)) {
        setObjectName(QStringLiteral("exportBookDialog"));
        const bool bookMode = _dialog.mode == ExportMode::book;
        // 1. redraw on every notification; 2. the method by mode
        QObject::connect(&_scopeLogic, &BookExportScopeLogic::changed, this, [this] { refresh(); });
        _exportMethod = bookMode ? 1 : 2;

        // The chapter title counts the chapters: three of them give "导出 3 章".
        const QString title = bookMode ? QStringLiteral("导出书籍")
                                       : QStringLiteral("导出 ") + QString::number(_dialog.chapters.size()) +
                                             QStringLiteral(" 章");
        column()->addWidget(DialogFrame::topBar(title, [this] { dismiss(); }));

        auto* body = new QWidget;
        // The card is 400 wide at most, the window less 32 on a narrow one; the content area
        // keeps 30 on either side.
        const int windowWidth = OverlayManager::instance().windowSize().width();
        // A window 1200 wide gives a card of 400 and a body of 340; one of 380 gives 348 and 288.
        // At 200 the body would shrink to 108, so the lower limit of 200 takes over. A window
        // width of 0 counts as unknown and gives the full 400.
        const int cardWidth = windowWidth > 0 ? std::min(400, windowWidth - 32) : 400;
        body->setFixedWidth(std::max(200, cardWidth - 60));
        auto* rows = new QVBoxLayout(body);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);

        _dedicated = new ExportTickToggle(QStringLiteral("专用格式"), [this] { chooseMethod(1); });
        _dedicated->setObjectName(QStringLiteral("exportMethodDedicated"));
        _general = new ExportTickToggle(QStringLiteral("通用格式"), [this] { chooseMethod(2); });
        _general->setObjectName(QStringLiteral("exportMethodGeneral"));
        _methodRow = exportSettingRow(QStringLiteral("导出方式"),
                                      exportToggleBox({_dedicated, _general}, body), 0, body);
        _methodRow->setObjectName(QStringLiteral("exportMethodRow"));
        _methodRow->setVisible(bookMode);
        rows->addWidget(_methodRow);

        auto* formats = new QWidget(body);
        auto* formatLayout = new QHBoxLayout(formats);
        formatLayout->setContentsMargins(0, 0, 0, 0);
        // This label and the txt/docx box share the row; refresh() shows one and hides the other,
        // depending on whether the archive is chosen.
        _archiveFormat = DialogFrame::themedLabel(QStringLiteral("tvlobook"), 13, formats,
                                                  [] { return ThemeUtil::titleColor(); });
        _archiveFormat->setObjectName(QStringLiteral("exportArchiveFormat"));
        _archiveFormat->setFixedHeight(exportRowHeight);
        formatLayout->addWidget(_archiveFormat);
        _txt = new ExportTickToggle(QStringLiteral("txt"), [this] { chooseType(ExportType::txt); });
        _txt->setObjectName(QStringLiteral("exportTypeTxt"));
        _docx = new ExportTickToggle(QStringLiteral("docx"), [this] { chooseType(ExportType::docx); });
        _docx->setObjectName(QStringLiteral("exportTypeDocx"));
        _typeBox = exportToggleBox({_txt, _docx}, formats);
        formatLayout->addWidget(_typeBox, 1);
        rows->addWidget(exportSettingRow(QStringLiteral("导出格式"), formats, 0, body));

        QList<ExportTickToggle*> scopeToggles;
        for (BookExportScope scope :
             {BookExportScope::all, BookExportScope::body, BookExportScope::outline}) {
            auto* toggle =
                new ExportTickToggle(BookExportScopes::label(scope), [this, scope] { selectScope(scope); });
            toggle->setObjectName(QStringLiteral("exportScope%1").arg(int(scope)));
            scopeToggles.append(toggle);
            // The enum value is the index, so the three scopes must have the values 0 to 2.
            // refresh() compares by the same index.
            _scopes[size_t(scope)] = toggle;
        }
        _scopeRow =
            exportSettingRow(QStringLiteral("导出内容"), exportToggleBox(scopeToggles, body), 0, body);
        _scopeRow->setObjectName(QStringLiteral("exportScopeRow"));
        rows->addWidget(_scopeRow);

        auto* nameBox = new DialogUnderlinedRow(body);
        nameBox->setFixedHeight(exportRowHeight);
        auto* nameLayout = new QHBoxLayout(nameBox);
        nameLayout->setContentsMargins(0, 0, 0, 1);
        nameLayout->setSpacing(4);
        _fileName = new QLineEdit(nameBox);
        _fileName->setObjectName(QStringLiteral("exportFileName"));
        _fileName->setFrame(false);
        _fileName->setPlaceholderText(QStringLiteral("输入文件名称"));
        QFont f = _fileName->font();
        f.setPixelSize(13);
        _fileName->setFont(f);
        TextInputFilters{false, ExportBookDialog::nameMaxLength, TextKeyboardType::text}.install(_fileName);
        DesktopEditableTextContextMenu::install(_fileName);
        nameLayout->addWidget(_fileName, 1);
        _extension =
            DialogFrame::themedLabel(QString(), 13, nameBox, [] { return ThemeUtil::subtitleColor(); });
        _extension->setObjectName(QStringLiteral("exportExtension"));
        nameLayout->addWidget(_extension);
        rows->addWidget(exportSettingRow(QStringLiteral("文件名称"), nameBox, 6, body));

        _note = DialogFrame::themedLabel(QString(), 12, body, [] { return ThemeUtil::subtitleColor(); });
        _note->setObjectName(QStringLiteral("exportNote"));
        _note->setWordWrap(true);
        // Two lines are reserved even for a shorter note, so switching between the two method
        // texts changes the dialog's height less. A line spacing of 17 gives 38 px.
        _note->setMinimumHeight(2 * QFontMetrics(_note->font()).lineSpacing() + 4);
        _note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        rows->addWidget(_note);
        column()->addWidget(DialogFrame::contentArea(body));

        auto* cancel = DialogFrame::cancelButton(QStringLiteral("取消"), [this] { dismiss(); });
        _confirm = DialogFrame::confirmButton(QStringLiteral("确定"), [this] { saveToLocal(); });
        // The button draws its accessible name as its label. That is why refresh() changes the
        // visible text by setting the accessible name and then calling update().
        _confirm->setPainter([this, font = _confirm->font()](QPainter& p, const QRect& r, bool) {
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::titleColor());
            p.drawRoundedRect(QRectF(r), 5, 5);
            QFont label = font;
            label.setPixelSize(12);
            p.setFont(label);
            p.setPen(ThemeUtil::containerColor());
            p.drawText(r, Qt::AlignCenter, _confirm->accessibleName());
        });
        column()->addWidget(DialogFrame::bottomBar({cancel, _confirm}));

        // 3. the preset name
        if (bookMode && _dialog.book) {
            _fileName->setText(_dialog.book->name.value());
        } else if (_dialog.mode == ExportMode::singleChapter && !_dialog.chapters.isEmpty()) {
            _fileName->setText(_dialog.chapters.front().title.value());
        }
        // Several chapters get no preset name, and fileContent() refuses an empty one, so the user
        // has to type it. All widgets exist at this point, which the first refresh() needs.
        refresh();
    }

    // The scope prompt is an overlay of its own and does not go away with this widget. Closing it
    // here covers the cases where the dialog is destroyed without dismiss().
    ~ExportBookContent() override {
        closeScopePrompt();
        _scopeLogic.dispose();
    }

    void saveToLocal();

private:
    bool bookMode() const { return _dialog.mode == ExportMode::book; }
    bool isBookArchive() const { return bookMode() && _exportMethod == 1; }
    // The ticked scope counts only for a book in a general format; the archive and the chapters
    // use all. If the outline is ticked and the method then changes to the archive, this returns
    // all, while the logic keeps the outline for a change back.
    BookExportScope effectiveScope() const {
        return bookMode() && _exportMethod == 2 ? _scopeLogic.scope : BookExportScope::all;
    }
    // Serves three places: the label behind the name field, the suffix of the suggested name and
    // the type filter of the save panel.
    QString exportExtension() const {
        if (isBookArchive()) {
            return QStringLiteral("tvlobook");
        }
        return _exportType == ExportType::docx ? QStringLiteral("docx") : QStringLiteral("txt");
    }
    // Covers a running save as well as a scope selection still under way. The choice handlers and
    // saveToLocal() return early while it is true.
    bool isBusy() const { return _saving || _scopeLogic.selecting(); }
    QString scopePromptTag() const { return _tag + QStringLiteral("-scope-prompt"); }
    // An overlay that is closing can still be in the list, so its state is checked as well as its
    // tag. It counts as not open: it is not closed twice, and a new prompt may appear meanwhile.
    static bool isOpen(const QString& tag) {
        for (OverlayEntry* entry : OverlayManager::instance().dialogs()) {
            if (entry->tag() == tag && entry->state() != OverlayEntry::State::closing &&
                entry->state() != OverlayEntry::State::closed) {
                return true;
            }
        }
        return false;
    }

    // Writes the whole state to the widgets each time, so callers need not know what changed.
    // While busy, the scope toggles and the name field are disabled; the method and type toggles
    // keep their normal look, and their handlers drop the taps.
    void refresh() {
        const bool busy = isBusy();
        _dedicated->setState(_exportMethod == 1, true);
        _general->setState(_exportMethod == 2, true);
        _archiveFormat->setVisible(isBookArchive());
        _typeBox->setVisible(!isBookArchive());
        _txt->setState(_exportType == ExportType::txt, true);
        _docx->setState(_exportType == ExportType::docx, true);
        _scopeRow->setVisible(bookMode() && _exportMethod == 2);
        for (size_t i = 0; i < _scopes.size(); ++i) {
            _scopes[i]->setState(size_t(_scopeLogic.scope) == i, !busy);
        }
        _fileName->setEnabled(!busy);
        _extension->setText(QStringLiteral(".") + exportExtension());
        if (bookMode()) {
            _note->setText(
                _exportMethod == 1
                    ? QStringLiteral("专用格式固定导出全部，用于完整恢复书籍。")
                    : QStringLiteral("通用格式适合其他应用阅读；仅正文、仅大纲仍保留书名和作者。"));
        }
        _note->setVisible(bookMode());
        _confirm->setAccessibleName(_saving ? QStringLiteral("处理中") : QStringLiteral("确定"));
        _confirm->update();
        // Showing or hiding the scope row and the note changes the height the card needs.
        adjustSize();
    }

    // Ignored while busy because the running export reads _exportMethod again after its waits, for
    // the scope and for the choice between archive and text. A change halfway would mix two
    // formats.
    void chooseMethod(int method) {
        if (isBusy()) {
            return;
        }
        _exportMethod = method;
        refresh();
    }
    void chooseType(ExportType type) {
        if (isBusy()) {
            return;
        }
        _exportType = type;
        refresh();
    }

    // An accepted scope needs nothing more here, since the redraw hangs on the logic's changed
    // signal. A refusal comes back as text and is shown in a prompt with one button; while that
    // prompt is open, further taps are dropped so that prompts do not pile up.
    void selectScope(BookExportScope scope) {
        if (isBusy() || isOpen(scopePromptTag())) {
            return;
        }
        const std::optional<QString> refusal = _scopeLogic.select(scope);
        if (!refusal) {
            return;
        }
        CustomAlertDialog prompt;
        prompt.title = QStringLiteral("温馨提示");
        prompt.content = *refusal;
        prompt.singleButton = true;
        prompt.confirmText = QStringLiteral("知道了");
        prompt.tag = scopePromptTag();
        prompt.show();
    }

    void closeScopePrompt() {
        if (isOpen(scopePromptTag())) {
            OverlayManager::instance().close(scopePromptTag());
        }
    }

    // Used by the close button, by cancel and after a successful save. The isOpen() test makes a
    // second call do nothing once the dialog is closing.
    void dismiss() {
        closeScopePrompt();
        if (isOpen(_tag)) {
            OverlayManager::instance().close(_tag);
        }
    }

    // The content to write, or the message that refuses it.
    static QCoro::Task<BookExportContentResult> fileContent(QPointer<ExportBookContent> self);
    static QCoro::Task<void> save(QPointer<ExportBookContent> self);
    // A refusal toasts its message; true when the export may go on.
    bool checkExportAccess() {
        const std::optional<QString> refusal = _scopeLogic.validate(effectiveScope());
        if (refusal) {
            ErrorZone::spawn(HUDUtil::showToast(*refusal));
            return false;
        }
        return true;
    }

    ExportBookDialog _dialog;
    QString _tag;
    BookExportScopeLogic _scopeLogic;
    ExportType _exportType = ExportType::txt;
    // 1 is the archive, 2 is txt or docx. Chapter modes start with 2 and stay there, since their
    // method row is hidden.
    int _exportMethod = 1;
    // Set by saveToLocal() before the coroutine starts and cleared at the end of save().
    bool _saving = false;

    ExportTickToggle* _dedicated = nullptr;
    ExportTickToggle* _general = nullptr;
    ExportTickToggle* _txt = nullptr;
    ExportTickToggle* _docx = nullptr;
    std::array<ExportTickToggle*, 3> _scopes{};
    QWidget* _methodRow = nullptr;
    QWidget* _scopeRow = nullptr;
    QWidget* _typeBox = nullptr;
    QLabel* _archiveFormat = nullptr;
    QLineEdit* _fileName = nullptr;
    QLabel* _extension = nullptr;
    QLabel* _note = nullptr;
    MouseHover* _confirm = nullptr;
};

// The flag is set before save() is started, so a second click on the confirm button already meets
// a busy dialog and does not start another export.
void ExportBookContent::saveToLocal() {
    if (isBusy()) {
        return;
    }
    _saving = true;
    refresh();
    ErrorZone::spawn(save(QPointer<ExportBookContent>(this)));
}

// Checks the name and the access, has the open editors saved, checks the access again and then
// loads by mode. A refusal comes back as an error result. If the dialog goes away during the
// flush, the result is empty; save() then finds its own pointer null and shows nothing.
QCoro::Task<BookExportContentResult> ExportBookContent::fileContent(QPointer<ExportBookContent> self) {
    if (BookFileNameUtil::sanitize(self->_fileName->text()).isEmpty()) {
        co_return BookExportContentResult::error(QStringLiteral("文件名不能为空或包含的字符无效"));
    }
    const BookExportScope scope = self->effectiveScope();
    if (std::optional<QString> refusal = self->_scopeLogic.validate(scope)) {
        co_return BookExportContentResult::error(*refusal);
    }
    // The loaders read from the database, so text still sitting in open editors has to be stored
    // first or it would be absent from the file. When no tab manager is registered there is
    // nothing to flush.
    if (auto* panes = ServiceLocator::instance().find<EditorBodyTabManagerLogic>()) {
        QCoro::Task<void> flushing = panes->saveOpenChaptersNow();
        co_await std::move(flushing);
        if (!self) {
            co_return BookExportContentResult{};
        }
    }
    // The answer may have changed while the editors were being saved, so the same scope is checked
    // again before loading.
    if (std::optional<QString> refusal = self->_scopeLogic.validate(scope)) {
        co_return BookExportContentResult::error(*refusal);
    }
    switch (self->_dialog.mode) {
    case ExportMode::multiChapter: {
        QCoro::Task<BookExportContentResult> loading =
            BookExportContentLoader::loadMultipleChapters(self->_dialog.chapters);
        BookExportContentResult result = co_await std::move(loading);
        co_return result;
    }
    case ExportMode::singleChapter: {
        // front() needs at least one chapter; showChapters() chooses this mode only for a list of
        // exactly one.
        QCoro::Task<BookExportContentResult> loading =
            BookExportContentLoader::loadSingleChapter(self->_dialog.chapters.front().id.value());
        BookExportContentResult result = co_await std::move(loading);
        co_return result;
    }
    case ExportMode::book:
        break;
    }
    // A long book: the loading view with how far loading and writing its chapters has come.
    const BookIoProgressRef progress = std::make_shared<BookIoProgress>();
    HUDLoadingController overlay = HUDUtil::showDelayedLoading(QStringLiteral("加载中"));
    std::optional<BookExportContentResult> result;
    // A catch block may not contain co_await, but the loading view has to be dismissed after a
    // failure too. The exception is therefore kept, the view is dismissed, and only then is the
    // exception thrown on to save().
    std::exception_ptr failure;
    {
        // Shares the progress object with the loader. The block ends the display before the
        // loading view under it is dismissed.
        BookIoProgressDisplay display(progress);
        try {
            // Counts on the book being set, as showBook() does for this mode.
            QCoro::Task<BookExportContentResult> loading = BookExportContentLoader::loadBook(
                self->_dialog.book->id.value(), self->isBookArchive(), scope, progress);
            result = co_await std::move(loading);
        } catch (...) {
            failure = std::current_exception();
        }
        display.refresh();
    }
    QCoro::Task<void> dismissing = overlay.dismiss();
    co_await std::move(dismissing);
    if (failure) {
        std::rethrow_exception(failure);
    }
    // The result has a value here: the load either assigned it or left an exception, which was
    // thrown above.
    co_return *result;
}

// Leads from the suggested name to the written file. Each wait and the save panel are followed by
// a new test of self, and the access is checked again at several stages, since both can change in
// the meantime. An exception derived from std::exception ends in one general toast.
QCoro::Task<void> ExportBookContent::save(QPointer<ExportBookContent> self) {
    // Both variables stand outside the try block because the clean-up after it needs them; the
    // loading view cannot be awaited inside the catch.
    std::optional<HUDLoadingController> loading;
    std::optional<QString> failure;
    try {
        // The name and the format as they stand now: the dialog is busy until the end.
        const QString suggested =
            BookFileNameUtil::exportFileName(self->_fileName->text(), self->bookMode(), self->isBookArchive(),
                                             self->effectiveScope()) +
            u'.' + self->exportExtension();
        // The type choice survives a change of method, so docx can still be ticked behind an
        // archive export. In that case this is false and the extension is tvlobook.
        const bool docx = !self->isBookArchive() && self->_exportType == ExportType::docx;
        const QString extension = self->exportExtension();
        const FilePickerTypeGroup typeGroup{extension, {extension}, {}, {}};
        QCoro::Task<BookExportContentResult> reading = fileContent(self);
        const BookExportContentResult result = co_await std::move(reading);
        // An export without content ends here with its message, or with a general one if there is
        // none. A dialog that is gone gets no toast.
        if (self && !result.content) {
            ErrorZone::spawn(
                HUDUtil::showToast(result.errorMessage.value_or(QStringLiteral("生成导出内容失败"))));
        }
        if (self && result.content && self->checkExportAccess()) {
            // Without a path nothing is written and no message appears; the code runs to the end
            // and the dialog can be used again. The panel may stay open for long, hence the new
            // test of self and of the access behind it.
            const std::optional<QString> path = FilePicker::instance().saveFile(suggested, typeGroup);
            if (self && path && self->checkExportAccess()) {
                bool written = false;
                // This branch serves the archive as well as txt: both are text that is written as
                // UTF-8.
                if (!docx) {
                    // The bytes of a long book are made on a worker.
                    const QString content = *result.content;
                    // The worker gets its own copy of the text, so it does not depend on the
                    // dialog or on this coroutine's variables.
                    auto encoding = runBookIoWorker([content] { return TextExt::toUtf8(content); });
                    BookIoWorkerOutcome<QByteArray> encoded = co_await encoding;
                    QCoro::Task<void> writing = FileUtil::saveFileToPath(*path, encoded.take());
                    co_await std::move(writing);
                    written = true;
                } else {
                    loading = HUDUtil::showDelayedLoading(QStringLiteral("正在生成DOCX"));
                    DocxExportContent document{*result.content, result.titleStarts, result.documentTitle,
                                               result.documentAuthor, result.volumes};
                    QCoro::Task<std::optional<QByteArray>> converting =
                        BookIEUtil::archiveToDocx(std::move(document));
                    const std::optional<QByteArray> bytes = co_await std::move(converting);
                    QCoro::Task<void> dismissing = loading->dismiss();
                    co_await std::move(dismissing);
                    // Converting can take a while, so a dialog closed meanwhile, or an access now
                    // refused, stops the export before a file is written. Missing bytes mean the
                    // conversion failed.
                    if (self && self->checkExportAccess()) {
                        if (!bytes) {
                            ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("生成DOCX失败")));
                        } else {
                            QCoro::Task<void> writing = FileUtil::saveFileToPath(*path, *bytes);
                            co_await std::move(writing);
                            written = true;
                        }
                    }
                }
                // The toast appears even if the dialog was closed during the writing; only
                // dismiss() needs it alive.
                if (written) {
                    ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("保存成功")));
                    if (self) {
                        self->dismiss();
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        failure = bookErrorText(e);
    }
    if (failure) {
        // The log gets the exact error, the user a general message.
        LogUtil::e(QStringLiteral("导出文件失败: ") + *failure);
        ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("保存失败，请稍后重试")));
    }
    // Still open only if an exception interrupted the DOCX branch before its own dismiss().
    if (loading && !loading->isDismissed()) {
        QCoro::Task<void> dismissing = loading->dismiss();
        co_await std::move(dismissing);
    }
    // Ends the busy state after a success, a refusal, a cancelled panel or a caught error. After a
    // success the dialog may still exist while it closes.
    if (self) {
        self->_saving = false;
        self->refresh();
    }
}

// Numbers start at 1 and do not repeat while the program runs, so dialogs get the tags
// book-export-1, book-export-2 and so on, and their scope prompts get tags of their own from
// these.
int nextExportDialogNumber() {
    static int counter = 0;
    return ++counter;
}

} // namespace

QString ExportBookDialog::tag() const {
    if (_tag.isEmpty()) {
        _tag = QStringLiteral("book-export-") + QString::number(nextExportDialogNumber());
    }
    return _tag;
}

// tag() runs before the copy is made, so the copy carries the same number. The overlay's factory
// works on that copy because showBook() and showChapters() pass in local objects that end when
// they return.
void ExportBookDialog::show() const {
    const QString dialogTag = tag();
    OverlayOptions o;
    o.maskColor = QColor(0, 0, 0, 0x40);
    o.maskClickCloses = false;
    o.tag = dialogTag;
    ExportBookDialog copy = *this;
    OverlayManager::instance().show([copy, dialogTag] { return new ExportBookContent(copy, dialogTag); },
                                    std::move(o));
}

void ExportBookDialog::showBook(const BookEntity& book) {
    ExportBookDialog dialog;
    dialog.mode = ExportMode::book;
    dialog.book = book;
    dialog.show();
}

void ExportBookDialog::showChapters(const QList<ChapterEntity>& chapters) {
    if (chapters.isEmpty()) {
        return;
    }
    ExportBookDialog dialog;
    dialog.mode = chapters.size() == 1 ? ExportMode::singleChapter : ExportMode::multiChapter;
    dialog.chapters = chapters;
    dialog.show();
}
