/*
 * Provides the shared building blocks of the youth pages: colour, font, label and layout helpers,
 * self-painted actions, tags, a wrapping row and the dialog frame. The text action and the primary
 * button keep their own text, tap and busy flag, and pass them to the base action through
 * refresh(), which hands over an empty handler while busy. Painters and paint events read theme
 * colours as they run, so a repaint picks up the current theme. showDialog() gives a builder to
 * the overlay manager and suspends until the dismissal callback runs; YouthDialogFrame takes its
 * size from the same manager's window.
 */
#include "pages/youth_home/widgets/youth_common_widgets.h"

#include "pages/learning/widgets/learning_style.h"
#include "data/local/sqlite/async_primitives.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/app_hud.h"
#include "widget/press_control.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace YouthKit {

// The opacity is chosen at the moment of the call, so code that must follow the theme calls this
// while painting instead of storing the result. accentAt(0.12, 0.06) gives the accent at 12 % in
// dark mode and 6 % otherwise.
QColor accentAt(double darkOpacity, double lightOpacity) {
    QColor c = QColor::fromRgba(accent);
    c.setAlphaF(ThemeUtil::isDarkMode() ? darkOpacity : lightOpacity);
    return c;
}

QColor toneColor(YouthTagTone tone) {
    switch (tone) {
    case YouthTagTone::neutral: return ThemeUtil::mutedTextColor();
    case YouthTagTone::brand: return QColor::fromRgba(accent);
    case YouthTagTone::featured: return ThemeUtil::featuredColor();
    case YouthTagTone::positive: return ThemeUtil::successColor();
    case YouthTagTone::warning: return ThemeUtil::warningColor();
    case YouthTagTone::danger: return ThemeUtil::errorColor();
    }
    // Reached only by a value outside the listed tones. Keeping it after the switch instead of in
    // a default branch lets compilers warn when a new tone is not handled.
    return ThemeUtil::mutedTextColor();
}

QFont font(double px, QFont::Weight weight) {
    QFont f;
    // Pixel sizes are whole numbers in QFont, so fractions are rounded: 13.5 becomes 14.
    f.setPixelSize(qRound(px));
    f.setWeight(weight);
    return f;
}

QLabel* label(const QString& text, double px, const QColor& color, QFont::Weight weight, QWidget* parent) {
    QLabel* l = LearningStyle::label(text, px, color, weight, parent);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

QLabel* label(const QString& text, double px, ThemeRole role, QFont::Weight weight, QWidget* parent) {
    QLabel* l = label(text, px, role(), weight, parent);
    // The callback keeps the role function and not its colour, so each run reads the theme as it
    // is then. Only WindowText is replaced; the rest of the label's palette stays.
    ThemeUtil::follow(l, [l, role] {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, role());
        l->setPalette(pal);
    });
    return l;
}

// Afterwards the label holds markup, so its text() no longer returns the plain string. Escaping
// keeps characters such as "<" literal, and pre-wrap keeps line breaks and runs of spaces that
// HTML would collapse. The text is inserted last, so a "%1" inside it is not taken for a
// placeholder. A lineHeight of 1.55 becomes 155%.
void setSpacedText(QLabel* label, const QString& text, double lineHeight) {
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<div style=\"line-height:%1%; white-space:pre-wrap\">%2</div>")
                       .arg(qRound(lineHeight * 100))
                       .arg(text.toHtmlEscaped()));
}

HudSpinner* spinner(int size, int stroke, QColor color, QWidget* parent) {
    HudSpinnerStyle style;
    style.size = size;
    style.stroke = stroke;
    style.track = {};
    // The colour is captured by value: it stays as it was at creation, also after a theme switch.
    style.arc = [color] { return color; };
    auto* s = new HudSpinner(parent, style);
    s->setFixedSize(size, size);
    s->setAttribute(Qt::WA_TransparentForMouseEvents);
    return s;
}

