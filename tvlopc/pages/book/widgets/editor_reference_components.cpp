/*
 * Paints and wires the small views a reference panel is assembled from: icon and text buttons, a
 * header, a pager, busy indicators, an empty or failed state and a list that draws its own rows. A
 * click copies the stored std::function before running it, because the callback may destroy or
 * refill the view that holds it. The list turns row heights into running tops, and painting, hit
 * testing, keyboard movement and accessibility all work from those tops and the scroll bar value.
 * Its scroll offset goes to a map owned elsewhere, so that map must outlive the list. Most colours
 * come from a snapshot that takes the editor palette when an editor config is registered and the
 * app theme otherwise.
 */
#include "pages/book/widgets/editor_reference_components.h"

#include "pages/book/logics/editor_config_logic.h"
#include "pages/learning/utils/learning_display_util.h"
#include "pages/learning/widgets/learning_style.h"
#include "platform/router/service_locator.h"
#include "utils/hud_util.h"
#include "utils/motion_preferences.h"
#include "utils/theme_util.h"
#include "widget/single_field_dialog.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

namespace {
// Starts from the widget's own font, so the family and style follow the widget and only size and
// weight change. Measuring and painting must pass the same size and weight, or text stops fitting
// the fixed widths computed from it.
QFont ercFont(const QWidget* w, int pixelSize, int weight = 400) {
    return EditorReferencePaint::font(w->font(), pixelSize, weight);
}

// `size` is the icon's width; the height follows from the asset's proportions. A 20 wide icon that
// is 10 high lands at (10, 15) in a 40 by 40 box at the origin. Rendering with the paint device's
// pixel ratio keeps it sharp on high-density screens.
void ercDrawIcon(QPainter& p, const QString& icon, const QRectF& box, double size, const QColor& color) {
    const double h = SvgAssetWidget::heightFor(icon, size);
    const QRectF target(box.center().x() - size / 2, box.center().y() - h / 2, size, h);
    p.drawImage(target, SvgAssetWidget::render(icon, target.size(), color, p.device()->devicePixelRatioF()));
}
} // namespace

QFont EditorReferencePaint::font(const QFont& base, int pixelSize, int weight) {
    QFont f = base;
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    return f;
}

void EditorReferencePaint::icon(QPainter& p, const char* name, const QRectF& box, double size, const QColor& color) {
    ercDrawIcon(p, EditorReferenceIcons::path(name), box, size, color);
}

// The count is measured first and the title gets what is left. In a row 300 wide at x = 0 with a
// 20 px count, the title may use 300 - 36 - 20 - 24 = 220 px, so it ends at 256, and the count
// starts at 299 - 14 - 20 = 265. A longer title is elided.
void EditorReferencePaint::heading(QPainter& p, const QRect& r, const EditorReferenceColors& c, const QString& title,
                                   const QString& count, const QFont& titleFont, const QFont& countFont) {
    p.fillRect(r, c.hover);
    // QRect::bottom() is the last pixel row inside the rectangle, so the divider stays within the
    // heading and does not touch the row below.
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c.divider);
    icon(p, "folder", QRectF(r.left() + 14, r.top(), 14, r.height()), 14, ThemeUtil::accentColor());
    p.setFont(countFont);
    const int countWidth = QFontMetrics(countFont).horizontalAdvance(count);
    p.setPen(c.secondaryText);
    p.drawText(QRect(r.right() - 14 - countWidth, r.top(), countWidth, r.height()), Qt::AlignVCenter, count);
    p.setFont(titleFont);
    p.setPen(c.title);
    const int w = r.width() - 36 - countWidth - 24;
    p.drawText(QRect(r.left() + 36, r.top(), w, r.height()), Qt::AlignVCenter,
               QFontMetrics(titleFont).elidedText(title, Qt::ElideRight, w));
}

