/*
 * Encodes a text as a QR code and paints it. apply() does the encoding and sizing for both the
 * constructor and setText(), and paintEvent() draws the stored matrix inside a 10 pixel margin.
 */
#include "pages/youth_home/widgets/youth_qr_code.h"

#include <QPainter>
#include <cmath>

YouthQrCode::YouthQrCode(const QString& text, int size, QColor foreground, QColor background, QWidget* parent)
    : QWidget(parent), _size(size), _foreground(foreground), _background(background) {
    setAccessibleName(QStringLiteral("核销二维码"));
    // Not through setText(): an empty text equals the initial _text, so it would return early and
    // the size would never be set to 0.
    apply(text);
}

void YouthQrCode::setText(const QString& text) {
    if (text != _text) apply(text);
}

void YouthQrCode::apply(const QString& text) {
    _text = text;
    // Encoded once per text; painting only draws the matrix.
    _matrix = text.isEmpty() ? std::nullopt : QrCode::encode(text, QrCode::Level::M);
    const bool shown = !text.isEmpty();
    setFixedSize(shown ? QSize(_size, _size) : QSize(0, 0));
    setVisible(shown);
    update();
}

void YouthQrCode::paintSymbol(QPainter& p, const QSizeF& canvas, const QrCode& m, QColor foreground,
                              QColor background) {
    p.fillRect(QRectF(QPointF(0, 0), canvas), background);
    // Example: a canvas of 200 and 25 modules give s = 200 / 29 = 6.9, so the symbol starts at
    // 13.8. Rounding the side up to 7 makes neighbours overlap slightly, which leaves no light
    // seams between dark modules.
    const double s = canvas.width() / (m.size() + 4);
    const double left = (canvas.width() - (m.size() + 4) * s) / 2 + 2 * s;
    const double top = (canvas.height() - (m.size() + 4) * s) / 2 + 2 * s;
    const double side = std::ceil(s);
    for (int r = 0; r < m.size(); ++r) {
        for (int c = 0; c < m.size(); ++c) {
            if (m.isDark(r, c)) p.fillRect(QRectF(left + c * s, top + r * s, side, side), foreground);
        }
    }
}

void YouthQrCode::paintEvent(QPaintEvent*) {
    if (_text.isEmpty()) return;
    QPainter p(this);
    p.fillRect(rect(), _background);
    // A text that could not be encoded leaves just the background, at full size.
    if (!_matrix) return;
    p.translate(10, 10);
    paintSymbol(p, QSizeF(width() - 20, height() - 20), *_matrix, _foreground, _background);
}