QScrollArea* scrollColumn(QWidget* column, Qt::ScrollBarPolicy vertical) {
    auto* scroll = new QScrollArea();
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(vertical);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(column);
    // Has to come after setWidget(), which switches the background fill of its widget on. The
    // scroll area owns the column from then on, and itself has no parent until the caller places
    // it.
    column->setAutoFillBackground(false);
    return scroll;
}

// The arguments are taken by value because a coroutine may outlive the caller's expressions:
// copies live in its frame, references could dangle once it suspends.
QCoro::Task<void> showDialog(QString tag, std::function<QWidget*()> builder, bool maskClickCloses,
                             std::optional<QColor> mask, bool backCloses) {
    tvlo::db::AsyncCompletion<void> closed;
    OverlayOptions o;
    o.tag = tag;
    // qRound(63.75) gives an alpha of 64 of 255 for the default mask.
    o.maskColor = mask.value_or(QColor(0, 0, 0, qRound(255 * 0.25)));
    o.maskClickCloses = maskClickCloses;
    o.backCloses = backCloses;
    // The callback completes its own copy of closed while the coroutine awaits the original, so
    // this relies on copies of AsyncCompletion sharing one completion.
    o.onDismiss = [closed]() mutable { closed.complete(); };
    // When show() reports false the coroutine finishes at once instead of waiting for a dismissal.
    if (!OverlayManager::instance().show(builder, std::move(o))) co_return;
    co_await closed;
}

// The widgets are destroyed immediately, so this must not run from a handler of one of them;
// clearLayoutLater() is for that case. takeAt(0) returns null once the layout is empty, which ends
// the loop. Spacers have no widget, and deleting null does nothing.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

bool isDialogOpen(const QString& tag) {
    for (const OverlayDialogInfo& info : OverlayManager::instance().dialogStack()) {
        // An entry with the tag that is not shown does not end the search: a later one under the
        // same tag can still match.
        if (info.tag == tag && info.shown) return true;
    }
    return false;
}

// Climbs from the view through its parents; the nearest overlay entry decides. An entry still
// opening counts as open.
bool isOpenDialogContent(const QWidget* view) {
    for (const QWidget* w = view; w; w = w->parentWidget()) {
        if (const auto* entry = dynamic_cast<const OverlayEntry*>(w)) {
            return entry->state() == OverlayEntry::State::opening || entry->state() == OverlayEntry::State::open;
        }
    }
    // No entry above the view: it is not held by a dialog and counts as open. Only a null view
    // gives false here.
    return view != nullptr;
}

void clearLayoutLater(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Hidden first, because a widget without a parent is a top-level one. Detaching takes
            // it out of the old parent at once, so the rebuilt view does not find it among its
            // children. deleteLater() leaves the object alive until the handler now running on it
            // has returned.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

CachedImageOptions coverImage(const QString& url, const QString& emptyText) {
    CachedImageOptions o;
    o.url = url;
    o.fit = ImageFit::cover;
    o.texts.empty = emptyText;
    o.texts.failed = QStringLiteral("图片无法访问");
    o.texts.accessDenied = QStringLiteral("图片不可访问");
    o.texts.notDisplayable = QStringLiteral("图片不可显示");
    return o;
}

} // namespace YouthKit

using namespace YouthKit;

// ---- text action --------------------------------------------------------------------------

