/*
 * Builds the plan card from a snapshot and paints the card and its progress blocks by hand. The
 * constructor and setSnapshot both store the snapshot and call build(), which empties the row and
 * fills it with either an invitation or the plan's title, two progress blocks and an adjust link.
 * Hover is a separate path: enter and leave start one animation, whose value paintEvent reads for
 * the shadow and the background. A left-button release inside the card ends in press(), which
 * shows the setting dialog.
 */
#include "pages/statistic/widgets/code_word_plan_overview_card.h"

#include "data/account/account.h"
#include "pages/statistic/dialogs/code_word_plan_setting_dialog.h"
#include "services/plan/code_word_plan_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/svg_asset_widget.h"
#include "widget/tabular_number_label.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace {
// Linear mix per channel, alpha included: t = 0 gives a, t = 1 gives b. Keep t between 0 and 1,
// since outside it a channel can leave the range QColor::fromRgbF accepts.
QColor planCardMix(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// The column is made without a parent and belongs to whoever adds it to a layout; second becomes
// the column's child here, so deleting the column deletes both labels.
QWidget* planCardTitleColumn(const QString& title, QLabel* second) {
    auto* column = new QWidget();
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(DialogFrame::themedLabel(title, 16, nullptr, &ThemeUtil::titleColor, true));
    layout->addWidget(second);
    return column;
}
} // namespace

// completed is the caller's decision and is not derived from progress: a block given false goes on
// showing a percentage at or above its target.
PlanProgressBlock::PlanProgressBlock(const QString& label, qint64 value, qint64 target, double progress,
                                     bool prominent, bool completed, QWidget* parent)
    : QWidget(parent), _label(label), _value(value), _target(target), _progress(progress), _prominent(prominent),
      _completed(completed) {
    setMinimumWidth(120);
    ThemeUtil::follow(this, [this] { update(); });
}

QString PlanProgressBlock::statusText() const {
    if (_completed) {
        return QStringLiteral("已完成");
    }
    // Rounded down, so 0.999 reads 99% and 100% does not appear early. The progress is not clamped
    // here: 1.25 reads 125%, while the bar stops at full.
    return QString::number(qint64(std::floor(_progress * 100))) + QStringLiteral("%");
}

QString PlanProgressBlock::valueText() const {
    return QString::number(_value) + QStringLiteral(" / ") + QString::number(_target);
}

double PlanProgressBlock::fill() const {
    return std::clamp(_progress, 0.0, 1.0);
}

QSize PlanProgressBlock::sizeHint() const {
    // The 4 extra pixels match the taller value line (24 instead of 20). In both sizes 6 pixels
    // then remain between the value and the bar: 18 + 4 + 24 = 46 against a bar at 52, or 42
    // against 48.
    return {200, _prominent ? 58 : 54};
}

void PlanProgressBlock::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    QFont small = font();
    small.setPixelSize(12);
    p.setFont(small);
    p.setPen(ThemeUtil::subtitleColor());
    const QRectF top(r.left(), r.top(), r.width(), 18);
    p.drawText(top, Qt::AlignLeft | Qt::AlignVCenter, _label);
    if (_completed) {
        // Measured with the font the painter is using, because the icon's place depends on the
        // drawn width of the text.
        const QFontMetricsF fm(small);
        const QString done = statusText();
        const double w = fm.horizontalAdvance(done);
        p.setPen(ThemeUtil::accentColor());
        p.drawText(top, Qt::AlignRight | Qt::AlignVCenter, done);
        const QImage icon = SvgAssetWidget::render(QStringLiteral("assets/svgs/check_circle.svg"), QSizeF(13, 13),
                                                   ThemeUtil::accentColor(), devicePixelRatioF());
        // Placed from the right edge: text width, a gap of 4, then the 13 pixel icon, hence w +
        // 17. With w = 36 the icon spans 53 to 40 pixels from the edge and the text begins at 36.
        p.drawImage(QRectF(top.right() - w - 17, top.center().y() - 6.5, 13, 13), icon);
    } else {
        p.setPen(ThemeUtil::mutedTextColor());
        p.drawText(top, Qt::AlignRight | Qt::AlignVCenter, statusText());
    }
    QFont value = font();
    value.setPixelSize(_prominent ? 16 : 13);
    value.setWeight(_prominent ? QFont::DemiBold : QFont::Medium);
    p.setFont(value);
    p.setPen(ThemeUtil::titleColor());
    const double valueHeight = _prominent ? 24 : 20;
    TabularNumberLabel::draw(p, QRectF(r.left(), top.bottom() + 4, r.width(), valueHeight), valueText(),
                             Qt::AlignLeft);
    // Anchored to the bottom, not to the value line, so a block stretched taller than its hint
    // gets more space above the bar. The 3 pixel bar leaves 3 pixels free below it.
    const QRectF bar(r.left(), r.bottom() - 6, r.width(), 3);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeUtil::pageBgColor());
    p.drawRoundedRect(bar, 1.5, 1.5);
    if (fill() > 0) {
        p.setBrush(ThemeUtil::accentColor());
        p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * fill(), bar.height()), 1.5, 1.5);
    }
}

