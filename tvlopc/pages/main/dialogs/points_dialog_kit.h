#pragma once
// The shared look of the points, invitation, decoration, notice and help dialogs: the card,
// its header, text buttons and pills, the coin picture and the accent tints.
#include "widget/mouse_hover.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QScrollArea>
#include <QWidget>
#include <functional>

class QVBoxLayout;

// The title colour at 6 % (10 % dark) and 12 % (18 % dark).
QColor pointsAccentTint();
QColor pointsAccentOutline();
// The secondary text of the invitation views (the community's secondary colour).
QColor pointsSecondaryTextColor();
// Earned points.
inline constexpr QRgb pointsGreen = 0xFF17A589;

// The rounded card of a dialog in the container colour with its shadow, a header row of the
// title and a close button, and a column below it for the body.
class PointsDialogCard : public QWidget {
public:
    static constexpr int shadowMargin = 12;
    // onClose: what the close button does (by default: close the top-most dialog).
    PointsDialogCard(const QString& title, QSize cardSize, std::function<void()> onClose = {},
                     QWidget* parent = nullptr);
    QVBoxLayout* column() const { return _column; }
    // The header row, for links beside the title.
    QWidget* header() const { return _header; }
    // Replaces the widget in the slot (null at first) at the end of the column.
    void setBody(QWidget* body);
    QWidget* body() const { return _body; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVBoxLayout* _column;
    QWidget* _header;
    QWidget* _body = nullptr;
};

// Paints a dialog card inside `margin` of the widget's rect: its shadow, then the container fill
// with corner radius 8.
void pointsPaintCard(QWidget* widget, int margin, const QColor& shadow, double blur, double spread);

// The card's size: at most `width` wide (within the window) and `height` high.
QSize pointsCardSize(int width, double height);
// 75 % of the window height, at most 620.
double pointsDialogMaxHeight();

enum class PointsButtonLook {
    filled,    // title colour with container-colour text; disabled: separator fill, subtitle text
    outlined,  // separator border, hover tint
    accentPill // the accent tint with the accent outline (a state, never clickable)
};

// A text button; it acts only with a tap handler, and draws its disabled look without one.
class PointsButton : public MouseHover {
    Q_OBJECT
public:
    PointsButton(const QString& text, PointsButtonLook look, std::function<void()> onTap, QSize size,
                 QWidget* parent = nullptr);
    QString text() const { return _text; }
    bool isActionEnabled() const { return static_cast<bool>(_action); }
    void setText(const QString& text);
    void setAction(std::function<void()> onTap);
    // Clicks the button as a user would (tests and keyboard paths).
    void trigger();
    // For outlined buttons: the outline's colour (default separator).
    void setOutline(std::function<QColor()> color) {
        _outline = std::move(color);
        update();
    }
    void setIconAsset(const QString& asset) {
        _iconAsset = asset;
        update();
    }

private:
    void paintLook(QPainter& p, const QRect& r, bool hovering);
    QString _text;
    PointsButtonLook _look;
    std::function<void()> _action;
    std::function<QColor()> _outline;
    QString _iconAsset;
};

// The points coin picture, `size` square.
class PointsCoin : public QWidget {
public:
    explicit PointsCoin(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

// A label of px pixels in a themed colour.
QLabel* pointsLabel(const QString& text, int px, std::function<QColor()> color,
                    QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr);
// A vertical scroll area over the card, its content stretched to the width.
QScrollArea* pointsScroll(QWidget* content, QWidget* parent = nullptr);
// A column widget with no margins and the spacing given.
QWidget* pointsColumn(QVBoxLayout** layout, int spacing, QWidget* parent = nullptr);
// The small centred loading ring.
QWidget* pointsSpinner(QWidget* parent = nullptr);
// Opens a centred dialog over a black mask of the opacity given.
void showPointsDialog(std::function<QWidget*()> builder, const QString& tag, double maskOpacity,
                      bool maskClickCloses);
