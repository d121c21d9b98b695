#pragma once
// The blue I-beam (蓝色竖线) at the insertion point of the selected proofreading suggestion.
// A suggestion that inserts text has no range to highlight, so the body field paints this
// marker after its text: a 2 px stem from the caret's top + 1 to its bottom − 1 with 6 px bars,
// clipped to the part of the field its scroll area shows. The text and its layout stay as
// they are; the marker repaints on every change of its controller and on every scroll.
#include <QColor>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <optional>

class ChapterBodyTextEdit;
class QPainter;
class QScrollBar;
class RichTextEditingController;

class CorrectionInsertionMarker : public QObject {
    Q_OBJECT
public:
    static constexpr QRgb defaultColor = 0xFF0099FF;

    CorrectionInsertionMarker(ChapterBodyTextEdit* field, RichTextEditingController* controller,
                              QColor color = QColor::fromRgba(defaultColor));
    ~CorrectionInsertionMarker() override;

    void setController(RichTextEditingController* controller);
    RichTextEditingController* controller() const { return _controller; }
    void setColor(const QColor& color);
    QColor color() const { return _color; }
    std::optional<int> insertionOffset() const { return _offset; }
    // Whether a scroll bar's moves repaint the marker (only while an insertion point is drawn).
    bool hasScrollListener() const { return bool(_scrollConnection); }

    // Draws over the field's viewport; the field calls it after painting its text.
    void paint(QPainter& painter);

private:
    void _controllerChanged();
    void _bindEditableViewport(QScrollBar* bar);
    // The part of the field's viewport that its enclosing scroll area shows, in viewport
    // coordinates.
    QRectF _clipBox() const;
    QScrollBar* _scrollBarOfField() const;

    QPointer<ChapterBodyTextEdit> _field;
    QPointer<RichTextEditingController> _controller;
    QMetaObject::Connection _controllerConnection;
    QColor _color;
    std::optional<int> _offset;
    QPointer<QScrollBar> _boundBar;
    QMetaObject::Connection _scrollConnection;
};
