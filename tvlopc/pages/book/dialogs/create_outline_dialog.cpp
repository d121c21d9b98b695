/*
 * Lets the writer add one outline item to a book through a small dialog with a kind selector and a
 * title field. CreateOutlineDialog::show places the content widget in the overlay; its confirm
 * checks the title and starts createOutline, which writes the row. On success the dialog closes by
 * its tag and the new item goes to the caller's callback. The kind is held as a 0-based index in
 * the dialog and becomes a 1-based type only when it is passed on.
 */
#include "pages/book/dialogs/create_outline_dialog.h"

#include "data/local/mapper/writer/tb_chapter.h"
#include "extension/text_ext.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/theme_util.h"
#include "widget/desktop_text_context_menu.h"
#include "widget/dialog_frame.h"
#include "widget/dropdown_dialog.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_input_formatters.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

// Usable without the dialog, so it trims and checks the title itself instead of relying on
// confirm. The returned entity is the one handed to createChapter, with its new id and sort.
QCoro::Task<std::optional<ChapterEntity>> CreateOutlineDialog::createOutline(QString bookId, int type, QString title,
                                                                             bool indent) {
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty()) {
        co_return std::nullopt;
    }
    ChapterEntity item;
    item.id = IDUtil::getId();
    item.bookId = bookId;
    item.title = trimmed;
    // Out-of-range kinds are pulled to the nearest valid one: 0 becomes 1 and 9 becomes 6.
    item.type = std::clamp(type, 1, 6);
    // Two full-width spaces indent the first paragraph, so the item does not start with empty text
    // when indenting is on.
    item.content = indent ? QStringLiteral("\u3000\u3000") : QString();
    TBChapter chapters;
    const qint64 maxSort = co_await chapters.getChapterMaxSort(bookId, QString(), true);
    // One past the highest sort places the item last: a maximum of 7 gives 8.
    item.sort = maxSort + 1;
    co_await chapters.createChapter(item);
    co_return item;
}

namespace {

// The dialog's content. _selected drives the kind label and the placeholder, and _busy lets only
// one creation run at a time.
class CreateOutlineContent : public DialogCard {
public:
    // initialType counts from 1 and _selected from 0, so type 3 selects index 2. Clamping first
    // keeps the later lookup by index in range.
    CreateOutlineContent(QString bookId, int initialType, std::function<void(const ChapterEntity&)> onCreated)
        : DialogCard(350), _bookId(std::move(bookId)), _onCreated(std::move(onCreated)),
          _selected(std::clamp(initialType, 1, 6) - 1) {
        setObjectName(QStringLiteral("createOutlineDialog"));
        column()->addWidget(DialogFrame::topBar(QStringLiteral("新建大纲"), [] {
            OverlayManager::instance().close(QString::fromLatin1(CreateOutlineDialog::tag));
        }));

        auto* body = new QWidget;
        auto* rows = new QVBoxLayout(body);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);

        _kindRow = new MouseHover;
        _kindRow->setObjectName(QStringLiteral("createOutlineKind"));
        _kindRow->setFixedSize(290, 50);
        auto* kindLayout = new QHBoxLayout(_kindRow);
        // The bottom pixel is left free for the separator painted below.
        kindLayout->setContentsMargins(0, 0, 0, 1);
        _kindLabel = DialogFrame::themedLabel(QString(), 14, _kindRow, [] { return ThemeUtil::titleColor(); });
        kindLayout->addWidget(_kindLabel, 1);
        kindLayout->addWidget(new SvgAssetWidget(QStringLiteral("assets/svgs/arrow_down.svg"), 12,
                                                 ThemeUtil::subtitleColor(), _kindRow));
        _kindRow->setPainter([](QPainter& p, const QRect& r, bool) {
            p.fillRect(QRect(0, r.height() - 1, r.width(), 1), ThemeUtil::containerSeparatorColor());
        });
        _kindRow->setOnTap([this](QWidget*, QPoint) { openKinds(); });
        rows->addWidget(_kindRow);

        auto* titleRow = new DialogUnderlinedRow;
        titleRow->setFixedSize(290, 50);
        auto* titleLayout = new QHBoxLayout(titleRow);
        titleLayout->setContentsMargins(0, 0, 0, 1);
        _edit = new QLineEdit(titleRow);
        _edit->setObjectName(QStringLiteral("createOutlineTitle"));
        _edit->setFrame(false);
        QFont f = _edit->font();
        f.setPixelSize(14);
        _edit->setFont(f);
        // The limit of 40 is enforced here while typing; the counter only displays it.
        TextInputFilters{true, CreateOutlineDialog::titleMaxLength, TextKeyboardType::text}.install(_edit);
        DesktopEditableTextContextMenu::install(_edit);
        titleLayout->addWidget(_edit, 1);
        _counter = DialogFrame::themedLabel(QString(), 12, titleRow, [] { return ThemeUtil::placeholderColor(); });
        _counter->setObjectName(QStringLiteral("createOutlineCounter"));
        titleLayout->addWidget(_counter);
        QObject::connect(_edit, &QLineEdit::textChanged, this, [this] { updateCounter(); });
        QObject::connect(_edit, &QLineEdit::returnPressed, this, [this] { confirm(); });
        rows->addWidget(titleRow);
        column()->addWidget(DialogFrame::contentArea(body));

