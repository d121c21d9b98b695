// The editor's content field with its mentions, its picture section and its topic choice.
#include "pages/circle/editor/circle_post_content_field.h"
#include "pages/circle/editor/circle_post_editor_dialog.h"
#include "pages/circle/editor/circle_post_image_grid.h"
#include "pages/circle/editor/circle_post_topic_select_dialog.h"

#include <QPlainTextEdit>
#include <QPointer>

QWidget* _CirclePostEditorContent::_contentFieldWidget(QWidget* parent) {
    CircleEditorTextController* content = _state->contentController;
    auto* field = new CirclePostContentField(_state->media, {}, parent);
    // Filled before the connections exist, so the starting text is not sent back as an edit.
    field->setText(content->text());
    // The field and the state's text follow each other both ways.
    connect(field->editor(), &QPlainTextEdit::textChanged, content, [field, content] { content->setText(field->text()); });
    // The comparison ends the round trip: typing updates the state's text, whose signal comes back
    // here with equal text and stops. Without it setText would run on the field being typed in and
    // could move the cursor.
    connect(content, &CircleEditorTextController::changed, field, [field, content] {
        if (field->text() != content->text()) {
            field->setText(content->text());
        }
    });
    _contentField = field;
    return field;
}

QWidget* _CirclePostEditorContent::_imageSectionWidget(QWidget* parent) {
    _imageGrid = new CirclePostEditorImageGrid(_state->media, parent);
    // Records what the new grid already shows, so the next refreshMediaViews() does not rebuild it
    // without need.
    _imageGridShown = imageGridSignature();
    return _imageGrid;
}

// Three 0/1 flags, then the image keys in order: pointsUnlock off, the other two on and keys k1
// and k2 give "011|k1|k2". A reordering therefore redraws the tiles too, while a change to a
// property left out of this string does not.
QString _CirclePostEditorContent::imageGridSignature() const {
    const CirclePostEditorMedia& media = *_state->media;
    QString signature = QStringLiteral("%1%2%3").arg(int(media.pointsUnlock)).arg(int(media.imageBusy)).arg(int(media.busy()));
    for (const CircleEditorImage& image : media.images) {
        signature += u'|' + image.qiniuKey;
    }
    return signature;
}

void _CirclePostEditorContent::refreshMediaViews() {
    if (_contentField) {
        _contentField->refresh();
    }
    // The tiles are built anew only when what they show changed, not on every redraw of the form.
    if (_imageGrid) {
        const QString signature = imageGridSignature();
        if (signature != _imageGridShown) {
            _imageGridShown = signature;
            _imageGrid->refresh();
        }
    }
}

void _CirclePostEditorContent::_showTopicSelectDialog() {
    if (_state->media->pointsUnlock) {
        return;
    }
    QPointer<_CirclePostEditorContent> self(this);
    CircleTopicSelectDialog dialog;
    dialog.initialTopic = _state->topicController->text();
    // The pick may come after the editor is gone, hence the guard. It goes through _setTopic()
    // instead of being written to topicController here.
    dialog.onSelected = [self](const QString& name) {
        if (self) {
            self->_state->_setTopic(name);
        }
    };
    dialog.show();
}
