/*
 * Draws the invitation poster as an image and stores it as a PNG among the temporary files.
 * generate collects the nick, QR text and target path first, then a pool thread runs render,
 * encodes the image and writes the file. render paints from back to front with fixed pixel
 * coordinates, using the small drawing helpers at the top. The invite code is the one text whose
 * font shrinks to fit; the other texts are cut. Failures are thrown and reach the awaiting caller
 * through the future.
 */
#include "services/points/invite_poster_generator.h"

#include "config/deployment_config.h"
#include "data/account/account.h"
#include "services/points/invite_format.h"
#include "utils/file_util.h"
#include "utils/image/image_blur.h"
#include "utils/image/qr_code.h"

#include <QBuffer>
#include <QDateTime>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrent>
#include <cmath>
#include <qcoro/qcorofuture.h>
#include <stdexcept>

namespace {
constexpr QRgb ipgInk = 0xFF20242A;

QFont ipgFont(double px, int weight, double letterSpacing = 0) {
    QFont f;
    // Qt rejects a pixel size of zero or less, hence the lower limit of 1.
    f.setPixelSize(std::max(1, int(std::lround(px))));
    f.setWeight(QFont::Weight(weight));
    if (letterSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

QColor ipgAlpha(QRgb rgb, double alpha) {
    QColor c = QColor::fromRgba(rgb);
    c.setAlphaF(alpha);
    return c;
}

// The text cut with ".." until it fits.
QString ipgElide(const QString& text, const QFontMetricsF& fm, double maxWidth) {
    if (fm.horizontalAdvance(text) <= maxWidth)
        return text;
    QString cut = text;
    // Stops at an empty string too, so a width too small even for the dots still yields "..".
    while (!cut.isEmpty() && fm.horizontalAdvance(cut + QStringLiteral("..")) > maxWidth)
        cut.chop(1);
    return cut + QStringLiteral("..");
}

// Callers fill this by position, so the field order must not change. lineHeight is a factor: size
// 54 with 1.08 gives a line box of 58.32 pixels.
struct IpgStyle {
    QRgb color;
    double size;
    int weight;
    double lineHeight = 1.2;
};

// Up to `lines` lines from (x, y), each line box lineHeight × size high, text centred in it.
void ipgText(QPainter& p, const QString& text, QPointF at, double maxWidth, const IpgStyle& s,
             int lines = 1) {
    const QFont font = ipgFont(s.size, s.weight);
    const QFontMetricsF fm(font);
    p.setFont(font);
    p.setPen(QColor::fromRgba(s.color));
    const double box = s.size * s.lineHeight;
    QString rest = text;
    for (int line = 0; line < lines && !rest.isEmpty(); ++line) {
        QString shown;
        // Only the last permitted line is shortened with dots; earlier ones pass their remainder
        // on.
        if (line == lines - 1) {
            shown = ipgElide(rest, fm, maxWidth);
            rest.clear();
        } else {
            int n = int(rest.size());
            // Lines break between characters, not words. Stopping at 1 makes each line take some
            // text even when a single character is too wide.
            while (n > 1 && fm.horizontalAdvance(rest.left(n)) > maxWidth)
                --n;
            shown = rest.left(n);
            rest = rest.mid(n);
        }
        // drawText expects the baseline, so the ascent is added to the top of the centred text.
        const double top = at.y() + line * box + (box - fm.height()) / 2;
        p.drawText(QPointF(at.x(), top + fm.ascent()), shown);
    }
}

void ipgTextInRect(QPainter& p, const QString& text, const QRectF& rect, const IpgStyle& s) {
    const QFont font = ipgFont(s.size, s.weight);
    const QFontMetricsF fm(font);
    // Cut before measuring, so that the centring below uses the width actually drawn.
    const QString shown = ipgElide(text, fm, rect.width());
    p.setFont(font);
    p.setPen(QColor::fromRgba(s.color));
    const double w = fm.horizontalAdvance(shown);
    const double top = rect.top() + (rect.height() - fm.height()) / 2;
    p.drawText(QPointF(rect.left() + (rect.width() - w) / 2, top + fm.ascent()), shown);
}

void ipgBackground(QPainter& p) {
    QLinearGradient g(0, 0, InvitePosterGenerator::width, InvitePosterGenerator::height);
    g.setColorAt(0, QColor::fromRgba(0xFFF8FBFF));
    g.setColorAt(0.5, QColor::fromRgba(0xFFFFF7E8));
    g.setColorAt(1, QColor::fromRgba(0xFFF2FBF7));
    p.fillRect(QRect(0, 0, InvitePosterGenerator::width, InvitePosterGenerator::height), g);
    p.setPen(Qt::NoPen);
    p.setBrush(ipgAlpha(0xFF0099FF, 0.10));
    p.drawEllipse(QPointF(928, 172), 248, 248);
    p.setBrush(ipgAlpha(0xFFFFA33A, 0.12));
    p.drawEllipse(QPointF(126, 420), 198, 198);
    p.setBrush(ipgAlpha(0xFF18A67A, 0.10));
    p.drawEllipse(QPointF(930, 1120), 170, 170);
}

void ipgStep(QPainter& p, QPointF at, const QString& number, const QString& text) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(ipgInk));
    p.drawEllipse(QRectF(at.x(), at.y(), 40, 40));
    ipgTextInRect(p, number, QRectF(at.x(), at.y(), 40, 40), {0xFFFFFFFF, 24, 900, 1.0});
    // 58 leaves a gap of 18 beside the 40-pixel disc. The line box is 30 × 1.25 = 37.5 high, so a
    // start 2 lower keeps it within the disc's height.
    ipgText(p, text, QPointF(at.x() + 58, at.y() + 2), 760, {0xFF52596C, 30, 600, 1.25});
}

void ipgCard(QPainter& p, const QRectF& card) {
    // The shadow: the shape 14 lower, black at 7 %, blurred with sigma 20 on a layer of its own.
    const int pad = 70;
    // The padding gives the blur room to fade out: three sigmas are 60 pixels, less than the 70 on
    // each side.
    QImage layer(int(card.width()) + 2 * pad, int(card.height()) + 2 * pad,
                 QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        // The inner block ends this painter before the layer is read for blurring.
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        lp.setPen(Qt::NoPen);
        lp.setBrush(QColor(0, 0, 0, int(std::lround(0.07 * 255))));
        lp.drawRoundedRect(QRectF(pad, pad, card.width(), card.height()), 34, 34);
    }
    // Taking the padding off again lines the shadow up with the card. For a card at (78, 724) the
    // layer goes to (8, 668), which puts the shape at (78, 738).
    p.drawImage(QPointF(card.left() - pad, card.top() + 14 - pad), ImageBlur::gaussian(layer, 20));
    p.setPen(Qt::NoPen);
    p.setBrush(ipgAlpha(0xFFFFFFFF, 0.95));
    p.drawRoundedRect(card, 34, 34);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgba(0xFFE8EDF3), 2));
    p.drawRoundedRect(card, 34, 34);
}

