#pragma once
// The learning tab ("资料"): the sign-in prompt, the favourite articles and books with their
// pager, one favourite book's articles, and one article read inside the panel.
#include "pages/book/widgets/editor_reference_widget.h"

class QScrollArea;

class EditorReferenceLearningWidget : public EditorReferenceTabBody {
    Q_OBJECT
public:
    EditorReferenceLearningWidget(EditorReferenceLogic* logic, EditorReferenceScrollMemory* memory,
                                  QWidget* parent = nullptr);
    void rebuild() override;

    // The list's rows (favourites, or the book's articles), top to bottom.
    QList<EditorReferenceClickableItem*> rows() const { return _rows; }
    EditorReferencePager* pager() const { return _pager; }
    QScrollArea* scroll() const { return _scroll; }

private:
    void _loginState(QVBoxLayout* column);
    void _favoriteList(QVBoxLayout* column);
    void _bookView(QVBoxLayout* column);
    void _articleView(QVBoxLayout* column);
    QWidget* _articleItem(const LearningFavoriteEntity& favorite);
    QWidget* _bookItem(const LearningFavoriteEntity& favorite);
    QWidget* _bookArticleItem(const LearningArticleSummaryEntity& article);
    QWidget* _bookSummary(const LearningBookSummaryEntity& book);
    void _rememberScroll();
    // The rows with 1 px dividers between them, in a vertical scroll.
    QScrollArea* _listScroll(const QList<QWidget*>& items);

    QList<EditorReferenceClickableItem*> _rows;
    EditorReferencePager* _pager = nullptr;
    QScrollArea* _scroll = nullptr;
    QString _scrollKey;
};
