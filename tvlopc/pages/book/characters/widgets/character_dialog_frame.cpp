/*
 * Supplies the shared look and closing behaviour of the character dialogs, along with small
 * helpers for taps, one-line labels, list rows and layout clearing. showDialog puts a built widget
 * on the overlay under a tag, and dismiss closes by that same tag, so a dialog's Options need the
 * tag it was shown with. A frame works out its geometry from the window and screen first, then
 * stacks title bar, content and action buttons within it. Tap callbacks are run from copies,
 * because the widget holding them can be deleted during the call.
 */
#include "pages/book/characters/widgets/character_dialog_frame.h"

#include "platform/overlay/overlay_manager.h"
#include "utils/pc_screen_util.h"
#include "utils/theme_util.h"
#include "widget/app_hud.h"
#include "widget/small_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

QColor characterDangerColor() {
    return ThemeUtil::errorColor();
}

// An empty action is accepted; the tap is then ignored.
void setCharacterTap(MouseHover* target, std::function<void()> action) {
    target->setOnTap([action = std::move(action)](QWidget*, QPoint) {
        // A copy: running it may delete the target and its callback with it.
        const std::function<void()> run = action;
        if (run) {
            run();
        }
    });
}

OverflowTooltipText* characterOneLine(const QString& text, int px, std::function<QColor()> colour,
                                      QWidget* parent, bool medium) {
    auto* label = new OverflowTooltipText(text, parent);
    QFont f = label->font();
    f.setPixelSize(px);
    if (medium) {
        f.setWeight(QFont::Medium);
    }
    label->setFont(f);
    // Changes the text colour alone and leaves the palette's other roles as they are.
    ThemeUtil::follow(label, [label, colour = std::move(colour)] {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, colour());
        label->setPalette(pal);
    });
    return label;
}

void clearCharacterLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // Detaching takes the old widget out of its parent at once, while deleteLater waits
            // for the event loop, as the clearing may have been started by a tap on that very
            // widget.
            w->setParent(nullptr);
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearCharacterLayout(inner);
        }
        // For a widget this frees just the wrapper item. For a nested layout the item is the
        // layout itself, which is why its contents are cleared first.
        delete item;
    }
}

// Has the same object name, 18 px size, 2 px stroke and 270 degree sweep as CharacterBusySpinner,
// so a change to the look needs making in both.
QWidget* characterBusySpinner(QWidget* parent) {
    HudSpinnerStyle style;
    style.stroke = 2;
    style.track = {};
    style.arc = [] { return ThemeUtil::mutedTextColor(); };
    style.sweepDegrees = 270;
    auto* spinner = new HudSpinner(parent, std::move(style));
    spinner->setObjectName(QStringLiteral("characterBusySpinner"));
    spinner->setFixedSize(18, 18);
    return spinner;
}

void paintCharacterListRow(QPainter& p, const QRect& r, bool hovering) {
    if (hovering) {
        p.fillRect(r, ThemeUtil::pageBgColor());
    }
    // Painted after the hover fill so the divider stays visible. Its y comes from the height
    // alone, which assumes r starts at 0.
    p.fillRect(QRect(0, r.height() - 1, r.width(), 1), ThemeUtil::containerSeparatorColor());
}

// For example, a 1000 x 700 window, width 560, maxHeight 800 and a screen limit of 600 give width
// 560 and a height limit of min(800, 652), then 600; a requested height of 900 becomes 600. The
// floor of 320 wins in tiny windows: at 300 wide the width is 320, more than the window. Without a
// requested height, height stays unset and the content decides, up to maxHeight.
CharacterDialogGeometry CharacterDialogFrame::geometryFor(QSize window, double screenLimit, int width,
                                                          std::optional<int> height, int maxHeight) {
    CharacterDialogGeometry g;
    g.width = std::min(width, std::max(window.width() - 48, 320));
    int limit = std::min(maxHeight, std::max(window.height() - 48, 320));
    // The screen's limit is unknown (0) until the window has recorded its size.
    if (screenLimit > 0) {
        limit = std::min(limit, static_cast<int>(screenLimit));
    }
    g.maxHeight = limit;
    if (height) {
        g.height = std::min(*height, limit);
    }
    return g;
}

