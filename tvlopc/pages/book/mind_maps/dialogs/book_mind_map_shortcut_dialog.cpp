/*
 * Turns the engine's shortcut table into a help card shown in an overlay. show() passes a builder
 * to the overlay manager; the builder makes the header and a scrolling list, which it fills from
 * buildBookMindMapShortcutHelpSections(). That function filters and groups the engine's
 * definitions and adds the Chinese labels and notes. Each row then follows its own width through
 * resize events and moves the key label beside or beneath the text.
 */
#include "pages/book/mind_maps/dialogs/book_mind_map_shortcut_dialog.h"

#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>

using mindmap::MindMapShortcutAction;
using mindmap::MindMapShortcutSection;

// The switch has no default, so enum-switch warnings can point to an action without a label. A
// value that matches no case gives an empty string, which would show as a row with a key but no
// text.
QString BookMindMapShortcutDialog::_actionLabel(MindMapShortcutAction action) {
    switch (action) {
    case MindMapShortcutAction::addChild: return QStringLiteral("添加子节点");
    case MindMapShortcutAction::addSibling: return QStringLiteral("添加同级节点");
    case MindMapShortcutAction::editNode: return QStringLiteral("编辑节点");
    case MindMapShortcutAction::deleteSelection: return QStringLiteral("删除选中内容");
    case MindMapShortcutAction::copyNode: return QStringLiteral("复制节点分支");
    case MindMapShortcutAction::pasteNode: return QStringLiteral("粘贴为子节点");
    case MindMapShortcutAction::undo: return QStringLiteral("撤销");
    case MindMapShortcutAction::redo: return QStringLiteral("重做");
    case MindMapShortcutAction::centerRoot: return QStringLiteral("居中显示根节点");
    case MindMapShortcutAction::zoomIn: return QStringLiteral("放大画布");
    case MindMapShortcutAction::zoomOut: return QStringLiteral("缩小画布");
    case MindMapShortcutAction::zoomWithWheel: return QStringLiteral("指针位置缩放");
    case MindMapShortcutAction::multiSelect: return QStringLiteral("多选节点");
    case MindMapShortcutAction::panCanvas: return QStringLiteral("平移画布");
    case MindMapShortcutAction::exitFocusMode: return QStringLiteral("退出聚焦模式");
    }
    return {};
}

// An action without a case here has no note: its row gets no second text line, and its accessible
// name ends with the key.
std::optional<QString> BookMindMapShortcutDialog::_actionNote(MindMapShortcutAction action) {
    switch (action) {
    case MindMapShortcutAction::addChild:
    case MindMapShortcutAction::editNode:
    case MindMapShortcutAction::copyNode: return QStringLiteral("需先选择一个节点");
    case MindMapShortcutAction::addSibling: return QStringLiteral("根节点不可用");
    case MindMapShortcutAction::deleteSelection: return QStringLiteral("根节点不会被删除");
    case MindMapShortcutAction::pasteNode: return QStringLiteral("粘贴到当前选中节点下");
    default: return std::nullopt;
    }
}

QList<BookMindMapShortcutHelpSection> buildBookMindMapShortcutHelpSections() {
    // This array sets the order of the sections on the card. A definition whose section is not
    // listed here does not appear in the help, even when it is marked as shown.
    const std::pair<MindMapShortcutSection, QString> order[] = {
        {MindMapShortcutSection::node, QStringLiteral("节点操作")},
        {MindMapShortcutSection::historyAndView, QStringLiteral("历史与视图")},
        {MindMapShortcutSection::canvas, QStringLiteral("画布操作")},
    };
    QList<BookMindMapShortcutHelpSection> sections;
    for (const auto& [section, title] : order) {
        BookMindMapShortcutHelpSection s{title, {}};
        // The whole table is scanned once per section, so the entries of a section keep the order
        // of the engine's table.
        for (const mindmap::MindMapShortcutDefinition& d : mindmap::MindMapShortcuts::definitions()) {
            // Esc only leaves the engine's focus mode, which the help does not explain; the
            // engine's table marks it shown, the help keeps it out all the same.
            if (!d.showInHelp || d.section != section || d.action == MindMapShortcutAction::exitFocusMode) continue;
            s.entries.append({BookMindMapShortcutDialog::_actionLabel(d.action), d.label(),
                              BookMindMapShortcutDialog::_actionNote(d.action)});
        }
        // A section left without entries is dropped, so no heading stands over an empty list.
        if (!s.entries.isEmpty()) sections.append(s);
    }
    return sections;
}

