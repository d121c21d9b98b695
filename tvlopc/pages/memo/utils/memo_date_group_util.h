#pragma once
// The short Chinese time labels of the memo lists, computed from the current clock.
#include <QString>

class MemoDateGroupUtil {
public:
    // "未知时间" below 1; HH:mm today (and later); "昨天"; the weekday up to 7 days back;
    // M月D日 in this year; else Y年M月D日.
    static QString listTimeLabel(qint64 epochMs);
    // Whole days from the time's local midnight to today's (0 or less for today and later).
    static qint64 dayCount(qint64 epochMs, qint64 nowMs);
};