YouthTextAction::YouthTextAction(const QString& text, std::function<void()> onTap, QWidget* parent)
    : YouthDesktopAction(text, {}, parent), _text(text), _tap(std::move(onTap)) {
    // The base was given an empty handler; the refresh() at the end of the constructor installs
    // the real tap. The painter reads the members through this at every paint, so the setters need
    // only ask for a repaint.
    setPainter([this](QPainter& p, const QRect& r, YouthDesktopActionState) {
        p.setPen(Qt::NoPen);
        p.setBrush(fillColor());
        p.drawRoundedRect(QRectF(r), 6, 6);
        p.setFont(YouthKit::font(13, isSelected() ? QFont::DemiBold : QFont::Medium));
        p.setPen(textColor());
        QRect area = r.marginsRemoved(_padding);
        // Busy takes 20 pixels from the text, the same 20 that sizeHint() adds. With the default
        // padding a width of 96 leaves 72, and 52 while busy; longer text is elided.
        if (_busy) area.setRight(area.right() - 20);
        p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                   p.fontMetrics().elidedText(_text, Qt::ElideRight, area.width()));
    });
    refresh();
}

void YouthTextAction::setText(const QString& text) {
    _text = text;
    refresh();
    updateGeometry();
}

void YouthTextAction::setTap(std::function<void()> onTap) {
    _tap = std::move(onTap);
    refresh();
}

void YouthTextAction::setSelected(bool selected) {
    YouthDesktopAction::setSelected(selected);
    // Selected text is DemiBold and so usually wider, which changes sizeHint(); the layout has to
    // ask for it again.
    updateGeometry();
}

void YouthTextAction::setBusy(bool busy) {
    if (_busy == busy) return;
    _busy = busy;
    refresh();
    updateGeometry();
}

void YouthTextAction::setPadding(QMargins padding) {
    _padding = padding;
    updateGeometry();
    refresh();
}

// Being unusable wins over being selected. A busy action has no handler in the base, so its text
// takes the disabled colour, while fillColor() still shows the selected tint.
QColor YouthTextAction::textColor() const {
    if (!isUsable()) return ThemeUtil::disabledTextColor();
    return isSelected() ? QColor::fromRgba(accent) : ThemeUtil::titleColor();
}

QColor YouthTextAction::fillColor() const {
    if (isSelected()) return YouthKit::accentAt(0.12, 0.06);
    if (isHovered()) return LearningStyle::hoverColor();
    return Qt::transparent;
}

// Measures with the same font weight as the painter; a lighter one here could make selected text
// elide at its own preferred size. Text 52 wide with the default padding asks for 76, or 96 while
// busy.
QSize YouthTextAction::sizeHint() const {
    const QFontMetrics m(YouthKit::font(13, isSelected() ? QFont::DemiBold : QFont::Medium));
    int w = m.horizontalAdvance(_text) + _padding.left() + _padding.right() + (_busy ? 20 : 0);
    return {w, m.height() + _padding.top() + _padding.bottom()};
}

void YouthTextAction::refresh() {
    // A busy action drops its tap: it cannot be clicked twice.
    setOnClick(_busy ? std::function<void()>() : _tap);
    // The request to wait goes only into the accessible name; the painted text stays _text.
    setLabel(_busy ? _text + QStringLiteral("，请稍候") : _text);
    // Created on the first busy period and then kept: later calls only show or hide it, so an
    // action that is never busy has no spinner.
    if (_busy && !_spinner) {
        _spinner = YouthKit::spinner(13, 2, ThemeUtil::disabledTextColor(), this);
    }
    if (_spinner) {
        _spinner->setVisible(_busy);
        _spinner->move(width() - _padding.right() - 13, (height() - 13) / 2);
    }
    update();
}

// ---- icon action ---------------------------------------------------------------------------

