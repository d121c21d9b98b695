#include "pages/book/widgets/typing_effect_overlay.h"

#include "pages/book/utils/typing_effect_text_util.h"
#include "pages/book/widgets/chapter_body_text_edit.h"
#include "platform/clock/clock.h"
#include "utils/motion_preferences.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>

namespace {
// Typed runs longer than this are pastes or long committed phrases: no effect.
constexpr int kMaxTypedGraphemes = 8;
// A caret this far outside the overlay is scrolled away.
constexpr double kCaretSlack = 32;
// The origin keeps this far from the overlay's edges.
constexpr double kOriginInset = 36;
// Effect frames are painted at most this often (30 a second): each one paints the page, the
// text and the effect again under its box, and the short effects look the same at twice the
// rate. The first and the last frame are always painted.
constexpr int kEffectFrameMs = 33;

double overlayOriginAxis(double v, double extent) {
    return extent > 2 * kOriginInset ? std::clamp(v, kOriginInset, extent - kOriginInset) : extent / 2;
}
}  // namespace

TypingEffectOverlay::TypingEffectOverlay(RichTextEditingController* controller, ChapterBodyTextEdit* field,
                                         TypingEffectType type, QWidget* parent)
    : QWidget(parent), _field(field), _type(type) {
    setObjectName(QStringLiteral("typingEffectOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    hide();
    _animationController = new QVariantAnimation(this);
    _animationController->setStartValue(0.0);
    _animationController->setEndValue(1.0);
    _animationController->setEasingCurve(QEasingCurve::Linear);
    _animationController->setDuration(TypingEffectTypes::animationMs(type));
    connect(_animationController, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _progress = v.toDouble();
        const int at = _animationController->currentTime();
        if (at >= _paintedAtMs && at - _paintedAtMs < kEffectFrameMs && _progress > 0.0) return;
        _paintedAtMs = at;
        repaintEffect();
    });
    connect(_animationController, &QAbstractAnimation::finished, this, [this] {
        _progress = 1.0;
        repaintEffect();
    });
    setController(controller);
    MotionPreferences::follow(this, [this] { applyMotionPreference(); });
    applyMotionPreference();
}

TypingEffectOverlay::~TypingEffectOverlay() {
    disconnect(_controllerConnection);
}

bool TypingEffectOverlay::reduceMotion() {
    return MotionPreferences::animationsDisabled();
}

void TypingEffectOverlay::setController(RichTextEditingController* controller) {
    if (_controller == controller && _controllerConnection) return;
    disconnect(_controllerConnection);
    _controller = controller;
    _committedValue = controller ? controller->value() : TextEditingValue{};
    if (controller) {
        _controllerConnection = connect(controller, &RichTextEditingController::changed, this,
                                        &TypingEffectOverlay::handleControllerChanged);
    }
}

void TypingEffectOverlay::setArea(const QRect& area) {
    if (area == _area) return;
    _area = area;
    repaintEffect();
}

void TypingEffectOverlay::setType(TypingEffectType type) {
    if (type == _type) return;
    _type = type;
    // A running effect keeps its progress; the rest of it plays at the new length.
    const double at = _progress;
    const bool running = _animationController->state() == QAbstractAnimation::Running;
    _animationController->setDuration(TypingEffectTypes::animationMs(type));
    if (running) _animationController->setCurrentTime(int(at * _animationController->duration()));
    if (type == TypingEffectType::off) finish();
    repaintEffect();
}

void TypingEffectOverlay::setTextColor(const QColor& color) {
    if (color == _textColor) return;
    _textColor = color;
    repaintEffect();
}

void TypingEffectOverlay::setTextFont(const QFont& font, std::optional<double> fontSize) {
    if (font == _textFont && fontSize == _fontSize) return;
    _textFont = font;
    _fontSize = fontSize;
    repaintEffect();
}

void TypingEffectOverlay::applyMotionPreference() {
    if (reduceMotion() && _progress < 1.0) finish();
}

void TypingEffectOverlay::finish() {
    _animationController->stop();
    _progress = 1.0;
    repaintEffect();
}

void TypingEffectOverlay::handleControllerChanged() {
    if (!_controller) return;
    const TextEditingValue& v = _controller->value();
    // Loads, replacements and other changes made while the field is unfocused only move the
    // baseline.
    if (!_field || !_field->hasFocus()) {
        _committedValue = v;
        return;
    }
    // While an input method composes, the baseline stays at the value before the composition,
    // so the commit is compared as a whole.
    if (v.isComposing()) return;
    if (v.text == _committedValue.text || _type == TypingEffectType::off || reduceMotion()) {
        _committedValue = v;
        return;
    }
    const std::optional<QString> inserted = TypingEffectTextUtil::insertedText(_committedValue, v);
    _committedValue = v;
    if (!inserted || TypingEffectTextUtil::graphemeCount(*inserted) > kMaxTypedGraphemes) return;
    if (!v.selection.isCollapsed() || v.selection.extentOffset < 0) return;
    const QString glyph = TypingEffectTextUtil::lastVisibleGlyph(*inserted);
    if (_type == TypingEffectType::glyphEcho && glyph.isEmpty()) return;
    scheduleEffect(glyph);
}

void TypingEffectOverlay::scheduleEffect(const QString& glyph) {
    const int serial = ++_effectSerial;
    // After the field has laid the new text out: only then does the caret stand where it shows.
    QPointer<TypingEffectOverlay> self(this);
    QTimer::singleShot(0, this, [self, serial, glyph] {
        if (self) self->startEffect(serial, glyph);
    });
}

void TypingEffectOverlay::startEffect(int serial, const QString& glyph) {
    if (serial != _effectSerial || _type == TypingEffectType::off || reduceMotion()) return;
    QWidget* host = parentWidget();
    if (!_field || !_controller || !host || !_field->isVisible() || !host->isVisible() || _area.isEmpty()) return;
    const int length = int(_controller->text().size());
    const int caret = std::clamp(_controller->selection().extentOffset, 0, length);
    const QRectF rect = _field->caretRectAt(caret);
    if (rect.isNull()) return;
    QWidget* viewport = _field->viewport();
    const QPointF centre = rect.center();
    const QPoint global = viewport->mapToGlobal(QPoint(0, 0));
    const QPointF at = centre + QPointF(global - host->mapToGlobal(_area.topLeft()));
    const double w = _area.width();
    const double h = _area.height();
    if (at.x() < -kCaretSlack || at.y() < -kCaretSlack || at.x() > w + kCaretSlack || at.y() > h + kCaretSlack) return;
    _effectOrigin = QPointF(overlayOriginAxis(at.x(), w), overlayOriginAxis(at.y(), h));
    _effectGlyph = glyph;
    _effectSeed = int(Clock::instance().nowUs() & 0x7FFFFFFF);
    ++_startedEffects;
    _animationController->stop();
    _progress = 0.0;
    _paintedAtMs = 0;
    _animationController->start();
    repaintEffect();
}

TypingEffectFrame TypingEffectOverlay::frame() const {
    TypingEffectFrame f;
    f.progress = _shownProgress;
    f.origin = _effectOrigin;
    f.type = _type;
    f.accentColor = QColor::fromRgba(accentColor);
    f.textColor = _textColor;
    f.textFont = _textFont;
    f.fontSize = _fontSize;
    f.textDirection = layoutDirection();
    f.glyph = _effectGlyph;
    f.seed = _effectSeed;
    return f;
}

QRect TypingEffectOverlay::effectBox() const {
    if (!_effectOrigin || _progress >= 1.0 || _type == TypingEffectType::off) return {};
    const QRectF reach = TypingEffectPainter::reach(_type, _fontSize.value_or(16.0));
    return reach.translated(*_effectOrigin).toAlignedRect().intersected(QRect(QPoint(0, 0), _area.size()));
}

QRect TypingEffectOverlay::coverBox() const {
    const QRect box = effectBox();
    if (box.isEmpty()) return {};
    return QRect(0, box.top(), _area.width(), box.height());
}

void TypingEffectOverlay::repaintEffect() {
    const QRect cover = coverBox();
    if (cover.isEmpty()) {
        _shownInk = {};
        hide();
        return;
    }
    _shownProgress = _progress;
    const QRegion ink = TypingEffectPainter::inkRegion(frame()).intersected(cover);
    // Moving or showing the widget repaints all it leaves and covers; else only what the last
    // frame drew on and what this one draws on.
    const QRect geometryInParent = cover.translated(_area.topLeft());
    const bool whole = geometry() != geometryInParent || isHidden();
    if (geometry() != geometryInParent) setGeometry(geometryInParent);
    if (isHidden()) {
        raise();
        show();
    }
    if (!whole) update((ink + _shownInk).translated(-cover.topLeft()));
    _shownInk = ink;
}

void TypingEffectOverlay::paintEvent(QPaintEvent* event) {
    const QRect cover = coverBox();
    if (cover.isEmpty()) return;
    QPainter painter(this);
    painter.translate(-cover.topLeft());
    // Mostly a line of text repainted under the widget: only the pieces over it are drawn.
    TypingEffectPainter(frame()).paint(painter, QSizeF(_area.size()), event->region().translated(cover.topLeft()));
}
