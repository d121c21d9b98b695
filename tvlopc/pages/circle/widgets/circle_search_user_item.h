#pragma once
// One member in the member results of the community search: avatar, nickname, badge, role
// tag, a line of facts, and a follow button telling the relation both ways. The search owns
// the follow request and its pending mark; the row only reports taps.
#include "entity/circle/circle_author_entity.h"
#include "widget/press_control.h"

#include <QWidget>
#include <functional>

class CircleSearchUserItem : public PressableWidget {
    Q_OBJECT
public:
    CircleSearchUserItem(const CircleAuthorEntity& user, bool pending, std::function<void()> onTap,
                         std::function<void()> onFollow, QWidget* parent = nullptr);

    // "ID 12 · 上海 浦东 · 关注了你 · <bio>": the parts that exist.
    static QString _userMeta(const CircleAuthorEntity& user);
    // "处理中", "互关", "已关注", "回关" or "关注"; empty for the user's own row.
    static QString followText(const CircleAuthorEntity& user, bool pending);
    static bool isManager(const CircleAuthorEntity& user);
    bool canPress() const override { return static_cast<bool>(_onTap); }
    void press() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    std::function<void()> _onTap;
    bool _hovering = false;
};