QSize CharacterDialogFrame::windowSize() {
    // The overlay may have no usable size yet; the one from PcScreenUtil then serves.
    const QSize host = OverlayManager::instance().windowSize();
    return host.isEmpty() ? PcScreenUtil::instance().windowSize() : host;
}

OverlayEntry* CharacterDialogFrame::showDialog(const QString& tag, std::function<QWidget*()> builder) {
    OverlayOptions o;
    o.maskColor = QColor(0, 0, 0, 0x40);
    o.tag = tag;
    o.maskClickCloses = false;
    return OverlayManager::instance().show(std::move(builder), std::move(o));
}

void CharacterDialogFrame::dismiss(const QString& tag, std::function<void()> done) {
    // An empty tag would close whichever dialog is on top.
    if (tag.isEmpty()) {
        // Nothing is closed, yet the caller's follow-up still runs, so a confirmed action isn't
        // lost.
        if (done) {
            done();
        }
        return;
    }
    OverlayManager::instance().close(tag, std::move(done));
}

// The builder and the button callbacks hold copies of what they need, since they can run after
// this function has returned. Cancel just closes; confirm passes onConfirm along with the close. A
// destructive confirmation swaps the primary look for the danger colour.
OverlayEntry* CharacterDialogFrame::showConfirmation(Confirmation c) {
    return showDialog(c.tag, [c] {
        auto* text = DialogFrame::themedLabel(c.text, 14, nullptr, &ThemeUtil::titleColor);
        text->setObjectName(QStringLiteral("confirmationText"));
        text->setWordWrap(true);
        Options o;
        o.tag = c.tag;
        o.title = c.title;
        o.content = text;
        o.width = c.width;
        o.maxHeight = c.maxHeight;
        const QString tag = c.tag;
        const std::function<void()> onConfirm = c.onConfirm;
        o.actions = {new CharacterDialogButton(QStringLiteral("取消"), [tag] { dismiss(tag); }),
                     new CharacterDialogButton(
                         c.confirmLabel, [tag, onConfirm] { dismiss(tag, onConfirm); }, !c.destructive,
                         c.destructive)};
        return new CharacterDialogFrame(o);
    });
}

// The geometry is computed before delegating because the DialogCard base already needs the width
// when it is constructed.
CharacterDialogFrame::CharacterDialogFrame(Options options, QWidget* parent)
    : CharacterDialogFrame(options, currentGeometry(options), parent) {}

CharacterDialogGeometry CharacterDialogFrame::currentGeometry(const Options& options) {
    return geometryFor(windowSize(), PcScreenUtil::instance().dialogMaxHeight(), options.width,
                       options.height, options.maxHeight);
}

