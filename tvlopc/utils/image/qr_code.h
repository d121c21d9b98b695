#pragma once
// QR codes through libqrencode: one segment in the densest mode the text allows (numeric,
// alphanumeric, else its UTF-8 bytes), the smallest version that holds it at the
// error correction level asked for, as a square of modules.
#include <QString>
#include <QVector>
#include <optional>

class QrCode {
public:
    enum class Level { L, M, Q, H };
    // None when the text is empty or too long for any version.
    static std::optional<QrCode> encode(const QString& text, Level level = Level::M);

    int size() const { return _size; }
    bool isDark(int row, int column) const { return _modules[row * _size + column]; }

private:
    int _size = 0;
    QVector<bool> _modules;
};
