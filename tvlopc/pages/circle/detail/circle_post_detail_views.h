#pragma once
#include <QHash>
// The small views of a post's detail dialog: its icon, action and small buttons, the module
// frame, tags, summary tiles, poll options with their bars, the picture grid, the support
// chips and the selectable text of the title and body. They hold no state of the post: the
// dialog builds them again whenever what they show changes.
#include "entity/circle/circle_post_entity.h"
#include "utils/string_util.h"
#include "widget/mouse_hover.h"

#include <QLabel>
#include <QList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QVBoxLayout;

// 34 × 34 with a 19 px icon in the title colour; its label is its accessible name. A tap
// reports the button and the press position when `onTapPosition` is given.
class CircleDetailIconButton : public MouseHover {
    Q_OBJECT
public:
    CircleDetailIconButton(const QString& icon, const QString& label, std::function<void()> onTap,
                           TapCallback onTapPosition = {}, QWidget* parent = nullptr);
    bool isActionable() const { return _actionable; }

private:
    bool _actionable;
};

// A button of the bottom bar: icon (or a spinner while loading) and label; blue while active.
// Disabled buttons ignore clicks; enabled ones take them also while loading.
class CircleDetailActionButton : public MouseHover {
    Q_OBJECT
public:
    CircleDetailActionButton(bool enabled, const QString& iconAsset, const QString& label, bool loading,
                             std::function<void()> action, bool active, QWidget* parent = nullptr);
    bool isEnabledAction() const { return _enabled; }
    bool isLoading() const { return _loading; }
    bool isActiveLook() const { return _activeLook; }
    QString iconAsset() const { return _icon; }
    QString label() const { return _label; }

private:
    bool _enabled;
    bool _loading;
    bool _activeLook;
    QString _icon;
    QString _label;
};

// A small filled button (32 high); disabled: page background, border and muted text.
class CircleMiniActionButton : public MouseHover {
    Q_OBJECT
public:
    CircleMiniActionButton(bool enabled, const QString& icon, std::function<void()> action,
                           const QString& label, QWidget* parent = nullptr);
    bool isEnabledAction() const { return _enabled; }
    QString label() const { return _label; }

private:
    bool _enabled;
    QString _label;
};

// A text in a colour on the same colour at 11 %.
QLabel* circleDetailTag(const QString& text, const QColor& color, QWidget* parent = nullptr);

// "作者" next to a name.
QLabel* circleAuthorTag(bool compact, QWidget* parent = nullptr);

