/*
 * Turns text into a square grid of dark and light modules by handing its UTF-8 bytes to
 * libqrencode as one segment. The bytes pick the mode, the level maps to the library's constant,
 * and the finished symbol is copied into a QrCode before the C object is freed. A failed
 * allocation, append or encoding gives nullopt.
 */
#include "utils/image/qr_code.h"

#include <qrencode.h>

namespace {
// The densest single mode that holds every byte: digits, then the alphanumeric set, else 8-bit.
QRencodeMode qrModeFor(const QByteArray& bytes) {
    static const QByteArray alphanumeric = QByteArrayLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:");
    bool numeric = true;
    bool alnum = true;
    // "2024" stays numeric, "AB-12" falls to alphanumeric, and "ab" to 8-bit because lowercase
    // letters are outside the set.
    for (char c : bytes) {
        numeric = numeric && c >= '0' && c <= '9';
        alnum = alnum && alphanumeric.contains(c);
    }
    return numeric ? QR_MODE_NUM : alnum ? QR_MODE_AN : QR_MODE_8;
}
} // namespace

std::optional<QrCode> QrCode::encode(const QString& text, Level level) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return std::nullopt;
    const QRecLevel rec = level == Level::L   ? QR_ECLEVEL_L
                          : level == Level::M ? QR_ECLEVEL_M
                          : level == Level::Q ? QR_ECLEVEL_Q
                                              : QR_ECLEVEL_H;
    // One segment in one mode, version 0 = the smallest that holds it.
    QRinput* input = QRinput_new2(0, rec);
    if (!input)
        return std::nullopt;
    if (QRinput_append(input, qrModeFor(bytes), int(bytes.size()),
                       reinterpret_cast<const unsigned char*>(bytes.constData())) != 0) {
        QRinput_free(input);
        return std::nullopt;
    }
    QRcode* code = QRcode_encodeInput(input);
    QRinput_free(input);
    if (!code)
        return std::nullopt;
    QrCode out;
    out._size = code->width;
    out._modules.resize(code->width * code->width);
    // The lowest bit of each byte from libqrencode is the module's colour, 1 for dark.
    for (int i = 0; i < code->width * code->width; ++i)
        out._modules[i] = (code->data[i] & 1) != 0;
    QRcode_free(code);
    return out;
}