        auto* cancel = DialogFrame::cancelButton(QStringLiteral("取消"), [] {
            OverlayManager::instance().close(QString::fromLatin1(CreateOutlineDialog::tag));
        });
        auto* ok = DialogFrame::confirmButton(QStringLiteral("确定"), [this] { confirm(); });
        column()->addWidget(DialogFrame::bottomBar({cancel, ok}));
        // Both run once by hand: no kind has been chosen and no text changed yet, so otherwise the
        // label, placeholder and counter would start out blank.
        rebuild();
        updateCounter();
        QPointer<QLineEdit> guard(_edit);
        // The field is not on screen while the constructor runs, so focus is set on the next pass
        // of the event loop. The guard covers a dialog closed before then.
        QTimer::singleShot(0, _edit, [guard] {
            if (guard) guard->setFocus(Qt::OtherFocusReason);
        });
    }

private:
    // Must follow every change of _selected, as the label and placeholder are not bound to it.
    void rebuild() {
        const QString name = BookMenuLogic::outlineTypeNames().at(_selected);
        _kindLabel->setText(name);
        _edit->setPlaceholderText(QStringLiteral("请输入") + name + QStringLiteral("标题"));
    }
    // Counts through TextExt::graphemeLength because QString's own length counts UTF-16 units,
    // where one emoji can be two or more. An empty field shows "0/40".
    void updateCounter() {
        _counter->setText(QStringLiteral("%1/%2")
                              .arg(TextExt::graphemeLength(_edit->text()))
                              .arg(CreateOutlineDialog::titleMaxLength));
    }
    void openKinds() {
        DropdownDialog dropdown;
        dropdown.tag = QString::fromLatin1(CreateOutlineDialog::dropdownTag);
        dropdown.anchor = _kindRow;
        dropdown.width = 300;
        dropdown.selectedIndex = _selected;
        dropdown.items = BookMenuLogic::outlineTypeNames();
        // The dropdown is an overlay of its own and may report a choice after this dialog has been
        // destroyed.
        QPointer<CreateOutlineContent> self(this);
        dropdown.onSelected = [self](int index) {
            // Only 0 to 5 are valid; any other index would break the name lookup in rebuild and
            // give a type outside 1 to 6.
            if (!self || index < 0 || index >= 6) return;
            self->_selected = index;
            self->rebuild();
        };
        dropdown.show();
    }
    // Shared by the Enter key and the confirm button. A blank title leaves the dialog open with a
    // toast and does not set _busy.
    void confirm() {
        if (_busy) return;
        const QString title = _edit->text().trimmed();
        if (title.isEmpty()) {
            HUDUtil::showToast(QStringLiteral("您还未输入任何内容"));
            return;
        }
        _busy = true;
        // The editor's configuration may not be registered, in which case the item is created
        // without an indent.
        const EditorConfigLogic* config = ServiceLocator::instance().find<EditorConfigLogic>();
        const bool indent = config && config->isFormatIntent();
        QPointer<CreateOutlineContent> self(this);
        // The lambda captures nothing and takes everything as parameters, since a coroutine copies
        // its parameters into its own frame. Captures would live in the temporary closure, which
        // is gone by the time the coroutine resumes.
        ErrorZone::spawn([](QPointer<CreateOutlineContent> s, QString bookId, int type, QString t, bool in,
                            std::function<void(const ChapterEntity&)> done) -> QCoro::Task<void> {
            QCoro::Task<std::optional<ChapterEntity>> creating = CreateOutlineDialog::createOutline(bookId, type, t, in);
            std::optional<ChapterEntity> item;
            try {
                item = co_await std::move(creating);
            } catch (...) {
                // A failed write frees the dialog for another attempt, and the rethrow passes the
                // error on to ErrorZone.
                if (s) s->_busy = false;
                throw;
            }
            if (!item) co_return;
            const ChapterEntity created = *item;
            // _busy stays set after success, so pressing Enter again while the dialog closes
            // cannot create a second item. The callback uses only copies and does not need the
            // dialog.
            OverlayManager::instance().close(QString::fromLatin1(CreateOutlineDialog::tag), [done, created] {
                if (done) done(created);
            });
        }(self, _bookId, _selected + 1, title, indent, _onCreated));
    }

    QString _bookId;
    std::function<void(const ChapterEntity&)> _onCreated;
    // Index into the outline type names, 0 to 5; the stored type is this plus 1.
    int _selected;
    bool _busy = false;
    MouseHover* _kindRow = nullptr;
    QLabel* _kindLabel = nullptr;
    QLineEdit* _edit = nullptr;
    QLabel* _counter = nullptr;
};

} // namespace

void CreateOutlineDialog::show(QString bookId, int initialType, std::function<void(const ChapterEntity&)> onCreated) {
    OverlayOptions o;
    o.maskColor = ThemeUtil::dialogMaskColor();
    o.tag = QString::fromLatin1(tag);
    // The kind dropdown is a separate overlay, so dismissing the dialog has to close it too or it
    // would be left behind.
    o.onDismiss = [] { OverlayManager::instance().close(QString::fromLatin1(dropdownTag)); };
    OverlayManager::instance().show(
        [bookId, initialType, onCreated] { return new CreateOutlineContent(bookId, initialType, onCreated); },
        std::move(o));
}
