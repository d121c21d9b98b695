/*
 * Opens the settings window as a card in the overlay manager and fills it with a left bar of
 * entries and a stack of tab views. show() sizes the card from the host window and puts a
 * SettingsDialogContent in it, whose constructor makes the entries and asks buildTab for each
 * view. One index ties it together: position in tabEntries(), slot in the builder array, page in
 * the stack and place in the choice group are the same number. A tap on an entry goes through
 * select(), which moves these along. Views from setTabBuilder must be installed before the dialog
 * opens, since the builders are read during construction.
 */
#include "pages/settings/settings_dialog.h"

#include "pages/settings/settings_general_me_page.h"
#include "pages/settings/settings_tab_bak_page.h"
#include "pages/settings/settings_tab_about_me_page.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/pc_screen_util.h"
#include "utils/theme_util.h"
#include "widget/choice_group.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/settings_list_item_widget.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

namespace {
// Heights and radii are logical pixels. cardRadius has to match the rounding of the card behind
// the bar, or the bar's outer corners would stick out of it or leave a gap.
constexpr int entryHeight = 44;
constexpr double cardRadius = 8;

// One slot per tab index, all empty at first. The static lives inside the function so that it
// exists by the first call, even when a feature installs its view during start-up. The returned
// reference lets setTabBuilder write the same array that buildTab reads.
std::array<SettingsDialog::TabBuilder, SettingsDialog::tabCount>& installedBuilders() {
    static std::array<SettingsDialog::TabBuilder, SettingsDialog::tabCount> builders;
    return builders;
}

// A tab whose feature has not landed: its heading and one line saying so.
QWidget* unavailableTab(const QString& label) {
    auto* tab = new SettingsTabFrame(label);
    auto* line =
        DialogFrame::themedLabel(label + QStringLiteral("暂不可用"), 13, tab, &ThemeUtil::subtitleColor);
    line->setObjectName(QStringLiteral("unavailableLine"));
    line->setContentsMargins(0, 12, 0, 0);
    tab->rows()->addWidget(line);
    return tab;
}

// Makes the view of one tab. An installed builder wins over the built-in page, so a feature can
// replace any tab. The index must lie in 0 to tabCount - 1, as neither the array nor the entry
// list is given a check here. With no builder installed, only hotKeyTab (2) falls through to the
// placeholder.
QWidget* buildTab(int index) {
    if (const auto& installed = installedBuilders()[index]) {
        return installed();
    }
    switch (index) {
    case SettingsDialog::generalTab:
        return new SettingsGeneralMePage();
    case SettingsDialog::backupTab:
        return new SettingsTabBakPage();
    case SettingsDialog::aboutTab:
        return new SettingsTabAboutMePage();
    default:
        return unavailableTab(SettingsDialog::tabEntries()[index].label);
    }
}

// The left bar in the page colour, its outer corners following the card's.
class SettingsLeftBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        QPainterPath path;
        path.addRoundedRect(r, cardRadius, cardRadius);
        QPainterPath square;
        // The right half is added as a plain rectangle, which squares off the inner corners: at a
        // width of 120 it covers x = 60 to 120, so only the two left corners stay rounded. Uniting
        // both paths gives one shape and one fill.
        square.addRect(r.adjusted(r.width() / 2, 0, 0, 0));
        p.fillPath(path.united(square), ThemeUtil::pageBgColor());
    }
};

// The card's body: the bar on the left, and on the right the close button above the stacked tabs.
// Its size is fixed by the caller, so a later change of the window's size does not reach an open
// dialog.
class SettingsDialogContent : public QWidget {
public:
    SettingsDialogContent(int width, int height) {
        setObjectName(QStringLiteral("settingsDialog"));
        setFixedSize(width, height);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);

        auto* bar = new SettingsLeftBar(this);
        bar->setObjectName(QStringLiteral("settingsLeftBar"));
        bar->setFixedWidth(SettingsDialog::leftBarWidth);
        auto* entries = new QVBoxLayout(bar);
        entries->setContentsMargins(8, 20, 8, 20);
        entries->setSpacing(4);
        _tabs = new ChoiceGroup(bar, ChoiceGroup::Kind::tabs);
        // Entries join the group in index order, because select() hands the same index to
        // setCurrent().
        for (int i = 0; i < SettingsDialog::tabCount; ++i) {
            MouseHover* e = entry(i);
            entries->addWidget(e);
            _tabs->add(e);
        }
        entries->addStretch(1);
        row->addWidget(bar);

        auto* right = new QVBoxLayout;
        right->setContentsMargins(0, 0, 0, 0);
        right->setSpacing(0);
        auto* top = new QHBoxLayout;
        top->setContentsMargins(0, 0, 0, 0);
        top->addStretch(1);
        top->addWidget(DialogFrame::closeButton([] { OverlayManager::instance().close(); }, this));
        right->addLayout(top);
        _stack = new QStackedWidget(this);
        _stack->setObjectName(QStringLiteral("settingsTabStack"));
        // Pages are added in index order too, so that setCurrentIndex(i) shows tab i. All of them
        // are built here, including those the user may not visit.
        for (int i = 0; i < SettingsDialog::tabCount; ++i) {
            _stack->addWidget(buildTab(i));
        }
        right->addWidget(_stack, 1);
        row->addLayout(right, 1);
        // Has to come last: select() uses the stack, the group and the entry list, which are
        // filled above.
        select(SettingsDialog::generalTab);
    }

    // Makes one tab current. _selected is set before the repaints are asked for, because the
    // entries' painters read it to choose background and font weight. Updating all entries also
    // clears the highlight of the one just left.
    void select(int index) {
        _selected = index;
        setProperty("selectedTab", index);
        _stack->setCurrentIndex(index);
        _tabs->setCurrent(index);
        for (MouseHover* e : _entries) {
            e->update();
        }
    }

