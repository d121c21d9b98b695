#include "utils/pc_screen_util.h"

#include "platform/overlay/overlay_manager.h"

#include <QtGlobal>

namespace {
constexpr int kTopBarHeight = 30;
constexpr int kDockHeight = 70;
constexpr double kDialogHeightShare = 0.75;
constexpr double kDialogMaxHeight = 620;
}  // namespace

PcScreenUtil& PcScreenUtil::instance() {
    static PcScreenUtil shared;
    return shared;
}

QSize PcScreenUtil::getNormalWindowSize(QSize display) {
    const QSize area(display.width(), display.height() - kTopBarHeight - kDockHeight);
    const QSize standard = standardWindowSize;
    if (standard.width() > area.width() || standard.height() > area.height()) {
        return QSize(qMin(standard.width(), area.width()), qMin(standard.height(), area.height()));
    }
    return standard;
}

double PcScreenUtil::dialogMaxHeight() const {
    // Before the window has reported a size, the overlay's host tells it.
    const QSize window = _windowSize.isEmpty() ? OverlayManager::instance().windowSize() : _windowSize;
    // Without a host either, the overlay's size is the invalid one (-1 high): no height.
    return qMin(kDialogMaxHeight, qMax(0, window.height()) * kDialogHeightShare);
}
