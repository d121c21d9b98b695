/*
 * Builds the profile once, top to bottom, as one column of labels and small painted widgets. The
 * constructor does all the work: it reads the entity and the options, fills the sections through
 * the helpers of the anonymous namespace and stores neither, so a changed character needs a new
 * widget. The outline row is the one part that reacts to a tap; its callback is copied and lives
 * on with the row.
 */
#include "pages/book/characters/widgets/character_profile_content.h"

#include "pages/book/characters/utils/character_color.h"
#include "pages/book/characters/utils/character_copy.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace {

// A missing key and a JSON null both count as absent and give the fallback; any other value goes
// through JsonConvert::textForm.
QString textOf(const Json& map, const char* key, const QString& missing = {}) {
    auto it = map.find(key);
    return it == map.end() || it->is_null() ? missing : JsonConvert::textForm(*it);
}

// The colour comes as a function, not a value, so that it can be asked for again when the theme
// changes. Without text interaction the text can be neither selected nor followed as a link.
QLabel* label(const QString& text, int px, std::function<QColor()> color, QWidget* parent, bool wrap = true) {
    auto* l = DialogFrame::themedLabel(text, px, parent, std::move(color));
    l->setWordWrap(wrap);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    return l;
}

// A trimmed text, or "未填写" in the placeholder colour.
QLabel* textValue(const QString& text, QWidget* parent) {
    // Text made of spaces only counts as not filled in: "  " trims to nothing and gives the
    // placeholder, while " abc " shows as "abc".
    const QString trimmed = text.trimmed();
    auto* l = trimmed.isEmpty() ? label(QStringLiteral("未填写"), 14, &ThemeUtil::placeholderColor, parent)
                                : label(trimmed, 14, &ThemeUtil::titleColor, parent);
    l->setObjectName(QStringLiteral("profileValue"));
    return l;
}

QLabel* emptyState(const QString& text, QWidget* parent) {
    auto* l = label(text, 14, &ThemeUtil::placeholderColor, parent);
    l->setObjectName(QStringLiteral("profileEmpty"));
    return l;
}

// Draws the letter at the colour's full strength on a much fainter disc of the same colour, so one
// colour sets both.
class InitialCircle : public QWidget {
public:
    InitialCircle(QString initial, QColor colour, QWidget* parent)
        : QWidget(parent), _initial(std::move(initial)), _colour(colour) {
        setObjectName(QStringLiteral("characterInitial"));
        setAccessibleName(_initial);
        setFixedSize(48, 48);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor tint = _colour;
        // Scales the colour's own opacity instead of replacing it: an opaque colour gives 0.16,
        // one at half opacity 0.5 * 0.16 = 0.08.
        tint.setAlphaF(_colour.alphaF() * 0.16);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(rect());
        QFont f = font();
        f.setPixelSize(20);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(_colour);
        p.drawText(rect(), Qt::AlignCenter, _initial);
    }

private:
    QString _initial;
    QColor _colour;
};

class ColourDot : public QWidget {
public:
    ColourDot(QColor colour, QWidget* parent) : QWidget(parent), _colour(colour) {
        setObjectName(QStringLiteral("character-highlight-color-indicator"));
        // The dot has no text; the property makes its colour readable from outside as a 32-bit
        // ARGB number.
        setProperty("colour", QVariant::fromValue(colour.rgba()));
        setFixedSize(18, 18);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_colour);
        p.drawEllipse(rect());
    }

private:
    QColor _colour;
};

// A label on a rounded plate: QLabel draws the text and this class adds the fill beneath it. The
// plate colour is read at each paint, but the text colour sits in the palette and has to be set
// again when the theme changes.
class TagChip : public QLabel {
public:
    TagChip(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setObjectName(QStringLiteral("profileTag"));
        QFont f = font();
        f.setPixelSize(12);
        setFont(f);
        setContentsMargins(8, 3, 8, 3);
        ThemeUtil::follow(this, [this] {
            QPalette pal = palette();
            pal.setColor(QPalette::WindowText, ThemeUtil::titleColor());
            setPalette(pal);
        });
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        {
            // The inner block ends this painter before QLabel::paintEvent opens its own, as Qt
            // allows one active painter per widget at a time. The plate has to come first, or it
            // would cover the text.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::pageBgColor());
            p.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        QLabel::paintEvent(e);
    }
};

} // namespace

QString CharacterProfileContent::initialOf(const QString& name) {
    if (name.isEmpty()) {
        return QStringLiteral("?");
    }
    // Cuts at a grapheme boundary rather than after one QChar, so a surrogate pair or a letter
    // with combining marks stays whole: "李明" is cut at 1 and gives "李", an "e" followed by a
    // combining accent is cut at 2. Should no boundary be found, the full name is used.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = finder.toNextBoundary();
    return end > 0 ? name.left(end) : name;
}