YouthIconAction::YouthIconAction(std::function<void()> onTap, QWidget* parent)
    : YouthDesktopAction(QStringLiteral("关闭"), std::move(onTap), parent) {
    setFixedSize(34, 34);
    setPainter([](QPainter& p, const QRect& r, YouthDesktopActionState s) {
        p.setPen(Qt::NoPen);
        if (s.hovered) {
            p.setBrush(LearningStyle::hoverColor());
            p.drawRoundedRect(QRectF(r), 6, 6);
        }
        QPen pen(s.enabled ? ThemeUtil::titleColor() : ThemeUtil::disabledTextColor(), 1.8, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        // The centre is taken from a QRectF because QRect::center() works in whole pixels: for the
        // 34 by 34 box it would give 16, 16 instead of 17, 17. The strokes run from 11.5 to 22.5
        // each way.
        const QPointF c = QRectF(r).center();
        const double h = 5.5; // the glyph is 18 across with its padding
        p.drawLine(c + QPointF(-h, -h), c + QPointF(h, h));
        p.drawLine(c + QPointF(h, -h), c + QPointF(-h, h));
    });
}

// ---- filter action -------------------------------------------------------------------------

YouthFilterAction::YouthFilterAction(const QString& text, std::function<void()> onTap, bool selected, QWidget* parent)
    : YouthDesktopAction(text, std::move(onTap), parent), _text(text) {
    YouthDesktopAction::setSelected(selected);
    setFixedHeight(34);
    setPainter([this](QPainter& p, const QRect& r, YouthDesktopActionState s) {
        const bool sel = isSelected();
        const QColor fill = sel ? YouthKit::accentAt(0.12, 0.055) : s.hovered ? LearningStyle::hoverColor() : ThemeUtil::containerColor();
        const QColor border = sel ? YouthKit::accentAt(0.38, 0.28) : LearningStyle::borderColor();
        p.setPen(QPen(border, 1));
        p.setBrush(fill);
        // The inset of half a pixel puts the 1-wide border on pixel centres. Without it the line
        // would straddle two pixel rows, blur, and lose its outer half at the widget's edge.
        p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        const QColor ink = !s.enabled ? ThemeUtil::disabledTextColor() : sel ? QColor::fromRgba(accent) : ThemeUtil::titleColor();
        p.setFont(YouthKit::font(13, sel ? QFont::DemiBold : QFont::Medium));
        p.setPen(ink);
        // Leaves 10 at each side plus 21 for the arrow: a gap of 5 and a box of 16. At a width of
        // 100 the text gets 59.
        const QRect area = r.adjusted(10, 0, -10 - 21, 0);
        p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft, p.fontMetrics().elidedText(_text, Qt::ElideRight, area.width()));
        QPen arrow(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(arrow);
        // Centre of the 16-wide arrow box. QRect::right() is left + width - 1, so at a width of
        // 100 it is 99 and the arrow is centred on x = 81, reaching from 77 to 85.
        const QPointF c(r.right() - 10 - 8, r.center().y() + 0.5);
        p.drawPolyline(QPolygonF({c + QPointF(-4, -2), c + QPointF(0, 2), c + QPointF(4, -2)}));
    });
}

void YouthFilterAction::setText(const QString& text) {
    _text = text;
    // The base keeps its own label as the accessible name, so it has to be updated along with the
    // painted text.
    setLabel(text);
    updateGeometry();
    update();
}

QSize YouthFilterAction::sizeHint() const {
    const QFontMetrics m(YouthKit::font(13, isSelected() ? QFont::DemiBold : QFont::Medium));
    // The mirror of the painter's insets: 41 plus the text, so text 59 wide asks for 100 and is
    // painted without eliding.
    return {10 + m.horizontalAdvance(_text) + 5 + 16 + 10, 34};
}

// ---- primary button ------------------------------------------------------------------------

YouthPrimaryButton::YouthPrimaryButton(const QString& text, std::function<void()> onTap, QWidget* parent)
    : YouthDesktopAction(text, {}, parent), _text(text), _tap(std::move(onTap)) {
    setFixedHeight(36);
    setPainter([this](QPainter& p, const QRect& r, YouthDesktopActionState s) {
        const QRectF box = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
        // isActive() is also true while busy, when the base has no handler. A working button thus
        // keeps its filled look and does not fall back to the outlined, disabled one.
        if (isActive()) {
            p.setPen(Qt::NoPen);
            p.setBrush(s.hovered ? LearningStyle::primaryActionHoverColor() : ThemeUtil::titleColor());
        } else {
            p.setPen(QPen(LearningStyle::borderColor(), 1));
            p.setBrush(ThemeUtil::pageBgColor());
        }
        p.drawRoundedRect(box, 8, 8);
        if (_busy) return; // the label keeps its room, the spinner stands in its place
        p.setFont(YouthKit::font(13, isActive() ? QFont::DemiBold : QFont::Medium));
        p.setPen(isActive() ? ThemeUtil::containerColor() : ThemeUtil::mutedTextColor());
        p.drawText(r.adjusted(16, 0, -16, 0), Qt::AlignCenter, _text);
    });
    refresh();
}

void YouthPrimaryButton::setText(const QString& text) {
    _text = text;
    refresh();
    updateGeometry();
}

void YouthPrimaryButton::setTap(std::function<void()> onTap) {
    _tap = std::move(onTap);
    refresh();
}

// No updateGeometry() here, unlike in YouthTextAction: sizeHint() does not depend on the busy
// flag, so the button keeps its width while the spinner shows.
void YouthPrimaryButton::setBusy(bool busy) {
    if (_busy == busy) return;
    _busy = busy;
    refresh();
}

QSize YouthPrimaryButton::sizeHint() const {
    const QFontMetrics m(YouthKit::font(13, QFont::DemiBold));
    // The 32 is the 16 the painter leaves on each side. Text 40 wide gives 72 and is raised to 84;
    // text 60 wide gives 92. Measuring in DemiBold, the heavier of the two weights used, keeps the
    // width the same whether the button is active or not.
    return {std::max(84, m.horizontalAdvance(_text) + 32), 36};
}

void YouthPrimaryButton::refresh() {
    setOnClick(_busy ? std::function<void()>() : _tap);
    setLabel(_busy ? _text + QStringLiteral("，处理中") : _text);
    if (_busy && !_spinner) _spinner = YouthKit::spinner(15, 2, ThemeUtil::containerColor(), this);
    if (_spinner) {
        _spinner->setVisible(_busy);
        _spinner->move((sizeHint().width() - 15) / 2, (36 - 15) / 2);
    }
    update();
}

// ---- tag -----------------------------------------------------------------------------------

YouthTag::YouthTag(const QString& text, YouthTagTone tone, QWidget* parent) : QWidget(parent), _text(text), _tone(tone) {
    // Mouse events pass through to the widget below, so a tag inside a clickable item does not
    // block its clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize YouthTag::sizeHint() const {
    const QFontMetrics m(YouthKit::font(11, QFont::Medium));
    // The height is fixed by numbers, not font metrics: qRound(12.65) is 13, plus 6 and 2 makes
    // 21.
    return {m.horizontalAdvance(_text) + 14, qRound(11 * 1.15) + 6 + 2};
}

void YouthTag::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor ink = YouthKit::toneColor(_tone);
    QColor fill = ink;
    // Scales the ink's own alpha instead of replacing it, so a translucent tone stays
    // proportionally fainter: an ink at 0.5 gives a fill of 0.065 in dark mode.
    fill.setAlphaF(ink.alphaF() * (ThemeUtil::isDarkMode() ? 0.13 : 0.07));
    QColor border = ink;
    border.setAlphaF(ink.alphaF() * 0.2);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    p.setPen(ink);
    p.setFont(YouthKit::font(11, QFont::Medium));
    p.drawText(rect(), Qt::AlignCenter, _text);
}

