/*
 * Shows a read-only card for one foreshadow and leads from there to the edit dialog.
 * openFromEditor fills the card's data and its edit callback, show() builds the frame, and the
 * content is laid out once from a copy of the record. The edit button dismisses the card and
 * passes the callback along, which opens a BookForeshadowEditDialog for the same record. Nothing
 * is written here; afterSave is simply handed on to the edit dialog.
 */
#include "pages/book/foreshadows/dialogs/book_foreshadow_quick_dialog.h"

#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "pages/book/foreshadows/dialogs/book_foreshadow_edit_dialog.h"
#include "pages/book/logics/editor_fishing_reminder_logic.h"
#include "pages/book/widgets/editor_reminder_pause_scope.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Builds the body from trimmed texts and leaves out the parts that are blank: a note of only
// spaces adds no label, and a blank planting text adds neither its section title nor its box. The
// record is needed only during the call, since the labels get their own strings and the colour
// callbacks capture the status by value.
QWidget* foreshadowQuickContent(const BookForeshadowEntity& f) {
    const QString title = f.title.trimmed();
    const QString note = f.note.trimmed();
    const QString planted = f.plantText.trimmed();
    const qint64 status = f.status;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("foreshadowQuickContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* header = new QWidget(content);
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* bar = new QWidget(header);
    bar->setFixedSize(3, 18);
    ThemeUtil::follow(bar, [bar, status] {
        QPalette pal = bar->palette();
        pal.setColor(QPalette::Window, BookForeshadowQuickDialog::_statusColor(status));
        bar->setAutoFillBackground(true);
        bar->setPalette(pal);
    });
    line->addWidget(bar, 0, Qt::AlignTop);
    // A foreshadow without a title gets a general heading, so the status on the right always has
    // something beside it.
    auto* heading = DialogFrame::themedLabel(title.isEmpty() ? QStringLiteral("伏笔说明") : title, 15, header,
                                             &ThemeUtil::titleColor, true);
    heading->setObjectName(QStringLiteral("foreshadowQuickHeading"));
    heading->setWordWrap(true);
    // Limits the heading to two lines plus 2 pixels, so a long title cannot push the note far
    // down.
    heading->setMaximumHeight(QFontMetrics(heading->font()).lineSpacing() * 2 + 2);
    line->addWidget(heading, 1);
    auto* label = DialogFrame::themedLabel(f.statusLabel(), 12, header,
                                           [status] { return BookForeshadowQuickDialog::_statusColor(status); });
    label->setObjectName(QStringLiteral("foreshadowQuickStatus"));
    line->addWidget(label, 0, Qt::AlignTop);
    column->addWidget(header);

    if (!note.isEmpty()) {
        auto* n = DialogFrame::themedLabel(note, 13, content, &ThemeUtil::subtitleColor);
        n->setObjectName(QStringLiteral("foreshadowQuickNote"));
        n->setWordWrap(true);
        column->addWidget(n);
    }
    if (!planted.isEmpty()) {
        column->addWidget(new CharacterDialogSectionTitle(QStringLiteral("埋下原文"), {}, nullptr, content));
        auto* box = new QWidget(content);
        box->setObjectName(QStringLiteral("foreshadowQuickPlanted"));
        ThemeUtil::follow(box, [box] {
            QPalette pal = box->palette();
            pal.setColor(QPalette::Window, ThemeUtil::pageBgColor());
            box->setAutoFillBackground(true);
            box->setPalette(pal);
        });
        auto* inner = new QVBoxLayout(box);
        inner->setContentsMargins(12, 10, 12, 10);
        auto* quote = DialogFrame::themedLabel(QStringLiteral("“") + planted + QStringLiteral("”"), 13, box,
                                               &ThemeUtil::titleColor);
        quote->setWordWrap(true);
        inner->addWidget(quote);
        column->addWidget(box);
    }
    column->addStretch(1);
    return content;
}

} // namespace

// Status 1 uses a fixed colour equal to ForeshadowForm::accent, so the two should be changed
// together. Status 2 gets the subtitle colour, and 0 or an unknown number gets the title colour.
// The theme colours are looked up on each call, which is why callers pass a function and do not
// store the result.
QColor BookForeshadowQuickDialog::_statusColor(qint64 status) {
    if (status == 1) return QColor::fromRgba(0xFF0099FF);
    if (status == 2) return ThemeUtil::subtitleColor();
    return ThemeUtil::titleColor();
}

OverlayEntry* BookForeshadowQuickDialog::show() const {
    const QString tag = tagFor(foreshadow.id.value());
    // The builder and the buttons work on copies, so this object may be a local that ends before
    // the card does, as in openFromEditor.
    const BookForeshadowEntity shown = foreshadow;
    const std::function<void()> edit = onEdit;
    return CharacterDialogFrame::showDialog(tag, [tag, shown, edit] {
        CharacterDialogFrame::Options o;
        o.tag = tag;
        o.title = QStringLiteral("伏笔详情");
        QScrollArea* scroll = DialogFrame::transparentScroll(foreshadowQuickContent(shown));
        scroll->setWidgetResizable(true);
        o.content = scroll;
        o.width = dialogWidth;
        o.maxHeight = dialogMaxHeight;
        o.actions = {new CharacterDialogButton(QStringLiteral("关闭"), [tag] { CharacterDialogFrame::dismiss(tag); }),
                     // The card goes first, so the edit dialog never opens under it.
                     new CharacterDialogButton(
                         QStringLiteral("编辑伏笔"), [tag, edit] { CharacterDialogFrame::dismiss(tag, edit); }, true)};
        return new EditorReminderPauseScope(EditorWorkSurface::foreshadow, new CharacterDialogFrame(o));
    });
}

// The callback holds its own copy of the record as it was when the card opened, and the edit form
// starts from that copy. Closing the card without editing never calls afterSave.
void BookForeshadowQuickDialog::openFromEditor(BookForeshadowEntity foreshadow, std::function<void()> afterSave) {
    BookForeshadowQuickDialog d;
    d.foreshadow = foreshadow;
    d.onEdit = [foreshadow, afterSave] {
        BookForeshadowEditDialog edit;
        edit.bookId = foreshadow.bookId;
        edit.foreshadow = foreshadow;
        edit.afterSave = afterSave;
        // The request is a local, which is fine because its show() copies it before building the
        // dialog.
        edit.show();
    };
    d.show();
}
