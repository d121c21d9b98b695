#pragma once
// The start-up promotion: its picture in portrait 3 : 4 on a card over a black mask at 28 %,
// a close pill that counts down the automatic close, and a click on the picture that closes
// the dialog and follows the promotion's jump. Neither the mask nor Escape closes it.
#include "entity/app/launch_promotion_entity.h"
#include "platform/clock/clock.h"
#include "utils/image/image_cache_util.h"

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QWidget>
#include <memory>

class MouseHover;
class OverlayEntry;

class LaunchPromotionView : public QWidget {
    Q_OBJECT
public:
    LaunchPromotionView(LaunchPromotionEntity promotion, QImage image, QSizeF pictureSize);
    ~LaunchPromotionView() override;

    // "关闭" without a countdown, else "关闭 <n>s".
    QString closeText() const;
    int remainingSeconds() const { return _remaining; }
    bool isCountingDown() const { return _tick != nullptr; }
    MouseHover* closeButton() const { return _close; }
    MouseHover* picture() const { return _picture; }

    // Closes the dialog; the countdown stops first.
    void close();
    // The picture's click: with a jump, closes first and then jumps.
    void tapPicture();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void _scheduleTick();

    LaunchPromotionEntity _promotion;
    QImage _image;
    QSizeF _pictureSize;
    int _remaining = 0;
    std::unique_ptr<ClockTimer> _tick;
    MouseHover* _picture = nullptr;
    MouseHover* _close = nullptr;
};

// The promotion's picture: the resolved address through the shared cache, decoded at the
// fitted size times the pixel ratio.
struct LaunchPromotionImageSource {
    NetworkImageProvider provider;
    QSize decodeSize;
    QCoro::Task<QImage> load() const;
};

class LaunchPromotionDialog {
public:
    static constexpr const char* tag = "LaunchPromotionDialog";

    // The picture as preloaded (a null image shows "图片加载失败"), fitted to the window size.
    LaunchPromotionDialog(LaunchPromotionEntity promotion, QImage image, QSizeF windowSize);
    OverlayEntry* show() const;

    // The picture's size in a window: width min(0.62 W, 420), narrowed to fit 0.78 H, at least
    // 260; height = width × 4/3.
    static QSizeF getImageSize(QSizeF windowSize);
    // The picture's decode size: the fitted size times the pixel ratio, rounded.
    static QSize decodeSize(QSizeF windowSize, double devicePixelRatio);
    // Throws std::invalid_argument for an empty address.
    static LaunchPromotionImageSource createImageProvider(const QString& imageUrl, QSizeF windowSize,
                                                          double devicePixelRatio);

private:
    LaunchPromotionEntity _promotion;
    QImage _image;
    QSizeF _windowSize;
};