void ipgDashedLine(QPainter& p, double x0, double x1, double y) {
    QPen pen(QColor::fromRgba(0xFFE1E6EE), 3);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Dashes of 16 start every 28 pixels, and the last is cut at x1: from 130 to 950 the final one
    // starts at 942 and ends at 950.
    for (double x = x0; x < x1; x += 28)
        p.drawLine(QPointF(x, y), QPointF(std::min(x + 16, x1), y));
}

void ipgQr(QPainter& p, const QRectF& area, const QString& text) {
    const std::optional<QrCode> qr = QrCode::encode(text, QrCode::Level::M);
    if (!qr)
        throw std::runtime_error("the invite link does not fit a QR code");
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(area.adjusted(-12, -12, 12, 12), 22, 22);
    const int n = qr->size();
    // The 8 extra modules are the quiet zone, 4 on each side, that scanners need around a code. A
    // 25-module code in a 198-pixel area gets 198 / 33 = 6 pixels per module. The area must be
    // square, as its width sets both directions.
    const double module = area.width() / (n + 8);
    p.setBrush(Qt::black);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            if (!qr->isDark(r, c))
                continue;
            // The extra 0.2 makes neighbours overlap, since antialiasing would otherwise leave
            // pale seams between dark modules.
            p.drawRect(QRectF(area.left() + (c + 4) * module, area.top() + (r + 4) * module, module + 0.2,
                              module + 0.2));
        }
    }
}
} // namespace

