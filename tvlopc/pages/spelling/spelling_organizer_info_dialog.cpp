/*
 * Builds and opens the organizer level dialog from one JSON object of figures. show replaces a
 * dialog of this kind that is already up and hands the overlay a builder for the new one. The
 * constructor lays out the header, the two metric boxes, the progress bar, the counting rules and
 * the buttons, taking its texts and numbers from the static readers. Those go through
 * organizerField and organizerNumber, so a missing, null or unreadable figure turns into zero, a
 * fallback text or a dash and the dialog still opens. The labels are filled once, so new figures
 * need a new dialog.
 */
#include "pages/spelling/spelling_organizer_info_dialog.h"

#include "pages/spelling/spelling_views.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Reads a whole number from whatever JSON type arrived. A string is trimmed and must then be a
// whole number in full: " 42 " gives 42, "3.5" gives nothing. Null, objects and arrays leave the
// text empty, which fails to parse and gives nullopt too.
std::optional<qint64> organizerNumber(const Json& value) {
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    // Fractions are cut towards zero, so 3.9 becomes 3 and -3.9 becomes -3.
    if (value.is_number()) {
        return static_cast<qint64>(value.get<double>());
    }
    QString text = value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
    // A boolean becomes a word that toLongLong rejects, so true does not count as 1.
    if (value.is_boolean()) {
        text = value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    }
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// Treats an explicit null like an absent key, so callers have one pointer to test. The pointer
// leads into map and holds as long as map lives unchanged. Anything but an object gives nullptr.
const Json* organizerField(const Json& map, const char* key) {
    if (!map.is_object()) {
        return nullptr;
    }
    const auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

// The header band on the level's gradient.
class OrganizerHeader : public QWidget {
public:
    OrganizerHeader(QPair<QColor, QColor> colors, QWidget* parent) : QWidget(parent), _colors(colors) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(rect().topLeft(), rect().bottomRight());
        g.setColorAt(0, _colors.first);
        g.setColorAt(1, _colors.second);
        QPainterPath path;
        const QRectF r = rect();
        // The shape reaches 10 px below the widget, as far as its corner radius, so the lower
        // corners fall outside the clip and the band meets the body with a straight edge. The
        // upper corners keep the radius of 10 that the dialog's own background uses.
        path.addRoundedRect(r.adjusted(0, 0, 0, 10), 10, 10);
        p.setClipRect(r);
        p.fillPath(path, g);
    }

private:
    QPair<QColor, QColor> _colors;
};

// A track 8 px high with the fill laid over it. progress has to lie within 0..1, as
// SpellingOrganizerInfoDialog::progress returns it; the bar does not clamp it again.
class OrganizerBar : public QWidget {
public:
    OrganizerBar(double progress, QColor fill, QWidget* parent) : QWidget(parent), _progress(progress), _fill(fill) {
        setFixedHeight(8);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::pageBgColor());
        p.drawRoundedRect(QRectF(rect()), 4, 4);
        // Zero leaves the bare track. A share above zero gets at least 8 px, twice the corner
        // radius, so the ends stay round: 1 % of 380 px would be 3.8 px and is drawn as 8.
        if (_progress > 0) {
            p.setBrush(_fill);
            p.drawRoundedRect(QRectF(0, 0, std::max(8.0, width() * _progress), height()), 4, 4);
        }
    }

private:
    double _progress;
    QColor _fill;
};

// White at an opacity of 0..1, scaled to 0..255 and rounded: 0.12 gives 30.6 and so 31.
QColor organizerWhite(double alpha) {
    return QColor(255, 255, 255, qRound(255 * alpha));
}

QWidget* organizerMetric(const QString& caption, const QString& value, const QString& unit, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("organizerMetric"));
    // Caption, value and unit are separate labels, so the box carries them joined as one phrase
    // for screen readers.
    box->setAccessibleName(caption + QLatin1Char(' ') + value + unit);
    // A child widget does not fill its background by default; without this the Window colour set
    // below would not show.
    box->setAutoFillBackground(true);
    QPalette pal = box->palette();
    pal.setColor(QPalette::Window, ThemeUtil::pageBgColor());
    box->setPalette(pal);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(4);
    column->addWidget(SpellingViews::label(caption, 12, ThemeUtil::mutedTextColor(), QFont::Normal, box));
    auto* row = new QHBoxLayout();
    row->setSpacing(4);
    QLabel* v = SpellingViews::label(value, 22, ThemeUtil::titleColor(), QFont::DemiBold, box);
    v->setObjectName(QStringLiteral("metricValue"));
    row->addWidget(v);
    // An empty unit adds no label; the box for the top level has a word as its value and no unit.
    if (!unit.isEmpty()) {
        row->addWidget(SpellingViews::label(unit, 12, ThemeUtil::mutedTextColor(), QFont::Normal, box), 0, Qt::AlignBottom);
    }
    row->addStretch(1);
    column->addLayout(row);
    return box;
}

} // namespace