// ---- state view ----------------------------------------------------------------------------

YouthStateView::YouthStateView(const QString& message, const QString& actionLabel, std::function<void()> action,
                               bool loading, QWidget* parent)
    : QWidget(parent), _loading(loading) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(28, 28, 28, 28);
    col->setSpacing(0);
    // Equal stretches here and at the end centre the content vertically in whatever height the
    // view gets.
    col->addStretch(1);
    if (loading) {
        col->addWidget(YouthKit::spinner(22, 2, ThemeUtil::titleColor(), this), 0, Qt::AlignHCenter);
        col->addSpacing(14);
    }
    // Passing the function and not its result picks the ThemeRole overload, so the message follows
    // theme switches.
    _message = YouthKit::label(message, 13.5, &ThemeUtil::mutedTextColor, QFont::Normal, this);
    _message->setObjectName(QStringLiteral("youthStateMessage"));
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    col->addWidget(_message);
    // Both a label and a handler are needed; with either missing no button is built and action()
    // returns null.
    if (!actionLabel.isEmpty() && action) {
        col->addSpacing(14);
        _action = new YouthTextAction(actionLabel, std::move(action), this);
        col->addWidget(_action, 0, Qt::AlignHCenter);
    }
    col->addStretch(1);
}

QString YouthStateView::message() const {
    return _message->text();
}