// Returns a snapshot by value: a view that keeps the result does not follow a later theme change,
// while paint code that calls this again does.
EditorReferenceColors EditorReferenceColors::current() {
    EditorReferenceColors c;
    c.title = ThemeUtil::titleColor();
    c.placeholder = ThemeUtil::placeholderColor();
    c.subtitle = ThemeUtil::subtitleColor();
    c.container = ThemeUtil::containerColor();
    c.pageBg = ThemeUtil::pageBgColor();
    // Four colours belong to the editor's own palette. Without a registered config logic they fall
    // back to the nearest app theme colours, so the views can still be built.
    if (auto* config = ServiceLocator::instance().find<EditorConfigLogic>()) {
        // Holding the shared_ptr keeps this palette alive while its colours are copied, even if
        // the config switches to another one.
        const std::shared_ptr<const EditorThemePalette> palette = config->editorThemePalette();
        c.divider = palette->dividerColor;
        c.hover = palette->hoverColor;
        c.secondaryText = palette->secondaryTextColor;
        c.brandText = palette->brandTextColor;
    } else {
        c.divider = ThemeUtil::containerSeparatorColor();
        c.hover = ThemeUtil::pageBgColor();
        c.secondaryText = ThemeUtil::subtitleColor();
        c.brandText = ThemeUtil::accentColor();
    }
    return c;
}

QString EditorReferenceIcons::path(const char* name) {
    return QStringLiteral("assets/svgs/") + QString::fromUtf8(name) + QStringLiteral(".svg");
}

// ---- icon button ------------------------------------------------------------------------

EditorReferenceIconButton::EditorReferenceIconButton(const QString& icon, const QString& label,
                                                     std::function<void()> action, double iconSize,
                                                     std::optional<QColor> color, int padding, QWidget* parent)
    : PressableWidget(parent), _icon(icon), _action(std::move(action)), _iconSize(iconSize), _color(color) {
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    // canPress() reads _action, which the initialiser list has already set. Called from a
    // constructor it resolves to this class's own override.
    PressControl::updateFocusPolicy(this, canPress());
    setEnabled(bool(_action));
    // The square grows by the padding on both sides: an 18 px icon with padding 8 gives 34 by 34.
    // A fractional icon size is cut to whole pixels first.
    const int side = int(iconSize) + 2 * padding;
    setFixedSize(side, side);
}

void EditorReferenceIconButton::click() {
    if (isEnabled() && _action) {
        std::function<void()> action = _action; // the action may rebuild the view that holds this
        action();
    }
}

void EditorReferenceIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor color = _color.value_or(ThemeUtil::titleColor());
    // A colour given by the caller wins even when the button is disabled, so such a button looks
    // the same with and without an action.
    if (!isEnabled() && !_color) {
        color = ThemeUtil::disabledTextColor();
    }
    ercDrawIcon(p, _icon, rect(), _iconSize, color);
}

void EditorReferenceIconButton::mouseReleaseEvent(QMouseEvent* e) {
    // Qt sends the release to the widget that took the press, even when the pointer has left it.
    // The rect test lets the user cancel by dragging off before letting go.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
        click();
    }
}

// ---- detail header ----------------------------------------------------------------------

EditorReferenceDetailHeader::EditorReferenceDetailHeader(const QString& title, std::function<void()> onBack,
                                                         QList<QWidget*> trailing, QWidget* parent)
    : QWidget(parent), _title(title) {
    setObjectName(QStringLiteral("referenceDetailHeader"));
    setFixedHeight(height);
    const EditorReferenceColors c = EditorReferenceColors::current();
    auto* row = new QHBoxLayout(this);
    // The bottom margin of 1 keeps the children off the pixel row where paintEvent draws the
    // divider.
    row->setContentsMargins(6, 0, 8, 1);
    row->setSpacing(4);
    _back = new EditorReferenceIconButton(EditorReferenceIcons::path("arrow_left"), QStringLiteral("返回"),
                                          std::move(onBack), 18, c.title, 8, this);
    row->addWidget(_back);
    QLabel* label = editorReferenceLabel(title, 13, c.title, 600, this);
    label->setObjectName(QStringLiteral("referenceDetailTitle"));
    label->setMinimumWidth(0);
    // The Ignored policy stops a long title from demanding its full text width, so the label
    // shrinks and the buttons beside it keep their size.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setText(label->fontMetrics().elidedText(title, Qt::ElideRight, 9999));
    row->addWidget(label, 1);
    for (QWidget* w : trailing) {
        // The header takes ownership of the trailing widgets. The entries must not be null.
        w->setParent(this);
        row->addWidget(w);
    }
}

void EditorReferenceDetailHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, height - 1, width(), 1), EditorReferenceColors::current().divider);
}

// ---- text buttons -----------------------------------------------------------------------

EditorReferenceTextButton::EditorReferenceTextButton(Kind kind, const QString& text, std::function<void()> action,
                                                     QWidget* parent)
    : PressableWidget(parent), _kind(kind), _text(text), _action(std::move(action)) {
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    PressControl::updateFocusPolicy(this, canPress());
    setFixedHeight(kind == Kind::filled ? 32 : 27);
    // The width is fixed from the text and font at construction; a font set on the button later
    // does not resize it.
    setFixedWidth(sizeHint().width());
}

QSize EditorReferenceTextButton::sizeHint() const {
    const QFont f = ercFont(this, _kind == Kind::filled ? 12 : 10, 500);
    // The extra width is the side padding, halved by the centred drawing: 18 px a side when
    // filled, 10 px when outlined. Text 48 px wide gives a filled button of 84 by 32.
    const int w = QFontMetrics(f).horizontalAdvance(_text) + (_kind == Kind::filled ? 36 : 20);
    return {w, _kind == Kind::filled ? 32 : 27};
}

void EditorReferenceTextButton::click() {
    if (_action) {
        std::function<void()> action = _action;
        action();
    }
}

void EditorReferenceTextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor title = ThemeUtil::titleColor();
    // A 1 px pen is centred on its path, so moving the path in by half a pixel puts the frame on
    // whole pixels and keeps it from being clipped at the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (_kind == Kind::filled) {
        p.setPen(Qt::NoPen);
        p.setBrush(title);
        p.drawRoundedRect(box, 6, 6);
        p.setPen(ThemeUtil::containerColor());
        QFont f = ercFont(this, 12, 500);
        f.setPixelSize(12); // 12.5 px rounds to 12 in whole pixels
        p.setFont(f);
    } else {
        QColor frame = title;
        // Scales the colour's existing alpha instead of replacing it: an opaque title gives 0.7,
        // one at 0.5 gives 0.35.
        frame.setAlphaF(frame.alphaF() * 0.7);
        p.setPen(QPen(frame, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, 5, 5);
        p.setPen(title);
        p.setFont(ercFont(this, 10, 500));
    }
    p.drawText(rect(), Qt::AlignCenter, _text);
}

void EditorReferenceTextButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
        click();
    }
}

// ---- tag --------------------------------------------------------------------------------

EditorReferenceTag::EditorReferenceTag(const QString& text, QWidget* parent) : QWidget(parent), _text(text) {
    setFixedSize(sizeHint());
}

QString EditorReferenceTag::pointsText(std::optional<qint64> gold) {
    return QString::number(gold.value_or(0)) + QStringLiteral("积分");
}

QSize EditorReferenceTag::sizeHint() const {
    // 11 for the icon, 3 for the gap and 12 for a 6 px margin on both sides. paintEvent relies on
    // the same split: the icon starts at 6 and the text at 6 + 11 + 3 = 20, which leaves 6 px
    // after the text.
    return {QFontMetrics(ercFont(this, 10)).horizontalAdvance(_text) + 11 + 3 + 12, 18};
}

void EditorReferenceTag::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(LearningStyle::borderColor(), 1));
    p.setBrush(LearningStyle::softBackgroundColor());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    const QColor muted = LearningStyle::mutedTextColor();
    ercDrawIcon(p, EditorReferenceIcons::path("lock_outline"), QRectF(6, 0, 11, height()), 11, muted);
    p.setPen(muted);
    p.setFont(ercFont(this, 10));
    p.drawText(QRect(20, 0, width() - 20, height()), Qt::AlignVCenter | Qt::AlignLeft, _text);
}

// ---- clickable item ---------------------------------------------------------------------

