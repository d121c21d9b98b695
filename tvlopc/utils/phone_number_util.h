#pragma once
// Calling codes and phone numbers of the account forms: the fixed list of calling-code
// choices in display order, the validity rule of a number for a code, the input limit that
// goes with it, the request fields that carry a number, and the lookup of a stored code.
#include "extension/json_util.h"

#include <QList>
#include <QString>

struct CountryCodeOption {
    QString name;
    QString code; // digits, without "+"
    QString keywords;

    // The same choice: name and code equal.
    bool operator==(const CountryCodeOption& other) const { return name == other.name && code == other.code; }
};

class PhoneNumberUtil {
public:
    // The 87 choices in display order; the first (中国, 86) is every form's default.
    static const QList<CountryCodeOption>& countryCodeOptions();
    static const CountryCodeOption& defaultOption() { return countryCodeOptions().front(); }

    // "86": "1" and ten more digits; any other code: 4 or more digits, digits and code at most 15.
    static bool isValid(const QString& countryCode, const QString& mobile);
    // The mobile input's length limit for a code: 15 less the code's length, never below 4.
    static int maxInputLength(const QString& countryCode);
    // The number with every character but the decimal digits removed.
    static QString digitsOf(const QString& mobile);
    // {countryCode, mobile}, in this order; callers add their own fields to it.
    static Json params(const CountryCodeOption& option, const QString& mobile);
    // The first choice with the code; 中国 for an empty code; a new "+<code>" choice otherwise.
    static CountryCodeOption findByCode(const QString& countryCode);
};
