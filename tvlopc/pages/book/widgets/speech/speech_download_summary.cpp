/*
 * Shows the running download as it stood when the widget was built. Nothing here listens to the
 * store, so newer progress needs a new summary. The constructor reads the active status once and
 * either collapses to zero height or lays out the labels, an optional pause action and the bar.
 * The bar draws a fixed share or, when progress is negative, a moving segment driven by its own
 * timer while it is visible.
 */
#include "pages/book/widgets/speech/speech_download_summary.h"

#include "utils/theme_util.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimerEvent>
#include <QVBoxLayout>

SpeechProgressBar::SpeechProgressBar(double progress, QColor track, QColor bar, QWidget* parent)
    : QWidget(parent), _progress(progress), _track(track), _bar(bar) {
    setFixedHeight(3);
}

void SpeechProgressBar::showEvent(QShowEvent*) {
    // The timer check keeps a second show event from starting another timer and losing the id of
    // the first.
    if (indefinite() && !_timer) {
        _timer = startTimer(40);
    }
}

void SpeechProgressBar::hideEvent(QHideEvent*) {
    if (_timer) {
        killTimer(_timer);
        _timer = 0;
    }
}

void SpeechProgressBar::timerEvent(QTimerEvent*) {
    // Steps of 2 every 40 ms make 50 steps, so one sweep takes about two seconds.
    _phase = (_phase + 2) % 100;
    update();
}

void SpeechProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), 2, 2);
    p.fillPath(track, _track);
    QRectF fill;
    if (indefinite()) {
        const double w = width() * 0.3;
        // At a width of 200 the segment is 60 wide: phase 0 puts it at -60, just out of view, and
        // phase 50 at 70, in the middle.
        fill = QRectF((width() + w) * _phase / 100.0 - w, 0, w, height()).intersected(QRectF(rect()));
    } else {
        fill = QRectF(0, 0, width() * std::clamp(_progress, 0.0, 1.0), height());
    }
    // Clipping to the track gives the square fill the track's rounded ends.
    p.setClipPath(track);
    p.fillRect(fill, _bar);
}

QString SpeechDownloadSummary::phaseText(const SpeechPackageStatus& status) {
    switch (status.phase) {
    case SpeechPackagePhase::confirming:
        return QStringLiteral("准备下载…");
    case SpeechPackagePhase::installing:
        return QStringLiteral("校验并安装…");
    case SpeechPackagePhase::finishing:
        return QStringLiteral("完成安装…");
    case SpeechPackagePhase::pausing:
        return QStringLiteral("暂停中…");
    default:
        break;
    }
    return status.detail;
}

SpeechDownloadSummary::SpeechDownloadSummary(SpeechPackageSource* store, const QString& title,
                                             const SpeechPalette& palette, QWidget* parent)
    : QWidget(parent) {
    const std::optional<SpeechPackageStatus> status = store ? store->activeStatus() : std::nullopt;
    // The status is dereferenced below, so it must be present as well as the store being busy.
    // When nothing is shown, the pause action and the bar stay null.
    _shown = store && store->busy() && status;
    if (!_shown) {
        setFixedHeight(0);
        return;
    }
    _phase = phaseText(*status);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 6, 20, 10);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new SpeechLabel(title, SpeechPaint::font(font(), 12), ThemeUtil::titleColor(), this));
    texts->addWidget(new SpeechLabel(_phase, SpeechPaint::font(font(), 12), palette.secondaryText, this));
    row->addLayout(texts, 1);
    if (store->canPause()) {
        const QPointer<SpeechPackageSource> st(store);
        // Straight to the store: pausing cannot fail.
        _pause = new SpeechAction(QStringLiteral("暂停"),
                                  [st] {
                                      if (st) {
                                          st->pause();
                                      }
                                  },
                                  SpeechActionStyle::text, palette, QStringLiteral("暂停音色包下载"), {}, {}, false, this);
        row->addWidget(_pause, 0, Qt::AlignVCenter);
    }
    column->addLayout(row);
    // Phases other than the transfer have no measurable share, so -1 selects the moving segment.
    _bar = new SpeechProgressBar(status->phase == SpeechPackagePhase::transferring ? status->progress : -1,
                                 palette.divider, ThemeUtil::titleColor(), this);
    column->addWidget(_bar);
}