namespace {

// The key label: the text in a small bordered box.
class MindMapShortcutKeyLabel : public QLabel {
public:
    MindMapShortcutKeyLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setObjectName(QStringLiteral("mindMapShortcutKey"));
        QFont f = font();
        f.setPixelSize(12);
        setFont(f);
        // The margins count towards the label's size hint, and the fixed policy keeps the box at
        // that hint, so the border sits close around the text instead of stretching with the row.
        setContentsMargins(8, 3, 8, 3);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    // Replaces QLabel's own painting altogether, text included. The half-pixel inset puts the
    // centre of the 1 px pen in the middle of the outermost pixels, so the border is sharp and not
    // cut off at the widget's edge.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
        p.setBrush(ThemeUtil::pageBgColor());
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p.setFont(font());
        p.setPen(ThemeUtil::titleColor());
        p.drawText(contentsRect(), Qt::AlignCenter, text());
    }
};

// The card: the container colour with rounded corners.
class MindMapShortcutCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::containerColor());
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

QWidget* mindMapShortcutSeparator(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // The automatic fill uses the palette's Window role, so the line's colour has to be set there;
    // the callback reads it from the theme each time it runs.
    line->setAutoFillBackground(true);
    ThemeUtil::follow(line, [line] {
        QPalette pal = line->palette();
        pal.setColor(QPalette::Window, ThemeUtil::containerSeparatorColor());
        line->setPalette(pal);
    });
    return line;
}

// Builds the card for the window size at the time of the call; a later change of the window does
// not alter these limits.
QWidget* buildMindMapShortcutCard() {
    const QSize window = OverlayManager::instance().windowSize();
    auto* card = new MindMapShortcutCard;
    card->setObjectName(QStringLiteral("book-mind-map-shortcut-dialog"));
    // Keeps 16 px free on either side up to the full width: a 400 px window gives 368, a 1000 px
    // one gives 440. The outer max turns the negative result of a window narrower than 32 into 0.
    // The height is only capped, so a short list makes a lower card.
    card->setFixedWidth(std::max(0, std::min(window.width() - 32, BookMindMapShortcutDialog::maxCardWidth)));
    card->setMaximumHeight(std::max(0, std::min(window.height() - 32, BookMindMapShortcutDialog::maxCardHeight)));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(card);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 12, 12, 12);
    headerRow->addWidget(DialogFrame::themedLabel(QStringLiteral("脑图快捷键"), 16, header, &ThemeUtil::titleColor, true), 1);
    // Closes by tag, so the button needs no pointer to the card; the tag must be the one show()
    // sets in the options.
    MouseHover* close = DialogFrame::closeButton([] { OverlayManager::instance().close(BookMindMapShortcutDialog::tag); },
                                                 header);
    close->setObjectName(QStringLiteral("book-mind-map-shortcut-dialog-close"));
    close->setAccessibleName(QStringLiteral("关闭脑图快捷键说明"));
    headerRow->addWidget(close);
    column->addWidget(header);
    column->addWidget(mindMapShortcutSeparator(card));

    auto* body = new QWidget;
    auto* list = new QVBoxLayout(body);
    // The side margins take 40 px from the rows. In a 390 px window the card is 358 wide and a row
    // at most 318, which is below 320 and stacks; in a 400 px window it is 328 before any scroll
    // bar and stays on one line.
    list->setContentsMargins(20, 12, 20, 16);
    list->setSpacing(6);
    auto* hint = DialogFrame::themedLabel(QStringLiteral("快捷键仅在脑图画布获得焦点且未编辑文字时生效。"), 12, body,
                                          &ThemeUtil::mutedTextColor);
    hint->setWordWrap(true);
    list->addWidget(hint);
    for (const BookMindMapShortcutHelpSection& section : buildBookMindMapShortcutHelpSections()) {
        auto* title = DialogFrame::themedLabel(section.sectionTitle, 14, body, &ThemeUtil::titleColor, true);
        title->setObjectName(QStringLiteral("mindMapShortcutSection"));
        list->addSpacing(8);
        list->addWidget(title);
        for (const BookMindMapShortcutHelpItem& item : section.entries) {
            list->addWidget(new BookMindMapShortcutRow(item, body));
        }
    }
    // The stretch takes up spare height, so the rows stay together at the top.
    list->addStretch(1);
    QScrollArea* scroll = DialogFrame::transparentScroll(body, card);
    // Makes the body follow the width of the viewport. Without it the rows would keep their own
    // width and would not get the resize events that decide on stacking.
    scroll->setWidgetResizable(true);
    scroll->setObjectName(QStringLiteral("book-mind-map-shortcut-list"));
    column->addWidget(scroll, 1);
    card->adjustSize();
    return card;
}

} // namespace

