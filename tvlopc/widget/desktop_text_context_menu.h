#pragma once
// The desktop context menu of text inputs: editing commands with their shortcut labels,
// navigable by keyboard while the input keeps receiving the other keys.
#include <QColor>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QTextEdit;

struct DesktopTextContextMenuStyle {
    QColor background, separator, highlight, text, shortcutText, accent, shadow;
    static DesktopTextContextMenuStyle standard();
};

struct ContextMenuButtonItem {
    enum class Kind { cut, copy, paste, selectAll, custom };
    Kind kind = Kind::custom;
    QString label;
    std::function<void()> onPressed;

    QString displayLabel() const;
    QString shortcutLabel() const;
};

class DesktopTextContextMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int menuWidth = 216;
    static constexpr int rowHeight = 32;

    DesktopTextContextMenu(QWidget* input, QPoint primaryAnchor, QList<ContextMenuButtonItem> items,
                           QSet<int> dividerBeforeIndexes, QSet<int> accentIndexes,
                           DesktopTextContextMenuStyle style, std::function<void()> close);
    ~DesktopTextContextMenu() override;

    int selectedIndex() const { return _selected; }
    QWidget* input() const { return _input; }
    const QList<ContextMenuButtonItem>& items() const { return _items; }
    const QSet<int>& dividers() const { return _dividers; }
    // The entry's row in menu coordinates.
    QRect rowRect(int index) const;
    void runEntry(int index);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int contentHeight() const;
    int indexAt(QPoint p) const;
    void setSelected(int i);
    QPointer<QWidget> _input;
    QList<ContextMenuButtonItem> _items;
    QSet<int> _dividers;
    QSet<int> _accents;
    DesktopTextContextMenuStyle _style;
    std::function<void()> _close;
    int _selected = -1;
};

class DesktopEditableTextContextMenu {
public:
    // The standard entries for the input's selection and the clipboard.
    static QList<ContextMenuButtonItem> standardItems(QLineEdit* edit);
    // Opens the menu for a line edit at a point in the window.
    static DesktopTextContextMenu* buildWith(QLineEdit* edit, QPoint windowAnchor,
                                             std::optional<QList<ContextMenuButtonItem>> buttonItems = {},
                                             QSet<int> accentIndexes = {}, QSet<int> dividerBeforeIndexes = {},
                                             std::optional<DesktopTextContextMenuStyle> style = {});
    static DesktopTextContextMenu* build(QLineEdit* edit, QPoint windowAnchor);
    // Right-clicks on the edit open the menu (while the edit is enabled).
    static void install(QLineEdit* edit);
    // The menu open for the edit, if any.
    static DesktopTextContextMenu* openMenu(QLineEdit* edit);

    // The same menu for a multi-line plain-text field.
    static QList<ContextMenuButtonItem> standardItems(QPlainTextEdit* edit);
    static DesktopTextContextMenu* build(QPlainTextEdit* edit, QPoint windowAnchor);
    static void install(QPlainTextEdit* edit);
    static DesktopTextContextMenu* openMenu(QPlainTextEdit* edit);
    // And for a multi-line field that lays out line heights (a QTextEdit taking plain text).
    static QList<ContextMenuButtonItem> standardItems(QTextEdit* edit);
    static DesktopTextContextMenu* build(QTextEdit* edit, QPoint windowAnchor);
    static void install(QTextEdit* edit);
    static DesktopTextContextMenu* openMenu(QTextEdit* edit);
};
