#pragma once
// A keyword search over the learning centre's articles and books together, paged; no sign-in
// needed.
#include "pages/learning/dialogs/learning_book_dialogs.h"

#include <QMetaObject>

class CenteredSingleLineTextField;
class LearningPrimaryButton;

class LearningSearchContent : public LearningBookDialogFrame {
    Q_OBJECT
public:
    explicit LearningSearchContent(QWidget* parent = nullptr);
    ~LearningSearchContent() override;
    // Reads the field anew on every run, so an edited keyword is what the next page sends.
    QCoro::Task<void> _search(int page);
    void _tapRow(int index);
    void _handleArticleUnlocked(qint64 articleId);

    CenteredSingleLineTextField* field() const { return _field; }
    LearningPrimaryButton* searchButton() const { return _button; }
    const QList<LearningSearchResultEntity>& results() const { return _results; }
    std::optional<PageEntity> pageRecord() const { return _page; }
    bool isLoading() const { return _loading; }
    bool hasSearched() const { return _searched; }
    QWidget* body() const { return _body; }
    QList<QWidget*> rows() const { return _rows; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    bool _searched = false;
    bool _loading = false;
    bool _focused = false;
    std::optional<PageEntity> _page;
    QList<LearningSearchResultEntity> _results;
    AccountRefreshMixin* _mixin = nullptr;
    QMetaObject::Connection _unlockedSubscription;
    CenteredSingleLineTextField* _field = nullptr;
    LearningPrimaryButton* _button = nullptr;
    QList<QWidget*> _rows;
    QPointer<QWidget> _body;
    LearningPager* _pager = nullptr;
};

class LearningSearchDialog {
public:
    static constexpr const char* tag = "learning_search_dialog";
    void show() const;
    // 860 wide, within 88 % of the window's width and 86 % of its height.
    static QSize sizeFor(QSize window);
};
