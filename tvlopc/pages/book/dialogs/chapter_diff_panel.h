#pragma once
// The scrolling comparison of a chapter's two versions used by the history and conflict
// dialogs: the title's diff over the content's, each with the older version as the old text.
// Without comparing it shows the older version alone, selectable, at a line height of 1.8.
#include <QFont>
#include <QWidget>

class QScrollArea;
class TextDiffView;

class ChapterDiffPanel : public QWidget {
public:
    explicit ChapterDiffPanel(QFont::Weight titleWeight, QWidget* parent = nullptr);

    // The height of the dialogs holding a comparison: the window's dialog height, or 75 % of
    // the overlay's height (at most 620) before the main page stored the window size.
    static int dialogHeight();

    void setTexts(const QString& oldTitle, const QString& newTitle, const QString& oldContent,
                  const QString& newContent);
    void setCompare(bool compare);
    bool isCompare() const { return _compare; }
    TextDiffView* titleView() const { return _title; }
    TextDiffView* contentView() const { return _content; }

private:
    void apply();

    QScrollArea* _scroll = nullptr;
    TextDiffView* _title = nullptr;
    TextDiffView* _content = nullptr;
    QFont::Weight _titleWeight;
    bool _compare = true;
    QString _oldTitle, _newTitle, _oldContent, _newContent;
};
