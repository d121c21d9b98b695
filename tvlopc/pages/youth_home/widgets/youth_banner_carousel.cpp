/*
 * Lays up to three banners side by side as slides and shows one by shifting the whole row to a
 * fractional position. Arrow taps and the timer both go through move() to goTo(), which sets
 * _index as the target; the animation then feeds _position through setPosition() to placeSlides().
 * restart() alone creates the timer, testing the shown, active, hover and motion conditions
 * together. Event handlers therefore change their flag first, then call restart() or drop the
 * timer.
 */
#include "pages/youth_home/widgets/youth_banner_carousel.h"

#include "pages/learning/widgets/learning_style.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "pages/youth_home/widgets/youth_desktop_action.h"
#include "utils/motion_preferences.h"
#include "widget/cached_image.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace YouthKit;

namespace {

QList<qint64> ybcIds(const QList<YouthHomeBannerEntity>& banners) {
    QList<qint64> ids;
    for (const auto& b : banners) ids.append(b.recommendationId);
    return ids;
}

// The chevron is drawn around the centre and mirrored by d: forward gives x offsets -3, 3, -3,
// which points right, and back gives 3, -3, 3.
YouthDesktopAction* ybcArrow(bool forward, std::function<void()> onTap, QWidget* parent) {
    auto* a = new YouthDesktopAction(forward ? QStringLiteral("下一张推荐") : QStringLiteral("上一张推荐"), std::move(onTap), parent);
    a->setFixedSize(32, 32);
    a->setPainter([forward](QPainter& p, const QRect& r, YouthDesktopActionState s) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, qRound(255 * (s.hovered ? 0.66 : 0.42))));
        p.drawRoundedRect(QRectF(r), 6, 6);
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = QRectF(r).center();
        const double d = forward ? 1 : -1;
        p.drawPolyline(QPolygonF({c + QPointF(-3 * d, -6), c + QPointF(3 * d, 0), c + QPointF(-3 * d, 6)}));
    });
    return a;
}

} // namespace

