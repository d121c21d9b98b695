/*
 * Builds the modal card where the writer sets a word or minute goal for the locked writing screen.
 * show() gives OverlayManager a factory for the card, and a tap on a mode goes through select(),
 * which changes the stored mode and the hint. The range is checked only in confirm(), which runs
 * validate() on the raw text with the current mode. A refusal becomes a toast and leaves the card
 * open; an accepted target closes the card first and reaches the caller afterwards. Cancelling
 * closes it without calling back.
 */
#include "pages/book/dialogs/lock_app_dialog.h"

#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/desktop_text_context_menu.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/text_input_formatters.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

// Parses first and checks the range second, so the range tests see only real numbers. The mode
// decides the upper bound: 400 is refused as minutes but accepted as words.
std::optional<QString> LockAppDialog::validate(LockAppType type, const QString& text) {
    bool ok = false;
    // Empty text, letters and numbers too large for 64 bits all clear ok and get the general
    // message, not the range one. "0" and "-5" do parse and are refused by the range tests below.
    const qint64 target = text.toLongLong(&ok, 10);
    if (!ok) {
        return QStringLiteral("请输入合法的目标");
    }
    if (type == LockAppType::time && (target < 1 || target > maxMinutes)) {
        // The limits are written out as digits in this text, in the one for words and in
        // lockDialogHint(), so a change to maxMinutes or maxWords has to be repeated in each of
        // them.
        return QStringLiteral("时长模式范围1-360分钟");
    }
    if (type == LockAppType::wordCount && (target < 1 || target > maxWords)) {
        return QStringLiteral("字数模式范围1-20000字");
    }
    return std::nullopt;
}

namespace {

const QColor lockDialogBlue = QColor::fromRgba(0xFF0099FF);
const QColor lockDialogRed = QColor::fromRgba(0xFFF44336);

QString lockDialogHint(LockAppType type) {
    return type == LockAppType::wordCount ? QStringLiteral("请输入目标，范围1-20000字")
                                          : QStringLiteral("请输入目标，范围1-360分钟");
}

class LockAppContent : public DialogCard {
public:
    explicit LockAppContent(std::function<void(LockAppModel)> onConfirm)
        : DialogCard(400), _onConfirm(std::move(onConfirm)) {
        setObjectName(QStringLiteral("lockAppDialog"));
        column()->addWidget(
            DialogFrame::topBar(QStringLiteral("请谨慎开启本功能"), [] { OverlayManager::instance().close(); }));

        auto* body = new QWidget;
        body->setFixedHeight(300);
        auto* layout = new QVBoxLayout(body);
        layout->setContentsMargins(30, 30, 30, 0);
        layout->setSpacing(0);

        auto* notice = new QLabel(body);
        notice->setObjectName(QStringLiteral("lockAppNotice"));
        notice->setWordWrap(true);
        notice->setTextFormat(Qt::RichText);
        QFont nf = notice->font();
        nf.setPixelSize(13);
        notice->setFont(nf);
        // The title colour sits inside the HTML, so the callback builds the whole string again;
        // changing the label's palette would leave the coloured spans as they were. %1 is used for
        // both ordinary passages and %2 for the red warning.
        ThemeUtil::follow(notice, [notice] {
            const QString title = ThemeUtil::titleColor().name();
            notice->setText(
                QStringLiteral("<span style=\"color:%1\">当开启小黑屋后，码字界面将会被锁定，</span>"
                               "<span style=\"color:%2\">无法退出码字界面，无法打开电脑其他软件。</span>"
                               "<span style=\"color:%1\">只有完成设定的字数，或达到设定的时间，才会解除锁定。<br><br>"
                               "当设定的目标完成后将立即自动解锁，只有持续正常创作才会计入任务进度，"
                               "非正常输入、黏贴、闲置等不被计入任务进度。</span>")
                    .arg(title, lockDialogRed.name()));
        });
        layout->addWidget(notice);
        layout->addSpacing(30);

        auto* modeRow = new QWidget(body);
        modeRow->setFixedHeight(44);
        auto* modeLayout = new QHBoxLayout(modeRow);
        modeLayout->setContentsMargins(0, 0, 0, 0);
        modeLayout->setSpacing(20);
        modeLayout->addWidget(rowLabel(QStringLiteral("小黑屋模式"), modeRow));
        modeLayout->addWidget(choice(QStringLiteral("lockModeWordCount"), QStringLiteral("字数模式"),
                                     LockAppType::wordCount, modeRow));
        modeLayout->addWidget(
            choice(QStringLiteral("lockModeTime"), QStringLiteral("时长模式"), LockAppType::time, modeRow));
        modeLayout->addStretch(1);
        layout->addWidget(modeRow);

        auto* targetRow = new QWidget(body);
        auto* targetLayout = new QHBoxLayout(targetRow);
        targetLayout->setContentsMargins(0, 0, 0, 0);
        targetLayout->setSpacing(20);
        targetLayout->addWidget(rowLabel(QStringLiteral("小黑屋目标"), targetRow));
        auto* field = new DialogUnderlinedRow(targetRow);
        field->setFixedHeight(44);
        auto* fieldLayout = new QHBoxLayout(field);
        // The 1 px bottom margin keeps the line edit off the lowest pixel line of the row, so it
        // cannot cover what the row paints there.
        fieldLayout->setContentsMargins(0, 0, 0, 1);
        _edit = new QLineEdit(field);
        _edit->setObjectName(QStringLiteral("lockTargetField"));
        _edit->setFrame(false);
        QFont ef = _edit->font();
        ef.setPixelSize(14);
        _edit->setFont(ef);
        _edit->setStyleSheet(QStringLiteral("background:transparent;"));
        TextInputFilters{false, -1, TextKeyboardType::number}.install(_edit);
        DesktopEditableTextContextMenu::install(_edit);
        fieldLayout->addWidget(_edit, 1);
        targetLayout->addWidget(field, 1);
        layout->addWidget(targetRow);
        layout->addStretch(1);
        column()->addWidget(body);

        auto* cancel = DialogFrame::cancelButton(QStringLiteral("取消"), [] { OverlayManager::instance().close(); });
        auto* ok = DialogFrame::confirmButton(QStringLiteral("进入小黑屋"), [this] { confirm(); });
        auto* bar = DialogFrame::bottomBar({cancel, ok});
        column()->addWidget(bar);
        // Has to come after the field and both choices exist: select() writes the placeholder
        // through _edit, which is null until then, and repaints what is in _choices.
        select(LockAppType::wordCount);
    }

private:
    static QLabel* rowLabel(const QString& text, QWidget* parent) {
        return DialogFrame::themedLabel(text, 14, parent, [] { return ThemeUtil::titleColor(); }, true);
    }

