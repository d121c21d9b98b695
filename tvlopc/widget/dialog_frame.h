#pragma once
// The standard dialog frame: a rounded, shadowed card holding a top bar (close button and
// title), the content and a right-aligned bottom bar of 76 x 30 buttons.
#include <QColor>
#include <QWidget>
#include <functional>

class QBoxLayout;
class QVBoxLayout;
class MouseHover;

class DialogCard : public QWidget {
public:
    // Room around the card for its shadow.
    static constexpr int shadowMargin = 12;
    explicit DialogCard(int maxCardWidth = 350, QWidget* parent = nullptr);
    QVBoxLayout* column() const { return _column; }
    // The card itself, without the shadow room.
    QRect cardRect() const;
    QSize sizeHint() const override;
    void setMaxCardWidth(int maxCardWidth);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVBoxLayout* _column;
    int _maxCardWidth;
};

// Paints a rounded-rect shadow of blur radius and spread under a rect.
void paintCardShadow(class QPainter& p, const QRectF& rect, double radius, const QColor& color, double blur,
                     double spread, QPointF offset = {});

// A field row with a rule in the separator colour along its bottom edge.
class DialogUnderlinedRow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override;
};

// A one-pixel line in the separator colour.
class DialogSeparatorLine : public QWidget {
public:
    explicit DialogSeparatorLine(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

class DialogFrame {
public:
    static QWidget* topBar(const QString& title, std::function<void()> onClose, QWidget* parent = nullptr);
    // The top bar's 34 x 34 close button ("closeButton").
    static MouseHover* closeButton(std::function<void()> onClose, QWidget* parent = nullptr);
    // A 76 x 30 button with a centred 12 px label in the container colour on the background.
    static MouseHover* plainButton(const QString& label, std::function<QColor()> background,
                                   std::function<void()> onTap, QWidget* parent = nullptr);
    static MouseHover* cancelButton(const QString& label, std::function<void()> onTap);
    static MouseHover* confirmButton(const QString& label, std::function<void()> onTap);
    static QWidget* bottomBar(const QList<QWidget*>& buttons, QWidget* parent = nullptr);
    // A 4 px scroll bar: a rounded handle in the subtitle colour on a transparent track.
    static void styleThinScrollBar(class QScrollBar* bar);
    // A widget with the content area's margins (30, 25, 30, 10) around the child.
    static QWidget* contentArea(QWidget* child, QWidget* parent = nullptr);
    // A length counter "n/limit" in 12 px placeholder colour, right-aligned in a fixed width
    // that holds any count up to the limit (or up to widthLimit, so that the fields of one
    // dialog line up): the field beside it never shifts as digits grow.
    static class QLabel* counterLabel(int limit, QWidget* parent = nullptr, int widthLimit = 0);
    static void setCount(class QLabel* counter, qsizetype count, int limit);
    // A scroll area that shows the card through it, with a 4 px themed bar; takes the content.
    static class QScrollArea* transparentScroll(QWidget* content, QWidget* parent = nullptr);
    // Replaces a transparent scroll area's content, stretched to the area's width, keeping the
    // scroll position.
    static void setScrollContent(class QScrollArea* scroll, QWidget* content);
    // A label of px pixels whose text colour follows the theme.
    static class QLabel* themedLabel(const QString& text, int px, QWidget* parent, std::function<QColor()> color,
                                     bool medium = false);
};
