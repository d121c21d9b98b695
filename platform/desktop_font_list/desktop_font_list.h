#pragma once
// The fonts installed on the computer. The standard platform reads the font database of the
// UI toolkit; tests and other hosts replace it. The answer is cached for the process once it
// is not empty.
#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <qcoro/qcorotask.h>

struct DesktopFontEntry {
    QString fontFamily;
    QString fontName;
    // A map with "fontFamily" and "fontName" (further keys are ignored); anything else gives
    // an entry with both texts empty.
    static DesktopFontEntry fromMap(const QVariant& element);
};

class DesktopFontListPlatform {
public:
    virtual ~DesktopFontListPlatform() = default;
    // The host's answer: a list of maps, or nothing. May throw.
    virtual QCoro::Task<QVariantList> getFontEntries();
};

class DesktopFontList {
public:
    static QCoro::Task<QList<DesktopFontEntry>> getFontEntries();
    static void setPlatform(std::unique_ptr<DesktopFontListPlatform> platform);
    static void clearCacheForTesting();
};
