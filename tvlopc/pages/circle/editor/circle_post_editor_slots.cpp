// The places of the editor that the content field with its mentions, the image section and
// the topic select dialog fill. These plain versions keep the form usable without them: a
// plain text area bound to the content, no image section, and the topic typed by hand.
#include "pages/circle/editor/circle_post_editor_dialog.h"

#include "pages/circle/widgets/circle_style.h"
#include "utils/theme_util.h"
#include "widget/single_field_dialog.h"

#include <QPlainTextEdit>
#include <QPointer>

QWidget* _CirclePostEditorContent::_contentFieldWidget(QWidget* parent) {
    auto* field = new QPlainTextEdit(parent);
    field->setObjectName(QStringLiteral("postContentField"));
    field->setPlaceholderText(QStringLiteral("分享你的想法..."));
    field->setMinimumHeight(220);
    field->setFrameShape(QFrame::NoFrame);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, ThemeUtil::pageBgColor());
    palette.setColor(QPalette::Text, ThemeUtil::titleColor());
    palette.setColor(QPalette::PlaceholderText, ThemeUtil::placeholderColor());
    field->setPalette(palette);
    field->setPlainText(_state->contentController->text());
    CircleEditorTextController* content = _state->contentController;
    connect(field, &QPlainTextEdit::textChanged, content, [field, content] { content->setText(field->toPlainText()); });
    connect(content, &CircleEditorTextController::changed, field, [field, content] {
        if (field->toPlainText() != content->text()) {
            field->setPlainText(content->text());
        }
    });
    return field;
}

QWidget* _CirclePostEditorContent::_imageSectionWidget(QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("imageSection"));
    section->setFixedHeight(0);
    return section;
}

void _CirclePostEditorContent::_showTopicSelectDialog() {
    if (_state->pointsUnlock) {
        return;
    }
    QPointer<_CirclePostEditorContent> self(this);
    SingleFieldDialog dialog;
    dialog.title = QStringLiteral("选择话题");
    dialog.initialText = _state->topicController->text();
    dialog.hintText = QStringLiteral("请输入话题");
    dialog.allowEmpty = true;
    dialog.onConfirm = [self](const QString& name) {
        if (self) {
            self->_state->_setTopic(name);
        }
    };
    dialog.show();
}
