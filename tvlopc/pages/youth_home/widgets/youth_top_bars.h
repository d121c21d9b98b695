#pragma once
// The portal's two top bars: the home page's (title, slogan, region, search and the
// follows, rights, notifications and refresh controls, fitted to the width) and the venue
// browser's (back, title, region). Values come in from the page; clicks go out as callbacks.
#include "pages/youth_home/widgets/youth_desktop_action.h"

#include <QWidget>
#include <functional>

class HudSpinner;
class QLabel;

// The region button: the region name between a pin and a down arrow (a spinner while busy).
class _YouthRegionControl : public YouthDesktopAction {
public:
    _YouthRegionControl(QWidget* parent = nullptr);
    void setInputs(const QString& regionName, bool busy, bool compact, std::function<void()> onClick);
    bool isCompact() const { return _compact; }
    // The name's laid-out width + 58 + 12, within 112..176 compact and 120..196 otherwise.
    static int widthFor(const QString& regionName, bool compact);

private:
    QString _name;
    bool _busy = false;
    bool _compact = false;
    std::function<void()> _onClick;
    HudSpinner* _spinner = nullptr;
};

class _YouthSearchControl : public YouthDesktopAction {
public:
    _YouthSearchControl(std::function<void()> onClick, QWidget* parent = nullptr);
};

class _YouthToolbarControl : public YouthDesktopAction {
public:
    _YouthToolbarControl(const QString& icon, QWidget* parent = nullptr);
    void setInputs(const QString& accessibleLabel, const QString& visibleLabel, bool showLabel, bool busy, bool badge,
                   std::function<void()> onClick);
    bool showsLabel() const { return _showLabel; }
    bool hasBadge() const { return _badge; }
    bool isBusy() const { return _busy; }
    QSize sizeHint() const override;

private:
    QString _icon;
    QString _visible;
    bool _showLabel = false;
    bool _busy = false;
    bool _badge = false;
    HudSpinner* _spinner = nullptr;
};

class _YouthBackControl : public YouthDesktopAction {
public:
    _YouthBackControl(std::function<void()> onClick, QWidget* parent = nullptr);
};

class YouthHomeTopBar : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString slogan;
        QString regionName;
        bool regionBusy = false;
        bool refreshing = false;
        bool hasUnread = false;
        std::function<void()> onRegion, onSearch, onFollows, onRights, onNotifications, onRefresh;
    };
    explicit YouthHomeTopBar(Inputs inputs, QWidget* parent = nullptr);
    void setInputs(Inputs inputs);

    // The width inside the insets that the layout follows.
    int innerWidth() const { return width() - 50; }
    bool sloganShown() const;
    bool searchIsIcon() const;
    int searchBoxWidth() const;
    _YouthRegionControl* regionControl() const { return _region; }
    _YouthSearchControl* searchBox() const { return _searchBox; }
    _YouthToolbarControl* searchIcon() const { return _searchIcon; }
    _YouthToolbarControl* followsControl() const { return _follows; }
    _YouthToolbarControl* rightsControl() const { return _rights; }
    _YouthToolbarControl* notificationsControl() const { return _notifications; }
    _YouthToolbarControl* refreshControl() const { return _refresh; }

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void relayout();
    Inputs _inputs;
    QLabel* _slogan;
    _YouthRegionControl* _region;
    _YouthSearchControl* _searchBox;
    _YouthToolbarControl* _searchIcon;
    _YouthToolbarControl* _follows;
    _YouthToolbarControl* _rights;
    _YouthToolbarControl* _notifications;
    _YouthToolbarControl* _refresh;
};

class YouthVenueTopBar : public QWidget {
public:
    YouthVenueTopBar(const QString& title, const QString& regionName, bool regionBusy, std::function<void()> onBack,
                     std::function<void()> onRegion, QWidget* parent = nullptr);
    void setRegion(const QString& regionName, bool busy);
    _YouthRegionControl* regionControl() const { return _region; }
    _YouthBackControl* backControl() const { return _back; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::function<void()> _onRegion;
    _YouthRegionControl* _region;
    _YouthBackControl* _back;
};
