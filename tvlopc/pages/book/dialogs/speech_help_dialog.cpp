/*
 * Shows a help card on reading aloud, built from a fixed table of sections. show() adds the card
 * only if no live dialog carries its tag, and buildContent() stacks a header, a scrolling body and
 * a footer. The card's size is worked out once from the window size at that moment. Both buttons
 * go through close(), which finds the card by the same tag, so no pointer to it is kept.
 */
#include "pages/book/dialogs/speech_help_dialog.h"

#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/desktop_dialog_action_button.h"
#include "widget/dialog_frame.h"
#include "widget/small_views.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

// Shown from top to bottom in this order. The strings are narrow literals read with
// QString::fromUtf8(), so they must be compiled as UTF-8. The body texts are escaped before
// display and may hold characters such as < or &.
const SpeechHelpDialog::Section SpeechHelpDialog::sections[3] = {
    {"选择音色", "系统音色可直接使用；Tavlio音色下载后在本机朗读。可以先试听，再选择喜欢的声音。"},
    {"下载积分", "下载音色包消耗积分，朗读不扣积分。卸载重装、换设备或移除后重新下载，需再次扣积分。"},
    {"朗读正文", "支持从头或光标位置朗读，可随时调整语速。收起面板后，朗读和下载都会继续。"},
};

// Leaves 48 px of the window free, up to a width of 440: a 400 px window gives 352, a 1000 px one
// 440. Windows narrower than 48 px give 0, not a negative width.
int SpeechHelpDialog::widthFor(int windowWidth) {
    return std::clamp(windowWidth - 48, 0, 440);
}

// Same rule for the height, capped at 560: 500 gives 452 and 800 gives 560.
int SpeechHelpDialog::maxHeightFor(int windowHeight) {
    return std::clamp(windowHeight - 48, 0, 560);
}

namespace {
// Wrapping text in the theme's title colour.
QLabel* label(const QString& text, int px, bool medium, QWidget* parent) {
    QLabel* l = DialogFrame::themedLabel(
        text, px, parent, [] { return ThemeUtil::titleColor(); }, medium);
    l->setWordWrap(true);
    return l;
}

QWidget* buildContent() {
    const QSize window = OverlayManager::instance().windowSize();
    auto* card = new ContainerPanel(8);
    card->setObjectName(QStringLiteral("speechHelpDialog"));
    card->setFixedWidth(SpeechHelpDialog::widthFor(window.width()));
    card->setMaximumHeight(SpeechHelpDialog::maxHeightFor(window.height()));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(card);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 14, 12, 14);
    headerRow->addWidget(label(QString::fromUtf8(SpeechHelpDialog::title), 16, true, header), 1);
    auto* close = new MouseHover(header);
    close->setObjectName(QStringLiteral("speechHelpClose"));
    // The button has only a painted icon, so a screen reader needs this name.
    close->setAccessibleName(QStringLiteral("关闭朗读说明"));
    close->setFixedSize(28, 28);
    close->setPainter([](QPainter& p, const QRect& r, bool hovering) {
        if (hovering) {
            p.fillRect(r, ThemeUtil::pageBgColor());
        }
        // Rendered at the device's pixel ratio so the 12 px icon stays sharp on scaled screens. In
        // the 28 px button it is drawn at (8, 8).
        const QImage icon = SvgAssetWidget::render(QStringLiteral("assets/svgs/close.svg"), QSizeF(12, 12),
                                                   ThemeUtil::titleColor(), p.device()->devicePixelRatioF());
        p.drawImage(QRectF((r.width() - 12) / 2.0, (r.height() - 12) / 2.0, 12, 12), icon);
    });
    close->setOnTap([](QWidget*, QPoint) { SpeechHelpDialog::close(); });
    headerRow->addWidget(close);
    column->addWidget(header);

    auto* separator = new QWidget(card);
    separator->setFixedHeight(1);
    separator->setAutoFillBackground(true);
    ThemeUtil::follow(separator, [separator] {
        QPalette pal = separator->palette();
        // The separator is a bare widget that fills itself from its Window colour, so the palette
        // is what gives the line its colour.
        pal.setColor(QPalette::Window, ThemeUtil::containerSeparatorColor());
        separator->setPalette(pal);
    });
    column->addWidget(separator);

    auto* scroll = new QScrollArea(card);
    scroll->setObjectName(QStringLiteral("speechHelpBody"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget();
    body->setAutoFillBackground(false);
    auto* sections = new QVBoxLayout(body);
    // No bottom margin here, because each section already ends with 20 px of spacing.
    sections->setContentsMargins(20, 20, 20, 0);
    sections->setSpacing(0);
    for (const SpeechHelpDialog::Section& s : SpeechHelpDialog::sections) {
        sections->addWidget(label(QString::fromUtf8(s.title), 14, true, body));
        sections->addSpacing(6);
        QLabel* text = label(QString::fromUtf8(s.text), 13, false, body);
        // Line height 1.6 of 13 px.
        text->setTextFormat(Qt::RichText);
        // QLabel has no line-height setting of its own, so the text is wrapped in HTML; escaping
        // keeps its characters from being read as markup.
        text->setText(QStringLiteral("<div style=\"line-height:160%\">") +
                      QString::fromUtf8(s.text).toHtmlEscaped() + QStringLiteral("</div>"));
        // Gives screen readers the plain text in place of the HTML string.
        text->setAccessibleName(QString::fromUtf8(s.text));
        sections->addWidget(text);
        sections->addSpacing(20);
    }
    scroll->setWidget(body);
    // Only the scroll area stretches, so when the card is capped the body scrolls while header and
    // footer stay visible.
    column->addWidget(scroll, 1);

    auto* footer = new QWidget(card);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(20, 10, 20, 16);
    footerRow->addStretch(1);
    auto* ok = new DesktopDialogActionButton(
        QStringLiteral("知道了"), [] { SpeechHelpDialog::close(); }, DesktopDialogActionStyle::primary,
        footer);
    ok->setObjectName(QStringLiteral("speechHelpConfirm"));
    ok->setFixedSize(76, 30);
    footerRow->addWidget(ok);
    column->addWidget(footer);
    // Measured last, once all parts are in the layout. The card takes its preferred height up to
    // the maximum set at the top: a preferred 700 with a maximum of 560 gives 560.
    const int wanted = card->sizeHint().height();
    card->setFixedHeight(std::min(wanted, card->maximumHeight()));
    return card;
}
} // namespace

void SpeechHelpDialog::show() {
    OverlayManager& overlay = OverlayManager::instance();
    for (OverlayEntry* entry : overlay.dialogs()) {
        // A card that is already closing or closed does not count, so show() can open a new one
        // right after close().
        if (entry->tag() == QLatin1String(tag) && entry->state() != OverlayEntry::State::closing &&
            entry->state() != OverlayEntry::State::closed) {
            return;
        }
    }
    OverlayOptions o;
    o.maskColor = ThemeUtil::nestedDialogMaskColor();
    // The duplicate check above and close() both look for this tag; without it the card could be
    // opened twice and its buttons would not find it.
    o.tag = QString::fromUtf8(tag);
    o.maskClickCloses = true;
    overlay.show([] { return buildContent(); }, std::move(o));
}

void SpeechHelpDialog::close() {
    OverlayManager::instance().close(QString::fromUtf8(tag));
}
