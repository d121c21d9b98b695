#pragma once
// The whole-book search panel of the right sidebar: header with close button, the search
// field, the "搜索结果" line with the turning reload button, and the result rows (title,
// snippet with its occurrence marked, count) or "没有找到结果~".
#include "widget/text_editor_controller/text_editing_value.h"

#include <QPointer>
#include <QWidget>

class BookFullSearchLogic;
class CenteredSingleLineTextField;
class EditorConfigLogic;
class QScrollArea;

// One line of text with one marked range in the highlight colour, cut with an ellipsis.
class HighlightedTextWidget {
public:
    // Paints the snippet into the rectangle; a mark outside the text marks nothing.
    static void paint(QPainter& painter, const QRectF& rect, const QString& text, TextRange mark,
                      const QFont& font, const QColor& normal, const QColor& highlight);
};

class BookFullSearchWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int headerHeight = 55;
    static constexpr int rowHeight = 55;
    static constexpr const char* emptyText = "没有找到结果~";

    BookFullSearchWidget(BookFullSearchLogic* logic, EditorConfigLogic* config, QWidget* parent = nullptr);

    CenteredSingleLineTextField* searchField() const { return _field; }
    QWidget* resultList() const { return _list; }
    QScrollArea* resultScroll() const { return _scroll; }
    QRect closeButtonRect() const;
    QRect reloadButtonRect() const;
    // A row's rectangle in the result list.
    QRect rowRect(int index) const;
    // The keyboard's and the reader's side of the painted close and reload buttons.
    QWidget* closeButton() const { return _closeButton; }
    QWidget* reloadButton() const { return _reloadButton; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void buildField();
    void refresh();
    void closePanel();
    void orderTabs();

    QPointer<BookFullSearchLogic> _logic;
    QPointer<EditorConfigLogic> _config;
    CenteredSingleLineTextField* _field = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _list = nullptr;
    QWidget* _closeButton = nullptr;
    QWidget* _reloadButton = nullptr;
    bool _closeHovered = false;
    int _syncing = 0;
};
