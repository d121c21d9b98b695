/*
 * Describes a tier's price, free allowance and size limit as plain members keyed for JSON in
 * fields().
 */
#pragma once
// One proofreading service tier of the catalogue.
#include "generated/json/json_fields.h"

class CorrectionTierEntity : public JsonRecord<CorrectionTierEntity> {
public:
    static constexpr const char* typeName = "CorrectionTierEntity";

    QString tierId;
    QString name;
    qint64 sortOrder = 0;
    qint64 pricePer1000 = 0; // points per 1000 characters
    qint64 totalFreeChars = 0;
    // Stored apart from totalFreeChars; nothing here holds it within that total.
    qint64 remainingFreeChars = 0;
    qint64 maxChars = 0;
    // Starts false, so a tier built without a value counts as unavailable.
    bool available = false;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("tierId", s.tierId);
        v("name", s.name);
        v("sortOrder", s.sortOrder);
        v("pricePer1000", s.pricePer1000);
        v("totalFreeChars", s.totalFreeChars);
        v("remainingFreeChars", s.remainingFreeChars);
        v("maxChars", s.maxChars);
        v("available", s.available);
    }
};
