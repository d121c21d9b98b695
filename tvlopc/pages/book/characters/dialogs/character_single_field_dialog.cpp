/*
 * Shows a dialog with one text field and hands the entered text to a callback. show() passes the
 * frame a builder that runs buildContent(), which puts the field, the two buttons and the title
 * together. The confirm button and the Enter key share one step: it trims the text, answers an
 * empty one with a toast and keeps the dialog open, and otherwise dismisses the dialog with the
 * callback as its follow-up.
 */
#include "pages/book/characters/dialogs/character_single_field_dialog.h"

#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/text_fields.h"

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

CenteredSingleLineTextField* characterSingleLine(const QString& text, const QString& hint, int maxLength,
                                                 QWidget* parent, bool utf16Limit) {
    CenteredSingleLineTextField::Options o;
    o.hintText = hint;
    o.height = 43;
    o.fontSize = 14;
    o.horizontalPadding = 12;
    o.cornerRadius = 6;
    o.background = ThemeUtil::pageBgColor();
    auto* field = new CenteredSingleLineTextField(o, parent);
    field->edit()->setText(text);
    // Zero or a negative limit installs no filter at all.
    if (maxLength > 0) {
        TextInputFilters filters;
        filters.maxLength = maxLength;
        if (utf16Limit) {
            filters.lengthUnit = TextExt::LengthUnit::utf16;
        }
        filters.install(field->edit());
    }
    return field;
}

QWidget* CharacterSingleFieldDialog::buildContent() const {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    auto* field = characterSingleLine(initialValue, hint, maxLength, body);
    field->setObjectName(QStringLiteral("characterSingleField"));
    column->addWidget(field);

    const QString dialogTag = tag;
    const auto callback = onConfirm;
    // The button's handler is not tied to the field's lifetime, so the field is watched through
    // QPointer and a late confirm returns early.
    QPointer<QLineEdit> edit(field->edit());
    auto confirm = [dialogTag, callback, edit] {
        if (!edit) {
            return;
        }
        const QString text = edit->text().trimmed();
        if (text.isEmpty()) {
            HUDUtil::showToast(QStringLiteral("请输入内容"));
            return;
        }
        // The callback and the text are captured by value, so the follow-up needs neither the
        // field nor this object.
        CharacterDialogFrame::dismiss(dialogTag, [callback, text] {
            if (callback) {
                callback(text);
            }
        });
    };
    QObject::connect(field->edit(), &QLineEdit::returnPressed, field->edit(), confirm);

    CharacterDialogFrame::Options o;
    o.tag = tag;
    o.title = title;
    o.content = body;
    o.width = 350;
    o.maxHeight = 680;
    o.actions = {new CharacterDialogButton(QStringLiteral("取消"),
                                           [dialogTag] { CharacterDialogFrame::dismiss(dialogTag); }),
                 new CharacterDialogButton(confirmLabel, confirm, true)};
    auto* frame = new CharacterDialogFrame(o);
    frame->setObjectName(QStringLiteral("characterSingleFieldDialog"));
    // Focus is set from the event loop, after the finished frame has been returned; with the field
    // as context, the call is dropped if the field is destroyed first.
    QTimer::singleShot(0, field->edit(), [edit] {
        if (edit) {
            edit->setFocus(Qt::OtherFocusReason);
        }
    });
    return frame;
}

void CharacterSingleFieldDialog::show() const {
    // The builder owns a copy, so it does not depend on how long the caller's object lives.
    const CharacterSingleFieldDialog copy = *this;
    CharacterDialogFrame::showDialog(tag, [copy] { return copy.buildContent(); });
}
