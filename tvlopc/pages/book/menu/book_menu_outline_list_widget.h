#pragma once
// The 大纲 tab: the outline filter chips above the outline rows. Each filter keeps its own
// scroll state, so switching filters shows each list where it was left.
#include <QStringList>
#include <QWidget>
#include <functional>

class BookMenuListWidget;
class BookMenuLogic;
class EditorConfigLogic;

// The filter chips in a wrapping row, 8 apart; the selected one drawn inverted.
class BookMenuOutlineFilterChips : public QWidget {
public:
    static constexpr int spacing = 8;
    static constexpr int chipHeight = 22;
    static constexpr int chipPadding = 8;

    BookMenuOutlineFilterChips(EditorConfigLogic* config, QWidget* parent = nullptr);
    void setTitles(const QStringList& titles);
    void setSelectedIndex(int index);
    int selectedIndex() const { return _selected; }
    void setOnSelect(std::function<void(int)> cb) { _onSelect = std::move(cb); }
    // The chips' rectangles when laid out in a given width.
    QList<QRect> chipRects(int width) const;
    int chipAt(QPoint pos) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QFont chipFont() const;

    EditorConfigLogic* _config;
    QStringList _titles;
    int _selected = 0;
    std::function<void(int)> _onSelect;
};

class BookMenuOutlineListWidget : public QWidget {
public:
    BookMenuOutlineListWidget(BookMenuLogic* menu, EditorConfigLogic* config, QWidget* parent = nullptr);

    // Takes the filter, the outline layout and the filter's scroll state from the controller.
    void refresh();
    BookMenuOutlineFilterChips* chips() const { return _chips; }
    BookMenuListWidget* list() const { return _list; }

private:
    BookMenuLogic* _menu;
    BookMenuOutlineFilterChips* _chips;
    BookMenuListWidget* _list;
};
