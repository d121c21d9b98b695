/*
 * Carries the character counts, units and points of one quote as plain members starting at zero or
 * empty; the price is stored, not computed here.
 */
#pragma once
// A price quote for proofreading one text.
#include "generated/json/json_fields.h"

class CorrectionQuoteEntity : public JsonRecord<CorrectionQuoteEntity> {
public:
    static constexpr const char* typeName = "CorrectionQuoteEntity";

    QString quoteId;
    QString tierId;
    QString originalHash; // SHA-256 of the quoted UTF-8 text
    qint64 actualChars = 0;
    qint64 freeChars = 0;
    qint64 paidChars = 0;
    // Started units round up, so 1001 characters make 2.
    qint64 units = 0; // started units of 1000 characters
    qint64 pricePer1000 = 0;
    qint64 gold = 0;
    // CorrectionPendingEntity has a field of the same name for the confirmed quote's expiry, in
    // milliseconds since the epoch.
    qint64 expiresAt = 0;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("quoteId", s.quoteId);
        v("tierId", s.tierId);
        v("originalHash", s.originalHash);
        v("actualChars", s.actualChars);
        v("freeChars", s.freeChars);
        v("paidChars", s.paidChars);
        v("units", s.units);
        v("pricePer1000", s.pricePer1000);
        v("gold", s.gold);
        v("expiresAt", s.expiresAt);
    }
};