// Zero stands for absent, null and unreadable alike. Use nullableIntValue where those must be told
// apart from a real 0.
qint64 SpellingOrganizerInfoDialog::intValue(const Json& map, const char* key) {
    const Json* v = organizerField(map, key);
    return v ? organizerNumber(*v).value_or(0) : 0;
}

// Keeps "no figure" apart from 0, which progress and rightCaption need to notice a missing next
// level.
std::optional<qint64> SpellingOrganizerInfoDialog::nullableIntValue(const Json& map, const char* key) {
    const Json* v = organizerField(map, key);
    return v ? organizerNumber(*v) : std::nullopt;
}

// The fallback covers a missing or null field, an empty string, and an object or array, which have
// no sensible one-line text.
QString SpellingOrganizerInfoDialog::stringValue(const Json& map, const char* key, const QString& fallback) {
    const Json* v = organizerField(map, key);
    if (!v) {
        return fallback;
    }
    QString text;
    if (v->is_string()) {
        text = QString::fromStdString(v->get<std::string>());
    } else if (!v->is_object() && !v->is_array()) {
        // Numbers and booleans are written as their JSON text, so a name sent as 5 shows as "5".
        text = QString::fromStdString(v->dump());
    }
    return text.isEmpty() ? fallback : text;
}

// The share of the way from the current threshold to the next. With thresholds 100 and 300 and a
// total of 150 it is (150 - 100) / (300 - 100) = 0.25. A total outside the two thresholds is
// clamped, so the bar and the percentage stay in range.
double SpellingOrganizerInfoDialog::progress(const Json& map) {
    const Json* max = organizerField(map, "maxLevel");
    // The flag has to be a JSON boolean; the text "true" or the number 1 is not taken as the top
    // level. rightCaption and the constructor test it the same way, and the three must agree or
    // the bar, caption and metric would contradict each other.
    if (max && max->is_boolean() && max->get<bool>()) {
        return 1;
    }
    const std::optional<qint64> next = nullableIntValue(map, "nextLevelThreshold");
    const qint64 current = intValue(map, "currentLevelThreshold");
    // Without a next threshold, or with one that is not above the current, there is no span to
    // measure. Returning here also keeps the division below from having a zero or negative
    // divisor.
    if (!next || *next <= current) {
        return 0;
    }
    const double share = double(intValue(map, "totalDrivenCount") - current) / double(*next - current);
    return std::clamp(share, 0.0, 1.0);
}

QString SpellingOrganizerInfoDialog::percentText(const Json& map) {
    return QString::number(std::lround(progress(map) * 100)) + QStringLiteral("%");
}

// Below level 1 the "Lv." prefix is dropped but a name in the data is still shown; 未解锁 appears
// when there is none.
QString SpellingOrganizerInfoDialog::levelTitle(const Json& map) {
    const qint64 level = intValue(map, "level");
    const QString name = stringValue(map, "levelName", QStringLiteral("未解锁"));
    return level > 0 ? QStringLiteral("Lv.") + QString::number(level) + QLatin1Char(' ') + name : name;
}

// Unlike levelTitle, a level below 1 gives 未解锁 here even if the data carries a name. From level 1
// on both give the same text.
QString SpellingOrganizerInfoDialog::leftCaption(const Json& map) {
    const qint64 level = intValue(map, "level");
    return level >= 1 ? QStringLiteral("Lv.") + QString::number(level) + QLatin1Char(' ') +
                            stringValue(map, "levelName", QStringLiteral("未解锁"))
                      : QStringLiteral("未解锁");
}

// A missing next level shows as a dash, and a missing name leaves nothing after the space, so
// incomplete data reads "Lv.- ".
QString SpellingOrganizerInfoDialog::rightCaption(const Json& map) {
    const Json* max = organizerField(map, "maxLevel");
    if (max && max->is_boolean() && max->get<bool>()) {
        return QStringLiteral("最高等级");
    }
    const std::optional<qint64> next = nullableIntValue(map, "nextLevel");
    return QStringLiteral("Lv.") + (next ? QString::number(*next) : QStringLiteral("-")) + QLatin1Char(' ') +
           stringValue(map, "nextLevelName");
}

