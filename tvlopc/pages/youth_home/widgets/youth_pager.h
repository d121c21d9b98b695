#pragma once
// The paging bar under the portal's lists: the total, "上一页", a page field with "跳转" and
// "下一页". The owner loads the page asked for and gives the new page numbers back.
#include <QWidget>
#include <functional>

class CenteredSingleLineTextField;
class QLabel;
class YouthTextAction;

class YouthPager : public QWidget {
    Q_OBJECT
public:
    using OnPage = std::function<void(int page)>;
    YouthPager(int currentPage, int totalPages, qint64 totalCount, bool busy, OnPage onPage, QWidget* parent = nullptr);
    void setInputs(int currentPage, int totalPages, qint64 totalCount, bool busy);

    // The typed page: another valid page is asked for; anything else toasts and restores.
    void jump();

    YouthTextAction* previousAction() const { return _previous; }
    YouthTextAction* nextAction() const { return _next; }
    YouthTextAction* jumpAction() const { return _jump; }
    CenteredSingleLineTextField* pageField() const { return _field; }
    QString totalText() const;
    QString pagesText() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void restoreField();
    void refresh();

    int _currentPage, _totalPages;
    qint64 _totalCount;
    bool _busy;
    OnPage _onPage;
    QLabel* _total;
    QLabel* _pages;
    YouthTextAction* _previous;
    YouthTextAction* _next;
    YouthTextAction* _jump;
    CenteredSingleLineTextField* _field;
};