CodeWordPlanOverviewCard::CodeWordPlanOverviewCard(const CodeWordPlanSnapshot& snapshot, QWidget* parent)
    : PressableWidget(parent), _snapshot(snapshot), _row(new QHBoxLayout(this)),
      _hoverAnimation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("codeWordPlanOverviewCard"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Less the vertical margins of 14 each, this leaves 64 pixels for the row, enough for the 58
    // of the prominent block.
    setFixedHeight(92);
    _row->setContentsMargins(24, 14, 24, 14);
    _row->setSpacing(20);
    _hoverAnimation->setDuration(hoverMs);
    connect(_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _hover = v.toDouble();
        update();
    });
    // The card's background takes its theme colours at paint time, so a repaint is enough here and
    // the row need not be rebuilt.
    ThemeUtil::follow(this, [this] { update(); });
    build();
}

// The row's widgets are deleted and made anew, so pointers to a block or label obtained earlier
// must not be used after this call.
void CodeWordPlanOverviewCard::setSnapshot(const CodeWordPlanSnapshot& snapshot) {
    _snapshot = snapshot;
    build();
}

QString CodeWordPlanOverviewCard::cycleLabel(const CodeWordPlanEntity& plan, bool signedIn) {
    // Any cycle type other than weekly is labelled monthly; build() makes the same choice for the
    // cycle block's label.
    QString label = plan.cycleType == CodeWordPlanUtil::weeklyCycle ? QStringLiteral("周计划") : QStringLiteral("月计划");
    if (!signedIn) {
        label += QStringLiteral(" · 单机模式");
    }
    return label;
}

QString CodeWordPlanOverviewCard::accessibleLabel(const CodeWordPlanSnapshot& snapshot) {
    if (!snapshot.plan()) {
        return QStringLiteral("尚未设置码字计划，点击创建");
    }
    return QStringLiteral("今日码字") + QString::number(snapshot.todayWords()) + QStringLiteral("字，目标") +
           QString::number(snapshot.plan()->dailyTarget) + QStringLiteral("字，点击调整计划");
}