EditorReferenceClickableItem::EditorReferenceClickableItem(const QString& label, std::function<void()> action,
                                                           QWidget* content, QWidget* parent)
    : PressableWidget(parent), _action(std::move(action)) {
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setEnabled(bool(_action));
    PressControl::updateFocusPolicy(this, canPress());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) {
        // Mouse events pass through the content and its children to this item, so hovering and
        // releasing over a label inside still counts as hitting the item.
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The layout makes the content a child of this item, so callers may pass a widget without
        // a parent.
        layout->addWidget(content);
    }
}

void EditorReferenceClickableItem::click() {
    if (isEnabled() && _action) {
        std::function<void()> action = _action;
        action();
    }
}

void EditorReferenceClickableItem::paintEvent(QPaintEvent*) {
    if (_hovered && isEnabled()) {
        QPainter p(this);
        p.fillRect(rect(), EditorReferenceColors::current().hover);
    }
}

void EditorReferenceClickableItem::enterEvent(QEnterEvent*) {
    _hovered = true;
    update();
}

void EditorReferenceClickableItem::leaveEvent(QEvent*) {
    _hovered = false;
    update();
}

void EditorReferenceClickableItem::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
        click();
    }
}

// ---- busy indicators --------------------------------------------------------------------

EditorReferenceSpinner::EditorReferenceSpinner(int size, double stroke, QWidget* parent)
    : LearningSpinner(size, stroke, [] { return ThemeUtil::accentColor(); }, parent) {}

EditorReferenceProgressLine::EditorReferenceProgressLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("referenceProgressLine"));
    setFixedHeight(1);
}

EditorReferenceProgressLine::~EditorReferenceProgressLine() = default;

void EditorReferenceProgressLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor track = ThemeUtil::accentColor();
    track.setAlphaF(0.2);
    p.fillRect(rect(), track);
    // The moving segment is a third of the width, but at least 24 px so that it stays visible on a
    // narrow line.
    const int segment = std::max(24, width() / 3);
    // The phase carries the segment from fully outside the left edge to fully outside the right
    // one, so the loop restarts without a visible jump. At width 300 the segment is 100: phase 0
    // gives x = -100, 0.5 gives 100 and 1 gives 300.
    const int x = int(_phase * (width() + segment)) - segment;
    p.fillRect(QRect(x, 0, segment, height()), ThemeUtil::accentColor());
}

void EditorReferenceProgressLine::showEvent(QShowEvent*) {
    // A show event while the animation exists must not start a second one. With animations
    // disabled from the start the phase stays 0, which keeps the segment out of view and leaves
    // only the pale track.
    if (_animation || MotionPreferences::animationsDisabled()) {
        return;
    }
    _animation = new QVariantAnimation(this);
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setDuration(1200);
    _animation->setLoopCount(-1);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _phase = v.toDouble();
        update();
    });
    _animation->start();
}

void EditorReferenceProgressLine::hideEvent(QHideEvent*) {
    // A hidden line needs no timer ticks. Clearing the pointer is what lets the next showEvent
    // create a fresh animation.
    delete _animation;
    _animation = nullptr;
}

// ---- pager ------------------------------------------------------------------------------

