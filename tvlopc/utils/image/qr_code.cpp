#include "utils/image/qr_code.h"

#include <qrencode.h>

std::optional<QrCode> QrCode::encode(const QString& text, Level level) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return std::nullopt;
    const QRecLevel rec = level == Level::L   ? QR_ECLEVEL_L
                          : level == Level::M ? QR_ECLEVEL_M
                          : level == Level::Q ? QR_ECLEVEL_Q
                                              : QR_ECLEVEL_H;
    QRcode* code = QRcode_encodeData(int(bytes.size()),
                                     reinterpret_cast<const unsigned char*>(bytes.constData()), 0, rec);
    if (!code)
        return std::nullopt;
    QrCode out;
    out._size = code->width;
    out._modules.resize(code->width * code->width);
    for (int i = 0; i < code->width * code->width; ++i)
        out._modules[i] = (code->data[i] & 1) != 0;
    QRcode_free(code);
    return out;
}
