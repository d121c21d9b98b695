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

    // As short as the column's compact size: the bar fits itself to the height it gets.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The column's gaps and entry height, full size or shrunk to fit a short window.
    struct Metrics {
        int top = 0;
        int bottom = 0;
        int spacing = 0;
        int cardGap = 0;
        int entryHeight = 0;
        bool operator==(const Metrics&) const = default;
    };
    static constexpr Metrics fullMetrics{40, 24, 6, 24, 44};
    static constexpr Metrics compactMetrics{28, 12, 2, 10, 36};
    int heightFor(const Metrics& m) const;
    void fitToHeight();
    QWidget* buildEntry(int index);
    QWidget* buildButton(int index, const QString& icon);

    int _currentTab = 0;
    bool _noticeDot = false;
    QPointer<UserNickname> _nickname;
    QPointer<UserAvatarWithFrame> _avatar;
    QPointer<UserBadgeWidget> _badge;
    QList<QPointer<MouseHover>> _entryViews;
    QPointer<QWidget> _dot;
    class QVBoxLayout* _column = nullptr;
    class QHBoxLayout* _buttonRow = nullptr;
    class QSpacerItem* _cardGap = nullptr;
    QWidget* _avatarHover = nullptr;
    Metrics _metrics = fullMetrics;
};
