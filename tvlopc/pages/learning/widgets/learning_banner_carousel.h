#pragma once
// The learning home's banners as pages that advance by themselves every 4 s (not while the
// pointer rests on them), with indicator bars from two banners on.
#include "entity/learning/learning_home_records.h"
#include "pages/learning/widgets/learning_motion.h"
#include "widget/press_control.h"

#include <QList>
#include <QWidget>
#include <functional>
#include <memory>

class CachedImage;

// For the keyboard and a reader one button: Enter or Space open the banner shown.
class LearningBannerCarousel : public PressableWidget {
    Q_OBJECT
public:
    static constexpr double aspectRatio = 80.0 / 27.0;
    static constexpr qint64 advanceMs = 4000;
    static constexpr qint64 pageAnimationMs = 320;
    static constexpr qint64 indicatorAnimationMs = 220;

    LearningBannerCarousel(const QList<LearningBannerEntity>& banners,
                           std::function<void(const LearningBannerEntity&)> onTap, QWidget* parent = nullptr);
    ~LearningBannerCarousel() override;
    // New inputs: another banner count puts the index back to 0 and restarts the timer.
    void setBanners(const QList<LearningBannerEntity>& banners);

    int currentIndex() const { return _index; }
    // The page view's position in pages (fractional while it moves).
    double pagePosition() const { return _position; }
    bool timerRunning() const { return bool(_timer); }
    bool indicatorsShown() const;
    QList<CachedImage*> pictures() const;
    // The bars' widths as drawn now.
    QList<double> indicatorWidths() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    bool canPress() const override { return static_cast<bool>(_onTap) && !_banners.isEmpty(); }
    void press() override;

protected:
    void resizeEvent(QResizeEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void buildPages();
    void startTimer();
    void tick();
    void setPosition(double position);
    void settleTo(int page);
    void placePages();

    QList<LearningBannerEntity> _banners;
    std::function<void(const LearningBannerEntity&)> _onTap;
    int _index = 0;
    double _position = 0;
    bool _hovering = false;
    QList<QWidget*> _pages;
    QWidget* _indicators = nullptr;
    std::unique_ptr<ClockTimer> _timer;
    LearningEasedValue _pageMotion;
    int _indicatorFrom = 0;
    double _indicatorProgress = 1;
    LearningEasedValue _indicatorMotion;
    std::optional<QPoint> _pressAt;
    double _pressPosition = 0;
    bool _dragged = false;
};
