/*
 * Shows banners as pages in a row that slide sideways, advance on a timer and follow a mouse drag.
 * The shared state is a fractional page position: dragging and the page animation both feed it to
 * setPosition, which derives the current index, starts the indicator animation when that index
 * changes and lays the pages out again. The timer and a mouse release go through settleTo, which
 * animates to a whole page. New banners rebuild the page widgets, while a plain resize just moves
 * them.
 */
#include "pages/learning/widgets/learning_banner_carousel.h"
#include "utils/string_util.h"

#include "pages/learning/widgets/learning_style.h"
#include "widget/cached_image.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace {
// The gradient along a page's bottom edge with the banner's title.
class LearningBannerCaption : public QWidget {
public:
    LearningBannerCaption(const QString& title, QWidget* parent) : QWidget(parent), _title(StringUtil::boundedName(title)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // 30 px above the text and 14 px below it, the same insets paintEvent cuts off, so the two
    // must change together. The font size must match as well, or the line no longer fits.
    int preferredHeight() const {
        QFont f = font();
        f.setPixelSize(15);
        return 30 + QFontMetrics(f).height() + 14;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(0, 0, 0, 0));
        g.setColorAt(1, QColor(0, 0, 0, qRound(255 * 0.54)));
        p.fillRect(rect(), g);
        QFont f = font();
        f.setPixelSize(15);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(Qt::white);
        const QRect text = rect().adjusted(18, 30, -18, -14);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(_title, Qt::ElideRight, text.width()));
    }

private:
    QString _title;
};

// Keeps no state of its own: each paint asks the carousel for the current widths, so an update()
// per animation step is enough to move the dots.
class LearningBannerIndicators : public QWidget {
public:
    explicit LearningBannerIndicators(const LearningBannerCarousel* carousel, QWidget* parent)
        : QWidget(parent), _carousel(carousel) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QList<double> widths = _carousel->indicatorWidths();
        double x = 0;
        for (int i = 0; i < widths.size(); ++i) {
            x += 5;
            // Opacity follows width: a dot 13.5 px wide gives t = 0.75 and an alpha of 0.52 + 0.36
            // = 0.88.
            const double t = (widths[i] - 6) / 10.0; // 0: at rest, 1: current
            QColor c(Qt::white);
            c.setAlphaF(0.52 + 0.48 * t);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(QRectF(x, 0, widths[i], 6), 3, 3);
            x += widths[i];
        }
    }

private:
    const LearningBannerCarousel* _carousel;
};
} // namespace