CharacterDialogFrame::CharacterDialogFrame(const Options& options, CharacterDialogGeometry geometry,
                                           QWidget* parent)
    : DialogCard(geometry.width, parent), _options(options), _geometry(geometry) {
    setObjectName(QStringLiteral("characterDialogFrame"));

    auto* body = new QWidget(this);
    _body = body;
    body->setObjectName(QStringLiteral("characterDialogBody"));
    body->setFixedWidth(_geometry.width);
    // A set height is exact; otherwise the body grows with its content up to the limit.
    if (_geometry.height) {
        body->setFixedHeight(*_geometry.height);
    } else {
        body->setMaximumHeight(_geometry.maxHeight);
    }
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* titleBar = new QWidget(body);
    titleBar->setObjectName(QStringLiteral("characterDialogTitleBar"));
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(30, 10, 10, 0);
    titleRow->setSpacing(8);
    auto* title = characterOneLine(_options.title, 16, &ThemeUtil::titleColor, titleBar, true);
    title->setObjectName(QStringLiteral("dialogTitle"));
    titleRow->addWidget(title, 1);
    // The close button captures the tag and not the frame; with an empty tag dismiss has nothing
    // to close.
    const QString tag = _options.tag;
    titleRow->addWidget(DialogFrame::closeButton([tag] { dismiss(tag); }, titleBar), 0, Qt::AlignTop);
    column->addWidget(titleBar);

    auto* contentArea = new QWidget(body);
    contentArea->setObjectName(QStringLiteral("characterDialogContent"));
    auto* contentLayout = new QVBoxLayout(contentArea);
    contentLayout->setContentsMargins(_options.contentInset);
    contentLayout->setSpacing(0);
    if (_options.content) {
        // Adding it to the layout makes contentArea its parent, so the frame takes ownership.
        contentLayout->addWidget(_options.content);
    }
    // At a fixed height the content takes the spare room, which keeps the buttons at the bottom.
    column->addWidget(contentArea, _geometry.height ? 1 : 0);

    if (!_options.actions.isEmpty()) {
        _actionRow = new QWidget(body);
        _actionRow->setObjectName(QStringLiteral("characterDialogActions"));
        auto* row = new QHBoxLayout(_actionRow);
        row->setContentsMargins(30, 15, 30, 25);
        row->setSpacing(10);
        // A null entry is a spring. {A, B} has none, so a leading stretch pushes both right; {A,
        // null, B} puts A at the left edge and B at the right.
        if (!_options.actions.contains(nullptr)) {
            row->addStretch(1);
        }
        for (QWidget* action : _options.actions) {
            if (action) {
                action->setParent(_actionRow);
                row->addWidget(action);
            } else {
                row->addStretch(1);
            }
        }
        column->addWidget(_actionRow);
    }
    this->column()->addWidget(body);
}

void CharacterDialogFrame::setRequestedSize(int width, std::optional<int> height, int maxHeight) {
    // Compares the requested values, not the resulting geometry, so a repeat of the same request
    // does no work.
    if (_options.width == width && _options.height == height && _options.maxHeight == maxHeight) {
        return;
    }
    _options.width = width;
    _options.height = height;
    _options.maxHeight = maxHeight;
    _geometry = currentGeometry(_options);
    setMaxCardWidth(_geometry.width);
    _body->setFixedWidth(_geometry.width);
    if (_geometry.height) {
        _body->setFixedHeight(*_geometry.height);
    } else {
        // An earlier setFixedHeight also raised the minimum; without this reset the body couldn't
        // shrink to its content.
        _body->setMinimumHeight(0);
        _body->setMaximumHeight(_geometry.maxHeight);
    }
}

CharacterDialogButton::CharacterDialogButton(const QString& label, std::function<void()> action, bool primary,
                                             bool destructive, int width, QWidget* parent)
    : MouseHover(parent), _label(label), _action(std::move(action)), _primary(primary),
      _destructive(destructive) {
    setObjectName(QStringLiteral("characterDialogButton"));
    setFixedSize(width, height);
    setAccessibleName(label);
    setCursor(isActionEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    _opacity = targetOpacity();
    // Reads _opacity and the theme colours at paint time, so animateOpacity needs only to change
    // the value and call update(). The opacity applies to the label as well as the fill.
    setPainter([this](QPainter& p, const QRect& r, bool) {
        p.setOpacity(_opacity);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fillColor());
        p.drawRoundedRect(QRectF(r), 5, 5);
        QFont f = font();
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(ThemeUtil::containerColor());
        // Long labels are cut with an ellipsis, leaving 4 px free at each side.
        p.drawText(r, Qt::AlignCenter, QFontMetrics(f).elidedText(_label, Qt::ElideRight, r.width() - 8));
    });
    if (isActionEnabled()) {
        setOnTap([this](QWidget*, QPoint) {
            // The action may close the dialog and delete this button.
            const std::function<void()> run = _action;
            run();
        });
    }
    connect(this, &MouseHover::hoveringChanged, this, [this](bool) { animateOpacity(); });
}