private:
    // Makes one bar entry and records it for the repaints in select(). The painter and the tap
    // handler use this object through a plain pointer; the entry is a child in the content's
    // widget tree, so it goes when the content goes.
    MouseHover* entry(int index) {
        const SettingsDialog::TabEntry& tab = SettingsDialog::tabEntries()[index];
        auto* e = new MouseHover(this);
        e->setObjectName(QStringLiteral("settingsTabEntry%1").arg(index));
        e->setAccessibleName(tab.label);
        e->setCursor(Qt::PointingHandCursor);
        e->setFixedHeight(entryHeight);
        // tab is captured by copy although it is a reference outside, while _selected is read
        // through this at each paint, so a change of tab needs only an update().
        e->setPainter([this, index, tab, e](QPainter& p, const QRect& r, bool hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            if (hovering || index == _selected) {
                p.setPen(Qt::NoPen);
                p.setBrush(ThemeUtil::containerColor());
                p.drawRoundedRect(QRectF(r), 6, 6);
            }
            constexpr double icon = 16;
            // Rendered at the screen's pixel ratio to stay sharp, then measured in logical pixels
            // for centring: a picture 16 high in a 44 high entry is drawn at y = 14.
            const QImage picture =
                SvgAssetWidget::render(tab.icon, QSizeF(icon, SvgAssetWidget::heightFor(tab.icon, icon)),
                                       ThemeUtil::titleColor(), p.device()->devicePixelRatioF());
            const QSizeF s = picture.deviceIndependentSize();
            p.drawImage(QPointF(14, (r.height() - s.height()) / 2), picture);
            QFont f = e->font();
            f.setPixelSize(13);
            f.setWeight(index == _selected ? QFont::DemiBold : QFont::Normal);
            p.setFont(f);
            p.setPen(ThemeUtil::titleColor());
            // The label starts at 38: an inset of 14, the icon's 16 and a gap of 8. Its width
            // gives up the same 38, so the text box ends at the entry's right edge.
            p.drawText(QRect(14 + 16 + 8, 0, r.width() - 38, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                       tab.label);
        });
        e->setOnTap([this, index](QWidget*, QPoint) { select(index); });
        _entries << e;
        return e;
    }

    QStackedWidget* _stack = nullptr;
    ChoiceGroup* _tabs = nullptr;
    QList<MouseHover*> _entries;
    int _selected = 0;
};
} // namespace

// The order must follow generalTab, backupTab, hotKeyTab and aboutTab, and there must be tabCount
// entries, since callers index the list by those constants.
const QList<SettingsDialog::TabEntry>& SettingsDialog::tabEntries() {
    static const QList<TabEntry> entries = {
        {QStringLiteral("通用设置"), QStringLiteral("assets/svgs/more.svg")},
        {QStringLiteral("数据备份"), QStringLiteral("assets/svgs/bak.svg")},
        {QStringLiteral("设置热键"), QStringLiteral("assets/svgs/keyboard.svg")},
        {QStringLiteral("关于我们"), QStringLiteral("assets/svgs/edit.svg")},
    };
    return entries;
}

// An index outside 0 to 3 is ignored. A dialog that is already open keeps the view it was built
// with; the new builder takes effect at the next opening.
void SettingsDialog::setTabBuilder(int index, TabBuilder builder) {
    if (index >= 0 && index < tabCount) {
        installedBuilders()[index] = std::move(builder);
    }
}

void SettingsDialog::show() {
    OverlayOptions o;
    o.maskColor = ThemeUtil::dialogMaskColor();
    o.maskClickCloses = false;
    o.backCloses = false;
    o.alignment = Qt::AlignCenter;
    OverlayManager::instance().show(
        [] {
            const QSize host = OverlayManager::instance().windowSize();
            // The screen helper gets a size before it is asked for the maximum height below, so
            // that the height is not worked out from an empty window.
            if (PcScreenUtil::instance().windowSize().isEmpty()) {
                PcScreenUtil::instance().setWindowSize(host); // no resize was seen yet
            }
            const int height = static_cast<int>(PcScreenUtil::instance().dialogMaxHeight());
            const int hostWidth = host.width();
            // The card's shadow takes a margin on both sides. A room of 600 gives a card 600 wide
            // and a room of 900 gives 700; a room of zero or less, as with a window that has no
            // width yet, falls back to 700 so that the card never gets a negative width.
            const int room = hostWidth - 2 * DialogCard::shadowMargin;
            const int width = room > 0 ? std::min(maxWidth, room) : maxWidth;
            auto* card = new DialogCard(width);
            card->column()->addWidget(new SettingsDialogContent(width, height));
            return card;
        },
        std::move(o));
}
