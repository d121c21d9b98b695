#pragma once
// The portal's text formatters: pure functions that every card and dialog uses, so that
// points, times, statuses and opening hours read the same everywhere.
#include "generated/json/json_convert.h"

#include <QDateTime>
#include <QString>
#include <optional>

// The tone of a tag, in the order of the view kit.
enum class YouthTagTone { neutral, brand, featured, positive, warning, danger };

// "30 积分" for acquisition type "points" (an absent number counts as 0); none otherwise.
std::optional<QString> youthPointsCostText(const QString& acquisitionType, std::optional<qint64> points);
// Local time as "yyyy-MM-dd HH:mm"; the empty text for none.
QString youthDateTimeText(const std::optional<JsonDateTime>& time);
QString youthDateRangeText(const std::optional<JsonDateTime>& start, const std::optional<JsonDateTime>& end);
// The fixed text of a right's status; the server's text for any other code.
QString youthRightStatusText(const QString& status, const QString& statusText);
// The tone of a right's status ("unused", "pending", "rejected"/"cancelled", others).
YouthTagTone youthRightStatusTone(const QString& status);
// The tone of a content's availability or a venue's business state.
YouthTagTone youthAvailabilityTone(const QString& code);
// A venue's opening hours (a JSON list of days) as one line per run of equal days.
QString youthBusinessHoursText(const QString& json);
// HTML to plain text: line and paragraph ends as breaks, tags dropped, four entities decoded.
QString youthPlainTextFromHtml(const QString& html);