EditorReferencePager::EditorReferencePager(std::optional<PageEntity> page, bool loading, PageAction action,
                                           QWidget* parent)
    : QWidget(parent), _page(std::move(page)), _action(std::move(action)) {
    setObjectName(QStringLiteral("referencePager"));
    // Returns before any child is made, so the button and jump block accessors give null for a
    // pager without results. Callers must check them.
    if (!_page || _page->totalCount < 1) {
        setFixedHeight(0);
        hide();
        return;
    }
    setFixedHeight(height);
    const EditorReferenceColors c = EditorReferenceColors::current();
    const qint64 current = _page->currentPage;
    const qint64 total = _page->totalPage;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 1, 8, 0);
    row->setSpacing(4);
    // The page callbacks hold a guarded pointer, since a click runs a copy of its callback that
    // can outlast this pager.
    QPointer<EditorReferencePager> self(this);
    auto go = [self](qint64 target) {
        return [self, target] {
            if (self && self->_action) {
                // Copied to a local because the action may rebuild the panel and delete this
                // pager, and with it _action, while the call is still running.
                PageAction action = self->_action;
                action(int(target));
            }
        };
    };
    // An empty function is what disables a button. On page 3 of 5 the two arrows lead to 2 and 4;
    // on page 1 this one is disabled, on page 5 the next one is. While loading, both arrows and
    // the jump block are disabled.
    _previous = new EditorReferenceIconButton(EditorReferenceIcons::path("chevron_left"), QStringLiteral("上一页"),
                                              !loading && current >= 2 ? go(current - 1) : std::function<void()>(),
                                              20, std::nullopt, 8, this);
    row->addWidget(_previous);
    auto* middle = new QWidget();
    auto* lines = new QVBoxLayout(middle);
    lines->setContentsMargins(0, 6, 0, 6);
    lines->setSpacing(2);
    QLabel* first = editorReferenceLabel(pageText(), 11, c.title, 500);
    first->setAlignment(Qt::AlignCenter);
    QLabel* second = editorReferenceLabel(countText(), 10, c.secondaryText);
    second->setAlignment(Qt::AlignCenter);
    lines->addWidget(first);
    lines->addWidget(second);
    const QString announced =
        QStringLiteral("第 %1 页，共 %2 页，点击跳转").arg(current).arg(total);
    _jump = new EditorReferenceClickableItem(
        announced,
        !loading ? std::function<void()>([self] {
            if (self) {
                self->_showJumpDialog();
            }
        })
                 : std::function<void()>(),
        middle, this);
    row->addWidget(_jump, 1);
    _next = new EditorReferenceIconButton(EditorReferenceIcons::path("chevron_right"), QStringLiteral("下一页"),
                                          !loading && current < total ? go(current + 1) : std::function<void()>(), 20,
                                          std::nullopt, 8, this);
    row->addWidget(_next);
    // The divider above.
    auto* divider = new QWidget(this);
    // The divider sits outside the layout, in the pixel row that the top margin of 1 leaves free.
    // The pager clips a child wider than itself, so the line needs no resize handling at widths up
    // to 4000.
    divider->setGeometry(0, 0, 4000, 1);
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, c.divider);
    divider->setPalette(pal);
}

QString EditorReferencePager::pageText() const {
    return _page ? QStringLiteral("第 %1 / %2 页").arg(_page->currentPage).arg(_page->totalPage) : QString();
}

QString EditorReferencePager::countText() const {
    return _page ? QStringLiteral("共 %1 条，点击跳页").arg(_page->totalCount) : QString();
}

void EditorReferencePager::jumpTo(const QString& text) {
    if (_page) {
        applyJump(*_page, _action, text);
    }
}

// Static, and given all it needs as arguments, so the dialog's confirm callback can run it after
// the pager that opened the dialog is gone.
void EditorReferencePager::applyJump(const PageEntity& page, const PageAction& action, const QString& text) {
    const std::optional<int> target = learningPagerJumpTarget(text, page.totalPage);
    // No target means the text could not be used as a page number; the user gets a toast and the
    // list stays where it is.
    if (!target) {
        HUDUtil::showToast(jumpUnfitText());
        return;
    }
    // Confirming the page already shown does nothing, which avoids a needless reload: entering 3
    // on page 3 never reaches the action.
    if (*target == page.currentPage || !action) {
        return;
    }
    action(*target);
}

void EditorReferencePager::_showJumpDialog() {
    if (!_page) {
        return;
    }
    SingleFieldDialog dialog;
    dialog.title = QStringLiteral("跳转页码");
    dialog.initialText = QString::number(_page->currentPage);
    dialog.hintText = QStringLiteral("输入页码 1-") + QString::number(_page->totalPage);
    dialog.confirmText = QStringLiteral("跳转");
    dialog.keyboardType = TextKeyboardType::number;
    // Limits the input to as many digits as the last page number has: 120 pages allow 3. The lower
    // bound of 1 makes a total of 0 or less still allow one digit.
    dialog.maxLength = int(QString::number(std::max<qint64>(1, _page->totalPage)).size());
    dialog.denySpaces = true;
    dialog.allowEmpty = false;
    // The pager may be rebuilt while the dialog is open; the copy keeps the page it showed.
    const PageEntity page = *_page;
    const PageAction action = _action;
    dialog.onConfirm = [page, action](const QString& text) { applyJump(page, action, text); };
    dialog.show();
}