LearningBannerCarousel::LearningBannerCarousel(const QList<LearningBannerEntity>& banners,
                                               std::function<void(const LearningBannerEntity&)> onTap, QWidget* parent)
    : PressableWidget(parent), _banners(banners), _onTap(std::move(onTap)),
      _pageMotion([this](double v) { setPosition(v); }),
      _indicatorMotion([this](double v) {
          _indicatorProgress = v;
          // With fewer than two banners there is no indicator widget to repaint.
          if (_indicators) _indicators->update();
      }) {
    setObjectName(QStringLiteral("learningBannerCarousel"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("推荐横幅"));
    PressControl::updateFocusPolicy(this, true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    buildPages();
    startTimer();
}

LearningBannerCarousel::~LearningBannerCarousel() = default;

// With an unchanged count the index, position and timer carry on, so refreshed data doesn't throw
// the reader back to the first page.
void LearningBannerCarousel::setBanners(const QList<LearningBannerEntity>& banners) {
    const bool countChanged = banners.size() != _banners.size();
    _banners = banners;
    if (countChanged) {
        _index = 0;
        _indicatorFrom = 0;
        _indicatorProgress = 1;
        _position = std::min(_position, std::max(0.0, double(_banners.size() - 1)));
        startTimer();
    }
    buildPages();
}

// No banners means height 0, so an empty carousel takes up no vertical space.
int LearningBannerCarousel::heightForWidth(int width) const {
    return _banners.isEmpty() ? 0 : int(std::round(width / aspectRatio));
}

QSize LearningBannerCarousel::sizeHint() const { return {800, heightForWidth(800)}; }

bool LearningBannerCarousel::indicatorsShown() const { return _indicators && _banners.size() >= 2; }

QList<CachedImage*> LearningBannerCarousel::pictures() const {
    QList<CachedImage*> out;
    for (QWidget* page : _pages) out << page->findChild<CachedImage*>();
    return out;
}

// Blends each dot from its old width to its new one. Moving from page 0 to page 1 at progress
// 0.25, dot 0 is 16 - 2.5 = 13.5 and dot 1 is 6 + 2.5 = 8.5. The sum stays constant, which lets
// placePages use a fixed width for the row.
QList<double> LearningBannerCarousel::indicatorWidths() const {
    QList<double> widths;
    for (int i = 0; i < _banners.size(); ++i) {
        const double target = i == _index ? 16 : 6;
        const double from = i == _indicatorFrom ? 16 : 6;
        widths << from + (target - from) * _indicatorProgress;
    }
    return widths;
}

void LearningBannerCarousel::buildPages() {
    qDeleteAll(_pages);
    _pages.clear();
    delete _indicators;
    // The pages and this pointer are cleared before setFixedHeight, because a resize it triggers
    // runs placePages, which would otherwise touch deleted widgets.
    _indicators = nullptr;
    setFixedHeight(heightForWidth(width()));
    for (const LearningBannerEntity& banner : _banners) {
        auto* page = new QWidget(this);
        CachedImageOptions options;
        options.url = banner.imageUrl.value_or(QString());
        options.fit = ImageFit::cover;
        auto* picture = new CachedImage(options, page);
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* caption = new LearningBannerCaption(banner.title.value_or(QString()), page);
        caption->setObjectName(QStringLiteral("learningBannerCaption"));
        // Lets presses fall through to the carousel, which handles clicks and drags itself.
        page->setAttribute(Qt::WA_TransparentForMouseEvents);
        page->show();
        _pages << page;
    }
    if (_banners.size() >= 2) {
        _indicators = new LearningBannerIndicators(this, this);
        _indicators->show();
    }
    placePages();
}

void LearningBannerCarousel::placePages() {
    const int w = width();
    const int h = height();
    for (int i = 0; i < _pages.size(); ++i) {
        QWidget* page = _pages[i];
        // At position 1.25 and width 800, page 1 sits at x = -200 and page 2 at x = 600.
        page->setGeometry(int(std::round((i - _position) * w)), 0, w, h);
        for (QObject* child : page->children()) {
            if (auto* picture = qobject_cast<CachedImage*>(child)) {
                picture->setGeometry(0, 0, w, h);
            } else if (auto* caption = dynamic_cast<LearningBannerCaption*>(child)) {
                const int ch = caption->preferredHeight();
                caption->setGeometry(0, h - ch, w, ch);
            }
        }
    }
    if (_indicators) {
        const int count = int(_banners.size());
        // A 5 px gap before each dot, one wide dot and the rest narrow: three banners give 15 + 16
        // + 12 = 43.
        const int iw = count * 5 + 16 + (count - 1) * 6;
        _indicators->setGeometry(w - 16 - iw, h - 16 - 6, iw, 6);
        _indicators->raise();
    }
    LearningStyle::roundCorners(this, 8);
}

void LearningBannerCarousel::resizeEvent(QResizeEvent*) {
    const int h = heightForWidth(width());
    // The check ends the cycle, since setting the height causes another resize event.
    if (height() != h) setFixedHeight(h);
    placePages();
}

// The index changes halfway between two pages: 1.4 still counts as page 1, 1.5 as page 2. The
// range check keeps _index valid for _banners.
void LearningBannerCarousel::setPosition(double position) {
    _position = position;
    const int page = int(std::lround(position));
    if (page != _index && page >= 0 && page < _banners.size()) {
        _indicatorFrom = _index;
        _index = page;
        _indicatorMotion.animate(0, 1, indicatorAnimationMs);
    }
    placePages();
}

void LearningBannerCarousel::settleTo(int page) {
    _pageMotion.animate(_position, page, pageAnimationMs);
}

void LearningBannerCarousel::startTimer() {
    _timer.reset();
    if (_banners.size() >= 2) {
        _timer = Clock::instance().singleShot(advanceMs, [this] { tick(); });
    }
}

void LearningBannerCarousel::tick() {
    // Re-armed before the early return, so a tick skipped while the pointer hovers only delays the
    // advance instead of ending it.
    _timer = Clock::instance().singleShot(advanceMs, [this] { tick(); });
    if (_hovering || width() <= 0 || _banners.size() < 2) {
        return;
    }
    // After the last page this runs back to page 0, sliding through the pages between.
    settleTo(int((_index + 1) % _banners.size()));
}

void LearningBannerCarousel::enterEvent(QEnterEvent*) { _hovering = true; }

void LearningBannerCarousel::leaveEvent(QEvent*) { _hovering = false; }

void LearningBannerCarousel::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || _banners.isEmpty()) return;
    _pressAt = e->position().toPoint();
    _pressPosition = _position;
    _dragged = false;
    // Stops a running slide, which would otherwise keep overwriting the position during a drag.
    _pageMotion.stop();
}

void LearningBannerCarousel::mouseMoveEvent(QMouseEvent* e) {
    if (!_pressAt || width() <= 0) return;
    const int dx = e->position().toPoint().x() - _pressAt->x();
    // Up to 6 px of movement still counts as a click. Once set, the flag stays for the whole
    // press, even if the pointer returns to its start.
    if (std::abs(dx) > 6) _dragged = true;
    if (_dragged) {
        const double maxPage = std::max(0.0, double(_banners.size() - 1));
        // Dragging 200 px left at width 800 adds 0.25 to the position held at the press; the clamp
        // stops the row at its first and last page.
        setPosition(std::clamp(_pressPosition - double(dx) / width(), 0.0, maxPage));
    }
}

void LearningBannerCarousel::press() {
    if (_index >= 0 && _index < _banners.size() && _onTap) {
        // Copied so that the callback's argument stays valid even if the callback replaces
        // _banners.
        const LearningBannerEntity banner = _banners[_index];
        _onTap(banner);
    }
}

void LearningBannerCarousel::mouseReleaseEvent(QMouseEvent* e) {
    if (!_pressAt || e->button() != Qt::LeftButton) return;
    _pressAt.reset();
    if (_dragged) {
        // A drag must pass half the width to change page: released at 1.25 it slides back to 1, at
        // 1.6 on to 2.
        settleTo(int(std::lround(_position)));
        return;
    }
    settleTo(int(std::lround(_position)));
    // The press may have halted a slide midway, so the click opens the page nearest to that point.
    const int page = int(std::lround(_position));
    if (page >= 0 && page < _banners.size() && _onTap) {
        const LearningBannerEntity banner = _banners[page];
        _onTap(banner);
    }
}
