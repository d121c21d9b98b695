/*
 * Shows a chapter's title and body either as a comparison of two versions or as the older version
 * alone. setTexts and setCompare store their values and call apply, which styles and fills both
 * views from that state. A theme change runs apply as well, which is why the texts are kept as
 * members.
 */
#include "pages/book/dialogs/chapter_diff_panel.h"

#include "platform/overlay/overlay_manager.h"
#include "utils/pc_screen_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/text_diff_view.h"

#include <QScrollArea>
#include <QVBoxLayout>

ChapterDiffPanel::ChapterDiffPanel(QFont::Weight titleWeight, QWidget* parent)
    : QWidget(parent), _titleWeight(titleWeight) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* texts = new QVBoxLayout(body);
    texts->setContentsMargins(0, 0, 8, 10);
    texts->setSpacing(12);
    _title = new TextDiffView(body);
    _title->setObjectName(QStringLiteral("diffTitle"));
    _content = new TextDiffView(body);
    _content->setObjectName(QStringLiteral("diffContent"));
    texts->addWidget(_title);
    // A long text scrolls inside its own view and takes the room left.
    texts->addWidget(_content, 1);
    texts->addStretch(0);
    _scroll = DialogFrame::transparentScroll(body, this);
    _scroll->setObjectName(QStringLiteral("diffScroll"));
    // A stop of its own, where the arrows scroll the compared texts.
    _scroll->setAccessibleName(QStringLiteral("对比内容"));
    _scroll->setWidgetResizable(true);
    column->addWidget(_scroll);
    // Comes last in the constructor because apply uses both text views.
    ThemeUtil::follow(this, [this] { apply(); });
}

int ChapterDiffPanel::dialogHeight() {
    const double stored = PcScreenUtil::instance().dialogMaxHeight();
    // A stored height above 0 wins, cut to whole pixels. Otherwise it is three quarters of the
    // window, at most 620: a window 800 high gives 600, one 1000 high gives 620 instead of 750.
    if (stored > 0) return int(stored);
    const int window = OverlayManager::instance().windowSize().height();
    return std::min(620, int(window * 0.75));
}

void ChapterDiffPanel::setTexts(const QString& oldTitle, const QString& newTitle, const QString& oldContent,
                                const QString& newContent) {
    _oldTitle = oldTitle;
    _newTitle = newTitle;
    _oldContent = oldContent;
    _newContent = newContent;
    apply();
}

// Only the mode changes; the stored texts let the panel switch back and forth without being given
// them again.
void ChapterDiffPanel::setCompare(bool compare) {
    _compare = compare;
    apply();
}

void ChapterDiffPanel::apply() {
    // The styles are made anew on every run, so one set up under an earlier theme does not linger.
    _title->setStyles(TextDiffStyles::standard(18, _titleWeight));
    _content->setStyles(TextDiffStyles::standard(16));
    if (_compare) {
        _title->setLineHeight(1.0);
        _content->setLineHeight(1.0);
        _title->setTexts(_oldTitle, _newTitle);
        _content->setTexts(_oldContent, _newContent);
    } else {
        // The older version alone: compared with itself every run is unchanged.
        _title->setLineHeight(1.8);
        _content->setLineHeight(1.8);
        _title->setTexts(_oldTitle, _oldTitle);
        _content->setTexts(_oldContent, _oldContent);
    }
}
