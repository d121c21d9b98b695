#pragma once
// The short Chinese date labels of the memo lists, computed from the current clock.
#include <QDate>
#include <QString>

class MemoDateGroupUtil {
public:
    // Section label: "未知日期" below 1; "今天" today (and later); "昨天"; "过去7天" up to 7
    // days back; "过去30天" up to 30; M月 in this year; else Y年M月.
    static QString label(qint64 epochMs);
    // The same label for a local date, given today's: a list labels its notes with one look
    // at the clock.
    static QString labelOfDate(const QDate& date, const QDate& today);
    // Entry label: "未知时间" below 1; HH:mm today (and later); "昨天"; the weekday up to 7
    // days back; M月D日 in this year; else Y年M月D日.
    static QString listTimeLabel(qint64 epochMs);
    // Calendar days from the time's local date to today's (0 or less for today and later),
    // counted on dates so that a day of 23 or 25 hours is still one day.
    static qint64 dayCount(qint64 epochMs, qint64 nowMs);
};
