#include "pages/memo/widgets/memo_group_bar.h"

#include "utils/theme_util.h"
#include "widget/choice_group.h"
#include "widget/mouse_hover.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

namespace {
QFont memoGroupChipFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(13);
    return f;
}

// A chip is one of the bar's exclusive choices: a radio button for readers, a Tab stop,
// arrows move between the chips and Enter or Space picks one.
class MemoGroupChipView : public MouseHover {
public:
    MemoGroupChipView(const QString& text, bool selected, std::function<void()> onTap)
        : _text(text), _selected(selected) {
        setObjectName(QStringLiteral("memoGroupChip"));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(text);
        const QFontMetrics fm(memoGroupChipFont(font()));
        setFixedSize(fm.horizontalAdvance(_text) + 24, 28);
        setOnTap([onTap = std::move(onTap)](QWidget*, QPoint) {
            if (onTap) onTap();
        });
    }
    bool isSelected() const { return _selected; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_selected ? ThemeUtil::accentColor() : ThemeUtil::containerColor());
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        QFont f = memoGroupChipFont(font());
        f.setWeight(_selected ? QFont::DemiBold : QFont::Normal);
        p.setFont(f);
        p.setPen(_selected ? QColor(Qt::white) : ThemeUtil::subtitleColor());
        p.drawText(rect(), Qt::AlignCenter, _text);
    }

private:
    QString _text;
    bool _selected;
};
} // namespace

MemoGroupBar::MemoGroupBar(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("memoGroupBar"));
    setFrameShape(QFrame::NoFrame);
    setFixedHeight(barHeight);
    // Tab stops on the chips, not on the strip around them.
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A thin bar along the bottom edge, without arrows.
    ThemeUtil::follow(horizontalScrollBar(), [bar = horizontalScrollBar()] {
        bar->setStyleSheet(QStringLiteral("QScrollBar:horizontal{height:4px;background:transparent;margin:0}"
                                          "QScrollBar::handle:horizontal{background:%1;border-radius:2px;min-width:20px}"
                                          "QScrollBar::add-line,QScrollBar::sub-line{width:0}"
                                          "QScrollBar::add-page,QScrollBar::sub-page{background:transparent}")
                               .arg(ThemeUtil::subtitleColor().name(QColor::HexArgb)));
    });
    setWidgetResizable(false);
    _row = new QWidget();
    _row->setObjectName(QStringLiteral("memoGroupChips"));
    _layout = new QHBoxLayout(_row);
    _layout->setContentsMargins(12, 8, 12, 8);
    _layout->setSpacing(8);
    setWidget(_row);
    ThemeUtil::follow(this, [this] {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, Qt::transparent);
        pal.setColor(QPalette::Base, Qt::transparent);
        setPalette(pal);
        viewport()->setAutoFillBackground(false);
        _row->setAutoFillBackground(false);
        update();
    });
}

QString MemoGroupBar::chipText(const Chip& chip, const QFont& font) {
    const QFontMetrics fm(memoGroupChipFont(font));
    return fm.elidedText(chip.name + QLatin1Char(' ') + QString::number(chip.count), Qt::ElideRight, chipMaxTextWidth);
}

void MemoGroupBar::setChips(const QList<Chip>& chips, const std::optional<QString>& selectedId) {
    // The bar is refreshed after every save of the open note: unchanged chips stay.
    if (_built && chips == _chips && selectedId == _selectedId) return;
    _built = true;
    _chips = chips;
    _selectedId = selectedId;
    // A chip picked from the keyboard is rebuilt: the focus stays on the chip in its place.
    int focused = -1;
    const QList<QWidget*> before = chipViews();
    // The window's focus widget, not hasFocus(): the window may be inactive at this moment.
    const QWidget* focus = window()->focusWidget();
    for (int i = 0; i < before.size(); ++i) {
        if (before[i] == focus) focused = i;
    }
    delete _group;
    _group = new ChoiceGroup(_row, ChoiceGroup::Kind::choices);
    while (QLayoutItem* item = _layout->takeAt(0)) {
        // A chip may be running the click that led here: it goes after it, unseen.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (const Chip& chip : chips) {
        const std::optional<QString> id = chip.id;
        auto* view = new MemoGroupChipView(chipText(chip, font()), chip.id == selectedId, [this, id] {
            if (onTap) onTap(id);
        });
        _layout->addWidget(view);
        _group->add(view, chip.id == selectedId);
        view->show();
    }
    _row->adjustSize();
    if (focused >= 0) {
        const QList<QWidget*> after = chipViews();
        if (!after.isEmpty()) after[std::min(focused, int(after.size()) - 1)]->setFocus(Qt::OtherFocusReason);
    }
}

QList<QWidget*> MemoGroupBar::chipViews() const {
    QList<QWidget*> out;
    for (int i = 0; i < _layout->count(); ++i) {
        if (QWidget* w = _layout->itemAt(i)->widget()) out.append(w);
    }
    return out;
}

bool MemoGroupBar::handlePointerSignal(QWheelEvent* event) {
    if (!event || !_row || width() <= 0) return false;
    QPoint delta = event->pixelDelta();
    if (delta.isNull()) delta = event->angleDelta();
    const int d = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
    QScrollBar* bar = horizontalScrollBar();
    // Wheel deltas count away from the writer: a turn down moves the row on to the right.
    bar->setValue(std::clamp(bar->value() - d, 0, bar->maximum()));
    return true;
}

void MemoGroupBar::wheelEvent(QWheelEvent* event) {
    if (handlePointerSignal(event)) event->accept();
    else QScrollArea::wheelEvent(event);
}
