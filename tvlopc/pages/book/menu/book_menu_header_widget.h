#pragma once
// The catalogue header: the five tabs (scrollable when they do not fit), the more button
// and the add button, over a divider line.
#include <QStringList>
#include <QWidget>
#include <functional>

class ChoiceGroup;
class EditorConfigLogic;
class MouseHover;

// The tab labels with the selected one bold and underlined by a short accent bar. Each label
// has a press area over it (painting nothing) that makes it a page tab for the keyboard and
// for readers.
class BookMenuTabBar : public QWidget {
public:
    static constexpr double labelPadding = 5;
    static constexpr double startInset = 4;

    explicit BookMenuTabBar(QWidget* parent = nullptr);
    void setTitles(const QStringList& titles);
    void setCurrentIndex(int index);
    int currentIndex() const { return _current; }
    void setOnSelect(std::function<void(int)> cb) { _onSelect = std::move(cb); }
    // Where each tab sits, in the bar's coordinates (horizontal scroll applied).
    QRectF tabRect(int index) const;
    int tabAt(QPointF pos) const;
    double contentWidth() const;
    double scrollOffset() const { return _scroll; }
    MouseHover* tabButton(int index) const { return _buttons.value(index); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QFont labelFont(bool selected) const;
    double labelWidth(int index) const;
    void setScroll(double value);
    void ensureVisible(int index);
    void placeButtons();

    QStringList _titles;
    QList<MouseHover*> _buttons;
    ChoiceGroup* _group = nullptr;
    int _current = 0;
    double _scroll = 0;
    std::function<void(int)> _onSelect;
};

class BookMenuHeaderWidget : public QWidget {
public:
    static constexpr int headerHeight = 44;

    BookMenuHeaderWidget(EditorConfigLogic* config, QWidget* parent = nullptr);

    BookMenuTabBar* tabBar() const { return _tabs; }
    MouseHover* moreButton() const { return _more; }
    MouseHover* addButton() const { return _add; }
    // The buttons pass themselves as the anchor of the menu they open.
    void setOnMore(std::function<void(QWidget*)> cb) { _onMore = std::move(cb); }
    void setOnAdd(std::function<void(QWidget*)> cb) { _onAdd = std::move(cb); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    MouseHover* iconButton(const QString& asset, int cellWidth, std::function<void(QWidget*)>* action);

    EditorConfigLogic* _config;
    BookMenuTabBar* _tabs;
    MouseHover* _more;
    MouseHover* _add;
    std::function<void(QWidget*)> _onMore;
    std::function<void(QWidget*)> _onAdd;
};
