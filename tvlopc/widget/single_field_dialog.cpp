/*
 * Asks for one line of text in a card on the overlay. show() hands the overlay manager a builder
 * holding a copy of the settings, and buildContent makes the card from it. The line edit is the
 * one holder of the text: the counter follows its changes and the confirm button reads it on a
 * click. A rejected text leaves the card open, while an accepted one closes it first and is then
 * passed on.
 */
#include "widget/single_field_dialog.h"

#include "extension/text_ext.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/desktop_text_context_menu.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The hint is a size smaller than the text typed, which the line edit's own placeholder
// (drawn in the edit's font) cannot do.
class HintedLineEdit : public QLineEdit {
public:
    // Named by its hint, as a field is by its placeholder.
    HintedLineEdit(const QString& hint, QWidget* parent) : QLineEdit(parent), _hint(hint) { setAccessibleName(hint); }

protected:
    // The base class draws the edit first and the hint goes on top while there is no text. The
    // edit's own placeholder text stays unset, otherwise two hints would overlap.
    void paintEvent(QPaintEvent* e) override {
        QLineEdit::paintEvent(e);
        if (_hint.isEmpty() || !text().isEmpty())
            return;
        QPainter p(this);
        QFont f = font();
        f.setPixelSize(13);
        p.setFont(f);
        p.setPen(palette().color(QPalette::PlaceholderText));
        QStyleOptionFrame opt;
        initStyleOption(&opt);
        // Where the typed text starts: the contents rect less the text margins and the edit's 2 px.
        QRect r =
            style()->subElementRect(QStyle::SE_LineEditContents, &opt, this).marginsRemoved(textMargins());
        r.adjust(2, 0, -2, 0);
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(f).elidedText(_hint, Qt::ElideRight, r.width()));
    }

private:
    QString _hint;
};

QWidget* buildContent(const SingleFieldDialog& d) {
    auto* card = new DialogCard(350);
    card->setObjectName(QStringLiteral("singleFieldDialog"));
    card->column()->addWidget(DialogFrame::topBar(d.title, [] { OverlayManager::instance().close(); }));

    auto* row = new DialogUnderlinedRow;
    row->setFixedSize(290, 50);
    auto* layout = new QHBoxLayout(row);
    // The bottom margin of 1 keeps the edit and the counter off the last pixel line of the row,
    // where the underline belongs.
    layout->setContentsMargins(0, 0, 0, 1);
    layout->setSpacing(8);
    auto* edit = new HintedLineEdit(d.hintText, row);
    edit->setObjectName(QStringLiteral("singleFieldInput"));
    edit->setFrame(false);
    QFont f = edit->font();
    f.setPixelSize(14);
    edit->setFont(f);
    ThemeUtil::follow(edit, [edit] {
        QPalette pal = edit->palette();
        pal.setColor(QPalette::Text, ThemeUtil::titleColor());
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::PlaceholderText, ThemeUtil::placeholderColor());
        edit->setPalette(pal);
    });
    const TextInputFilters filters{d.denySpaces, d.maxLength, d.keyboardType};
    // Set before the filters are attached, so the initial text does not arrive as an edit they
    // watch.
    edit->setText(d.initialText);
    filters.install(edit);
    DesktopEditableTextContextMenu::install(edit);
    layout->addWidget(edit, 1);

    // A maxLength of -1 means no limit and no counter. The count uses the unit taken from the
    // filters, so that the number shown and the limit measure the same thing.
    if (d.maxLength != -1) {
        const int max = d.maxLength;
        const TextExt::LengthUnit unit = filters.lengthUnit;
        auto* counter = DialogFrame::counterLabel(max, row);
        counter->setObjectName(QStringLiteral("singleFieldCounter"));
        auto update = [counter, edit, max, unit] {
            DialogFrame::setCount(counter, TextExt::lengthIn(edit->text(), unit), max);
        };
        // Run once by hand, because the initial text was set before the connection below exists.
        update();
        // With the counter as context the connection ends when the counter is destroyed, so update
        // never touches a dead label.
        QObject::connect(edit, &QLineEdit::textChanged, counter, update);
        layout->addWidget(counter);
    }
    card->column()->addWidget(DialogFrame::contentArea(row));

    const bool allowEmpty = d.allowEmpty;
    // Copied for the button's handler, which runs long after the reference d has served its
    // purpose.
    auto onConfirm = d.onConfirm;
    QPointer<QLineEdit> guard(edit);
    auto* cancel =
        DialogFrame::cancelButton(QStringLiteral("取消"), [] { OverlayManager::instance().close(); });
    auto* confirm = DialogFrame::confirmButton(d.confirmText, [guard, allowEmpty, onConfirm] {
        if (!guard)
            return;
        // Trimmed before the test, so a text of spaces counts as empty, and "  a b " is passed on
        // as "a b".
        const QString text = guard->text().trimmed();
        if (!allowEmpty && text.isEmpty()) {
            HUDUtil::showToast(QStringLiteral("您还未输入任何内容"));
            return;
        }
        // The text is captured by value, since the edit may already be gone when the closing
        // callback runs.
        OverlayManager::instance().close({}, [onConfirm, text] {
            if (onConfirm)
                onConfirm(text);
        });
    });
    card->column()->addWidget(DialogFrame::bottomBar({cancel, confirm}));
    // The field takes the keyboard focus after the first frame.
    QTimer::singleShot(0, edit, [guard] {
        if (guard)
            guard->setFocus(Qt::OtherFocusReason);
    });
    return card;
}
} // namespace

void SingleFieldDialog::show() const {
    OverlayOptions o;
    o.maskColor = ThemeUtil::dialogMaskColor();
    // The builder owns this copy, so the caller's object may be a local that ends right after
    // show().
    const SingleFieldDialog copy = *this;
    OverlayManager::instance().show([copy] { return buildContent(copy); }, std::move(o));
}
