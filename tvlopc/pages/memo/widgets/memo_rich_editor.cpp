/*
 * Wraps the rich-text editor and applies theme, styles and padding to whichever document is
 * attached. Preference changes go through appearanceChanged, which notes the text at the top,
 * applies the new look and scrolls that text back once the event loop has run. A generation
 * counter ties such a pending restore to the state it was measured in, so a later change or
 * another document cancels it. The document is held through a QPointer and may be null.
 */
#include "pages/memo/widgets/memo_rich_editor.h"

#include "pages/memo/memo_editor_settings.h"
#include "pages/memo/utils/memo_editor_styles.h"
#include "pages/memo/widgets/memo_image_embed_builder.h"
#include "utils/theme_util.h"

#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

MemoRichEditor::MemoRichEditor(RichTextDocument* controller, MemoRichEditorConfig config, bool adaptivePadding,
                               QWidget* parent, MemoEditorSettings* settings)
    : QWidget(parent), _controller(controller), _config(std::move(config)), _adaptivePadding(adaptivePadding),
      _settings(settings ? settings : &MemoEditorSettings::instance()) {
    setObjectName(QStringLiteral("memoRichEditor"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    _editor = new RichTextEditor(this);
    _editor->setPlaceholderText(_config.placeholder);
    _editor->setEditable(!_config.readOnly);
    if (_config.contextMenuBuilder) _editor->setContextMenuBuilder(_config.contextMenuBuilder);
    _editor->viewport()->setAutoFillBackground(false);
    l->addWidget(_editor);
    // Needs _editor to exist, since this attaches the document and sets the padding.
    setController(controller);
    // Text colour and styles follow the theme.
    ThemeUtil::follow(this, [this] {
        QPalette pal = _editor->palette();
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::Window, Qt::transparent);
        pal.setColor(QPalette::Text, ThemeUtil::titleColor());
        _editor->setPalette(pal);
        applyAppearance();
    });
    connect(_settings, &MemoEditorSettings::changed, this, &MemoRichEditor::appearanceChanged);
    // A picture decoded after the layout takes the place of its placeholder at once. Queued:
    // a decode that ends at once reports from inside the paint that asked for it, and laying
    // the lines out again there frees the lines being drawn.
    connect(
        &MemoImagePictureCache::instance(), &MemoImagePictureCache::pictureReady, this,
        [this] {
            if (_controller) _controller->refreshEmbeds("image");
        },
        Qt::QueuedConnection);
}

MemoRichEditor::~MemoRichEditor() { ++_appearanceGeneration; }

// Embed builders are registered before the editor receives the document, so they are in place when
// it is first shown. With null the editor gets no document and only the padding is applied.
void MemoRichEditor::setController(RichTextDocument* controller) {
    ++_appearanceGeneration;
    _controller = controller;
    if (_controller) {
        for (const auto& [key, builder] : _config.embedBuilders) _controller->registerEmbed(key, builder);
    }
    _editor->setRichDocument(controller);
    applyAppearance();
}

// Without adaptive padding the configured margins are used unchanged. Otherwise left and right
// depend on the preferences and the current width, and the bottom is scaled: 40 with a factor of
// 1.5 gives 60. The top is never altered.
QMarginsF MemoRichEditor::effectivePadding() const {
    QMarginsF p = _config.padding;
    if (!_adaptivePadding) return p;
    const MemoEditorPreferences& prefs = _settings->preferences();
    const double width = this->width();
    p.setLeft(prefs.horizontalPadding(_config.padding.left(), width));
    p.setRight(prefs.horizontalPadding(_config.padding.right(), width));
    p.setBottom(_config.padding.bottom() * prefs.bottomPaddingFactor());
    return p;
}

void MemoRichEditor::applyAppearance() {
    if (_controller) {
        // Styles build up in order: defaults, then the theme's title colour, then the custom
        // styles merged over both. The preferences are applied on top only in adaptive mode.
        RichTextStyles base = RichTextStyles::defaults();
        base.color = ThemeUtil::titleColor();
        if (_config.customStyles) base = _config.customStyles->mergedOver(base);
        if (_adaptivePadding) {
            MemoEditorStyles(_settings->preferences(), _settings->resolvedFontFamily()).applyTo(*_controller, base);
        } else {
            _controller->setStyles(base);
        }
    }
    _editor->setPadding(effectivePadding());
}

void MemoRichEditor::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The side padding can depend on the width, so it is worked out again on each resize.
    _editor->setPadding(effectivePadding());
}

void MemoRichEditor::appearanceChanged() {
    // The restore below keeps this number. If two changes come in a row, the first callback finds
    // a newer number and stops, so only the last one scrolls.
    const int r = ++_appearanceGeneration;
    // The first visible character of the top line and where its caret top is on screen.
    std::optional<int> anchor;
    double y0 = 0;
    QScrollBar* bar = _editor->verticalScrollBar();
    // A maximum of 0 means the whole text fits, so there is no position to keep.
    if (isVisible() && _controller && bar->maximum() > 0) {
        const QPointF probe(_config.padding.left() + 2, _editor->viewport()->geometry().top() + 1);
        anchor = _editor->positionAt(probe);
        y0 = _editor->mapToGlobal(_editor->caretRect(*anchor).topLeft()).y();
    }
    applyAppearance();
    if (!anchor) return;
    QPointer<MemoRichEditor> self(this);
    const int offset = *anchor;
    // The zero timer defers the second measurement until control returns to the event loop, so it
    // is not taken in the middle of the change.
    QTimer::singleShot(0, this, [self, r, offset, y0] {
        if (!self || self->_appearanceGeneration != r || !self->_controller) return;
        // The document may have become shorter meanwhile: offset 120 in a text of length 100
        // becomes 99, and an empty text gives 0.
        const int at = std::clamp(offset, 0, std::max(0, self->_controller->length() - 1));
        QScrollBar* scroll = self->_editor->verticalScrollBar();
        const double y1 = self->_editor->mapToGlobal(self->_editor->caretRect(at).topLeft()).y();
        // The scroll moves by as much as the text did. With the bar at 500, a caret top that went
        // from 200 to 260 gives 560, held within the bar's range.
        const double target = std::clamp<double>(scroll->value() + y1 - y0, scroll->minimum(), scroll->maximum());
        if (std::abs(target - scroll->value()) > 0.5) scroll->setValue(qRound(target));
    });
}
