#pragma once
// The credential's QR code: a white square with a 2-module quiet zone around the symbol
// (error correction M, smallest version). An empty text takes no space.
#include "utils/image/qr_code.h"

#include <QColor>
#include <QImage>
#include <QWidget>
#include <optional>

class YouthQrCode : public QWidget {
public:
    explicit YouthQrCode(const QString& text = {}, int size = 220, QColor foreground = Qt::black,
                         QColor background = Qt::white, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return _text; }
    const std::optional<QrCode>& matrix() const { return _matrix; }

    // The symbol drawn on a canvas of that size (the inset is the caller's).
    static void paintSymbol(QPainter& painter, const QSizeF& canvas, const QrCode& matrix, QColor foreground,
                            QColor background);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void apply(const QString& text);
    QString _text;
    int _size;
    QColor _foreground, _background;
    std::optional<QrCode> _matrix;
};
