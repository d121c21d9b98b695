/*
 * Builds the Chinese texts for a proofreading tier from its price, free characters and
 * availability; each call works from its argument alone and changes nothing in it.
 */
#include "pages/book/utils/correction_tier_format.h"

#include <QLocale>
#include <QStringList>

QString correctionNumber(qint64 n) {
    // Built on the first call and shared by later ones; 1234567 comes out as "1,234,567".
    static const QLocale grouping = [] {
        QLocale l(QLocale::English, QLocale::UnitedStates);
        l.setNumberOptions(QLocale::DefaultNumberOptions);
        return l;
    }();
    return grouping.toString(n);
}

QString correctionTierPrice(const CorrectionTierEntity& tier) {
    return QStringLiteral("%1 积分/千字符").arg(tier.pricePer1000);
}

std::optional<QString> correctionTierQuota(const CorrectionTierEntity& tier) {
    if (tier.totalFreeChars < 1) {
        return std::nullopt;
    }
    return QStringLiteral("今日免费 %1/%2 字符")
        .arg(correctionNumber(tier.remainingFreeChars), correctionNumber(tier.totalFreeChars));
}

QString correctionTierAccessibility(const CorrectionTierEntity& tier) {
    QStringList parts{tier.name, QStringLiteral("每千字符 %1 积分").arg(tier.pricePer1000)};
    // The same test as in correctionTierQuota, so both texts leave out the allowance together.
    if (tier.totalFreeChars >= 1) {
        parts << QStringLiteral("今日免费额度剩余 %1，共 %2 字符").arg(tier.remainingFreeChars).arg(tier.totalFreeChars);
    }
    if (!tier.available) {
        parts << QStringLiteral("未开放");
    }
    return parts.join(QStringLiteral("，"));
}