void BookMindMapShortcutDialog::show() {
    OverlayOptions options;
    // An alpha of 0x40 is 64 of 255, about 25 %.
    options.maskColor = QColor(0, 0, 0, 0x40);
    options.tag = tag;
    OverlayManager::instance().show([] { return buildMindMapShortcutCard(); }, std::move(options));
}

BookMindMapShortcutRow::BookMindMapShortcutRow(const BookMindMapShortcutHelpItem& item, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("mindMapShortcutRow"));
    QString accessible = item.actionLabel + QStringLiteral("，快捷键 ") + item.keyLabel;
    if (item.note) accessible += QStringLiteral("，") + *item.note;
    setAccessibleName(accessible);
    // The starting direction must agree with _stacked being false, because arrange() returns early
    // when the flag already matches and would not correct a different start.
    _layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    // The bottom margin has one pixel more than the top for the separator that paintEvent draws
    // there, so 8 px stay free on both sides of the content.
    _layout->setContentsMargins(0, 8, 0, 9);
    _layout->setSpacing(6);
    auto* texts = new QWidget(this);
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(2);
    textColumn->addWidget(DialogFrame::themedLabel(item.actionLabel, 13, texts, &ThemeUtil::titleColor));
    if (item.note) textColumn->addWidget(DialogFrame::themedLabel(*item.note, 11, texts, &ThemeUtil::mutedTextColor));
    _layout->addWidget(texts, 1);
    _key = new MindMapShortcutKeyLabel(item.keyLabel, this);
    _layout->addWidget(_key, 0, Qt::AlignRight | Qt::AlignVCenter);
}

// The limit is exclusive: 319 stacks, 320 does not. Changing the direction alters the row's height
// and can bring another resize; the early return ends that round while the width stays on the same
// side of the limit.
void BookMindMapShortcutRow::arrange(int width) {
    const bool stacked = width < BookMindMapShortcutDialog::stackBelowWidth;
    if (stacked == _stacked) return;
    _stacked = stacked;
    _layout->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    _layout->setAlignment(_key, stacked ? Qt::AlignRight : (Qt::AlignRight | Qt::AlignVCenter));
}

void BookMindMapShortcutRow::resizeEvent(QResizeEvent* e) {
    // The widget already has its new size when this event arrives, so width() below is the current
    // one.
    QWidget::resizeEvent(e);
    arrange(width());
}

void BookMindMapShortcutRow::paintEvent(QPaintEvent*) {
    // The line lies inside the row's own last pixel row, so the list needs no separate separator
    // widgets between entries.
    QPainter p(this);
    p.fillRect(QRect(0, height() - 1, width(), 1), ThemeUtil::containerSeparatorColor());
}