// ---- section title, divider ----------------------------------------------------------------

YouthSectionTitle::YouthSectionTitle(const QString& title, YouthTextAction* trailing, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    QLabel* t = YouthKit::label(title, 15, &ThemeUtil::titleColor, QFont::DemiBold, this);
    PressControl::setHeading(t);
    // The stretch gives the title all spare width, which keeps the trailing action at the right
    // edge. The layout makes that action a child of this widget, which then owns it.
    row->addWidget(t, 1);
    if (trailing) row->addWidget(trailing);
}

void YouthPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
    p.setBrush(ThemeUtil::pageBgColor());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

YouthDivider::YouthDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void YouthDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeUtil::containerSeparatorColor());
}

// ---- wrap row ------------------------------------------------------------------------------

YouthWrapRow::YouthWrapRow(int gap, int rowGap, QWidget* parent) : QWidget(parent), _gap(gap), _rowGap(rowGap) {
    // The attribute covers the children as well: nothing placed in the row receives mouse events.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void YouthWrapRow::add(QWidget* child) {
    child->setParent(this);
    _children.append(child);
    // setParent() hides the child, so it has to be shown again explicitly.
    child->show();
    updateGeometry();
}

// Measures and places in one routine, so the height reported to layouts and the real positions
// follow the same wrapping rule; apply decides whether children move. With width 100, gap 6, row
// gap 4 and children 40, 40 and 30 wide, all 21 high, the third would end at 92 + 30 = 122, so it
// starts a row at y = 25 and the result is 46.
int YouthWrapRow::place(int width, bool apply) const {
    int x = 0, y = 0, rowHeight = 0;
    for (QWidget* c : _children) {
        const QSize s = c->sizeHint();
        // x > 0 keeps the first child of a row in place even when it is wider than the row;
        // otherwise it would leave an empty row above it. Such a child is cut to the width when
        // placed.
        if (x > 0 && x + s.width() > width) {
            x = 0;
            y += rowHeight + _rowGap;
            rowHeight = 0;
        }
        if (apply) c->setGeometry(x, y, std::min(s.width(), width), s.height());
        x += s.width() + _gap;
        rowHeight = std::max(rowHeight, s.height());
    }
    return _children.isEmpty() ? 0 : y + rowHeight;
}

int YouthWrapRow::heightForWidth(int width) const {
    return place(width, false);
}

QSize YouthWrapRow::sizeHint() const {
    int w = 0;
    for (QWidget* c : _children) w += c->sizeHint().width() + _gap;
    // The width is that of a single row, less the gap counted after the last child, and 0 when
    // empty. The height is for the width the widget has now, taken as at least 1.
    return {std::max(0, w - _gap), place(std::max(1, width()), false)};
}

void YouthWrapRow::resizeEvent(QResizeEvent*) {
    place(width(), true);
}

// ---- dialog frame --------------------------------------------------------------------------