CharacterProfileContent::CharacterProfileContent(const BookCharacterEntity& character, Options options,
                                                 QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("characterProfile"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // Identity row.
    auto* identity = new QWidget(this);
    auto* identityRow = new QHBoxLayout(identity);
    identityRow->setContentsMargins(0, 0, 0, 8);
    identityRow->setSpacing(12);
    identityRow->addWidget(new InitialCircle(
        initialOf(character.name), CharacterColor::profileColor(character.highlightColor), identity));
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    auto* nameLabel = DialogFrame::themedLabel(character.name, 16, identity, &ThemeUtil::titleColor, true);
    nameLabel->setObjectName(QStringLiteral("profileName"));
    names->addWidget(nameLabel);
    auto* summary = label(CharacterCopy::appearanceSummary(character.mentionCount, character.chapterCount,
                                                           character.characterScanStatus != 0),
                          12, &ThemeUtil::mutedTextColor, identity, false);
    summary->setObjectName(QStringLiteral("profileAppearance"));
    names->addWidget(summary);
    identityRow->addLayout(names, 1);
    column->addWidget(identity);

    auto section = [&](const QString& title) {
        column->addWidget(new CharacterDialogSectionTitle(title, {}, nullptr, this));
    };

    section(QStringLiteral("一句话简介"));
    column->addWidget(textValue(character.summary, this));
    section(QStringLiteral("角色分组"));
    // An untouched option reads "未分组"; a blank string from the caller ends up as the placeholder
    // of textValue.
    column->addWidget(textValue(options.groupName, this));

    section(QStringLiteral("别名"));
    const QList<Json> aliases = character.aliases();
    if (aliases.isEmpty()) {
        column->addWidget(emptyState(QStringLiteral("暂无别名"), this));
    }
    for (const Json& alias : aliases) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* aliasName = label(textOf(alias, "name"), 14, &ThemeUtil::titleColor, this, false);
        aliasName->setObjectName(QStringLiteral("profileAlias"));
        row->addWidget(aliasName);
        if (options.showAliasMatch) {
            auto it = alias.find("enableMatch");
            // Only an explicit false switches matching off. A missing key, a null or a value that
            // is not a boolean, such as 0, reads as taking part; hence the type test before the
            // value is read.
            const bool off = it != alias.end() && it->is_boolean() && !it->get<bool>();
            auto* state = label(off ? QStringLiteral("不参与正文识别") : QStringLiteral("参与正文识别"), 12,
                                &ThemeUtil::mutedTextColor, this, false);
            state->setObjectName(QStringLiteral("profileAliasMatch"));
            row->addWidget(state);
        }
        row->addStretch(1);
        column->addLayout(row);
    }

    section(QStringLiteral("自定义标签"));
    const QStringList tags = character.tags();
    if (tags.isEmpty()) {
        column->addWidget(emptyState(QStringLiteral("暂无标签"), this));
    } else {
        auto* chips = new QHBoxLayout;
        chips->setSpacing(6);
        for (const QString& tag : tags) {
            chips->addWidget(new TagChip(tag, this));
        }
        chips->addStretch(1);
        column->addLayout(chips);
    }

    section(QStringLiteral("自定义属性"));
    const QList<Json> attributes = character.attributes();
    if (attributes.isEmpty()) {
        column->addWidget(emptyState(QStringLiteral("暂无自定义属性"), this));
    }
    for (const Json& attribute : attributes) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        // An attribute without a name key is called "属性"; one without a value gives empty text,
        // which textValue turns into the placeholder.
        auto* name =
            label(textOf(attribute, "name", QStringLiteral("属性")), 14, &ThemeUtil::subtitleColor, this);
        name->setObjectName(QStringLiteral("profileAttributeName"));
        // The fixed width lines the values up in a second column. A longer name wraps inside its
        // 96 px, and top alignment keeps it level with the first line of a tall value.
        name->setFixedWidth(96);
        row->addWidget(name, 0, Qt::AlignTop);
        row->addWidget(textValue(textOf(attribute, "value"), this), 1);
        column->addLayout(row);
    }

    if (options.showOutline) {
        section(QStringLiteral("角色设定大纲"));
        // The row opens the outline only with both a callback and a bound chapter id; if either is
        // lacking, the title is plain text and takes no tap.
        if (options.onOpenOutline && !character.outlineChapterId.isEmpty()) {
            auto* open = new MouseHover(this);
            open->setObjectName(QStringLiteral("profileOpenOutline"));
            open->setAccessibleName(QStringLiteral("打开角色设定大纲"));
            open->setFixedHeight(36);
            open->setPainter([](QPainter& p, const QRect& r, bool hovering) {
                if (hovering) {
                    p.fillRect(r, ThemeUtil::pageBgColor());
                }
            });
            auto* row = new QHBoxLayout(open);
            row->setContentsMargins(0, 0, 4, 0);
            auto* title = textValue(options.outlineTitle, open);
            // Title and arrow let mouse events through to the row, so hover and taps work over its
            // whole area and not just in the gaps.
            title->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->addWidget(title, 1);
            auto* arrow = new SvgAssetWidget(QStringLiteral("assets/svgs/arrow_right.svg"), 12,
                                             ThemeUtil::accentColor(), open);
            arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->addWidget(arrow);
            setCharacterTap(open, options.onOpenOutline);
            column->addWidget(open);
        } else {
            column->addWidget(textValue(options.outlineTitle, this));
        }
    }

    if (options.showHighlightColor) {
        section(QStringLiteral("正文高亮颜色"));
        column->addWidget(
            new ColourDot(CharacterColor::profileColor(character.highlightColor.trimmed()), this));
    }
}
