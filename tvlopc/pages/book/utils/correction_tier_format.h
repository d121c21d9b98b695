#pragma once
// How proofreading tiers, prices and character counts read in the panel, the tier menu and
// the quote dialog. Counts shown to the writer are grouped by three in the en_US pattern;
// prices and the texts read to assistive technology stay plain integers.
#include "entity/correction/correction_tier_entity.h"

#include <QString>
#include <optional>

QString correctionNumber(qint64 n);
// "{pricePer1000} 积分/千字符"
QString correctionTierPrice(const CorrectionTierEntity& tier);
// "今日免费 {remaining}/{total} 字符"; none for a tier without a free allowance.
std::optional<QString> correctionTierQuota(const CorrectionTierEntity& tier);
QString correctionTierAccessibility(const CorrectionTierEntity& tier);
