#pragma once
// The learning centre's shared look: colours chosen by the theme at every call, so a theme
// switch shows at the next paint, and the frame of its dialogs.
#include <QColor>
#include <QFont>
#include <QWidget>

class QLabel;
class QPainter;

struct LearningDialogDecoration {
    QColor color;
    double radius = 8;
    QColor shadowColor;
    double shadowBlur = 24;
};

class LearningStyle {
public:
    static QColor hoverColor();
    static QColor primaryActionHoverColor();
    static QColor borderColor();
    static QColor softBackgroundColor();
    static QColor secondaryTextColor();
    static QColor mutedTextColor();
    static LearningDialogDecoration dialogDecoration();
    // Paints the decoration's shadow and fill in rect.
    static void paintDialogDecoration(QPainter& painter, const QRectF& rect);
    // Clips the widget, at its present size, to rounded corners.
    static void roundCorners(QWidget* widget, double radius);
    // A label of the size, weight and colour given.
    static QLabel* label(const QString& text, double px, const QColor& color, QFont::Weight weight, QWidget* parent);
};

// A dialog's surface: the decoration inside a margin that leaves room for the shadow. Children
// sit inside the margin and paint no fill of their own over the corners.
class LearningDialogSurface : public QWidget {
public:
    static constexpr int shadowMargin = 24;
    explicit LearningDialogSurface(QWidget* parent = nullptr);
    // The card without the shadow room.
    QRect cardRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
};
