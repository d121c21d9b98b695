/*
 * Draws label-and-value rows, builds the confirmation dialog from them and lets a coroutine wait
 * for the answer. The dialog's buttons only close the overlay by its tag; the confirm button first
 * leaves a "confirmed" property on the content. The dismissal callback turns that property into
 * the answer, and the content's destruction answers false if nothing has answered by then. Both
 * paths check isDone first, so the completion is fulfilled once.
 */
#include "pages/book/widgets/correction_quote_dialog.h"

#include "data/local/sqlite/async_primitives.h"
#include "pages/book/utils/correction_tier_format.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/tabular_number_label.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

CorrectionDetailRow::CorrectionDetailRow(const QString& label, const QString& value,
                                         std::optional<QString> accessibilityLabel, int fontSize, bool muted,
                                         QWidget* parent)
    : QWidget(parent), _fontSize(fontSize), _muted(muted) {
    setObjectName(QStringLiteral("correctionDetailRow"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setContent(label, value, std::move(accessibilityLabel), muted);
}

void CorrectionDetailRow::setContent(const QString& label, const QString& value,
                                     std::optional<QString> accessibilityLabel, bool muted) {
    // Without a name of its own the row is read as label, full-width colon and value, so "A" and
    // "5" give "A：5".
    const QString name = accessibilityLabel.value_or(label + QStringLiteral("：") + value);
    if (label == _label && value == _value && muted == _muted && name == accessibleName()) {
        return;
    }
    // A count that changes on every keystroke must not relayout the panel: only a change of
    // the natural width does.
    const QFontMetrics fm(_font());
    // The inequality catches narrower content as well as wider, since either can move the row
    // between one line and two. It has to run before the members below are overwritten, because
    // they still hold the old texts.
    const bool wider = fm.horizontalAdvance(label) + _valueAdvance(value) !=
                       fm.horizontalAdvance(_label) + _valueAdvance(_value);
    _label = label;
    _value = value;
    _muted = muted;
    if (name != accessibleName()) {
        setAccessibleName(name);
    }
    if (wider) {
        updateGeometry();
    }
    update();
}

QFont CorrectionDetailRow::_font() const {
    QFont f = font();
    f.setPixelSize(_fontSize);
    return f;
}

// The value's figures stand in equal cells, so a count that changes keeps its width.
int CorrectionDetailRow::_valueAdvance(const QString& value) const {
    return int(std::ceil(TabularNumberLabel::advance(_font(), value)));
}

int CorrectionDetailRow::_lineHeight() const {
    // Rounded up to whole pixels: a 13 px font gives 19.5, so a line of 20.
    return int(std::ceil(_fontSize * 1.5));
}

bool CorrectionDetailRow::fitsOneLine(int width) const {
    const QFontMetrics fm(_font());
    return fm.horizontalAdvance(_label) + _valueAdvance(_value) + gap <= width;
}

int CorrectionDetailRow::heightForWidth(int width) const {
    // The 2 px separate the two lines. With a 13 px font the row is 20 px high, or 42 when the
    // value drops below the label; paintEvent then puts the value at 22 to 42.
    return fitsOneLine(width) ? _lineHeight() : 2 * _lineHeight() + 2;
}

QSize CorrectionDetailRow::sizeHint() const {
    const QFontMetrics fm(_font());
    // This is the smallest width at which fitsOneLine holds, so a row given its hint stays on one
    // line.
    return {fm.horizontalAdvance(_label) + _valueAdvance(_value) + gap, _lineHeight()};
}

QSize CorrectionDetailRow::minimumSizeHint() const {
    // A zero minimum width lets a layout squeeze the row below its one-line width; the value then
    // moves to a second line.
    return {0, _lineHeight()};
}

void CorrectionDetailRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(_font());
    const int line = _lineHeight();
    p.setPen(ThemeUtil::mutedTextColor());
    const int labelW = p.fontMetrics().horizontalAdvance(_label);
    p.drawText(QRect(0, 0, labelW, line), Qt::AlignLeft | Qt::AlignVCenter, _label);
    p.setPen(_muted ? ThemeUtil::mutedTextColor() : ThemeUtil::titleColor());
    // The same test as in heightForWidth, so the drawing matches the height the layout reserved.
    // On its own line the value has the full width to align in.
    const QRectF valueRect = fitsOneLine(width()) ? QRectF(labelW + gap, 0, width() - labelW - gap, line)
                                                  : QRectF(0, line + 2, width(), line);
    TabularNumberLabel::draw(p, valueRect, _value, Qt::AlignRight);
}

// ---- quote dialog ---------------------------------------------------------------------------

namespace {
QLabel* quoteNote(const QString& text, QWidget* parent) {
    auto* l = DialogFrame::themedLabel(text, 12, parent, [] { return ThemeUtil::mutedTextColor(); });
    // Wrapping makes the height depend on the width, which the dialog allows for by measuring its
    // rows at their final width.
    l->setWordWrap(true);
    return l;
}
} // namespace

CorrectionQuoteContent::CorrectionQuoteContent(const CorrectionQuoteEntity& quote, int maxHeight, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("correctionQuoteContent"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new DialogCard(350, this);
    outer->addWidget(card);
    QVBoxLayout* column = card->column();

    auto* body = new QWidget;
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(24, 20, 24, 12);
    rows->setSpacing(6);
    auto* title = DialogFrame::themedLabel(QStringLiteral("确认本次检查"), 15, body,
                                           [] { return ThemeUtil::titleColor(); }, true);
    title->setObjectName(QStringLiteral("correctionQuoteTitle"));
    rows->addWidget(title);
    rows->addSpacing(6);
    const auto chars = [](qint64 n) { return correctionNumber(n) + QStringLiteral(" 字符"); };
    const auto addRow = [&](const QString& label, const QString& value) {
        rows->addWidget(new CorrectionDetailRow(label, value, std::nullopt, 13, false, body));
    };
    addRow(QStringLiteral("检查字符"), chars(quote.actualChars));
    // The paid count is listed only beside a free one. For 5000 characters with 2000 free and 3000
    // paid, the rows are total, free, paid and unit price; with none free and 5000 paid, just
    // total and unit price.
    if (quote.freeChars > 0) {
        addRow(QStringLiteral("免费抵扣"), chars(quote.freeChars));
        if (quote.paidChars > 0) {
            addRow(QStringLiteral("付费字符"), chars(quote.paidChars));
        }
    }
    if (quote.paidChars > 0) {
        addRow(QStringLiteral("计费单价"), QStringLiteral("%1 积分/千字符").arg(quote.pricePer1000));
        rows->addWidget(quoteNote(QStringLiteral("不足千字符按千字符计。"), body));
    }
    auto* cost = DialogFrame::themedLabel(
        quote.gold != 0 ? QStringLiteral("本次将预占 %1 积分，失败退还。").arg(correctionNumber(quote.gold))
                        : QStringLiteral("本次检查免费"),
        13, body, [] { return ThemeUtil::titleColor(); });
    cost->setObjectName(QStringLiteral("correctionQuoteCost"));
    cost->setWordWrap(true);
    rows->addSpacing(4);
    rows->addWidget(cost);
    rows->addWidget(quoteNote(QStringLiteral("正文变化后需重新检查。"), body));
    // The card is as wide as it may be; the rows scroll when the window is too low for them.
    constexpr int bodyWidth = 350;
    body->setFixedWidth(bodyWidth);
    // Measured after the last row is added and at the final width, since the wrapped notes and the
    // cost line take their height from it.
    const int bodyHeight = rows->totalHeightForWidth(bodyWidth);
    auto* scroll = DialogFrame::transparentScroll(body, card);
    scroll->setFixedWidth(bodyWidth);
    // The scroll area is as high as the rows, up to maxHeight less 60 but with a cap of at least
    // 120. A maxHeight of 560 caps it at 500; one of 160 would give 100 and is raised to 120.
    scroll->setFixedHeight(std::min(bodyHeight, std::max(120, maxHeight - 60)));
    column->addWidget(scroll);

    const QString dialogTag = QString::fromUtf8(tag);
    auto* cancel = DialogFrame::cancelButton(QStringLiteral("取消"), [dialogTag] {
        OverlayManager::instance().close(dialogTag);
    });
    cancel->setObjectName(QStringLiteral("correctionQuoteCancel"));
    auto* confirm = DialogFrame::confirmButton(QStringLiteral("确认并开始"), [this, dialogTag] {
        // Must be set before the close, because the dismissal callback reads it to decide the
        // answer.
        setProperty("confirmed", true);
        OverlayManager::instance().close(dialogTag);
    });
    confirm->setObjectName(QStringLiteral("correctionQuoteConfirm"));
    column->addWidget(DialogFrame::bottomBar({cancel, confirm}, card));
}

QCoro::Task<bool> confirmCorrectionQuote(CorrectionQuoteEntity quote) {
    OverlayManager& overlay = OverlayManager::instance();
    if (!overlay.host()) {
        // With no host there is nowhere to show the question, so the check counts as not
        // confirmed.
        co_return false;
    }
    tvlo::db::AsyncCompletion<bool> answered;
    // The dismissal callback is made before the dialog exists, so both share this holder and the
    // builder fills it in later. The QPointer inside turns null when the dialog is destroyed.
    auto content = std::make_shared<QPointer<QWidget>>();
    OverlayOptions options;
    options.tag = QString::fromUtf8(CorrectionQuoteContent::tag);
    options.maskColor = ThemeUtil::nestedDialogMaskColor();
    options.maskClickCloses = false;
    options.onDismiss = [answered, content]() mutable {
        if (!answered.isDone()) {
            // A dialog that was not built, or is already gone, reads as null here and answers
            // false.
            answered.complete(*content && (*content)->property("confirmed").toBool());
        }
    };
    const int maxHeight = overlay.windowSize().height() - 40;
    overlay.show(
        [quote, maxHeight, content, answered]() mutable -> QWidget* {
            auto* dialog = new CorrectionQuoteContent(quote, maxHeight);
            *content = dialog;
            // Dropped without a dismissal (a reset of the overlay): not confirmed.
            QObject::connect(dialog, &QObject::destroyed, [answered]() mutable {
                // After an ordinary dismissal the answer is already given, and this check keeps
                // the later destruction from completing it again.
                if (!answered.isDone()) {
                    answered.complete(false);
                }
            });
            return dialog;
        },
        options);
    const bool confirmed = co_await answered;
    co_return confirmed;
}