    // Makes one mode option and registers it in _choices. The option keeps no checked state of its
    // own: its painter compares _type with its own type on each paint, so the two options cannot
    // disagree about which is chosen.
    MouseHover* choice(const QString& name, const QString& label, LockAppType type, QWidget* parent) {
        auto* c = new MouseHover(parent);
        c->setObjectName(name);
        // Painted text: the reader takes the label as its name.
        c->setAccessibleName(label);
        c->setCursor(Qt::PointingHandCursor);
        QFont f = c->font();
        f.setPixelSize(14);
        // 14 px box, 6 px gap, then the label, which is why the painter starts the text at x = 20.
        // The same font is measured here and captured for painting; a label 56 px wide gives a
        // widget of 76 px.
        const int width = 14 + 6 + QFontMetrics(f).horizontalAdvance(label);
        c->setFixedSize(width, 44);
        c->setPainter([this, type, label, f](QPainter& p, const QRect& r, bool) {
            const bool chosen = _type == type;
            p.setRenderHint(QPainter::Antialiasing);
            // The half-pixel offset centres the 1 px outline on whole pixels, which keeps it
            // sharp. At a height of 44 the top is (44 - 14) / 2 + 0.5 = 15.5, and the outline
            // covers pixels 15 to 28.
            const QRectF box(0.5, (r.height() - 14) / 2.0 + 0.5, 13, 13);
            if (chosen) {
                p.setPen(Qt::NoPen);
                p.setBrush(lockDialogBlue);
                p.drawRoundedRect(box, 3, 3);
                QPainterPath tick;
                tick.moveTo(box.left() + 3, box.center().y());
                tick.lineTo(box.left() + 5.6, box.bottom() - 3.5);
                tick.lineTo(box.right() - 2.8, box.top() + 3.5);
                p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.setBrush(Qt::NoBrush);
                p.drawPath(tick);
            } else {
                p.setPen(QPen(ThemeUtil::disabledTextColor(), 1));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(box, 3, 3);
            }
            p.setFont(f);
            p.setPen(chosen ? lockDialogBlue : ThemeUtil::titleColor());
            p.drawText(QRect(20, 0, r.width() - 20, r.height()), Qt::AlignVCenter | Qt::AlignLeft, label);
        });
        c->setOnTap([this, type](QWidget*, QPoint) { select(type); });
        _choices.append(c);
        return c;
    }

    // The typed text stays as it is: it is checked against the new mode on confirming.
    void select(LockAppType type) {
        _type = type;
        _edit->setPlaceholderText(lockDialogHint(type));
        // Both options are repainted, because one loses its tick when the other gains it.
        for (QWidget* c : _choices) {
            c->update();
        }
    }

    void confirm() {
        const QString text = _edit->text();
        if (const std::optional<QString> refusal = LockAppDialog::validate(_type, text)) {
            ErrorZone::spawn(HUDUtil::showToast(*refusal));
            return;
        }
        // No ok flag is needed for this second parse, since validate() has just accepted the same
        // string.
        const LockAppModel model{_type, text.toLongLong()};
        // Copied out of the card so that the close callback captures no this; the card may already
        // be destroyed when it runs.
        auto done = _onConfirm;
        // The lock starts only once the dialog has left the screen.
        OverlayManager::instance().close({}, [done, model] {
            // Calling an empty std::function throws, so a caller that passes none is skipped here.
            if (done) {
                done(model);
            }
        });
    }

    std::function<void(LockAppModel)> _onConfirm;
    LockAppType _type = LockAppType::wordCount;
    QLineEdit* _edit = nullptr;
    // Plain pointers for repainting; the widgets belong to their Qt parent, the mode row.
    QList<QWidget*> _choices;
};

} // namespace

void LockAppDialog::show(std::function<void(LockAppModel)> onConfirm) {
    OverlayOptions o;
    o.maskColor = ThemeUtil::dialogMaskColor();
    o.maskClickCloses = false;
    // The callback is captured by value, so the factory does not depend on this function's
    // parameter staying alive.
    OverlayManager::instance().show([onConfirm] { return new LockAppContent(onConfirm); }, std::move(o));
}
