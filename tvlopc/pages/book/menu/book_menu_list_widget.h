#pragma once
// The scrolling row list of the chapter tree and of the outline list. It paints only the rows
// in view (every row's place is known from the layout), remembers its offset in the list's
// scroll state and carries out that state's reveal request after the next frame: a far row
// is jumped to, a near one scrolled to in 240 ms. The writer's own pointer or wheel input
// cancels a request that has not run yet.
#include "pages/book/logics/book_menu_layout.h"
#include "widget/painted_list_accessibility.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class ClockTimer;
class EditorConfigLogic;

class BookMenuListWidget : public QAbstractScrollArea, public PaintedListSource {
    Q_OBJECT
public:
    static constexpr qint64 revealAnimationMs = 240;

    // Pointer actions on a row: the list as context and the pointer in screen coordinates.
    using RowAction = std::function<void(const BookMenuRow& row, QWidget* context, QPoint globalPosition)>;

    explicit BookMenuListWidget(EditorConfigLogic* config, QWidget* parent = nullptr);
    ~BookMenuListWidget() override;

    // Shows a layout with the scroll state of its list. The state outlives the list unless its
    // owner goes first; the list then stops writing to it. Another state starts the list over
    // from that state's remembered offset.
    void setModel(BookMenuLayout layout, BookMenuScrollState* state, QObject* stateOwner);
    void setActiveChapterId(std::optional<QString> id);
    void setLooseChapterCount(qsizetype count);
    void setOnLeftClick(RowAction cb) { _onLeftClick = std::move(cb); }
    void setOnRightClick(RowAction cb) { _onRightClick = std::move(cb); }

    const BookMenuLayout& rowLayout() const { return _layout; }
    BookMenuScrollState* scrollState() const { return _state; }
    // True once the list has taken its start offset (shown with a usable height).
    bool isAttached() const { return _attached; }
    double offset() const;
    bool isAnimating() const { return _animation != nullptr; }
    double animationTarget() const;
    int hoveredRow() const { return _hovered; }
    // The row the keyboard is on (Up / Down), or -1; it starts on the open chapter.
    int currentRow() const { return _current; }
    // The row under a viewport position, or -1.
    int rowAt(QPoint viewportPos) const;
    // A row's rectangle in viewport coordinates.
    QRect rowRect(int index) const;
    // The rows that a paint of the current viewport draws, first and one past the last.
    std::pair<int, int> visibleRange() const;

    // The rows as a reader walks them.
    int paintedRowCount() const override { return int(_layout.size()); }
    PaintedListRow paintedRow(int index) const override;
    int paintedRowAt(QPoint viewPos) const override;
    int paintedCurrentRow() const override { return _current; }
    void pressPaintedRow(int index) override;
    void showPaintedRowMenu(int index) override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void hideEvent(QHideEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    struct Animation;

    bool stateAlive() const { return _state && _stateOwner; }
    double viewportHeight() const { return viewport()->height(); }
    void updateRange();
    void attach();
    void detach();
    void rememberOffset();
    void jumpTo(double offset);
    void scheduleReveal();
    void performReveal(BookMenuScrollState::Request request);
    void animateTo(double target);
    void stepAnimation();
    void stopAnimation();
    void cancelPending();
    void updateHover(QPoint viewportPos, bool pointerInside = false);

    EditorConfigLogic* _config;
    BookMenuLayout _layout;
    BookMenuScrollState* _state = nullptr;
    QPointer<QObject> _stateOwner;
    std::optional<QString> _activeChapterId;
    qsizetype _looseChapterCount = 0;
    bool _attached = false;
    bool _settingRange = false;
    BookMenuScrollState::Request _scheduled;
    bool _revealAfterFrame = false;
    std::unique_ptr<Animation> _animation;
    int _hovered = -1;
    int _current = -1;
    void moveCurrent(int step);
    std::unique_ptr<PaintedListAccessibility> _accessibility;
    int _pressedRow = -1;
    Qt::MouseButton _pressedButton = Qt::NoButton;
    RowAction _onLeftClick;
    RowAction _onRightClick;
};
