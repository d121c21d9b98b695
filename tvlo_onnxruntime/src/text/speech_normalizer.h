#pragma once
// The reading form of a text for the offline front end: numbers, dates, clock times, mobile
// numbers, percentages and negative numbers become Chinese readings, Chinese punctuation
// becomes ASCII punctuation or a space.
#include <QString>
#include <QStringView>

class SpeechNormalizer {
public:
    static QString normalize(QStringView text);
    // Every ASCII digit read by itself (零一二…九); other characters unchanged.
    static QString digitReading(QStringView digits);
    // The Chinese reading of a string of ASCII digits; longer than 12 digits, or with a
    // leading zero, it is read digit by digit and never parsed into a number.
    static QString integer(QStringView digits);
};
