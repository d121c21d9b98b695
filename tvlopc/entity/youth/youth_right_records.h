#pragma once
// What a youth-portal user holds after a claim or an activity registration: rights in list and
// detail form, the one-time credential of a right, the replies to a claim and a registration,
// and the fields of an activity's registration form. Fields start at the portal's own
// defaults, not absent.
#include "generated/json/json_fields.h"

#include <QList>

// The keys a right has in the list and in its detail, in their order.
struct YouthRightItemFields {
    std::optional<qint64> rightId;        // none for a registration that has no right yet
    std::optional<qint64> registrationId; // the registration behind the right
    QString businessNo;
    QString contentType; // "service", "voucher" or "activity"
    QString contentTypeText;
    qint64 contentId = 0;
    QString contentTitle;
    qint64 venueId = 0;
    QString venueName;
    QString operatorName;
    QString acquisitionType; // "free" or "points"
    qint64 pointsCost = 0;
    // "unused", "pending", "used", "rejected", "expired", "voided", "cancelled"; the views
    // show statusText for any other code.
    QString status;
    QString statusText;
    QString reason;
    bool pointsRefunded = false;
    std::optional<JsonDateTime> currentStartAt;
    std::optional<JsonDateTime> currentEndAt;
    std::optional<JsonDateTime> submittedAt;
    std::optional<JsonDateTime> usedAt;
    std::optional<JsonDateTime> createdAt;

    template <class Self, class V> static void itemFields(Self& s, const V& v) {
        v("rightId", s.rightId);
        v("registrationId", s.registrationId);
        v("businessNo", s.businessNo);
        v("contentType", s.contentType);
        v("contentTypeText", s.contentTypeText);
        v("contentId", s.contentId);
        v("contentTitle", s.contentTitle);
        v("venueId", s.venueId);
        v("venueName", s.venueName);
        v("operatorName", s.operatorName);
        v("acquisitionType", s.acquisitionType);
        v("pointsCost", s.pointsCost);
        v("status", s.status);
        v("statusText", s.statusText);
        v("reason", s.reason);
        v("pointsRefunded", s.pointsRefunded);
        v("currentStartAt", s.currentStartAt);
        v("currentEndAt", s.currentEndAt);
        v("submittedAt", s.submittedAt);
        v("usedAt", s.usedAt);
        v("createdAt", s.createdAt);
    }
};

class YouthRightItemEntity : public YouthRightItemFields, public JsonRecord<YouthRightItemEntity> {
public:
    static constexpr const char* typeName = "YouthRightItemEntity";

    template <class Self, class V> static void fields(Self& s, const V& v) { itemFields(s, v); }
};

class YouthRightDetailEntity : public YouthRightItemFields, public JsonRecord<YouthRightDetailEntity> {
public:
    static constexpr const char* typeName = "YouthRightDetailEntity";

    QString notice;
    QString benefit;
    QString boundAccount;
    QString venueAddress;
    bool credentialAvailable = false; // false: unavailableReason says why
    QString unavailableReason;
    bool nonTransferable = true;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        itemFields(s, v);
        v("notice", s.notice);
        v("benefit", s.benefit);
        v("boundAccount", s.boundAccount);
        v("venueAddress", s.venueAddress);
        v("credentialAvailable", s.credentialAvailable);
        v("unavailableReason", s.unavailableReason);
        v("nonTransferable", s.nonTransferable);
    }
};

// qrPayload and backupCode are secrets: toJson keeps them for the holder, toString never
// prints them. Do not log toJson.
class YouthCredentialEntity : public JsonRecord<YouthCredentialEntity> {
public:
    static constexpr const char* typeName = "YouthCredentialEntity";

    qint64 rightId = 0;
    QString businessNo;
    QString qrPayload;
    QString backupCode; // eight characters
    std::optional<JsonDateTime> issuedAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("rightId", s.rightId);
        v("businessNo", s.businessNo);
        v("qrPayload", s.qrPayload);
        v("backupCode", s.backupCode);
        v("issuedAt", s.issuedAt);
    }

    // {"rightId","businessNo","credential":"[REDACTED]","issuedAt"} as compact JSON.
    QString toString() const;
};

class YouthClaimResultEntity : public JsonRecord<YouthClaimResultEntity> {
public:
    static constexpr const char* typeName = "YouthClaimResultEntity";

    qint64 rightId = 0; // the right to open next
    QString businessNo;
    QString contentType;
    qint64 pointsCost = 0;
    std::optional<qint64> pointsBalance;
    QString status;
    bool duplicateRequest = false;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("rightId", s.rightId);
        v("businessNo", s.businessNo);
        v("contentType", s.contentType);
        v("pointsCost", s.pointsCost);
        v("pointsBalance", s.pointsBalance);
        v("status", s.status);
        v("duplicateRequest", s.duplicateRequest);
    }
};

class YouthRegistrationResultEntity : public JsonRecord<YouthRegistrationResultEntity> {
public:
    static constexpr const char* typeName = "YouthRegistrationResultEntity";

    qint64 registrationId = 0;
    QString registrationNo;
    QString status; // "approved", "rejected", "cancelled", anything else pending
    QString statusText;
    std::optional<qint64> rightId; // the activity credential of an approved registration
    QString businessNo;
    qint64 pointsCost = 0;
    std::optional<qint64> pointsBalance;
    QString reviewReason;
    bool quotaRestored = false;
    bool pointsRefunded = false;
    std::optional<JsonDateTime> submittedAt;
    std::optional<JsonDateTime> reviewedAt;
    bool duplicateRequest = false;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("registrationId", s.registrationId);
        v("registrationNo", s.registrationNo);
        v("status", s.status);
        v("statusText", s.statusText);
        v("rightId", s.rightId);
        v("businessNo", s.businessNo);
        v("pointsCost", s.pointsCost);
        v("pointsBalance", s.pointsBalance);
        v("reviewReason", s.reviewReason);
        v("quotaRestored", s.quotaRestored);
        v("pointsRefunded", s.pointsRefunded);
        v("submittedAt", s.submittedAt);
        v("reviewedAt", s.reviewedAt);
        v("duplicateRequest", s.duplicateRequest);
    }
};

class YouthActivityFieldEntity : public JsonRecord<YouthActivityFieldEntity> {
public:
    static constexpr const char* typeName = "YouthActivityFieldEntity";

    QString fieldId; // the answer is sent under it
    QString label;
    // "multi_line", "radio", "checkbox", "number", "phone"; anything else single-line text
    QString fieldType;
    bool required = false;
    QList<QString> options; // without blank entries
    std::optional<qint64> minLength; // in code points; none: no bound
    std::optional<qint64> maxLength;
    qint64 sort = 0; // the form keeps the order received

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("fieldId", s.fieldId);
        v("label", s.label);
        v("fieldType", s.fieldType);
        v("required", s.required);
        v("options", s.options, JsonFields::strictList);
        v("minLength", s.minLength);
        v("maxLength", s.maxLength);
        v("sort", s.sort);
    }

    // The generated fields, then the blank options dropped.
    static YouthActivityFieldEntity fromJson(const Json& map);
};
