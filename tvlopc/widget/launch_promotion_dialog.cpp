/*
 * Shows a promotion picture in a centred overlay card with a close pill that may count down to
 * closing by itself. The dialog object works out the picture size from the window and hands the
 * overlay manager a factory that builds the view. The view then lives by its one-second timer, the
 * pill and the picture click, and these all end by closing the overlay under the dialog's tag. The
 * timer pointer doubles as the countdown flag, so the pill's text depends on it as well as on the
 * seconds left.
 */
#include "widget/launch_promotion_dialog.h"

#include "platform/overlay/overlay_manager.h"
#include "services/navigation/app_jump_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace {
constexpr double promotionCardRadius = 12;
constexpr int promotionPillHeight = 24;
constexpr int promotionPillMargin = 10;
}  // namespace

LaunchPromotionView::LaunchPromotionView(LaunchPromotionEntity promotion, QImage image, QSizeF pictureSize)
    : _promotion(std::move(promotion)), _image(std::move(image)), _pictureSize(pictureSize) {
    setObjectName(QStringLiteral("launchPromotion"));
    // Fractional sizes round up so the widget covers the whole card: 260 by 346.67 takes 260 by
    // 347. The shadow margin is then added on each side, because the shadow is painted inside this
    // widget.
    const QSize card(static_cast<int>(std::ceil(pictureSize.width())), static_cast<int>(std::ceil(pictureSize.height())));
    setFixedSize(card + QSize(2 * DialogCard::shadowMargin, 2 * DialogCard::shadowMargin));

    _picture = new MouseHover(this);
    _picture->setObjectName(QStringLiteral("launchPromotionPicture"));
    _picture->setGeometry(QRect(QPoint(DialogCard::shadowMargin, DialogCard::shadowMargin), card));
    _picture->setCursor(AppJumpUtil::hasLaunchPromotionJump(_promotion) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    _picture->setOnTap([this](QWidget*, QPoint) { tapPicture(); });

    _close = new MouseHover(this);
    _close->setObjectName(QStringLiteral("launchPromotionClose"));
    _close->setCursor(Qt::PointingHandCursor);
    _close->setPainter([this](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, hovering ? 0xB3 : 0x73));
        // A radius of half the height makes the ends half circles, 12 for the 24 high pill.
        p.drawRoundedRect(QRectF(r), r.height() / 2.0, r.height() / 2.0);
        QFont f = p.font();
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, closeText());
    });
    _close->setOnTap([this](QWidget*, QPoint) { close(); });

    // A missing or negative delay becomes 0, which leaves the timer unset and the pill without a
    // number.
    _remaining = static_cast<int>(std::max<qint64>(0, _promotion.autoCloseSeconds.value_or(0)));
    if (_remaining > 0) {
        // Must run before the pill is measured below, since closeText() adds the seconds only once
        // the timer exists.
        _scheduleTick();
    }
    // The pill fits its longest text.
    QFont f = font();
    f.setPixelSize(12);
    // The 20 extra pixels leave 10 on each side of the centred text.
    const int pillWidth = QFontMetrics(f).horizontalAdvance(closeText()) + 20;
    _close->setGeometry(DialogCard::shadowMargin + card.width() - promotionPillMargin - pillWidth,
                        DialogCard::shadowMargin + promotionPillMargin, pillWidth, promotionPillHeight);
    _close->raise();
}

LaunchPromotionView::~LaunchPromotionView() = default;

QString LaunchPromotionView::closeText() const {
    return _tick ? QStringLiteral("关闭 %1s").arg(_remaining) : QStringLiteral("关闭");
}

void LaunchPromotionView::_scheduleTick() {
    QPointer<LaunchPromotionView> self(this);
    // Each timer is single-shot and covers one second, so the callback arms the next one itself.
    // From 3 the pill shows 3, 2, 1 and the third tick closes the dialog; 0 is never shown. The
    // guarded pointer covers a view deleted before the callback runs.
    _tick = Clock::instance().singleShot(1000, [self] {
        if (!self) {
            return;
        }
        if (self->_remaining <= 1) {
            self->close();
            return;
        }
        --self->_remaining;
        self->_scheduleTick();
        self->_close->update();
    });
}

void LaunchPromotionView::close() {
    // Dropping the timer also takes the number off the pill, hence the repaint that follows.
    _tick.reset();
    _close->update();
    OverlayManager::instance().close(QString::fromLatin1(LaunchPromotionDialog::tag));
}

