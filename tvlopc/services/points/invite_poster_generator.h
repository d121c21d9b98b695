#pragma once
// The invitation poster: a 1080 × 1728 PNG with the product name, the writer's nickname, the
// invitation code, a QR code of the invitation link and three steps for the invited friend.
#include "entity/invite/invite_records.h"

#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>
#include <qcoro/qcorotask.h>

class QPainter;

// The invitation code laid out on one line, shrunk until it fits its width.
class InvitePosterCodeLayout {
public:
    // Throws std::invalid_argument when maxWidth is not finite and positive, or when even the
    // smallest scale (0.01) is too wide.
    static InvitePosterCodeLayout resolve(const QString& code, double maxWidth);
    // The code's area beside the QR area.
    static QRectF resolveBounds(const QRectF& qrArea);
    // At the area's left edge, centred vertically.
    void paint(QPainter& painter, const QRectF& area) const;
    double width() const { return _width; }
    double height() const { return _height; }
    double scale() const { return _scale; }
    double fontSize() const { return _font.pixelSize() > 0 ? _font.pixelSize() : _font.pointSizeF(); }

private:
    static InvitePosterCodeLayout layoutAt(const QString& code, double scale);
    QString _code;
    QFont _font;
    double _scale = 1;
    double _width = 0;
    double _height = 0;
};

class InvitePosterGenerator {
public:
    static constexpr int width = 1080;
    static constexpr int height = 1728;
    // The text of the QR code: the trimmed invitation link, or the download page.
    static QString qrText(const InviteHomeEntity& home);
    // The signed-in writer's trimmed nickname, "Tavlio用户" when blank.
    static QString currentNick();
    // Draws the poster. Throws on a code that cannot fit or a text no QR version holds.
    static QImage render(const InviteHomeEntity& home, const QString& nick, const QString& qrText);
    // Draws, encodes and writes the poster under invite_share/ in the staging folder, off the
    // UI thread; the file's absolute path. Throws on any failure.
    static QCoro::Task<QString> generate(InviteHomeEntity home);
};
