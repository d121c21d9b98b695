#pragma once
// The paging bar under the learning centre's paged lists: the total, previous and next, and a
// page box with "跳转". The owner loads the page asked for and sets the new page record.
#include "data/http/response_entity.h"

#include <QWidget>
#include <functional>
#include <optional>

class CenteredSingleLineTextField;
class LearningArrowButton;
class MouseHover;
class QLabel;

class LearningPager : public QWidget {
    Q_OBJECT
public:
    using OnPage = std::function<void(int page)>;
    LearningPager(std::optional<PageEntity> page, bool loading, OnPage onPage, QWidget* parent = nullptr);
    void setInputs(std::optional<PageEntity> page, bool loading);

    LearningArrowButton* previousButton() const { return _previous; }
    LearningArrowButton* nextButton() const { return _next; }
    MouseHover* jumpButton() const { return _jump; }
    CenteredSingleLineTextField* pageBox() const { return _box; }
    QString totalText() const;
    QString pagesText() const;
    // Runs the typed page, as the box's submit and "跳转" do.
    void jump();
    bool jumpUsable() const { return !_loading; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    std::optional<PageEntity> _page;
    bool _loading = false;
    OnPage _onPage;
    QLabel* _total;
    QLabel* _pages;
    LearningArrowButton* _previous;
    LearningArrowButton* _next;
    MouseHover* _jump;
    CenteredSingleLineTextField* _box;
};
