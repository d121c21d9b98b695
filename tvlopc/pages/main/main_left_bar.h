#pragma once
// The main page's left bar: the user card, the six tab entries, the two web entries, a
// flexible space and the row of four icon buttons.
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class MouseHover;
class SvgAssetWidget;
class UserAvatarWithFrame;
class UserBadgeWidget;
class UserNickname;

struct MainLeftBarEntry {
    QString label;
    QString icon;
    int tabIndex;  // -1 for the web entries
};

class MainLeftBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barWidth = 210;
    static const QList<MainLeftBarEntry>& entries();

    explicit MainLeftBar(QWidget* parent = nullptr);
    void setCurrentTab(int tab);
    void setNoticeDot(bool shown);
    bool noticeDot() const { return _noticeDot; }
    // Rebuilds the user card from the account.
    void refreshUser();
    QString nicknameText() const;
    UserAvatarWithFrame* avatarView() const;
    UserBadgeWidget* badgeView() const;

    std::function<void(int entry)> onEntryClicked;   // index into entries()
    std::function<void(int button)> onButtonClicked;  // 0 web site, 1 help, 2 notices, 3 settings
    std::function<void()> onAvatarClicked;

private:
    QWidget* buildEntry(int index);
    QWidget* buildButton(int index, const QString& icon);

    int _currentTab = 0;
    bool _noticeDot = false;
    QPointer<UserNickname> _nickname;
    QPointer<UserAvatarWithFrame> _avatar;
    QPointer<UserBadgeWidget> _badge;
    QList<QPointer<MouseHover>> _entryViews;
    QPointer<QWidget> _dot;
};