void LaunchPromotionView::tapPicture() {
    if (!AppJumpUtil::hasLaunchPromotionJump(_promotion)) {
        return;
    }
    _tick.reset();
    // The callback captures this copy instead of the view, so the jump does not depend on the view
    // outliving the close.
    const LaunchPromotionEntity promotion = _promotion;
    OverlayManager::instance().close(QString::fromLatin1(LaunchPromotionDialog::tag),
                                     [promotion] { AppJumpUtil::jumpLaunchPromotion(promotion); });
}

void LaunchPromotionView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF card(DialogCard::shadowMargin, DialogCard::shadowMargin, _pictureSize.width(), _pictureSize.height());
    // Drawn before the clip is set, because the rounded clip would cut off everything outside the
    // card.
    paintCardShadow(p, card, promotionCardRadius, QColor(0, 0, 0, 0x40), 12, 0, QPointF(0, 4));
    QPainterPath clip;
    clip.addRoundedRect(card, promotionCardRadius, promotionCardRadius);
    p.setClipPath(clip);
    // Stays visible beside a picture that is not 3 : 4, and serves as the background of the
    // failure text.
    p.fillRect(card, QColor(0xF2, 0xF2, 0xF2));
    if (_image.isNull()) {
        p.setPen(QColor(0x99, 0x99, 0x99));
        QFont f = p.font();
        f.setPixelSize(14);
        p.setFont(f);
        p.drawText(card, Qt::AlignCenter, QStringLiteral("图片加载失败"));
        return;
    }
    // Scaled to fit, proportions kept, centred.
    QSizeF drawn = QSizeF(_image.size()).scaled(card.size(), Qt::KeepAspectRatio);
    // A square picture on a 420 by 560 card is drawn 420 by 420, with 70 free above and below.
    const QRectF target(card.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
    p.drawImage(target, _image);
}

LaunchPromotionDialog::LaunchPromotionDialog(LaunchPromotionEntity promotion, QImage image, QSizeF windowSize)
    : _promotion(std::move(promotion)), _image(std::move(image)), _windowSize(windowSize) {}

OverlayEntry* LaunchPromotionDialog::show() const {
    OverlayOptions o;
    o.tag = QString::fromLatin1(tag);
    // An opacity of 0.28 gives 71.4, rounded to an alpha of 71.
    o.maskColor = QColor(0, 0, 0, static_cast<int>(std::lround(0.28 * 255)));
    o.maskClickCloses = false;
    o.backCloses = false;
    o.alignment = Qt::AlignCenter;
    // The factory captures copies, not this object, so it does not rely on the dialog object still
    // existing when it runs.
    const LaunchPromotionEntity promotion = _promotion;
    const QImage image = _image;
    const QSizeF pictureSize = getImageSize(_windowSize);
    return OverlayManager::instance().show(
        [promotion, image, pictureSize] { return new LaunchPromotionView(promotion, image, pictureSize); },
        std::move(o));
}

QSizeF LaunchPromotionDialog::getImageSize(QSizeF windowSize) {
    // A 1280 by 800 window hits the cap and gives 420 by 560. At 1280 by 600 the height limit is
    // 468, so the width shrinks to 351.
    double width = std::min(0.62 * windowSize.width(), 420.0);
    if (width * 4.0 / 3.0 > 0.78 * windowSize.height()) {
        width = 0.78 * windowSize.height() * 3.0 / 4.0;
    }
    // Applied last, so the minimum wins over both limits above: a 400 by 300 window comes to 175.5
    // and is raised to 260.
    width = std::max(width, 260.0);
    return {width, width * 4.0 / 3.0};
}

QSize LaunchPromotionDialog::decodeSize(QSizeF windowSize, double devicePixelRatio) {
    // A fitted size of 420 by 560 at a ratio of 1.25 decodes to 525 by 700.
    const QSizeF s = getImageSize(windowSize) * devicePixelRatio;
    return {static_cast<int>(std::lround(s.width())), static_cast<int>(std::lround(s.height()))};
}

LaunchPromotionImageSource LaunchPromotionDialog::createImageProvider(const QString& imageUrl, QSizeF windowSize,
                                                                      double devicePixelRatio) {
    return {ImageCacheUtil::imageProvider(ImageCacheUtil::resolveImageUrl(imageUrl)),
            decodeSize(windowSize, devicePixelRatio)};
}

QCoro::Task<QImage> LaunchPromotionImageSource::load() const {
    // The locals live in the coroutine frame, so nothing after the suspension reads this object,
    // which may be a temporary.
    const NetworkImageProvider source = provider;
    const int width = decodeSize.width();
    const int height = decodeSize.height();
    QCoro::Task<QImage> loading = source.load(width, height, ImageResizePolicy::exact);
    QImage image = co_await loading;
    co_return image;
}