// ---- centre state and labels ------------------------------------------------------------

QLabel* editorReferenceLabel(const QString& text, int pixelSize, const QColor& color, int weight, QWidget* parent) {
    // Without a parent the caller owns the label until a layout or another widget adopts it.
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

QWidget* editorReferenceCenterState(const QString& icon, const QString& message, const QString& hint,
                                    std::function<void()> retry, QWidget* parent) {
    const EditorReferenceColors c = EditorReferenceColors::current();
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("referenceCenterState"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 0, 24, 0);
    column->setSpacing(8);
    // This stretch and the one at the end share the spare height equally, which centres the group
    // vertically.
    column->addStretch(1);
    auto* picture = new SvgAssetWidget(icon, 34, c.placeholder);
    column->addWidget(picture, 0, Qt::AlignHCenter);
    QLabel* text = editorReferenceLabel(message, 13, c.secondaryText, 400);
    text->setObjectName(QStringLiteral("referenceCenterMessage"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    if (!hint.isEmpty()) {
        QLabel* below = editorReferenceLabel(hint, 11, c.placeholder, 400);
        below->setObjectName(QStringLiteral("referenceCenterHint"));
        below->setAlignment(Qt::AlignCenter);
        below->setWordWrap(true);
        column->addWidget(below);
    }
    // Passing a retry callback marks the state as a failure; an empty list leaves it out and gets
    // neither the button nor the announcement.
    if (retry) {
        auto* button = new EditorReferenceOutlineButton(QStringLiteral("重新加载"), std::move(retry));
        column->addWidget(button, 0, Qt::AlignHCenter);
        // A live region: screen readers read the failure at once.
        box->setAccessibleDescription(message);
        box->setProperty("accessibleLive", true);
    }
    column->addStretch(1);
    return box;
}

// ---- lazy list --------------------------------------------------------------------------

EditorReferenceLazyList::EditorReferenceLazyList(QString storageKey, EditorReferenceScrollMemory* memory,
                                                 QWidget* parent)
    : QAbstractScrollArea(parent), _key(std::move(storageKey)), _memory(memory) {
    setObjectName(QStringLiteral("referenceLazyList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, Qt reports moves only while a button is held, and rows would not highlight
    // on plain hovering.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    // Tab reaches the rows; a click leaves the focus where it was (the chapter body).
    setFocusPolicy(Qt::TabFocus);
    _accessibility = std::make_unique<PaintedListAccessibility>(this, this);
}

EditorReferenceLazyList::~EditorReferenceLazyList() = default;

// Describes one row for a screen reader. An index out of range gives a default row instead of
// failing.
PaintedListRow EditorReferenceLazyList::paintedRow(int index) const {
    PaintedListRow out;
    if (index < 0 || index >= _rows.size()) return out;
    const EditorReferenceListRow& row = _rows[index];
    QStringList lines = row.text.split(QLatin1Char('|'));
    // Dropping empty parts avoids doubled pauses in speech: "A||B" is read as "A，B".
    lines.removeAll(QString());
    const QString text = lines.join(QStringLiteral("，"));
    // rowRect() is relative to the viewport, while the reader works in the coordinates of the
    // whole view, so the viewport's position is added here and subtracted again in paintedRowAt().
    out.rect = rowRect(index).translated(viewport()->pos());
    out.pressable = bool(row.onTap);
    if (!out.pressable) out.role = QAccessible::StaticText;
    if (out.pressable && !row.label.isEmpty()) {
        out.name = row.label;
        // `detail` is called only at this point, so its text is built on request and not for each
        // row in setRows().
        out.description = row.detail ? row.detail() : text;
    } else {
        out.name = text;
    }
    return out;
}

int EditorReferenceLazyList::paintedRowAt(QPoint viewPos) const { return rowAt(viewPos - viewport()->pos()); }

// Moves the keyboard row by `step`, passing over rows without a tap action such as headings. With
// no current row it starts at the first row, or at the last for a negative step. With a heading at
// 0 and chapters at 1 and 2, a first step down starts at 0 and settles on 1.
void EditorReferenceLazyList::moveCurrent(int step) {
    const int n = int(_rows.size());
    int next = _current >= 0 && _current < n ? _current + step : (step >= 0 ? 0 : n - 1);
    const int dir = step < 0 ? -1 : 1;
    while (next >= 0 && next < n && !_rows[next].onTap) next += dir;
    // Running off either end leaves the current row as it was, so the selection does not wrap
    // around.
    if (next < 0 || next >= n || next == _current) return;
    _current = next;
    const QRect r = rowRect(_current);
    QScrollBar* bar = verticalScrollBar();
    // The row's top is relative to the viewport, so a negative one is exactly the distance to
    // scroll back: at offset 200 a top of -30 gives 170.
    if (r.top() < 0) bar->setValue(bar->value() + r.top());
    else if (r.bottom() > viewport()->height()) bar->setValue(bar->value() + r.bottom() - viewport()->height() + 1);
    viewport()->update();
    _accessibility->currentChanged();
}

void EditorReferenceLazyList::keyPressEvent(QKeyEvent* e) {
    // Keys the helper does not take go on to the base class, which keeps its normal scrolling keys
    // working.
    if (!PaintedListKeys::keyPress(e, *this, [this](int step) { moveCurrent(step); }))
        QAbstractScrollArea::keyPressEvent(e);
}

void EditorReferenceLazyList::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    // The first focus picks the first tappable row, since a step of 0 searches forward from row 0.
    // On a later focus the kept row is only announced again.
    if (_current < 0) moveCurrent(0);
    else _accessibility->currentChanged();
    viewport()->update();
}

void EditorReferenceLazyList::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    // The focus ring is drawn only while the list has focus, so losing it needs a repaint to
    // remove the ring.
    viewport()->update();
}

void EditorReferenceLazyList::setRows(QList<EditorReferenceListRow> rows, int bottomSpace) {
    _rows = std::move(rows);
    _bottomSpace = bottomSpace;
    // One entry more than the rows: the last holds the total height, without the bottom space.
    // Heights 34, 60 and 60 give 0, 34, 94, 154; no rows give a single 0.
    _tops.resize(_rows.size() + 1);
    int y = 0;
    for (qsizetype i = 0; i < _rows.size(); ++i) {
        _tops[i] = y;
        y += _rows[i].height;
    }
    _tops[_rows.size()] = y;
    // The hovered and current values are indexes into the old rows and could point at another row
    // or past the end, so they are dropped before anything is notified or repainted.
    _hovered = -1;
    _current = -1;
    _accessibility->rowsChanged();
    _updateRange();
    viewport()->update();
}

void EditorReferenceLazyList::_updateRange() {
    const int content = _tops.isEmpty() ? 0 : _tops.last() + _bottomSpace;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // Content 800 high in a 500 high viewport scrolls from 0 to 300; content that fits gives an
    // empty range. The bar clamps its value to the new range, so shorter rows cannot leave the
    // view past the end.
    bar->setRange(0, std::max(0, content - viewport()->height()));
    // The saved offset is applied once, when the viewport first has a height. It must follow
    // setRange(), because the bar clamps: a saved 420 in a range of 0 to 300 becomes 300.
    if (!_restored && viewport()->height() > 0 && _memory) {
        _restored = true;
        bar->setValue(_memory->value(_key, 0));
    }
}

int EditorReferenceLazyList::_indexAtY(int contentY) const {
    // The space below the last row belongs to no row, so a tap there finds nothing. The empty
    // check comes first because _tops has no last element before the first setRows().
    if (_rows.isEmpty() || contentY < 0 || contentY >= _tops.last()) {
        return -1;
    }
    // Finds the first top beyond the position and steps back one. With tops 0, 34, 94, 154,
    // position 33 is row 0 and 34 is row 1. A row of height 0 shares its top with the next one and
    // is never hit.
    const auto it = std::upper_bound(_tops.cbegin(), _tops.cend(), contentY);
    return int(it - _tops.cbegin()) - 1;
}

int EditorReferenceLazyList::rowAt(QPoint viewportPos) const {
    return _indexAtY(viewportPos.y() + verticalScrollBar()->value());
}

QRect EditorReferenceLazyList::rowRect(int index) const {
    if (index < 0 || index >= _rows.size()) {
        return {};
    }
    return QRect(0, _tops[index] - verticalScrollBar()->value(), viewport()->width(), _rows[index].height);
}

void EditorReferenceLazyList::tapRow(int index) {
    // Hit testing gives -1 for empty space, and mouse handling passes that straight in, so this
    // check is what makes such a click harmless.
    if (index < 0 || index >= _rows.size() || !_rows[index].onTap) {
        return;
    }
    std::function<void()> tap = _rows[index].onTap; // the tap may replace the rows
    tap();
}

void EditorReferenceLazyList::paintEvent(QPaintEvent* e) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const int offset = verticalScrollBar()->value();
    // Finds the first row by binary search and draws down to the bottom of the area to repaint, so
    // the cost follows the visible rows and not the length of the list.
    int first = _indexAtY(offset + e->rect().top());
    if (first < 0) {
        // Past the last row, `first` becomes the row count, so the loop draws nothing and the
        // painted range is empty.
        first = _rows.isEmpty() || offset + e->rect().top() >= _tops.last() ? int(_rows.size()) : 0;
    }
    int end = first;
    const int bottom = offset + e->rect().bottom();
    while (end < _rows.size() && _tops[end] <= bottom) {
        const QRect r(0, _tops[end] - offset, viewport()->width(), _rows[end].height);
        if (_rows[end].paint) {
            // Save and restore keep a row's pen, font or clip from leaking into the rows after it.
            p.save();
            _rows[end].paint(p, r, end == _hovered && bool(_rows[end].onTap));
            p.restore();
        }
        ++end;
    }
    // Covers only the area of this paint event, so a partial repaint reports fewer rows than are
    // in view.
    _painted = {first, end};
    if (hasFocus() && _current >= 0 && _current < _rows.size())
        PaintedListKeys::paintRing(p, QRectF(rowRect(_current)).adjusted(2, 1, -2, -1), 4);
}

void EditorReferenceLazyList::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // A new height changes the page step and the range. It may also be the first usable height, in
    // which case the saved offset is restored here.
    _updateRange();
}

void EditorReferenceLazyList::scrollContentsBy(int, int) {
    // Nothing is recorded before the restore, so early scroll changes during setup cannot
    // overwrite the remembered offset.
    if (_memory && _restored) {
        _memory->insert(_key, verticalScrollBar()->value());
    }
    // The rows are drawn at the current offset, so scrolling repaints the viewport instead of
    // moving its pixels.
    viewport()->update();
}

void EditorReferenceLazyList::mouseMoveEvent(QMouseEvent* e) {
    const int row = rowAt(e->position().toPoint());
    // Repaints only when the pointer crosses into another row, not on each mouse move.
    if (row != _hovered) {
        _hovered = row;
        viewport()->setCursor(row >= 0 && _rows[row].onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
        viewport()->update();
    }
}

void EditorReferenceLazyList::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        tapRow(rowAt(e->position().toPoint()));
    }
}

void EditorReferenceLazyList::leaveEvent(QEvent* e) {
    QAbstractScrollArea::leaveEvent(e);
    if (_hovered != -1) {
        _hovered = -1;
        viewport()->update();
    }
}

bool EditorReferenceLazyList::viewportEvent(QEvent* e) {
    // Leaving the viewport, for example towards the scroll bar, must clear the highlight too, or
    // the last row would stay lit.
    if (e->type() == QEvent::Leave && _hovered != -1) {
        _hovered = -1;
        viewport()->update();
    }
    return QAbstractScrollArea::viewportEvent(e);
}
