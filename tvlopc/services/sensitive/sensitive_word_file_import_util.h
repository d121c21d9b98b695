#pragma once
// Word-list text files chosen by the writer: the open panel for .txt files and the reading on
// a one-shot worker, strict UTF-8 first and GBK when that fails (bytes that are neither
// become U+FFFD). The text comes back as decoded; a leading byte-order mark stays for the
// parser to drop.
#include <QByteArray>
#include <QString>

#include <optional>
#include <qcoro/qcorotask.h>

class SensitiveWordFileImportUtil {
public:
    // None when the writer cancels; fails when the chosen file cannot be read.
    static QCoro::Task<std::optional<QString>> pickTextContent();
    static QCoro::Task<QString> readTextFile(QString path);
    static QString _decodeTextBytes(const QByteArray& bytes);
};
