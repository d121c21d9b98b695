#pragma once
// Prints a long text to the console between two marker lines, in pieces short enough for the
// console, for reading dumps during development. Never writes to the log files; off in the
// product.
#include <QString>
#include <QStringList>

class LongLogUtil {
public:
    static void init(bool enabled, const QString& tag = QStringLiteral("TVLO"), int pieceLength = 800);
    static void d(const QString& text);

    // The console lines `d` prints for the text, markers included (for tests).
    static QStringList lines(const QString& text);
    static QString startLine();
    static QString endLine();
};
