/*
 * Shows a search field above a scrolling column of character rows and reports the row the user
 * clicks. Typing, the clear button and new inputs all lead to rebuildList, which filters the
 * stored characters and replaces the row widgets, so a pointer taken from rows() is good only
 * until the next rebuild. A click hands a copy of its character to the callback given at
 * construction. The panel doesn't move the selection itself: the check mark changes when the
 * caller passes new ids to setInputs.
 */
#include "pages/book/characters/widgets/book_character_selector_panel.h"

#include "pages/book/characters/utils/character_graph_records.h"
#include "pages/book/characters/widgets/book_character_list_widget.h"
#include "pages/book/characters/utils/character_color.h"
#include "pages/book/characters/utils/character_graph_records.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

// The search row and the body layout must exist before the first rebuildList, which uses the
// field, the clear button, its gap and the layout without null checks. The textChanged connection
// therefore comes late, just ahead of that first fill.
BookCharacterSelectorPanel::BookCharacterSelectorPanel(QList<BookCharacterEntity> characters, QString selectedId,
                                                       QString otherId, OnSelect onSelect, QWidget* parent)
    : QWidget(parent), _characters(std::move(characters)), _selectedId(std::move(selectedId)),
      _otherId(std::move(otherId)), _onSelect(std::move(onSelect)) {
    setObjectName(QStringLiteral("bookCharacterSelectorPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* searchRow = new QWidget(this);
    searchRow->setFixedHeight(38);
    auto* row = new QHBoxLayout(searchRow);
    row->setContentsMargins(8, 0, 0, 0);
    row->setSpacing(6);
    auto* searchIcon = new SvgAssetWidget(QStringLiteral("assets/svgs/search.svg"), 14, ThemeUtil::mutedTextColor(), searchRow);
    searchIcon->setObjectName(QStringLiteral("selectorSearchIcon"));
    ThemeUtil::follow(searchIcon, [searchIcon] { searchIcon->setColor(ThemeUtil::mutedTextColor()); });
    row->addWidget(searchIcon, 0, Qt::AlignVCenter);
    _search = new QLineEdit(searchRow);
    _search->setObjectName(QStringLiteral("selectorSearch"));
    _search->setPlaceholderText(QStringLiteral("搜索角色、别名、标签或简介"));
    _search->setFrame(false);
    _search->setStyleSheet(QStringLiteral("background: transparent;"));
    row->addWidget(_search, 1);
    _clear = new MouseHover(searchRow);
    _clear->setObjectName(QStringLiteral("selectorClear"));
    _clear->setAccessibleName(QStringLiteral("清除"));
    _clear->setFixedContentSize(QSize(34, 36));
    _clear->setCursor(Qt::PointingHandCursor);
    _clear->setPainter([](QPainter& p, const QRect& r, bool hovering) {
        const QString asset = QStringLiteral("assets/svgs/close.svg");
        const double w = 10;
        const QImage icon =
            SvgAssetWidget::render(asset, QSizeF(w, SvgAssetWidget::heightFor(asset, w)),
                                   hovering ? ThemeUtil::titleColor() : ThemeUtil::mutedTextColor(),
                                   p.device()->devicePixelRatioF());
        // The image is rendered at the device's pixel ratio, so its pixel size can exceed its
        // drawn size. Centring has to use the device-independent size: in a 34 wide rect a 10 wide
        // icon starts 12 from the left edge.
        const QSizeF size = icon.deviceIndependentSize();
        p.drawImage(QPointF(r.x() + (r.width() - size.width()) / 2, r.y() + (r.height() - size.height()) / 2), icon);
    });
    setCharacterTap(_clear, [this] {
        _search->clear();
        rebuildList();
    });
    row->addWidget(_clear);
    // Stands in for the hidden clear button: the row has no right margin, so this gap keeps the
    // field off the edge. rebuildList shows exactly one of the two.
    _clearGap = new QWidget(searchRow);
    _clearGap->setFixedWidth(8);
    row->addWidget(_clearGap);
    column->addWidget(searchRow);
    auto* rule = new QWidget(this);
    rule->setFixedHeight(1);
    ThemeUtil::follow(rule, [rule] {
        rule->setStyleSheet(QStringLiteral("background:%1;").arg(ThemeUtil::containerSeparatorColor().name()));
    });
    column->addWidget(rule);

    _body = new QWidget;
    _bodyLayout = new QVBoxLayout(_body);
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    _bodyLayout->setSpacing(0);
    QScrollArea* scroll = DialogFrame::transparentScroll(_body, this);
    scroll->setWidgetResizable(true);
    column->addWidget(scroll, 1);
    connect(_search, &QLineEdit::textChanged, this, [this] { rebuildList(); });
    rebuildList();
}

void BookCharacterSelectorPanel::showEvent(QShowEvent*) {
    // Focus waits for the event loop, after the show has been handled. With the field as the
    // timer's context, the call is dropped if the field is deleted first.
    QTimer::singleShot(0, _search, [s = _search] { s->setFocus(); });
}

void BookCharacterSelectorPanel::setInputs(QList<BookCharacterEntity> characters, QString selectedId,
                                           QString otherId) {
    _characters = std::move(characters);
    _selectedId = std::move(selectedId);
    _otherId = std::move(otherId);
    rebuildList();
}

QList<BookCharacterEntity> BookCharacterSelectorPanel::_filteredCharacters() const {
    const QString q = _search->text().trimmed().toLower();
    if (q.isEmpty()) {
        return _characters;
    }
    QList<BookCharacterEntity> out;
    for (const BookCharacterEntity& c : _characters) {
        // The character panel's search rule, one copy of it.
        if (CharacterListEntry(c).matches(q)) {
            out.append(c);
        }
    }
    return out;
}

QString BookCharacterSelectorPanel::aliasLine(const BookCharacterEntity& character) {
    QStringList aliases;
    // With the name A and the enabled names A, B, C, D, E the line is 别名：B、C、D. The comparison is
    // exact, so a spelling that differs from the name in case counts as an alias.
    for (const QString& name : character.enabledMentionNames()) {
        if (name != character.name && aliases.size() < 3) {
            aliases << name;
        }
    }
    return aliases.isEmpty() ? QString() : QStringLiteral("别名：") + aliases.join(QStringLiteral("、"));
}

QColor BookCharacterSelectorPanel::_parseColor(const QString& text) {
    return CharacterColor::selectorColor(text);
}

void BookCharacterSelectorPanel::rebuildList() {
    // The untrimmed text decides here, unlike in the filter: after typing two spaces the full list
    // stays, but the clear button appears so they can be removed.
    const bool hasText = !_search->text().isEmpty();
    _clear->setVisible(hasText);
    _clearGap->setVisible(!hasText);
    // The pointers go before the widgets they name. clearCharacterLayout defers the deletion,
    // which matters because this can run inside a tap on one of these rows when the callback calls
    // setInputs.
    _rows.clear();
    clearCharacterLayout(_bodyLayout);
    const QList<BookCharacterEntity> shown = _filteredCharacters();
    if (shown.isEmpty()) {
        auto* empty = DialogFrame::themedLabel(QStringLiteral("没有匹配的角色"), 12, _body, &ThemeUtil::mutedTextColor);
        empty->setObjectName(QStringLiteral("selectorEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(120);
        _bodyLayout->addWidget(empty);
        return;
    }
    for (const BookCharacterEntity& c : shown) {
        // Compares addresses, not values, so an equal character earlier in the list can't pass for
        // the last one. The list is const, so iterating doesn't detach it and the addresses stay
        // comparable.
        MouseHover* row = _characterItem(c, &c != &shown.constLast());
        _rows.append(row);
        _bodyLayout->addWidget(row);
    }
    _bodyLayout->addStretch(1);
}

MouseHover* BookCharacterSelectorPanel::_characterItem(const BookCharacterEntity& character, bool dividerBelow) {
    const QString id = CharacterGraphRecords::id(character);
    const bool selected = id == _selectedId;
    // The selection wins when both ids name the same character: the row then keeps its check mark
    // and stays clickable.
    const bool disabled = id == _otherId && !selected;
    auto* row = new MouseHover(_body);
    row->setObjectName(QStringLiteral("selectorRow"));
    row->setAccessibleName(character.name);
    row->setProperty("selected", selected);
    // A dynamic property that leaves the widget enabled for Qt; the choice is blocked by setting
    // no tap handler below.
    row->setProperty("disabled", disabled);
    row->setMinimumHeight(52);
    row->setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
    row->setProperty("dividerBelow", dividerBelow);
    row->setPainter([disabled, dividerBelow](QPainter& p, const QRect& r, bool hovering) {
        if (hovering && !disabled) {
            p.fillRect(r, ThemeUtil::pageBgColor());
        }
        if (dividerBelow) p.fillRect(QRect(0, r.height() - 1, r.width(), 1), ThemeUtil::containerSeparatorColor());
    });
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(9, 7, 9, 7);
    layout->setSpacing(8);
    const QColor dotColor = _parseColor(character.highlightColor);
    auto* dot = new QWidget(row);
    dot->setFixedSize(7, 7);
    dot->setStyleSheet(QStringLiteral("background:%1; border-radius:3px;").arg(dotColor.name(QColor::HexArgb)));
    layout->addWidget(dot, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(characterOneLine(character.name, 12, &ThemeUtil::titleColor, row, true));
    // The notice takes the place of the aliases. A character without aliases gets no second label,
    // so the name stands alone.
    const QString second = disabled ? QStringLiteral("已选择为另一角色") : aliasLine(character);
    if (!second.isEmpty()) {
        auto* line = characterOneLine(second, 10, &ThemeUtil::mutedTextColor, row);
        line->setObjectName(QStringLiteral("selectorSecondLine"));
        texts->addWidget(line);
    }
    layout->addLayout(texts, 1);
    if (selected) {
        auto* check = new QLabel(QStringLiteral("✓"), row);
        check->setObjectName(QStringLiteral("selectorCheck"));
        check->setStyleSheet(QStringLiteral("color:#0099FF; font-size:13px;"));
        layout->addWidget(check);
    }
    if (disabled) {
        auto* effect = new QGraphicsOpacityEffect(row);
        effect->setOpacity(0.45);
        row->setGraphicsEffect(effect);
    }
    if (!disabled) {
        // A copy, since the reference points into rebuildList's local list, which is gone by the
        // time of a click.
        const BookCharacterEntity chosen = character;
        setCharacterTap(row, [this, chosen] {
            // Copied to the stack because the callback may delete this panel, and its stored
            // function with it; nothing touches the panel after the call.
            const OnSelect select = _onSelect;
            if (select) {
                select(chosen);
            }
        });
    }
    return row;
}
