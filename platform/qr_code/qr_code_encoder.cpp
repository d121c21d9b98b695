/*
 * Turns a text into a matrix of dark and light modules with libqrencode. The text becomes UTF-8
 * bytes, the bytes pick the segment mode, and the finished symbol is copied out before the
 * library's own objects are freed on return.
 */
#include "platform/qr_code/qr_code_encoder.h"

#include "extension/text_ext.h"

#include <qrencode.h>

#include <memory>

namespace {

// Each byte can rule out a dense mode: "2024" stays numeric, "AB-12" falls to alphanumeric, and
// "ab" to 8-bit because lower case is outside the set.
QRencodeMode qrModeFor(const QByteArray& bytes) {
    static const QByteArray alnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    bool numeric = true;
    bool alphanumeric = true;
    for (char c : bytes) {
        if (c < '0' || c > '9') numeric = false;
        if (!alnum.contains(c)) alphanumeric = false;
    }
    if (numeric) return QR_MODE_NUM;
    if (alphanumeric) return QR_MODE_AN;
    return QR_MODE_8;
}

} // namespace

std::optional<QrCodeMatrix> QrCodeEncoder::encode(const QString& text) {
    const QByteArray bytes = TextExt::toUtf8(text);
    if (bytes.isEmpty()) return std::nullopt;
    std::unique_ptr<QRinput, void (*)(QRinput*)> input(QRinput_new2(0, QR_ECLEVEL_M), QRinput_free);
    if (!input) return std::nullopt;
    if (QRinput_append(input.get(), qrModeFor(bytes), bytes.size(),
                       reinterpret_cast<const unsigned char*>(bytes.constData())) != 0) {
        return std::nullopt;
    }
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeInput(input.get()), QRcode_free);
    if (!code) return std::nullopt;
    QrCodeMatrix matrix;
    matrix.version = code->version;
    matrix.size = code->width;
    matrix.modules.resize(matrix.size * matrix.size);
    for (int i = 0; i < matrix.modules.size(); ++i) {
        // Bit 0 is the colour; the higher bits tell the module's role.
        matrix.modules[i] = (code->data[i] & 1) != 0;
    }
    return matrix;
}
