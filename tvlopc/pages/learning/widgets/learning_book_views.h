#pragma once
// A learning book as a list row and as the header of its detail dialog.
#include "entity/learning/learning_records.h"
#include "widget/mouse_hover.h"

#include <functional>

class LearningPrimaryButton;

// sectionName, " / " when both are present, channelName.
QString learningBookMetaText(const LearningBookSummaryEntity& book);
// "<n> 篇 · 收费 <n> 篇 · 剩余解锁 <n> 积分 · 浏览 <n> · 收藏 <n>", absent numbers as 0.
QString learningBookFiguresText(const LearningBookSummaryEntity& book);

class LearningBookListItem : public MouseHover {
public:
    LearningBookListItem(const LearningBookSummaryEntity& book, std::function<void()> onTap, QWidget* parent = nullptr);
    QColor currentBackground() const;
};

class LearningBookHeader : public QWidget {
public:
    LearningBookHeader(const LearningBookSummaryEntity& book, std::function<void()> onInfo,
                       std::function<void()> onFavorite, std::function<void()> onUnlock, QWidget* parent = nullptr);
    MouseHover* infoAction() const { return _info; }
    MouseHover* favoriteAction() const { return _favorite; }
    // "整本解锁 N 积分", null when nothing is left to unlock.
    LearningPrimaryButton* unlockButton() const { return _unlock; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    MouseHover* _info;
    MouseHover* _favorite;
    LearningPrimaryButton* _unlock = nullptr;
};