// The frame of a module of the body: a header row (icon, title, optional trailing view) and
// the content 12 below.
class CircleDetailModule : public QWidget {
    Q_OBJECT
public:
    CircleDetailModule(const QString& title, const QString& iconAsset, const QColor& color, QWidget* trailing,
                       QWidget* parent = nullptr);
    QVBoxLayout* content() const { return _content; }
    QString title() const { return _title; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _title;
    QVBoxLayout* _content;
};

// One tile of the interaction summary: icon, label and count; clickable with an action.
class CircleSummaryTile : public MouseHover {
    Q_OBJECT
public:
    CircleSummaryTile(const QString& icon, const QString& label, qint64 count, std::function<void()> onTap,
                      QWidget* parent = nullptr);
    bool isClickable() const { return _clickable; }
    QString countText() const { return _count; }

private:
    bool _clickable;
    QString _count;
};

// The bar under a poll option: its ratio filled in blue (selected) or the secondary colour.
class CirclePollBar : public QWidget {
    Q_OBJECT
public:
    CirclePollBar(double ratio, bool selected, QWidget* parent = nullptr);
    double ratio() const { return _ratio; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double _ratio;
    bool _selected;
};

class CirclePollOptionView : public MouseHover {
    Q_OBJECT
public:
    CirclePollOptionView(const CirclePollOptionEntity& option, bool selected, bool showResults,
                         double divisor, std::function<void()> onTap, QWidget* parent = nullptr);
    bool isSelected() const { return _selected; }
    bool isClickable() const { return _clickable; }
    CirclePollBar* bar() const { return _bar; }

private:
    bool _selected;
    bool _clickable;
    CirclePollBar* _bar = nullptr;
};

// The pictures of a post in rows of 3 (wider than 720) or 2, gaps of 10, tiles 0.72 high.
class CircleDetailImageGrid : public QWidget {
    Q_OBJECT
public:
    CircleDetailImageGrid(const QList<CirclePostImageEntity>& images, std::function<void(int)> onTap,
                        QWidget* parent = nullptr);
    int columns() const;
    QList<QWidget*> tiles() const { return _tiles; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QList<QWidget*> _tiles;
};

// A chip of the support dialog: the amount, filled in the title colour when selected.
class CircleSupportGoldChip : public MouseHover {
    Q_OBJECT
public:
    CircleSupportGoldChip(qint64 amount, std::function<void()> onTap, bool selected,
                          QWidget* parent = nullptr);
    qint64 amount() const { return _amount; }
    bool isSelected() const { return _selected; }

private:
    qint64 _amount;
    bool _selected;
};

// Outside text goes to a layout in pieces of at most circleTextPieceChars characters, cut
// between grapheme clusters, so that no shape of text costs more per piece than prose.
constexpr int circleTextPieceChars = 600;
// The end of the piece of `text` that starts at `from` and may reach `end`: at most `limit`
// characters on, moved back to the start of the cluster it falls in.
int circleTextPieceEnd(QStringView text, int from, int end, int limit = circleTextPieceChars);

// Plain text that can be selected with the mouse and copied through the desktop context
// menu (复制, 全选); selections are tinted in the accent blue at 18 %.
// The text is laid out in slices of a few milliseconds, the lines of the first screen at
// once, so a long post never holds the window; until its last line is laid out its height
// is estimated from what is. The whole text is shown; each piece handed to a layout holds
// at most a bounded number of characters, cut at a grapheme boundary, so text that never
// wraps (marks without width, long emoji chains) costs no more per turn than prose; a
// grapheme cluster too long to shape is shown shortened (StringUtil::shortenedClusters) and
// copied whole.
class CircleSelectableText : public QWidget {
    Q_OBJECT
public:
    CircleSelectableText(const QString& text, double px, QFont::Weight weight, double lineHeight,
                         const QColor& color, QWidget* parent = nullptr);
    ~CircleSelectableText() override;
    // The text as given.
    QString plainText() const { return _text; }
    void openContextMenu(QPoint localPosition);
    // The selection, in characters of the text as laid out
    // (breakableText of StringUtil::shortenedClusters of plainText()).
    void setSelection(int start, int length);
    void selectAll();
    bool hasSelectedText() const { return _anchor != _position; }
    QString selectedText() const;
    // The selection as copied: without the break points breakableText added.
    QString copiedText() const;
    // The text with a zero-width break point after each character of a long run that has no
    // place to wrap.
    static QString breakableText(const QString& text);
    // The most characters handed to one layout so far.
    int largestPiece() const;
    // How much of the text is made ready to show: a long text a piece at a time, as the
    // layout reaches it, the first screen's when it is made.
    qsizetype preparedLength() const { return _prepared; }
    // How far down the lines are laid out at the present width, and whether all of them are.
    qreal laidOutHeight() const;
    bool isLaidOut() const;
    // Lays the rest out at once (before a jump to what stands under the text).
    void finishLayout();
    // Pieces holding colour glyphs (emoji) are drawn into pictures kept for later paints, a
    // few lines a turn: the most colour glyphs one paint drew, and whether lines in view
    // still wait to be drawn.
    int largestColourPaint() const;
    bool isDrawPending() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Run;
    void restartLayout(int width);
    void continueLayout();
    int positionAt(QPointF point) const;
    void select(int anchor, int position);
    QString measureKey(int width) const;
    std::optional<int> measuredHeight(int width) const;
    // Text made ready to show a piece at a time: _text up to _prepared is _shown.
    static constexpr qsizetype preparedPiece = 64 * 1024;
    void prepareTo(qsizetype shownUnits);
    QString _text;
    QString _shown;
    qsizetype _prepared = 0;
    qsizetype _shortenedSize = 0;
    mutable qsizetype _newlines = -1;
    QList<StringUtil::ClusterCut> _cuts;
    size_t _textHash = 0;
    double _lineHeight;
    int _anchor = 0;
    int _position = 0;
    bool _selecting = false;
    std::unique_ptr<Run> _run;
    QTimer* _layoutTimer = nullptr;
    int _publishedHeight = -1;
    mutable QHash<int, int> _heights;
    struct ColourDrawings;
    void drawColourPiece(QPainter& painter, int index, int selectionFrom, int selectionTo, int& budget);
    void trimColourDrawings(int firstShown, int lastShown);
    std::unique_ptr<ColourDrawings> _colour;
    QTimer* _drawTimer = nullptr;
};
