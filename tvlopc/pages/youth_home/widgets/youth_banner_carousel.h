#pragma once
// The home page's recommendations: the first three banners as whole-width slides (16:7) with
// arrows and a counter, moving on by themselves every 6 s while the window is active, the
// pointer is elsewhere and motion is not reduced.
#include "entity/youth/youth_home_records.h"
#include "pages/learning/widgets/learning_motion.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class YouthDesktopAction;

class YouthBannerCarousel : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 advanceMs = 6000;
    static constexpr qint64 moveMs = 220;
    static constexpr int maxSlides = 3;

    YouthBannerCarousel(const QList<YouthHomeBannerEntity>& banners,
                        std::function<void(const YouthHomeBannerEntity&)> onTap, QWidget* parent = nullptr);
    ~YouthBannerCarousel() override;
    // Other banner ids (in order) show the first slide again; the same ids change nothing.
    void setBanners(const QList<YouthHomeBannerEntity>& banners);

    int currentIndex() const { return _index; }
    int slideCount() const { return int(_shown.size()); }
    bool timerRunning() const { return bool(_timer); }
    bool isActive() const { return _active; }
    QList<YouthDesktopAction*> slides() const { return _slides; }
    YouthDesktopAction* previousArrow() const { return _previous; }
    YouthDesktopAction* nextArrow() const { return _next; }
    // The counter of slide i ("2/3"); empty with one slide.
    QString counterText(int slide) const;
    // Moves by d slides, wrapping both ways.
    void move(int d);
    // The window's focus and the application's state, as the platform reports them.
    void setActive(bool active);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void restart();
    void goTo(int index);
    void setPosition(double position);
    void placeSlides();

    QList<YouthHomeBannerEntity> _banners;
    QList<YouthHomeBannerEntity> _shown;
    std::function<void(const YouthHomeBannerEntity&)> _onTap;
    QList<YouthDesktopAction*> _slides;
    YouthDesktopAction* _previous = nullptr;
    YouthDesktopAction* _next = nullptr;
    int _index = 0;
    double _position = 0;
    bool _hovered = false;
    bool _active = true;
    bool _mounted = false;
    std::unique_ptr<ClockTimer> _timer;
    LearningEasedValue _motion;
    QPointer<QWidget> _watchedWindow;
};
