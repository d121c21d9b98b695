#pragma once
// One cross-book hit in the search dialog: the title on one line, the snippet on at most two
// lines (both with the keyword's occurrences in the accent colour and an ellipsis when cut),
// then the path, the number of occurrences and the time of the last change.
#include "widget/press_control.h"
#include "pages/book/models/book_search_result.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QWidget>
#include <functional>

class CenteredSingleLineTextField;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class RichTextEditingController;

// A text action of the search dialogs: the label at 13, in the title colour while active,
// else the disabled colour.
class BookSearchDialogAction : public PressableWidget {
public:
    BookSearchDialogAction(const QString& label, std::function<void()> onTap);
    const QString& label() const { return _label; }
    void setActive(bool active);
    bool isActive() const { return _active; }
    bool canPress() const override { return static_cast<bool>(_onTap); }
    void press() override;
    bool isActionDisabled() const override { return !_active; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QString _label;
    std::function<void()> _onTap;
    bool _active = true;
};

// Reports a search field's text, caret and input-method preedit into a keyword controller,
// and takes the controller's text back when the controller clears it.
class BookSearchFieldBinder : public QObject {
public:
    BookSearchFieldBinder(QLineEdit* edit, RichTextEditingController* controller);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    QLineEdit* _edit;
    QPointer<RichTextEditingController> _controller;
    QString _preedit;
};

// A text of at most maxLines lines at the widget's width whose keyword occurrences are
// painted in the accent colour; the last shown line ends with "…" when the text is longer.
class BookSearchHighlightText : public QWidget {
public:
    BookSearchHighlightText(QString text, QString keyword, QFont font, QColor color, int maxLines,
                            double lineHeight, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }
    const QString& text() const { return _text; }
    // The lines as painted at the current width (tests).
    QStringList visibleLines() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Line {
        QString text;
        int start = 0; // offset of the line in the text
    };
    QList<Line> layoutLines(int width) const;

    QString _text;
    QString _keyword;
    QFont _font;
    QColor _color;
    int _maxLines;
    double _lineHeight;
};

class BookSearchResultContent : public QWidget {
public:
    BookSearchResultContent(BookSearchResult result, QString keyword, QWidget* parent = nullptr);
    const BookSearchResult& result() const { return _result; }
    // The body of a search hit row (also the memo search's): the highlighted title and
    // snippet, then the path, the count with "处" and the time when above 0.
    static void buildBody(QWidget* into, const QString& title, const QString& snippet, const QString& path,
                          int matchCount, qint64 updatedAt, const QString& keyword);

private:
    BookSearchResult _result;
    QString _keyword;
};

// The frame both search dialogs share: a 48-high header with the title and the close button,
// the search row (field and "搜索"), the scope row (its text and "刷新") and the results area.
// Object names start with the prefix ("bookGlobalSearch", "memoGlobalSearch").
struct BookSearchDialogChrome {
    CenteredSingleLineTextField* field = nullptr;
    BookSearchDialogAction* search = nullptr;
    BookSearchDialogAction* refresh = nullptr;
    QScrollArea* area = nullptr;

    static BookSearchDialogChrome build(QWidget* panel, const QString& prefix, const QString& tag, const QString& hint,
                                        const QString& scope, std::function<void()> onSearch,
                                        std::function<void()> onRefresh);
    // A thin rule in the separator colour, indented on both sides.
    static QWidget* separator(int indent = 0);
    // Lines of 13 px text with an optional action under them; centred in the area unless
    // compact (a list footer).
    static QWidget* message(const QString& prefix, const QStringList& lines, const QString& action,
                            std::function<void()> onAction, bool compact);
    // Puts the body into the area, keeping the scroll position unless toTop.
    static void show(QScrollArea* area, QWidget* body, bool toTop);
};
