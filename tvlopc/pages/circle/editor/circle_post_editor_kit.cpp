/*
 * Builds the field, chip row and label that the option dialogs lay out, and hands each back for
 * the caller to place. None of them keeps form data: a field's text lives in its line edit, and a
 * chip click is only reported through a callback. The digit filter is attached to a finished field
 * and corrects its text after each change.
 */
#include "pages/circle/editor/circle_post_editor_kit.h"

#include "pages/circle/editor/circle_post_editor_state.h"
#include "pages/circle/members/circle_member_kit.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "utils/theme_util.h"
#include "widget/desktop_text_context_menu.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

namespace {

class EditorFieldBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        CircleStyle::paintBox(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ThemeUtil::pageBgColor(), 8);
    }
};

} // namespace

// The edit is a child of the box, so the caller must add the box to its layout, not the returned
// edit.
QLineEdit* circleEditorLineEdit(const QString& hint, int maxLength, QWidget* parent, QWidget** box) {
    auto* frame = new EditorFieldBox(parent);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(2, 1, 2, 1);
    auto* edit = new QLineEdit(frame);
    CircleStyle::singleLineInputDecoration(edit, hint, 14, 38);
    // The box draws the fill and the border; the edit only its text.
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    edit->setMaxLength(maxLength);
    DesktopEditableTextContextMenu::install(edit);
    row->addWidget(edit);
    if (box) {
        *box = frame;
    }
    return edit;
}

void circleEditorDigitsOnly(QLineEdit* edit, int maxLength) {
    edit->setMaxLength(maxLength);
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, maxLength](const QString& text) {
        QString digits;
        for (const QChar c : text) {
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
                digits += c;
            }
        }
        digits.truncate(maxLength);
        // setText emits textChanged again; the nested call finds nothing to drop and ends there.
        // It also puts the cursor at the end, so the old position is read first and clamped: "12a"
        // with the cursor at 3 becomes "12" with it at 2.
        if (digits != text) {
            const int cursor = std::min(edit->cursorPosition(), static_cast<int>(digits.size()));
            edit->setText(digits);
            edit->setCursorPosition(cursor);
        }
    });
}

// The filled chip is fixed when the row is built, so a caller has to build a new row after a
// selection. A `selected` outside 3, 7 and 30 leaves all chips unfilled.
QWidget* circleEditorDurationChips(int selected, std::function<void(int)> onSelect, QWidget* parent,
                                   const QString& name) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (const int days : {3, 7, 30}) {
        auto* chip = new CircleMemberButton(
            _CirclePostEditorContentState::_durationText(days),
            days == selected ? CircleMemberButton::Look::chipSelected : CircleMemberButton::Look::chip,
            [onSelect, days] { onSelect(days); }, row);
        chip->setObjectName(name);
        layout->addWidget(chip);
    }
    layout->addStretch(1);
    return row;
}

QLabel* circleEditorSectionLabel(const QString& text, QWidget* parent) {
    QLabel* label = circleLabel(text, 13.5, ThemeUtil::titleColor(), QFont::DemiBold, parent);
    label->setObjectName(QStringLiteral("sectionLabel"));
    return label;
}
