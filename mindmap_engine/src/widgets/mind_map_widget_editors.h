#pragma once
// The view's inline text fields. The topic field is the view's own: Qt widgets cannot be
// scaled with the canvas, and the canvas paints the live topic, its selection and the input
// method's composition, so the field keeps the text model, answers the input method from its
// caret and paints the caret alone, in canvas units scaled to the node's screen rectangle.
// The label fields are ordinary visible fields in a box the size of the label.
#include "mindmap_engine/src/layout/text_measure.h"
#include "mindmap_engine/src/models/mind_map_types.h"
#include "mindmap_engine/src/rendering/node_renderer.h"

#include <QColor>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointF>
#include <QSizeF>
#include <QTimer>
#include <QWidget>
#include <optional>

namespace mindmap {

// Text, selection (anchor and caret, UTF-16 offsets) and the input method's composing range,
// which lies inside the text.
struct TopicEditModel {
    QString text;
    int base = 0;
    int extent = 0;
    std::optional<TextRange> composing;
    // The input method's highlighted parts of the composition (ranges of the text).
    QList<ComposingHighlight> composingHighlights;

    bool collapsed() const { return base == extent; }
    int selectionStart() const { return std::min(base, extent); }
    int selectionEnd() const { return std::max(base, extent); }
    bool isComposing() const { return composing && composing->end > composing->start; }
    bool operator==(const TopicEditModel&) const = default;
};

// The text without the input method's composition, as a reader gets it, and an offset of the
// model's text in it (one inside the composition goes to its start).
QString editCommittedText(const TopicEditModel& model);
int editCommittedOffset(const TopicEditModel& model, int offset);

// Code points of a text: a character outside the basic plane counts once.
int editCodePointCount(const QString& text);
// The text cut after at most points code points.
QString editLeftCodePoints(const QString& text, int points);
// Line breaks of every platform as LF.
QString editNormalizedBreaks(QString text);

class MindMapTopicEditor : public QWidget {
    Q_OBJECT

public:
    // How the field sits over the node: canvas units, scaled by (sx, sy) from offset.
    struct Look {
        TextSpec spec;
        QColor caretColor = QColor(0xFF616161);
        Insets padding;          // the node's depth padding
        double textTop = 0;      // canvas y of the first line (below the node's images)
        double wrapWidth = 0;    // the width the canvas wraps the topic at
        double textWidth = 0;    // the field's width: the text's in single-line mode
        bool multiLine = false;
        double sx = 1;
        double sy = 1;
        QPointF offset;          // the node's screen corner inside this widget
        QSizeF nodeSize;         // canvas units
        int maxLength = 500;     // code points
        bool operator==(const Look&) const = default;
    };

    explicit MindMapTopicEditor(QWidget* parent = nullptr);

    void setLook(const Look& look);
    const Look& look() const { return _look; }
    // Replaces the model without announcing a text change.
    void setModel(TopicEditModel model);
    const TopicEditModel& model() const { return _model; }
    // The caret in canvas units relative to the node's corner (1 wide / scale, line high).
    QRectF caretCanvasRect() const;
    // The painted caret in this widget's coordinates.
    QRectF caretWidgetRect() const;
    // Inserts as typed or pasted text (line breaks kept, cut at the length limit).
    void insertText(const QString& text);

Q_SIGNALS:
    // The text changed by typing, pasting, deleting or the input method.
    void textEdited(const QString& text);
    // The text, selection or composing range changed.
    void modelChanged();
    void submitted();
    void cancelled();
    void focusLost(Qt::FocusReason reason);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::shared_ptr<const PreparedText> prepared() const;
    QPointF textOrigin() const { return {_look.padding.left, _look.textTop}; }
    int indexAtWidget(QPointF position) const;
    void apply(TopicEditModel next);
    void moveCaret(int index, bool extend);
    void replaceSelection(const QString& text);
    void deleteBeside(bool forward, bool word);
    void restartBlink();
    void updateInputMethod();
    // Tells a screen reader what a model change did to the text, the caret and the selection.
    void announceChange(const TopicEditModel& before);

    friend class MindMapTopicEditorAccessible;

    Look _look;
    TopicEditModel _model;
    QTimer _blink;
    bool _caretShown = true;
};

// The arrow label's box: a rounded panel that centres a one-line field.
class MindMapArrowLabelEditor : public QWidget {
    Q_OBJECT

public:
    explicit MindMapArrowLabelEditor(QWidget* parent = nullptr);
    QLineEdit* field() const { return _field; }
    void setLook(QColor background, QColor border, double radius, QColor text, const QFont& font);

Q_SIGNALS:
    void submitted();
    void focusLost(Qt::FocusReason reason);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* _field;
    QColor _background;
    QColor _border;
    double _radius = 4;
};

// The summary label's box: a plain-text field, one line or wrapping.
class MindMapSummaryLabelEditor : public QWidget {
    Q_OBJECT

public:
    explicit MindMapSummaryLabelEditor(QWidget* parent = nullptr);
    QPlainTextEdit* field() const { return _field; }
    QString text() const { return _field->toPlainText(); }
    void setLook(QColor text, const QFont& font, QMargins padding, bool multiLine);
    bool multiLine() const { return _multiLine; }

Q_SIGNALS:
    void submitted();
    void focusLost(Qt::FocusReason reason);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPlainTextEdit* _field;
    bool _multiLine = false;
};

// The engine's text font for a widget: sized as the canvas sizes it, on a 96-dpi device.
QFont editorWidgetFont(const TextSpec& spec, const QWidget& widget);

} // namespace mindmap
