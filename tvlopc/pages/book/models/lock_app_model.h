#pragma once
// What the writer chose for the writing lock: a number of words or of minutes.
#include <QString>
#include <QtGlobal>

enum class LockAppType { wordCount, time };

struct LockAppModel {
    LockAppType type = LockAppType::wordCount;
    qint64 target = 0;

    static QString typeName(LockAppType type) {
        return type == LockAppType::wordCount ? QStringLiteral("wordCount") : QStringLiteral("time");
    }
};
