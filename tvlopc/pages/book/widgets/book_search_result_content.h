#pragma once
// One cross-book hit in the search dialog: the title on one line, the snippet on at most two
// lines (both with the keyword's occurrences in the accent colour and an ellipsis when cut),
// then the path, the number of occurrences and the time of the last change.
#include "pages/book/models/book_search_result.h"

#include <QColor>
#include <QFont>
#include <QWidget>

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

private:
    BookSearchResult _result;
    QString _keyword;
};