// Measures the code at one scale. Scale 1 means 92 pixels with 4 between letters, scale 0.5 means
// 46 and 2. The pixel size is rounded down, with a minimum of 1, while the letter spacing follows
// the scale exactly.
InvitePosterCodeLayout InvitePosterCodeLayout::layoutAt(const QString& code, double scale) {
    InvitePosterCodeLayout l;
    l._code = code;
    l._scale = scale;
    l._font = ipgFont(92 * scale, 900, 4 * scale);
    // Sub-pixel sizes keep the bisection monotonic where whole pixels would repeat.
    l._font.setPixelSize(std::max(1, int(std::floor(92 * scale))));
    const QFontMetricsF fm(l._font);
    l._width = fm.horizontalAdvance(code);
    // At full scale this is 99.36, just inside the 100 pixels that resolveBounds allows.
    l._height = 92 * scale * 1.08;
    return l;
}

InvitePosterCodeLayout InvitePosterCodeLayout::resolve(const QString& code, double maxWidth) {
    if (!std::isfinite(maxWidth) || maxWidth <= 0)
        throw std::invalid_argument("maxWidth: must be finite and greater than zero");
    InvitePosterCodeLayout full = layoutAt(code, 1);
    if (full._width <= maxWidth)
        return full;
    // The smallest scale is tried first, so the search starts from a layout known to fit.
    InvitePosterCodeLayout kept = layoutAt(code, 0.01);
    if (kept._width > maxWidth)
        throw std::invalid_argument("maxWidth: is too narrow to render the invite code");
    // Throughout the search kept is the layout at scale fits and stays within maxWidth, while
    // tooWide marks a scale that does not. The first middle is 0.505; 16 halvings narrow the gap
    // of 0.99 to about 0.000015.
    double fits = 0.01, tooWide = 1;
    for (int i = 0; i < 16; ++i) {
        const double mid = (fits + tooWide) / 2;
        InvitePosterCodeLayout l = layoutAt(code, mid);
        if (l._width <= maxWidth) {
            fits = mid;
            kept = l;
        } else {
            tooWide = mid;
        }
    }
    return kept;
}

QRectF InvitePosterCodeLayout::resolveBounds(const QRectF& qrArea) {
    // The right edge keeps clear of the white panel, which reaches 12 beyond the QR area, by
    // another 24. With the QR area starting at 716 the width is 716 - 12 - 24 - 130 = 550.
    return QRectF(130, 846, qrArea.left() - 12 - 24 - 130, 100);
}

// Draws without cutting, so the area should be as wide as the maxWidth given to resolve.
void InvitePosterCodeLayout::paint(QPainter& painter, const QRectF& area) const {
    const QFontMetricsF fm(_font);
    painter.setFont(_font);
    painter.setPen(QColor::fromRgba(ipgInk));
    const double top = area.top() + (area.height() - fm.height()) / 2;
    painter.drawText(QPointF(area.left(), top + fm.ascent()), _code);
}

QString InvitePosterGenerator::qrText(const InviteHomeEntity& home) {
    const QString url = home.inviteUrl.value_or(QString()).trimmed();
    return url.isEmpty() ? DeploymentConfig::instance().downloadPageUrl.trimmed() : url;
}

QString InvitePosterGenerator::currentNick() {
    const std::optional<UserEntity>& user = Account::instance().user();
    const QString nick = user ? user->nick.value_or(QString()).trimmed() : QString();
    return nick.isEmpty() ? QStringLiteral("Tavlio用户") : nick;
}

