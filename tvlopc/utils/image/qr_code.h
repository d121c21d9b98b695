#pragma once
// QR codes through libqrencode: the smallest version that holds the text's UTF-8 bytes at the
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
