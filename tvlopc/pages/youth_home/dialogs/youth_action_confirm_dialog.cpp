/*
 * Builds a confirmation card from its args and runs the caller's coroutine once the user agrees.
 * The constructor lays out the subject, the optional points sums, the message and two buttons;
 * refresh() then sets or clears the button taps according to _busy and the args. A confirm tap
 * sets _busy, refreshes, and starts a coroutine that dismisses the overlay before it awaits the
 * action. The tag ties the steps together, since the same string opens, closes and dismisses the
 * dialog.
 */
#include "pages/youth_home/dialogs/youth_action_confirm_dialog.h"

#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QLabel* yacPointsRow(QVBoxLayout* col, QWidget* parent, const QString& label, qint64 amount, bool danger, bool emphasized) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(14, 10, 14, 10);
    line->addWidget(YouthKit::label(label, 13, &ThemeUtil::mutedTextColor, QFont::Normal, row));
    line->addStretch(1);
    // danger wins over emphasized, so a negative remainder is drawn in the error color whatever
    // the other flag says.
    const QColor color = danger ? ThemeUtil::errorColor() : emphasized ? QColor::fromRgba(YouthKit::accent) : ThemeUtil::titleColor();
    QLabel* value = YouthKit::label(QStringLiteral("%1 积分").arg(amount), 13, color, QFont::DemiBold, row);
    line->addWidget(value);
    col->addWidget(row);
    return value;
}

} // namespace