// Runs on a pool thread, so it paints on a QImage and receives the nick and QR text as arguments
// instead of reading the account.
QImage InvitePosterGenerator::render(const InviteHomeEntity& home, const QString& nick, const QString& qr) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    ipgBackground(p);
    // head
    ipgText(p, QStringLiteral("Tavlio"), QPointF(78, 126), 520, {ipgInk, 54, 900, 1.08});
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(ipgInk));
    // The radius is half the height of 52, which gives fully round ends.
    p.drawRoundedRect(QRectF(QPointF(78, 206), QPointF(292, 258)), 26, 26);
    ipgTextInRect(p, QStringLiteral("邀请有礼"), QRectF(QPointF(78, 206), QPointF(292, 258)),
                  {0xFFFFFFFF, 26, 800, 1.0});
    ipgText(p, QStringLiteral("一起把故事写下去"), QPointF(78, 312), 780, {ipgInk, 72, 900, 1.12});
    ipgText(p, QStringLiteral("登录后填写我的邀请码，成为我的邀请用户"), QPointF(82, 420), 780,
            {0xFF697386, 34, 600, 1.35}, 2);
    ipgText(p, nick, QPointF(78, 562), 620, {ipgInk, 38, 800, 1.2});
    ipgText(p, QStringLiteral("邀请你体验作家专属创作软件"), QPointF(78, 618), 650,
            {0xFF8F96A3, 27, 500, 1.25});
    // code card
    const QRectF qrArea(QPointF(716, 772), QPointF(914, 970));
    const QRectF codeArea = InvitePosterCodeLayout::resolveBounds(qrArea);
    ipgCard(p, QRectF(QPointF(78, 724), QPointF(1002, 1144)));
    ipgText(p, QStringLiteral("我的邀请码"), QPointF(132, 776), 360, {0xFF697386, 28, 700, 1.2});
    // The dash stands in for a missing or empty code, both in the card and in the line at the
    // bottom.
    const QString code =
        home.inviteCode.value_or(QString()).isEmpty() ? QStringLiteral("-") : *home.inviteCode;
    InvitePosterCodeLayout::resolve(code, codeArea.width()).paint(p, codeArea);
    ipgDashedLine(p, 130, 950, 974);
    ipgTextInRect(p, QStringLiteral("扫码下载并填写邀请码"), QRectF(674, 1018, 270, 24 * 1.2),
                  {0xFF8F96A3, 24, 600, 1.2});
    // Must follow the dashed line: the white panel reaches down to 970 + 12 = 982 and covers the
    // dashes at 974 that run behind it.
    ipgQr(p, qrArea, qr);
    // steps
    ipgText(p, QStringLiteral("怎么参与"), QPointF(78, 1234), 924, {ipgInk, 38, 900, 1.2});
    ipgStep(p, QPointF(78, 1308), QStringLiteral("1"), QStringLiteral("下载并登录 Tavlio"));
    ipgStep(p, QPointF(78, 1378), QStringLiteral("2"), QStringLiteral("进入「我的-邀请有礼」填写邀请码"));
    ipgStep(p, QPointF(78, 1448), QStringLiteral("3"), QStringLiteral("邀请人数达标后，我可领取积分奖励"));
    ipgTextInRect(p, QStringLiteral("邀请码 ") + code, QRectF(78, 1582, 924, 26 * 1.2),
                  {0xFF697386, 26, 700, 1.2});
    // The painter has to let go of the image before it is returned.
    p.end();
    return image;
}

QCoro::Task<QString> InvitePosterGenerator::generate(InviteHomeEntity home) {
    // Account and configuration are read here, before the work moves to another thread; the lambda
    // gets copies.
    const QString nick = currentNick();
    const QString qr = qrText(home);
    const QString name = invitePosterFileName(home.inviteCode, QDateTime::currentMSecsSinceEpoch());
    const QString path = FileUtil::absolutePath(
        QStringLiteral("invite_share/") + name + QStringLiteral(".png"), DirectoryType::temporary);
    QFuture<QString> drawing = QtConcurrent::run([home, nick, qr, path]() -> QString {
        const QImage image = render(home, nick, qr);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // The result of save is not looked at; an encoder that produced nothing shows up as an
        // empty buffer.
        if (bytes.isEmpty())
            throw std::runtime_error("empty invite poster bytes");
        const QString error = FileUtil::writeStagedFileBlocking(path, bytes);
        if (!error.isEmpty())
            throw std::runtime_error("cannot write the invite poster: " + error.toStdString());
        return path;
    });
    // Rethrows whatever the worker threw, so a path is returned only once the file has been
    // written.
    const QString written = co_await drawing;
    co_return written;
}
