#pragma once
// The floating find and replace card over the editing area: title and close button, the search
// and replace fields, "替换" and "替换全部", previous, counter and next. It lies at the
// controller's offset inside its parent (the area), is dragged from anywhere on it, and is
// hidden while the box is closed.
#include <QImage>
#include <QPointer>
#include <QWidget>

class CenteredSingleLineTextField;
class EditorConfigLogic;
class EditorSearchBoxLogic;
class QLabel;

// The card's shadow, a sibling behind it: blurred once for a size and a screen scale.
class EditorSearchBoxShadow : public QWidget {
    Q_OBJECT
public:
    static constexpr int blur = 24;
    static constexpr int offsetY = 4;
    static constexpr int alpha = 40; // black, out of 255
    explicit EditorSearchBoxShadow(QWidget* parent);
    // Lies around the card's geometry (in the shared parent).
    void follow(const QRect& box);
    static QImage picture(QSize box, double dpr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QSize _box;
    QImage _picture;
};

class EditorSearchBoxWidget : public QWidget {
    Q_OBJECT
public:
    // The painted controls, for tests and hit testing.
    enum class Control { none, close, replace, replaceAll, previous, next };

    EditorSearchBoxWidget(EditorConfigLogic* config, EditorSearchBoxLogic* logic, QWidget* area);
    ~EditorSearchBoxWidget() override;

    CenteredSingleLineTextField* searchField() const { return _search; }
    CenteredSingleLineTextField* replaceField() const { return _replace; }
    QRect controlRect(Control control) const;
    // The keyboard's and the reader's side of a painted control (none: null).
    QWidget* controlButton(Control control) const;
    QLabel* counterLabel() const { return _counter; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent*) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The keyboard goes back where it was when the box opened (the text).
    void hideEvent(QHideEvent* event) override;
    // Escape closes the box.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildFields();
    void syncFields();
    void refresh();
    void place();
    Control controlAt(QPoint p) const;
    bool isActive(Control control) const;
    void activate(Control control);
    void syncCounter();
    void orderTabs();

    QPointer<EditorConfigLogic> _config;
    QPointer<EditorSearchBoxLogic> _logic;
    QPointer<QWidget> _area;
    // What had the keyboard when the box showed: it has it again when the box hides.
    QPointer<QWidget> _opener;
    CenteredSingleLineTextField* _search = nullptr;
    CenteredSingleLineTextField* _replace = nullptr;
    // What had the keyboard when the box opened.
    QPointer<QWidget> _focusBefore;
    Control _hovered = Control::none;
    Control _pressed = Control::none;
    bool _pressing = false;
    bool _dragging = false;
    QPoint _pressPos;
    int _syncing = 0;
    QString _painted;
    QPointer<EditorSearchBoxShadow> _shadow;
    // close, replace, replaceAll, previous, next
    QList<QWidget*> _buttons;
    QLabel* _counter = nullptr;
};
