#pragma once
// The one action control of the read-aloud panel (main play button, chips, small text actions)
// and the chrome colours its views paint with.
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

class EditorConfigLogic;

// The six editor chrome colours the read-aloud views use, read when a view is built.
struct SpeechPalette {
    QColor controlSurface;
    QColor divider;
    QColor hover;
    QColor selected;
    QColor controlOutline;
    QColor secondaryText;
    static SpeechPalette of(EditorConfigLogic* config);
};

namespace SpeechPaint {
QFont font(const QFont& base, int pixelSize, int weight = 400);
QString icon(const char* fileName); // "assets/svgs/<fileName>", named whole so the icon test finds it
} // namespace SpeechPaint

// A note of the panel: plain text, 12 px, the secondary text colour, wrapped.
QLabel* speechNote(const QString& text, const SpeechPalette& palette, QWidget* parent);

// The panel's run callback: starts an operation and turns its failure into a toast.
using SpeechOperation = std::function<QCoro::Task<void>()>;
using SpeechRunAction = std::function<void(SpeechOperation)>;

// One line of plain text (server names never render as rich text), cut with an ellipsis.
class SpeechLabel : public QLabel {
    Q_OBJECT
public:
    SpeechLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
    QString fullText() const { return _full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QString _full;
};

enum class SpeechActionStyle { primary, chip, text };
QString speechActionStyleName(SpeechActionStyle style);

class SpeechAction : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr unsigned accent = 0xFF0099FF;

    // Without onTap the action is disabled; an empty semanticLabel announces the label.
    SpeechAction(const QString& label, std::function<void()> onTap, SpeechActionStyle style,
                 const SpeechPalette& palette, const QString& semanticLabel = {}, const QString& icon = {},
                 const QString& trailingIcon = {}, bool selected = false, QWidget* parent = nullptr);

    SpeechActionStyle style() const { return _style; }
    bool selected() const { return _selected; }
    QString leadingIcon() const { return _icon; }
    QColor foreground() const;
    // The fill for a hover state; transparent for text actions.
    QColor background(bool hovering) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QFont labelFont() const;
    QMargins padding() const;
    int iconSize() const;

    SpeechActionStyle _style;
    SpeechPalette _palette;
    QString _icon;
    QString _trailingIcon;
    bool _selected;
    std::function<void()> _onTap;
    bool _hovering = false;
};
