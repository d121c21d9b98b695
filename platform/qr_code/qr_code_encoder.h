#pragma once
// QR symbols through libqrencode: the text as one segment in the densest mode it allows
// (numeric, alphanumeric, else 8-bit bytes of its UTF-8), error correction M, the smallest
// version that holds it. The credential panel and the posters draw from the same matrix.
#include <QByteArray>
#include <QString>
#include <QVector>
#include <optional>

struct QrCodeMatrix {
    int version = 0;
    int size = 0;          // modules per side
    QVector<bool> modules; // row by row, true = dark

    bool dark(int row, int column) const { return modules[row * size + column]; }
};

class QrCodeEncoder {
public:
    // None for an empty text or one too long for any version.
    static std::optional<QrCodeMatrix> encode(const QString& text);
};
