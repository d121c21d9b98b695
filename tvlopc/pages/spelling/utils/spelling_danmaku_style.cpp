/*
 * Turns a user's "danmaku_bubble" decoration into the values a comment bubble is drawn with.
 * getSenderStyle() and getStyle() pick the user record, and both end in _getStyleFromUser(), which
 * reads the decoration's JSON through the helpers below. Those helpers take numbers and colours
 * given as JSON numbers or as text, so one unreadable field does not discard the whole style.
 * Insets arrive in source-picture pixels and are scaled by display height over source height.
 * Without a user or a bubble the header's defaults stay as they are.
 */
#include "pages/spelling/utils/spelling_danmaku_style.h"

#include "data/account/account.h"
#include "extension/json_util.h"

#include <algorithm>

bool SpellingDanmakuStyle::hasNineSliceBubble() const {
    return renderMode == nineSliceMode && !imageUrl.isEmpty() && displayCenterSlice().has_value();
}

std::optional<QRectF> SpellingDanmakuStyle::displayCenterSlice() const {
    if (!centerSlice || sourceSize.height() <= 0 || displayHeight <= 0) {
        return std::nullopt;
    }
    // For a 1386 x 280 picture shown 40 high, k is 1/7: a slice from 220 to 1120 becomes about
    // 31.4 to 160.
    const double k = displayHeight / sourceSize.height();
    return QRectF(QPointF(centerSlice->left() * k, centerSlice->top() * k),
                  QPointF(centerSlice->right() * k, centerSlice->bottom() * k));
}

// The inverse of the factor in displayCenterSlice(): 280 source pixels shown at 40 give 7.
double SpellingDanmakuStyle::bubbleImageScale() const {
    if (sourceSize.height() > 0 && displayHeight > 0) {
        return sourceSize.height() / displayHeight;
    }
    return 1;
}

namespace {

std::optional<double> danmakuStyleNumber(const Json& map, const char* key) {
    if (!map.is_object()) {
        return std::nullopt;
    }
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return std::nullopt;
    }
    if (it->is_number()) {
        return it->get<double>();
    }
    // Text such as " 40 " counts as 40. Other JSON types go through their dump, so true becomes
    // the word "true", fails to parse and yields none.
    const QString text = it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed()
                                         : QString::fromStdString(it->dump());
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

Json danmakuStyleMap(const Json& map, const char* key) {
    if (!map.is_object()) {
        return Json();
    }
    const auto it = map.find(key);
    return it != map.end() && it->is_object() ? *it : Json();
}

// A colour as 32-bit ARGB: an integer as it is; "#RRGGBB" opaque, "#AARRGGBB" with its own
// alpha; "0x..." exactly as written (six digits give alpha 0); else decimal text.
QRgb danmakuStyleColor(const Json& map, const char* key, QRgb fallback) {
    if (!map.is_object()) {
        return fallback;
    }
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return fallback;
    }
    if (it->is_number_integer()) {
        // The cast keeps the low 32 bits, so a signed value such as -1 becomes 0xFFFFFFFF.
        return static_cast<QRgb>(it->get<qint64>());
    }
    const QString text = (it->is_string() ? QString::fromStdString(it->get<std::string>())
                                          : QString::fromStdString(it->dump()))
                             .trimmed();
    if (text.isEmpty()) {
        return fallback;
    }
    bool ok = false;
    qulonglong value = 0;
    if (text.startsWith(QLatin1Char('#'))) {
        QString rest = text.mid(1);
        if (rest.size() == 6) {
            rest.prepend(QStringLiteral("FF"));
        }
        value = rest.toULongLong(&ok, 16);
    } else if (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X"))) {
        value = text.mid(2).toULongLong(&ok, 16);
    } else {
        value = text.toULongLong(&ok, 10);
    }
    // Text that does not parse, or needs more than 32 bits, gives the fallback instead of a
    // cut-off colour.
    return ok && value <= 0xFFFFFFFFULL ? static_cast<QRgb>(value) : fallback;
}

} // namespace

SpellingDanmakuStyle SpellingDanmakuStyleRegistry::getSenderStyle(const std::optional<UserEntity>& sender) {
    if (!sender) {
        return SpellingDanmakuStyle();
    }
    // The chat relays the sender without decorations; the signed-in user's own record has them.
    const std::optional<UserEntity>& me = Account::instance().user();
    if (!sender->decorationMap && sender->userId && me && me->userId == sender->userId) {
        return _getStyleFromUser(me);
    }
    return _getStyleFromUser(sender);
}

