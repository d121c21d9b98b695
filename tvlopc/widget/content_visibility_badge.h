#pragma once
// The label that marks a hidden item ("已隐藏", "随组隐藏"): a chip on its own, a chip over
// the top-left corner of a cover, or a chip after a title. An empty label shows no chip.
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QWidget>

// The chip itself: one line, elided when narrower than its text.
class ContentVisibilityChip : public QWidget {
public:
    explicit ContentVisibilityChip(const QString& text, QWidget* parent = nullptr);
    QString text() const { return _text; }
    // The text as painted at the current width.
    QString visibleText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int fontPixelSize = 11;
    static constexpr int paddingX = 4;
    static constexpr int paddingY = 1;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _text;
    QFont _font;
};

class ContentVisibilityBadge : public QWidget {
public:
    // The badge takes the child over; without text the child alone fills the view, and
    // without text and child the view has no size.
    explicit ContentVisibilityBadge(const QString& text, QWidget* child = nullptr, QWidget* parent = nullptr);

    ContentVisibilityChip* chip() const { return _chip; }
    QWidget* child() const { return _child; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The chip's distance from the child's top and left edges.
    static constexpr int inset = 6;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QPointer<ContentVisibilityChip> _chip;
    QPointer<QWidget> _child;
};

struct ContentVisibilityTitleStyle {
    QFont font;
    QColor color;
};

// A one-line elided title and, with a label, a chip 6 after it; the title yields space first.
class ContentVisibilityTitle : public QWidget {
public:
    ContentVisibilityTitle(const QString& title, const QString& badgeText, ContentVisibilityTitleStyle style,
                           QWidget* parent = nullptr);

    QString visibleTitle() const;
    ContentVisibilityChip* chip() const { return _chip; }

    static constexpr int gap = 6;

private:
    class TitleText;
    TitleText* _title = nullptr;
    ContentVisibilityChip* _chip = nullptr;
};