// The tests run from the highest band down, so their order matters: level 6 fails the first,
// matches the second and gets the colours of 5 and 6. Levels 0 to 2, and negative ones, fall
// through to the last pair. The values are alpha first, then red, green and blue.
QPair<QColor, QColor> SpellingOrganizerInfoDialog::levelColors(qint64 level) {
    if (level >= 7) {
        return {QColor::fromRgba(0xFF24201C), QColor::fromRgba(0xFF9A6A22)};
    }
    if (level >= 5) {
        return {QColor::fromRgba(0xFF6B3D9A), QColor::fromRgba(0xFFD59A2A)};
    }
    if (level >= 3) {
        return {QColor::fromRgba(0xFF2F6FDB), QColor::fromRgba(0xFF33A6A6)};
    }
    return {QColor::fromRgba(0xFFB46A1F), QColor::fromRgba(0xFFE0A341)};
}

// Data that is not an object is replaced by an empty one, so the readers below find no fields and
// the dialog shows level 未解锁 with zeros.
SpellingOrganizerInfoDialog::SpellingOrganizerInfoDialog(Json data, QWidget* parent)
    : QWidget(parent), _data(data.is_object() ? std::move(data) : Json::object()) {
    setObjectName(QString::fromLatin1(tag));
    setFixedWidth(420);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    QColor sc = ThemeUtil::containerShadowColor();
    // Scales the theme's own shadow opacity instead of replacing it: a theme alpha of 0.5 becomes
    // 0.36 in dark mode and 0.24 in light mode.
    sc.setAlphaF(sc.alphaF() * (ThemeUtil::isDarkMode() ? 0.72 : 0.48));
    shadow->setColor(sc);
    setGraphicsEffect(shadow);

    const qint64 level = intValue(_data, "level");
    const QPair<QColor, QColor> colors = levelColors(level);
    const Json* max = organizerField(_data, "maxLevel");
    const bool atTop = max && max->is_boolean() && max->get<bool>();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new OrganizerHeader(colors, this);
    header->setObjectName(QStringLiteral("organizerHeader"));
    auto* hc = new QVBoxLayout(header);
    hc->setContentsMargins(20, 14, 12, 18);
    hc->setSpacing(10);
    auto* first = new QHBoxLayout();
    first->addWidget(SpellingViews::label(QStringLiteral("拼字主理等级"), 13, organizerWhite(0.88), QFont::Medium, header), 1);
    auto* close = new MouseHover(header);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setFixedContentSize(QSize(30, 30));
    close->setCursor(Qt::PointingHandCursor);
    // The icon colour is given as a function, while the hover background is drawn separately by
    // the painter below.
    close->setIcon(QStringLiteral("assets/svgs/close.svg"), QSizeF(11, 11), [] { return organizerWhite(0.86); });
    close->setPainter([](QPainter& p, const QRect& r, bool hovering) {
        if (hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(organizerWhite(0.12));
            p.drawRoundedRect(QRectF(r), 6, 6);
        }
    });
    close->setOnTap([](QWidget*, QPoint) { OverlayManager::instance().close(); });
    first->addWidget(close);
    hc->addLayout(first);
    auto* second = new QHBoxLayout();
    second->setSpacing(12);
    auto* badge = new QLabel(QStringLiteral("★"), header);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(48, 48);
    badge->setStyleSheet(QStringLiteral("QLabel{background:rgba(255,255,255,46);border:1px solid rgba(255,255,255,61);"
                                        "border-radius:14px;color:white;font-size:28px;}"));
    second->addWidget(badge);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    QLabel* title = SpellingViews::label(levelTitle(_data), 22, Qt::white, QFont::DemiBold, header);
    title->setObjectName(QStringLiteral("levelTitle"));
    titles->addWidget(title);
    titles->addWidget(SpellingViews::label(QStringLiteral("做大房间氛围，带动更多用户完成拼字"), 12, organizerWhite(0.76), QFont::Normal, header));
    second->addLayout(titles, 1);
    hc->addLayout(second);
    column->addWidget(header);

    auto* body = new QVBoxLayout();
    body->setContentsMargins(20, 16, 20, 18);
    body->setSpacing(14);
    auto* metrics = new QHBoxLayout();
    metrics->setSpacing(12);
    metrics->addWidget(organizerMetric(QStringLiteral("累计带动"), QString::number(intValue(_data, "totalDrivenCount")),
                                       QStringLiteral("人次"), this), 1);
    // At the top level there is no distance left to show, so the second box states 满级 in its
    // place.
    if (atTop) {
        metrics->addWidget(organizerMetric(QStringLiteral("当前状态"), QStringLiteral("满级"), QString(), this), 1);
    } else {
        metrics->addWidget(organizerMetric(QStringLiteral("距离下级"), QString::number(intValue(_data, "nextLevelNeedCount")),
                                           QStringLiteral("人次"), this), 1);
    }
    body->addLayout(metrics);

    auto* progressHead = new QHBoxLayout();
    progressHead->addWidget(SpellingViews::label(QStringLiteral("升级进度"), 14, ThemeUtil::titleColor(), QFont::Medium, this), 1);
    QLabel* percent = SpellingViews::label(percentText(_data), 12, ThemeUtil::titleColor(), QFont::Normal, this);
    percent->setObjectName(QStringLiteral("progressPercent"));
    progressHead->addWidget(percent);
    body->addLayout(progressHead);
    // The fill takes the end colour of the header's gradient, so the bar follows the level band.
    body->addWidget(new OrganizerBar(progress(_data), colors.second, this));
    auto* captions = new QHBoxLayout();
    QLabel* left = SpellingViews::label(leftCaption(_data), 11, ThemeUtil::mutedTextColor(), QFont::Normal, this);
    left->setObjectName(QStringLiteral("leftCaption"));
    captions->addWidget(left, 1);
    QLabel* right = SpellingViews::label(rightCaption(_data), 11, ThemeUtil::mutedTextColor(), QFont::Normal, this);
    right->setObjectName(QStringLiteral("rightCaption"));
    right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    captions->addWidget(right, 1);
    body->addLayout(captions);

    auto* rules = new QWidget(this);
    rules->setObjectName(QStringLiteral("organizerRules"));
    // The id selector keeps the border and background on this box; a bare declaration would pass
    // on to the labels inside it. HexArgb keeps the theme colours' alpha, which the default name()
    // would drop.
    rules->setStyleSheet(QStringLiteral("#organizerRules{background:%1;border:1px solid %2;border-radius:8px;}")
                             .arg(ThemeUtil::pageBgColor().name(QColor::HexArgb), ThemeUtil::containerSeparatorColor().name(QColor::HexArgb)));
    auto* rc = new QVBoxLayout(rules);
    rc->setContentsMargins(14, 12, 14, 12);
    rc->setSpacing(6);
    rc->addWidget(SpellingViews::label(QStringLiteral("计入规则"), 13, ThemeUtil::titleColor(), QFont::Medium, rules));
    for (const QString& line : {QStringLiteral("房主本人完成本场拼字"), QStringLiteral("至少 1 名非房主完成拼字"),
                                QStringLiteral("按完成拼字的非房主人数计入累计带动")}) {
        rc->addWidget(SpellingViews::label(QStringLiteral("• ") + line, 12, ThemeUtil::mutedTextColor(), QFont::Normal, rules));
    }
    body->addWidget(rules);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    auto* ok = new MouseHover(this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setAccessibleName(QStringLiteral("知道了"));
    ok->setCursor(Qt::PointingHandCursor);
    ok->setFixedContentSize(QSize(82, 32));
    // The lambda owns a copy of the dialog's font and changes it while painting, hence mutable.
    // Background and text use the theme's title and container colours, read at each paint.
    ok->setPainter([f = font()](QPainter& p, const QRect& r, bool hovering) mutable {
        p.setRenderHint(QPainter::Antialiasing);
        QColor bg = ThemeUtil::titleColor();
        bg.setAlphaF(hovering ? 0.86 : 1);
        p.setPen(Qt::NoPen);
        p.setBrush(bg);
        p.drawRoundedRect(QRectF(r), 6, 6);
        f.setPixelSize(13);
        f.setWeight(QFont::Medium);
        p.setFont(f);
        p.setPen(ThemeUtil::containerColor());
        p.drawText(r, Qt::AlignCenter, QStringLiteral("知道了"));
    });
    ok->setOnTap([](QWidget*, QPoint) { OverlayManager::instance().close(); });
    bottom->addWidget(ok);
    body->addLayout(bottom);
    column->addLayout(body);
}

void SpellingOrganizerInfoDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(path, ThemeUtil::containerColor());
}

// A dialog already open under the tag is closed first, so calling this again shows the new data
// instead of stacking a second dialog.
void SpellingOrganizerInfoDialog::show(const Json& data) {
    const QString dialogTag = QString::fromLatin1(tag);
    if (SpellingViews::isOpen(dialogTag)) {
        OverlayManager::instance().close(dialogTag);
    }
    const OverlayOptions options = SpellingViews::dialogOptions(dialogTag, 0.25, true);
    // The builder holds its own copy of data, because the caller's reference need not live until
    // the overlay runs it.
    OverlayManager::instance().show([data] { return new SpellingOrganizerInfoDialog(data); }, options);
}
