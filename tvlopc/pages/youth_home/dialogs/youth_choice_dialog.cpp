/*
 * Shows a list of labels in a dialog and reports the index of the clicked row. The typed show()
 * template in the header reduces its choices to labels plus a selected index, and maps the
 * reported index back to a value. _show() only deals in strings and integers, so it needs no
 * knowledge of the value type. Everything the rows need later is captured by value, because
 * _show() returns without waiting for the dialog.
 */
#include "pages/youth_home/dialogs/youth_choice_dialog.h"

#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace YouthKit;

int YouthChoiceDialog::bodyHeight(int choices) {
    // The sum fits rows of 42, margins of 8 at both ends and a divider counted as 1 between rows:
    // three choices give 126 + 16 + 2 = 144. One choice gives 58 and is raised to 100; ten give
    // 445 and are cut to 360.
    return std::clamp(choices * 43 + 15, 100, 360);
}

void YouthChoiceDialog::_show(const QStringList& labels, int selectedIndex, std::function<void(int)> onIndex,
                              const QString& tag, const QString& title) {
    YouthKit::showDialog(
        tag,
        [labels, selectedIndex, onIndex, tag, title]() -> QWidget* {
            QWidget* body = nullptr;
            if (labels.isEmpty()) {
                body = new YouthStateView(QStringLiteral("暂无可选项"));
            } else {
                auto* list = new QWidget();
                auto* col = new QVBoxLayout(list);
                col->setContentsMargins(0, 8, 0, 8);
                col->setSpacing(0);
                for (int i = 0; i < labels.size(); ++i) {
                    if (i > 0) col->addWidget(new YouthDivider());
                    auto* row = new YouthDesktopAction(labels[i], [tag, onIndex, i] {
                        // The close is requested before the index is reported, so the callback
                        // does not have to close this dialog itself.
                        OverlayManager::instance().close(tag);
                        if (onIndex) onIndex(i);
                    });
                    row->setObjectName(QStringLiteral("youthChoiceRow"));
                    // A selectedIndex of -1 matches no row, so nothing is marked when the current
                    // value is not among the choices.
                    row->setSelected(i == selectedIndex);
                    row->setFixedHeight(42);
                    const QString text = labels[i];
                    row->setPainter([row, text](QPainter& p, const QRect& r, YouthDesktopActionState s) {
                        if (s.hovered || row->isSelected()) p.fillRect(r, YouthKit::accentAt(0.12, 0.055));
                        p.setFont(YouthKit::font(13.5));
                        p.setPen(row->isSelected() ? QColor::fromRgba(accent) : ThemeUtil::titleColor());
                        const QRect inner = r.adjusted(18, 0, -18, 0);
                        // The selected row gives up 60 on the right, so that its label stays clear
                        // of the marker drawn there.
                        p.drawText(inner.adjusted(0, 0, row->isSelected() ? -60 : 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
                        if (row->isSelected()) {
                            p.setFont(YouthKit::font(11.5));
                            p.setPen(QColor::fromRgba(accent));
                            p.drawText(inner, Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("已选择"));
                        }
                    });
                    col->addWidget(row);
                }
                col->addStretch(1);
                body = YouthKit::scrollColumn(list);
                body->setObjectName(QStringLiteral("youthChoiceList"));
            }
            body->setFixedHeight(bodyHeight(int(labels.size())));
            YouthDialogFrame::Options o;
            o.tag = tag;
            o.title = title;
            o.body = body;
            o.width = 390;
            o.minHeight = 0;
            return new YouthDialogFrame(o);
        },
        true);
}