double CharacterDialogButton::targetOpacity() const {
    // A disabled button stays at 0.45 even under the mouse.
    if (!isActionEnabled()) {
        return 0.45;
    }
    return isHovering() ? 0.86 : 1.0;
}

QColor CharacterDialogButton::fillColor() const {
    // Destructive outranks primary when both are set.
    if (_destructive) {
        return characterDangerColor();
    }
    return _primary ? ThemeUtil::titleColor() : ThemeUtil::subtitleColor();
}

void CharacterDialogButton::animateOpacity() {
    if (!_animation) {
        _animation = new QVariantAnimation(this);
        _animation->setDuration(120);
        connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _opacity = v.toDouble();
            update();
        });
    }
    // The fade starts from the current value, so leaving the button halfway through doesn't jump:
    // at 0.93 it runs from 0.93 back to 1.0. Stopping first ends the previous run before its end
    // points are replaced.
    _animation->stop();
    _animation->setStartValue(_opacity);
    _animation->setEndValue(targetOpacity());
    _animation->start();
}

namespace {

MouseHover* textAction(const QString& text, const QString& accessible, std::function<void()> action,
                       QWidget* parent) {
    auto* hover = new MouseHover(parent);
    hover->setAccessibleName(accessible);
    QFont f = hover->font();
    f.setPixelSize(12);
    hover->setFont(f);
    hover->setFixedSize(QFontMetrics(f).horizontalAdvance(text) + 8, 20);
    // Read before action is moved away below; afterwards its state could no longer be relied on.
    const bool enabled = static_cast<bool>(action);
    hover->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    hover->setPainter([text, enabled, hover](QPainter& p, const QRect& r, bool hovering) {
        p.setFont(hover->font());
        p.setPen(!enabled ? ThemeUtil::placeholderColor()
                          : (hovering ? ThemeUtil::titleColor() : ThemeUtil::mutedTextColor()));
        p.drawText(r, Qt::AlignCenter, text);
    });
    if (enabled) {
        setCharacterTap(hover, std::move(action));
    }
    return hover;
}

} // namespace

// An empty callback is allowed: textAction then shows that entry in the placeholder colour with no
// tap.
CharacterAttributeStructureActions::CharacterAttributeStructureActions(std::function<void()> onCopy,
                                                                       std::function<void()> onApply,
                                                                       QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    _copy =
        textAction(QStringLiteral("复制结构"), QStringLiteral("复制自定义属性结构"), std::move(onCopy), this);
    _copy->setObjectName(QStringLiteral("copyAttributeStructure"));
    _apply = textAction(QStringLiteral("应用结构"), QStringLiteral("应用剪贴板中的自定义属性结构"),
                        std::move(onApply), this);
    _apply->setObjectName(QStringLiteral("applyAttributeStructure"));
    row->addWidget(_copy);
    row->addWidget(_apply);
}

CharacterDialogSectionTitle::CharacterDialogSectionTitle(const QString& title, const QString& description,
                                                         CharacterAttributeStructureActions* actions,
                                                         QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("characterSectionTitle"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 8);
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* label = DialogFrame::themedLabel(
        title, 14, this, [] { return ThemeUtil::subtitleColor(); }, true);
    label->setObjectName(QStringLiteral("sectionTitle"));
    line->addWidget(label);
    if (actions) {
        // The title becomes the parent, and so the owner, of the passed actions; null leaves just
        // the heading.
        actions->setParent(this);
        line->addWidget(actions);
    }
    line->addStretch(1);
    column->addLayout(line);
    if (!description.isEmpty()) {
        auto* note =
            DialogFrame::themedLabel(description, 12, this, [] { return ThemeUtil::mutedTextColor(); });
        note->setObjectName(QStringLiteral("sectionDescription"));
        note->setWordWrap(true);
        column->addWidget(note);
    }
}