SpellingDanmakuStyle SpellingDanmakuStyleRegistry::getStyle() {
    return _getStyleFromUser(Account::instance().user());
}

SpellingDanmakuStyle SpellingDanmakuStyleRegistry::_getStyleFromUser(const std::optional<UserEntity>& user) {
    SpellingDanmakuStyle style;
    if (!user) {
        return style;
    }
    const std::optional<DecorationItemEntity> item =
        DecorationItemEntity::slot(user->decorationMap, QStringLiteral("danmaku_bubble"));
    if (!item) {
        return style;
    }
    const Json config = item->configMap();
    const QString mode = item->renderMode.value_or(QString()).trimmed().toLower();
    const bool image = mode == SpellingDanmakuStyle::nineSliceMode || mode == QLatin1String("image");

    const Json source = danmakuStyleMap(config, "sourceSize");
    const double w = danmakuStyleNumber(source, "width").value_or(1386);
    const double h = danmakuStyleNumber(source, "height").value_or(280);
    // One bad dimension replaces both, so a given width is not paired with a default height. It
    // also keeps the height above 0 for the division below.
    style.sourceSize = w > 0 && h > 0 ? QSizeF(w, h) : QSizeF(1386, 280);
    style.displayHeight = std::clamp(danmakuStyleNumber(config, "displayHeight").value_or(40), 32.0, 64.0);
    style.imageUrl = item->displayUrl().trimmed();
    if (image) {
        const double sw = style.sourceSize.width();
        const Json slice = danmakuStyleMap(config, "centerSlice");
        double left = danmakuStyleNumber(slice, "left").value_or(sw * 220 / 1386);
        double right = danmakuStyleNumber(slice, "right").value_or(sw * 1120 / 1386);
        // Negated as a whole so that a NaN, for which each comparison is false, also lands on the
        // default edges. At the default width a slice of 1200 to 300 is replaced as a pair by 220
        // to 1120.
        if (!(0 <= left && left < right && right <= sw)) {
            left = sw * 220 / 1386;
            right = sw * 1120 / 1386;
        }
        // The slice spans the full height, so it marks off only a left and a right part, with no
        // strip above or below.
        style.centerSlice = QRectF(QPointF(left, 0), QPointF(right, style.sourceSize.height()));
    }
    style.backgroundColor = danmakuStyleColor(config, "backgroundColor", 0xB3000000);
    style.textColor = danmakuStyleColor(config, "textColor", 0xFFFFFFFF);
    style.borderColor = danmakuStyleColor(config, "borderColor", 0x24FFFFFF);
    style.borderWidth = std::clamp(danmakuStyleNumber(config, "borderWidth").value_or(1.0), 0.0, 8.0);
    style.radius = std::clamp(danmakuStyleNumber(config, "radius").value_or(18.0), 0.0, 36.0);
    style.speed = std::clamp(danmakuStyleNumber(config, "speed").value_or(1.0), 0.4, 3.0);

    // The text insets of a bubble picture, from source pixels to display pixels.
    const double sw = style.sourceSize.width();
    const double sh = style.sourceSize.height();
    const Json padding = danmakuStyleMap(config, "contentPadding");
    const double left = std::clamp(danmakuStyleNumber(padding, "left").value_or(sw * 250 / 1386), 0.0, sw);
    const double right = std::clamp(danmakuStyleNumber(padding, "right").value_or(sw * 100 / 1386), 0.0, sw);
    double top = std::clamp(danmakuStyleNumber(padding, "top").value_or(sh * 36 / 280), 0.0, sh);
    double bottom = std::clamp(danmakuStyleNumber(padding, "bottom").value_or(sh * 48 / 280), 0.0, sh);
    // At a source height of 280 the two may take 168 together. A top of 100 with a bottom of 90
    // exceeds that, and both return to 36 and 48, which leaves height for the text.
    if (top + bottom > 0.6 * sh) {
        top = sh * 36 / 280;
        bottom = sh * 48 / 280;
    }
    // With a 1386 x 280 source and a display height of 40, the default insets 250, 36, 100 and 48
    // become about 35.7, 5.1, 14.3 and 6.9.
    const double k = style.displayHeight / sh;
    style.contentPadding = QMarginsF(left * k, top * k, right * k, bottom * k);
    style.id = item->itemCode.value_or(QStringLiteral("default"));
    style.name = item->itemName.value_or(QStringLiteral("默认样式"));
    // Both picture modes are stored as nineSliceMode because hasNineSliceBubble() compares with
    // that one string.
    style.renderMode = image ? SpellingDanmakuStyle::nineSliceMode : mode;
    return style;
}