// No wait starts from here directly: restart() needs _mounted, which showEvent() sets.
YouthBannerCarousel::YouthBannerCarousel(const QList<YouthHomeBannerEntity>& banners,
                                         std::function<void(const YouthHomeBannerEntity&)> onTap, QWidget* parent)
    : QWidget(parent), _onTap(std::move(onTap)), _motion([this](double v) { setPosition(v); }) {
    setObjectName(QStringLiteral("youthBannerCarousel"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { setActive(state == Qt::ApplicationActive); });
    _banners = banners;
    build();
}

// The timer and the animation both call back into this object, so they stop before its members go.
// _watchedWindow is a QPointer and reads null if the window was destroyed earlier.
YouthBannerCarousel::~YouthBannerCarousel() {
    _timer.reset();
    _motion.stop();
    if (_watchedWindow) _watchedWindow->removeEventFilter(this);
}

void YouthBannerCarousel::setBanners(const QList<YouthHomeBannerEntity>& banners) {
    // Ids are compared in order, over all banners and not just the shown ones. With equal ids the
    // slides and _shown keep the records they were built from.
    const bool same = ybcIds(banners) == ybcIds(_banners);
    _banners = banners;
    if (same) return;
    _index = 0;
    // Stopped before the position is reset, since a running animation would write its own value
    // back through setPosition().
    _motion.stop();
    _position = 0;
    build();
    restart();
}

QString YouthBannerCarousel::counterText(int slide) const {
    if (_shown.size() <= 1) return QString();
    return QStringLiteral("%1/%2").arg(slide + 1).arg(_shown.size());
}

// Replaces all slides and arrows. It leaves _index and _position alone, so a caller that changes
// the banners resets them first; placeSlides() at the end uses them.
void YouthBannerCarousel::build() {
    qDeleteAll(_slides);
    _slides.clear();
    delete _previous;
    delete _next;
    _previous = _next = nullptr;
    _shown = _banners.mid(0, maxSlides);
    const int n = int(_shown.size());
    // An empty list hides the whole carousel; hideEvent() and heightForWidth() then see to the
    // timer and the height.
    setVisible(n > 0);
    for (int i = 0; i < n; ++i) {
        const YouthHomeBannerEntity banner = _shown[i];
        // The title is filled in last, so a "%1" inside it is not taken for a place marker. The
        // tap handler holds its own copy of the banner and does not depend on later changes to
        // _banners.
        auto* slide = new YouthDesktopAction(QStringLiteral("推荐内容，第%1项，共%2项：%3").arg(i + 1).arg(n).arg(banner.title),
                                             [this, banner] {
                                                 if (_onTap) _onTap(banner);
                                             },
                                             this);
        slide->setObjectName(QStringLiteral("youthBannerSlide"));
        // The picture is in no layout: placeSlides() finds it by type and sizes it to the slide,
        // and lower() below keeps it under the text band.
        auto* picture = new CachedImage(YouthKit::coverImage(banner.imageResourceKey, QStringLiteral("推荐图片暂不可用")), slide);
        picture->setObjectName(QStringLiteral("youthBannerPicture"));
        auto* band = new QWidget(slide);
        band->setObjectName(QStringLiteral("youthBannerBand"));
        band->setAutoFillBackground(true);
        QPalette pal = band->palette();
        pal.setColor(QPalette::Window, QColor(0, 0, 0, qRound(255 * 0.64)));
        band->setPalette(pal);
        auto* row = new QHBoxLayout(band);
        row->setContentsMargins(16, 12, 14, 12);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(3);
        QLabel* title = YouthKit::label(banner.title, 15, Qt::white, QFont::DemiBold, band);
        // An ignored width lets a long title be cut off instead of widening the slide's minimum
        // size.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(title);
        if (!banner.venueName.isEmpty()) {
            QLabel* venue = YouthKit::label(banner.venueName, 12, QColor(255, 255, 255, qRound(255 * 0.82)), QFont::Normal, band);
            venue->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            texts->addWidget(venue);
        }
        row->addLayout(texts, 1);
        if (n > 1) {
            QLabel* counter = YouthKit::label(counterText(i), 12, QColor(255, 255, 255, qRound(255 * 0.86)), QFont::Normal, band);
            counter->setObjectName(QStringLiteral("youthBannerCounter"));
            row->addWidget(counter, 0, Qt::AlignBottom);
        }
        auto* fill = new QVBoxLayout(slide);
        fill->setContentsMargins(0, 0, 0, 0);
        fill->setSpacing(0);
        fill->addStretch(1);
        fill->addWidget(band);
        picture->lower();
        _slides.append(slide);
        slide->show();
    }
    if (n > 1) {
        _previous = ybcArrow(false, [this] { move(-1); }, this);
        _next = ybcArrow(true, [this] { move(1); }, this);
        _previous->show();
        _next->show();
    }
    placeSlides();
    // Makes the parent layout ask for the height again, which changes between 0 and 7/16 of the
    // width when banners appear or vanish.
    updateGeometry();
}

int YouthBannerCarousel::heightForWidth(int width) const {
    return _shown.isEmpty() ? 0 : qRound(width * 7.0 / 16.0);
}

QSize YouthBannerCarousel::sizeHint() const {
    return {640, heightForWidth(640)};
}

void YouthBannerCarousel::placeSlides() {
    const int w = width(), h = height();
    for (int i = 0; i < _slides.size(); ++i) {
        YouthDesktopAction* s = _slides[i];
        // Slide i sits (i - _position) widths from the left: at width 640 and position 0.5, slide
        // 0 is at -320 and slide 1 at 320.
        s->setGeometry(qRound((i - _position) * w), 0, w, h);
        if (auto* picture = s->findChild<CachedImage*>()) picture->setGeometry(0, 0, w, h);
    }
    // Both arrows exist or neither does, so testing one is enough.
    if (_previous) {
        _previous->move(10, (h - 32) / 2);
        _next->move(w - 10 - 32, (h - 32) / 2);
        _previous->raise();
        _next->raise();
    }
}

void YouthBannerCarousel::resizeEvent(QResizeEvent*) {
    placeSlides();
    LearningStyle::roundCorners(this, 9);
}

void YouthBannerCarousel::setPosition(double position) {
    _position = position;
    placeSlides();
}

void YouthBannerCarousel::move(int d) {
    const int n = int(_shown.size());
    if (!_mounted || n == 0) return;
    // Adding n before the second remainder keeps the result in range, as C++ gives -1 % 3 = -1:
    // from slide 0 of 3, d = -1 leads to (-1 + 3) % 3 = 2.
    goTo(((_index + d) % n + n) % n);
}

void YouthBannerCarousel::goTo(int index) {
    _index = index;
    if (MotionPreferences::animationsDisabled()) {
        _motion.stop();
        setPosition(index);
    } else {
        // Starts from the current position, not from the old index, so a tap during a move goes on
        // without a jump. Wrapping from the last slide to the first runs back across the slides
        // between.
        _motion.animate(_position, index, moveMs);
    }
    // Every page change restarts the wait, so the slides advance every 6 s.
    restart();
}

// Drops the old wait first, so at most one is pending, and starts a full new one if every
// condition holds. Calling it is harmless when they do not, as when an arrow is tapped with the
// pointer over the carousel.
void YouthBannerCarousel::restart() {
    _timer.reset();
    if (_mounted && _active && !_hovered && !MotionPreferences::animationsDisabled() && _banners.size() > 1) {
        _timer = Clock::instance().singleShot(advanceMs, [this] {
            _timer.reset();
            move(1);
        });
    }
}

// Application state and window activation both write this one flag, and the latest report wins.
void YouthBannerCarousel::setActive(bool active) {
    _active = active;
    restart();
}

void YouthBannerCarousel::enterEvent(QEnterEvent*) {
    _hovered = true;
    _timer.reset();
}

void YouthBannerCarousel::leaveEvent(QEvent*) {
    _hovered = false;
    restart();
}

void YouthBannerCarousel::showEvent(QShowEvent*) {
    // The window is looked up at each show because the carousel may have been moved to another
    // one; the filter then moves along with it.
    if (QWidget* w = window(); w != _watchedWindow) {
        if (_watchedWindow) _watchedWindow->removeEventFilter(this);
        _watchedWindow = w;
        _watchedWindow->installEventFilter(this);
    }
    _mounted = true;
    restart();
}

void YouthBannerCarousel::hideEvent(QHideEvent*) {
    _mounted = false;
    _timer.reset();
}

bool YouthBannerCarousel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _watchedWindow) {
        if (event->type() == QEvent::WindowActivate) setActive(true);
        if (event->type() == QEvent::WindowDeactivate) setActive(false);
    }
    // The filter just listens; the base result lets the window handle the event as usual.
    return QWidget::eventFilter(watched, event);
}
