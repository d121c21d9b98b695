/*
 * Builds a log line as JSON text by hand, appending everything to one output string. format writes
 * the keys and separators as literals and sends the level, session id, message and trace through
 * appendJsonString, while the timestamp needs no escaping. No state is kept between calls. format
 * does not shorten its texts, so a caller that wants the limits applies truncate first.
 */
#include "utils/log/log_line_format.h"

#include "extension/text_ext.h"

#include <chrono>
#include <cstdio>

QString LogLineFormat::truncate(const QString& text, qsizetype limit) {
    const QString kept = TextExt::leftWhole(text, limit, TextExt::LengthUnit::codePoint);
    // Equal sizes mean nothing was cut, so a text of exactly limit code points gets no mark. A cut
    // text ends up 11 characters over the limit, because the mark is added on top.
    if (kept.size() == text.size()) {
        return text;
    }
    return kept + QStringLiteral("[TRUNCATED]");
}

QString LogLineFormat::timestamp(qint64 epochUs) {
    using namespace std::chrono;
    const sys_time<microseconds> t{microseconds(epochUs)};
    // floor rounds towards the past, so inDay is never negative, even before 1970: -1 gives
    // 1969-12-31T23:59:59.999999Z.
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const auto inDay = t - day;
    const qint64 us = inDay.count();
    const qint64 secs = us / 1'000'000;
    const qint64 fraction = us % 1'000'000;
    char buf[40];
    int len = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lld", int(ymd.year()),
                            unsigned(ymd.month()), unsigned(ymd.day()), secs / 3600, (secs / 60) % 60, secs % 60,
                            fraction / 1000);
    // A fraction of 123456 has already written 123 and adds 456 here; 123000 adds nothing.
    if (fraction % 1000 != 0) {
        len += std::snprintf(buf + len, sizeof buf - len, "%03lld", fraction % 1000);
    }
    // Overwrites the terminating null, which is fine because the length is passed on explicitly.
    buf[len++] = 'Z';
    return QString::fromLatin1(buf, len);
}

QString LogLineFormat::sessionIdFor(qint64 epochUs) { return QString::number(epochUs, 36); }

void LogLineFormat::appendJsonString(QString& out, QStringView text) {
    static const char hex[] = "0123456789abcdef";
    auto escapeUnit = [&out](char16_t u) {
        out += QLatin1String("\\u");
        out += QLatin1Char(hex[(u >> 12) & 0xF]);
        out += QLatin1Char(hex[(u >> 8) & 0xF]);
        out += QLatin1Char(hex[(u >> 4) & 0xF]);
        out += QLatin1Char(hex[u & 0xF]);
    };
    out += QLatin1Char('"');
    const qsizetype n = text.size();
    qsizetype plain = 0;  // start of the run of characters copied as they are
    auto flush = [&](qsizetype upTo) {
        if (upTo > plain) {
            out += text.mid(plain, upTo - plain);
        }
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u >= 0x20 && u != '"' && u != '\\' && !QChar::isSurrogate(u)) {
            continue;
        }
        // A valid pair stays in the plain run; stepping over its low half keeps that from being
        // escaped as a lone surrogate.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        flush(i);
        // The next run starts after the escaped unit, so the unit itself is not copied as well.
        plain = i + 1;
        switch (u) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default: escapeUnit(u); break;
        }
    }
    flush(n);
    out += QLatin1Char('"');
}

QString LogLineFormat::format(qint64 epochUs, QStringView level, QStringView sessionId, QStringView message,
                              const std::optional<QString>& stackTrace) {
    QString out;
    out.reserve(96 + message.size() + (stackTrace ? stackTrace->size() : 0));
    out += QLatin1String("{\"timestamp\":\"");
    out += timestamp(epochUs);
    out += QLatin1String("\",\"level\":");
    appendJsonString(out, level);
    out += QLatin1String(",\"sessionId\":");
    appendJsonString(out, sessionId);
    out += QLatin1String(",\"message\":");
    appendJsonString(out, message);
    // A trace that is present but empty still writes its key, with "" as the value.
    if (stackTrace) {
        out += QLatin1String(",\"stackTrace\":");
        appendJsonString(out, *stackTrace);
    }
    out += QLatin1Char('}');
    return out;
}