void CodeWordPlanOverviewCard::build() {
    // The parts take no clicks (the card does), so none of them is on the stack here.
    while (QLayoutItem* item = _row->takeAt(0)) {
        // takeAt hands over only the layout item. The widget is still a child of the card and
        // would stay visible if the item alone were deleted.
        delete item->widget();
        delete item;
    }
    // Set before the branch below, which returns early, so the card has a matching name with and
    // without a plan.
    setAccessibleName(accessibleLabel(_snapshot));
    const std::optional<CodeWordPlanEntity>& plan = _snapshot.plan();
    if (!plan) {
        auto* hint = DialogFrame::themedLabel(QStringLiteral("设置一个全局目标，在所有设备上查看写作进度"), 13, nullptr,
                                              &ThemeUtil::mutedTextColor);
        // The stretch of 1 gives the column the spare width and pushes the create label to the
        // right edge.
        _row->addWidget(planCardTitleColumn(QStringLiteral("码字计划"), hint), 1);
        // Only looks like a button: a plain label ignores mouse events, so they go on to the card,
        // which is the click area as a whole.
        auto* create = new QLabel(QStringLiteral("创建计划"));
        create->setObjectName(QStringLiteral("createPlanButton"));
        create->setFixedSize(76, 30);
        create->setAlignment(Qt::AlignCenter);
        create->setAutoFillBackground(true);
        ThemeUtil::follow(create, [create] {
            QPalette pal = create->palette();
            pal.setColor(QPalette::Window, ThemeUtil::titleColor());
            pal.setColor(QPalette::WindowText, ThemeUtil::containerColor());
            create->setPalette(pal);
            QFont f = create->font();
            f.setPixelSize(12);
            create->setFont(f);
        });
        _row->addWidget(create, 0, Qt::AlignVCenter);
        return;
    }
    // Read once per build, so a change of the sign-in state shows in the label and its colour with
    // the next build.
    const bool signedIn = Account::instance().isLogin();
    auto* cycle = DialogFrame::themedLabel(cycleLabel(*plan, signedIn), 12, nullptr,
                                           signedIn ? &ThemeUtil::accentColor : &ThemeUtil::mutedTextColor);
    cycle->setObjectName(QStringLiteral("cycleLabel"));
    _row->addWidget(planCardTitleColumn(QStringLiteral("码字计划"), cycle));
    auto* separator = new QWidget();
    separator->setFixedSize(1, 40);
    separator->setAutoFillBackground(true);
    ThemeUtil::follow(separator, [separator] {
        QPalette pal = separator->palette();
        pal.setColor(QPalette::Window, ThemeUtil::containerSeparatorColor());
        separator->setPalette(pal);
    });
    _row->addWidget(separator, 0, Qt::AlignVCenter);
    // Exactly 1.0 already counts as reached and replaces the percentage with the completed mark.
    const bool reached = _snapshot.todayProgress() >= 1.0;
    auto* today = new PlanProgressBlock(QStringLiteral("今日"), _snapshot.todayWords(), plan->dailyTarget,
                                        _snapshot.todayProgress(), true, reached);
    today->setObjectName(QStringLiteral("todayBlock"));
    // Stretch 5 here against 4 for the cycle block: of 450 pixels shared by the two, today gets
    // 250 and the cycle 200.
    _row->addWidget(today, 5);
    // Passed as neither prominent nor completed: a cycle at 1.25 shows 125% over a full bar, where
    // today's block would show the completed mark.
    auto* cycleBlock = new PlanProgressBlock(
        plan->cycleType == CodeWordPlanUtil::weeklyCycle ? QStringLiteral("本周") : QStringLiteral("本月"),
        _snapshot.cycleWords(), _snapshot.cycleTarget(), _snapshot.cycleProgress(), false, false);
    cycleBlock->setObjectName(QStringLiteral("cycleBlock"));
    _row->addWidget(cycleBlock, 4);
    auto* link = new QWidget();
    auto* linkRow = new QHBoxLayout(link);
    linkRow->setContentsMargins(0, 0, 0, 0);
    linkRow->setSpacing(2);
    linkRow->addWidget(DialogFrame::themedLabel(QStringLiteral("调整"), 13, nullptr, &ThemeUtil::accentColor));
    linkRow->addWidget(new SvgAssetWidget(QStringLiteral("assets/svgs/chevron_right.svg"), 14, ThemeUtil::accentColor()));
    _row->addWidget(link, 0, Qt::AlignVCenter);
}

void CodeWordPlanOverviewCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room inside the widget for the shadow, with more below than above because
    // the shadow is shifted down by one pixel.
    const QRectF box = QRectF(rect()).adjusted(4, 3, -4, -5);
    QColor shadow = ThemeUtil::containerShadowColor();
    // Full hover doubles the shadow's alpha, for example 0.2 to 0.4. The cap matters for a strong
    // theme shadow: 0.7 would become 1.4, outside the range setAlphaF takes.
    shadow.setAlphaF(float(std::min(1.0, shadow.alphaF() * (1.0 + _hover))));
    paintCardShadow(p, box, 10, shadow, 6 + 4 * _hover, 1 + _hover, QPointF(0, 1));
    p.setPen(Qt::NoPen);
    p.setBrush(planCardMix(ThemeUtil::containerColor(), ThemeUtil::pageBgColor(), _hover));
    p.drawRoundedRect(box, 10, 10);
}

void CodeWordPlanOverviewCard::animateHover(double to) {
    _hoverAnimation->stop();
    // Starts from the present value, not from 0 or 1, so a pointer leaving halfway through fades
    // back from there without a jump.
    _hoverAnimation->setStartValue(_hover);
    _hoverAnimation->setEndValue(to);
    _hoverAnimation->start();
}

void CodeWordPlanOverviewCard::enterEvent(QEnterEvent*) {
    animateHover(1);
}

void CodeWordPlanOverviewCard::leaveEvent(QEvent*) {
    animateHover(0);
}

void CodeWordPlanOverviewCard::press() {
    CodeWordPlanSettingDialog::show();
}

void CodeWordPlanOverviewCard::mouseReleaseEvent(QMouseEvent* e) {
    // Releasing outside the card cancels the click. The event position and rect() are both in the
    // card's own coordinates, so they compare directly.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
        press();
    }
}

void CodeWordPlanOverviewCard::keyPressEvent(QKeyEvent* e) {
    PressableWidget::keyPressEvent(e);
}