_YouthActionConfirmContent::_YouthActionConfirmContent(YouthActionConfirmArgs args, QWidget* parent)
    : QWidget(parent), _args(std::move(args)) {
    auto* inner = new QWidget();
    auto* col = new QVBoxLayout(inner);
    col->setContentsMargins(20, 18, 20, 18);
    col->setSpacing(14);
    auto* subject = new YouthPanel(inner);
    auto* subjectCol = new QVBoxLayout(subject);
    subjectCol->setContentsMargins(14, 12, 14, 12);
    subjectCol->setSpacing(4);
    subjectCol->addWidget(YouthKit::label(_args.subjectLabel, 12, &ThemeUtil::mutedTextColor, QFont::Normal, subject));
    QLabel* subjectText = YouthKit::label(_args.subject, 15, &ThemeUtil::titleColor, QFont::DemiBold, subject);
    subjectText->setWordWrap(true);
    subjectCol->addWidget(subjectText);
    col->addWidget(subject);
    if (_args.usesPoints()) {
        // usesPoints() has checked both optionals, so they may be dereferenced. With 30 points and
        // a cost of 50, remaining is -20 and is shown as a negative amount in the error color.
        const qint64 current = *_args.currentPoints, cost = *_args.pointsCost, remaining = current - cost;
        _panel = new YouthPanel(inner);
        _panel->setObjectName(QStringLiteral("youthConfirmPoints"));
        _panel->setAccessibleName(QStringLiteral("当前积分 %1，本次消耗 %2，剩余积分 %3").arg(current).arg(cost).arg(remaining));
        auto* rows = new QVBoxLayout(_panel);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        yacPointsRow(rows, _panel, QStringLiteral("当前积分"), current, false, false);
        rows->addWidget(new YouthDivider(_panel));
        yacPointsRow(rows, _panel, QStringLiteral("本次消耗"), cost, false, true);
        rows->addWidget(new YouthDivider(_panel));
        _remaining = yacPointsRow(rows, _panel, QStringLiteral("剩余积分"), remaining, remaining < 0, false);
        col->addWidget(_panel);
    }
    QLabel* message = YouthKit::label(_args.message, 13, &ThemeUtil::mutedTextColor, QFont::Normal, inner);
    message->setWordWrap(true);
    col->addWidget(message);
    // hasEnoughPoints() is false only when both amounts exist, so the dereferences in this branch
    // hold. 30 points against a cost of 50 reports 20 missing.
    if (!_args.hasEnoughPoints()) {
        _shortage = YouthKit::label(QStringLiteral("当前积分不足，还差 %1 积分。").arg(*_args.pointsCost - *_args.currentPoints), 13,
                                    &ThemeUtil::errorColor, QFont::Normal, inner);
        _shortage->setObjectName(QStringLiteral("youthConfirmShortage"));
        col->addWidget(_shortage);
    }
    col->addStretch(1);
    QScrollArea* body = YouthKit::scrollColumn(inner);

    auto* footer = new QWidget();
    footer->setObjectName(QStringLiteral("youthConfirmFooter"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(20, 12, 20, 14);
    row->addStretch(1);
    _cancel = new YouthTextAction(QStringLiteral("取消"), {}, footer);
    row->addWidget(_cancel);
    row->addSpacing(10);
    _confirmButton = new YouthPrimaryButton(_args.hasEnoughPoints() ? _args.confirmText : QStringLiteral("积分不足"), {}, footer);
    row->addWidget(_confirmButton);
    // Read after every row has been added, since the size hint depends on them. Content 180 high
    // asks for 180, while content 700 high asks for 400 and scrolls.
    body->setMinimumHeight(std::min(inner->sizeHint().height(), 400));

    YouthDialogFrame::Options o;
    o.tag = _args.tag;
    o.title = _args.title;
    o.body = body;
    o.footer = footer;
    o.width = 500;
    o.minHeight = 260;
    QPointer<_YouthActionConfirmContent> self(this);
    // The frame's close control does nothing once confirming has begun, because
    // _dismissAndConfirm() is then already taking the dialog down.
    o.onClose = [self] {
        if (self && !self->_busy) OverlayManager::instance().close(self->_args.tag);
    };
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame = new YouthDialogFrame(o, this);
    outer->addWidget(_frame);
    refresh();
}

void _YouthActionConfirmContent::refresh() {
    const QString tag = _args.tag;
    // An empty function removes the tap. The lambda holds a copy of the tag and not the view,
    // which the close deletes.
    _cancel->setTap(_busy ? std::function<void()>() : std::function<void()>([tag] { OverlayManager::instance().close(tag); }));
    _confirmButton->setTap(_args.canConfirm() && !_busy ? std::function<void()>([this] { _confirm(); }) : std::function<void()>());
    _confirmButton->setBusy(_busy);
}

void _YouthActionConfirmContent::_confirm() {
    // Repeats the conditions of refresh(), because this method is public and can be called without
    // the button.
    if (_busy || !_args.confirmEnabled || !_args.hasEnoughPoints()) return;
    // Set before refresh(), which reads it to clear both taps. It is not reset afterwards, as the
    // view is on its way out.
    _busy = true;
    refresh();
    _dismissAndConfirm();
}

QCoro::Task<void> _YouthActionConfirmContent::_dismissAndConfirm() {
    // Copied first: closing deletes this view.
    const std::function<QCoro::Task<void>()> action = _args.onConfirm;
    const QString tag = _args.tag;
    // From here on only locals are used; they live in the coroutine frame and outlast the widget.
    QCoro::Task<void> closing = OverlayManager::instance().dismiss(tag);
    co_await std::move(closing);
    if (action) {
        // The action may be a lambda coroutine whose captures live in the function object, so the
        // local copy has to stay alive until the await ends.
        QCoro::Task<void> running = action();
        co_await std::move(running);
    }
}

QCoro::Task<void> YouthActionConfirmDialog::show(YouthActionConfirmArgs args) {
    // Over another dialog; neither the mask nor a back request closes it.
    const QString tag = args.tag;
    QCoro::Task<void> shown = YouthKit::showDialog(tag, [args] { return new _YouthActionConfirmContent(args); }, false,
                                                   ThemeUtil::nestedDialogMaskColor(), false);
    co_await std::move(shown);
}
