#pragma once
// The typing effect of one pane over the pane's visible text area: watches the body's controller,
// decides whether a change was typed, finds the caret once the field has laid the new text out
// and plays one short effect there. The widget itself is a mouse-transparent child that covers
// only the playing effect's rows and is hidden in between: a child over the whole area would keep
// the page from scrolling by blitting. Each frame repaints what the frames before and after draw
// on, so the text under it is drawn again there but never laid out again.
#include "pages/book/utils/typing_effect_type.h"
#include "pages/book/widgets/typing_effect_painter.h"
#include "widget/text_editor_controller/text_editing_value.h"

#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <optional>

class ChapterBodyTextEdit;
class QVariantAnimation;
class RichTextEditingController;

class TypingEffectOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr quint32 accentColor = 0xFF0099FF;

    TypingEffectOverlay(RichTextEditingController* controller, ChapterBodyTextEdit* field, TypingEffectType type,
                        QWidget* parent);
    ~TypingEffectOverlay() override;

    // The editor's inputs; a new controller plays nothing for the swap itself.
    void setController(RichTextEditingController* controller);
    void setField(ChapterBodyTextEdit* field) { _field = field; }
    // The area effects play in and are clipped to, in the parent's coordinates.
    void setArea(const QRect& area);
    const QRect& area() const { return _area; }
    void setType(TypingEffectType type);
    void setTextColor(const QColor& color);
    void setTextFont(const QFont& font, std::optional<double> fontSize);
    TypingEffectType type() const { return _type; }

    // The state of the running effect.
    double progress() const { return _progress; }
    std::optional<QPointF> effectOrigin() const { return _effectOrigin; }
    const QString& effectGlyph() const { return _effectGlyph; }
    int effectSeed() const { return _effectSeed; }
    // How many effects have started since creation.
    int startedEffects() const { return _startedEffects; }
    // The timeline (tests drive it by hand).
    QVariantAnimation* timeline() const { return _animationController; }
    // The snapshot the next frame paints.
    TypingEffectFrame frame() const;
    // The box the current effect can draw in, in area coordinates; empty while none shows.
    QRect effectBox() const;
    // Where the widget stands while the effect plays (area coordinates): the effect box's rows
    // across the area, so an effect that follows the caret along a line does not move it (a
    // move repaints all the widget leaves and covers). Each frame repaints only what the last
    // frame drew on and what it draws on.
    QRect coverBox() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void handleControllerChanged();
    void scheduleEffect(const QString& glyph);
    void startEffect(int serial, const QString& glyph);
    void applyMotionPreference();
    // Ends a running effect at once.
    void finish();
    void repaintEffect();
    static bool reduceMotion();

    QPointer<RichTextEditingController> _controller;
    QPointer<ChapterBodyTextEdit> _field;
    QMetaObject::Connection _controllerConnection;
    TypingEffectType _type = TypingEffectType::off;
    QColor _textColor = QColor(Qt::black);
    QFont _textFont;
    std::optional<double> _fontSize;
    QVariantAnimation* _animationController = nullptr;
    double _progress = 1.0;
    // The progress the last requested frame shows: paints between two frames (the text under the
    // widget changed) draw that frame again, so nothing is drawn outside the repainted ink.
    double _shownProgress = 1.0;
    QRegion _shownInk;  // in area coordinates
    TextEditingValue _committedValue;
    std::optional<QPointF> _effectOrigin;
    QString _effectGlyph;
    int _effectSerial = 0;
    int _effectSeed = 0;
    int _startedEffects = 0;
    // The timeline's time (ms) of the last frame painted.
    int _paintedAtMs = 0;
    QRect _area;
};