YouthDialogFrame::YouthDialogFrame(Options options, QWidget* parent) : QWidget(parent), _options(std::move(options)) {
    setObjectName(QStringLiteral("youthDialogFrame"));
    setAccessibleName(_options.title);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(shadowMargin, shadowMargin, shadowMargin, shadowMargin);
    col->setSpacing(0);
    _header = new QWidget(this);
    _header->setObjectName(QStringLiteral("youthDialogHeader"));
    _header->setFixedHeight(54);
    auto* row = new QHBoxLayout(_header);
    // The bottom margin of 1 keeps the header's last pixel row free for the separator that
    // paintEvent() draws on the frame.
    row->setContentsMargins(20, 0, 10, 1);
    row->setSpacing(0);
    _title = YouthKit::label(_options.title, 17, &ThemeUtil::titleColor, QFont::DemiBold, _header);
    _title->setObjectName(QStringLiteral("youthDialogTitle"));
    // Ignored drops the title's own width from the layout, so a long title cannot push out the
    // actions and the close button; it gets what they leave.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(_title, 1);
    for (QWidget* a : _options.headerActions) row->addWidget(a);
    if (!_options.headerActions.isEmpty()) row->addSpacing(6);
    // The close handler captures copies and not this, so it does not depend on the frame, which
    // may go away while the dialog closes.
    const QString tag = _options.tag;
    std::function<void()> onClose = _options.onClose;
    _close = new YouthIconAction(
        [tag, onClose] {
            if (onClose) {
                onClose();
            } else {
                OverlayManager::instance().close(tag);
            }
        },
        _header);
    row->addWidget(_close);
    col->addWidget(_header);
    if (_options.body) col->addWidget(_options.body, 1);
    if (_options.footer) col->addWidget(_options.footer);
    fitToWindow();
}

void YouthDialogFrame::setTitle(const QString& title) {
    _options.title = title;
    _title->setText(title);
    setAccessibleName(title);
}

QRect YouthDialogFrame::cardRect() const {
    return rect().marginsRemoved(QMargins(shadowMargin, shadowMargin, shadowMargin, shadowMargin));
}

// Card size first, then the shadow margin on every side. In a 1280 by 800 window, width 520 with a
// body of 400 and a footer of 60 gives a card of 520 by 54 + 400 + 60 = 514, and a widget of 568
// by 562. The 72 kept free exceeds the 48 of both margins, so the shadow's room also fits in the
// window.
void YouthDialogFrame::fitToWindow() {
    QSize window = OverlayManager::instance().windowSize();
    if (window.isEmpty()) window = QSize(1280, 800);
    const int cardWidth = std::max(0, std::min(_options.width, window.width() - 72));
    const int maxHeight = std::max(0, window.height() - 72);
    int content = 54;
    if (_options.body) {
        // Wrapping content has no single height, so it is asked for the one at the card's width. A
        // plain widget without a layout hints -1; the minimum height, never below 0, then replaces
        // it.
        const int bodyHint =
            _options.body->hasHeightForWidth() ? _options.body->heightForWidth(cardWidth) : _options.body->sizeHint().height();
        content += std::max(bodyHint, _options.body->minimumHeight());
    }
    if (_options.footer) content += _options.footer->sizeHint().height();
    // The window limit is applied last and wins over minHeight: a minimum of 600 in a window 600
    // high gives 528.
    const int cardHeight = std::min(std::max(content, _options.minHeight), maxHeight);
    setFixedSize(cardWidth + 2 * shadowMargin, cardHeight + 2 * shadowMargin);
}

void YouthDialogFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    LearningStyle::paintDialogDecoration(p, cardRect());
    // Row 53 is the last of the 54-high header. The frame paints before its children, so the line
    // stays visible only as long as the header has no fill of its own.
    p.fillRect(QRect(cardRect().left(), cardRect().top() + 53, cardRect().width(), 1), ThemeUtil::containerSeparatorColor());
}
