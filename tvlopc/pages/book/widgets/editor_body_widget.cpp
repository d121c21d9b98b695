#include "pages/book/widgets/editor_body_widget.h"

#include "widget/text_editor_controller/chapter_document_layout.h"

#include "extension/text_ext.h"
#include "pages/book/characters/utils/character_copy.h"
#include "pages/book/logics/editor_body_tab_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/logics/editor_highlight_logic.h"
#include "pages/book/logics/editor_speech_follower.h"
#include "pages/book/widgets/chapter_body_text_edit.h"
#include "pages/book/widgets/correction_insertion_marker.h"
#include "pages/book/widgets/editor_background_widget.h"
#include "pages/book/widgets/editor_line_highlight_surface.h"
#include "pages/book/widgets/editor_search_box_widget.h"
#include "pages/book/widgets/editor_sensitive_widget.h"
#include "pages/book/widgets/editor_text_field_placeholder.h"
#include "pages/book/widgets/grid_line_editor_surface.h"
#include "pages/book/widgets/typing_effect_overlay.h"
#include "platform/clock/clock.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/motion_preferences.h"
#include "utils/theme_util.h"
#include "widget/press_control.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_input_formatters.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTextCharFormat>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextDocument>
#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

EditorBodyServices& EditorBodyServices::instance() {
    static EditorBodyServices services;
    return services;
}

// ---------------------------------------------------------------------------------------------
// Title input

EditorTitleInput::Result EditorTitleInput::limit(const QString& oldText, const QString& newText, int newCursor) {
    const TextInputFilters::LimitedEdit r =
        TextInputFilters::limitEdit(oldText, newText, newCursor, maxLength, TextExt::LengthUnit::grapheme);
    return {r.text, r.cursor};
}

EditorTitleField::EditorTitleField(RichTextEditingController* controller, QWidget* parent)
    : QLineEdit(parent), _controller(controller) {
    setObjectName(QStringLiteral("editorTitleField"));
    setPlaceholderText(QString::fromUtf8(hint));
    setFrame(false);
    setTextMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);
    // No QLineEdit length limit: it would cut longer titles the moment they are shown.
    setMaxLength(32767);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(this, &QLineEdit::textEdited, this, &EditorTitleField::onEdited);
    connect(this, &QLineEdit::cursorPositionChanged, this, &EditorTitleField::syncSelectionToController);
    connect(this, &QLineEdit::selectionChanged, this, &EditorTitleField::syncSelectionToController);
    if (_controller) {
        connect(_controller, &RichTextEditingController::changed, this, &EditorTitleField::syncFromController);
    }
    syncFromController();
}

void EditorTitleField::onEdited(const QString& text) {
    if (!_controller) return;
    const EditorTitleInput::Result r = EditorTitleInput::limit(_controller->text(), text, cursorPosition());
    ++_applying;
    if (r.text != text) {
        setText(r.text);
        setCursorPosition(r.cursor);
    }
    _controller->setValue(TextEditingValue::of(r.text, r.cursor));
    --_applying;
    _shownHighlights.clear();
    applyHighlights();
}

void EditorTitleField::syncFromController() {
    if (!_controller || _applying) return;
    const TextSelection s = _controller->selection();
    if (_controller->text() == text()) {
        // A caret placed by the controller (the sensitive-word bar) shows in the field.
        if (s.isValid() && s.isCollapsed() && s.extentOffset <= text().size() && !hasSelectedText() &&
            s.extentOffset != cursorPosition()) {
            ++_applying;
            setCursorPosition(s.extentOffset);
            --_applying;
        }
        applyHighlights();
        return;
    }
    ++_applying;
    setText(_controller->text());
    if (s.isValid() && s.extentOffset <= text().size()) setCursorPosition(s.extentOffset);
    --_applying;
    _shownHighlights.clear();
    applyHighlights();
}

void EditorTitleField::applyHighlights() {
    QList<int> ranges;
    for (const StyledSegment& seg : _controller->styleSegments(0, int(text().size()), TextStyle{}, false)) {
        if (seg.style.backgroundColor) ranges << seg.start << seg.end << int(seg.style.backgroundColor->rgba());
    }
    if (ranges == _shownHighlights) return;
    _shownHighlights = ranges;
    // A line edit takes formats of ranges only through an input-method event (relative to
    // the caret; no text, no preedit).
    QList<QInputMethodEvent::Attribute> attributes;
    const int caret = cursorPosition();
    for (qsizetype i = 0; i + 2 < ranges.size(); i += 3) {
        QTextCharFormat format;
        format.setBackground(QColor::fromRgba(QRgb(ranges[i + 2])));
        attributes.append({QInputMethodEvent::TextFormat, ranges[i] - caret, ranges[i + 1] - ranges[i], format});
    }
    QInputMethodEvent event(QString(), attributes);
    ++_applying;
    QCoreApplication::sendEvent(this, &event);
    --_applying;
}

void EditorTitleField::syncSelectionToController() {
    if (!_controller || _applying || _controller->text() != text()) return;
    TextSelection s;
    if (hasSelectedText()) {
        const int start = selectionStart();
        const int end = start + int(selectedText().size());
        s = cursorPosition() == start ? TextSelection{end, start} : TextSelection{start, end};
    } else {
        s = TextSelection::collapsed(cursorPosition());
    }
    if (s == _controller->selection()) return;
    ++_applying;
    _controller->setSelection(s);
    --_applying;
}

// ---------------------------------------------------------------------------------------------
// Title strip

namespace {

class PaneCloseButton : public PressableWidget {
public:
    std::function<void()> onClick;
    std::function<QColor()> hoverColor;
    explicit PaneCloseButton(QWidget* parent) : PressableWidget(parent) {
        setObjectName(QStringLiteral("editorPaneCloseButton"));
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        PressControl::updateFocusPolicy(this, true);
    }
    bool canPress() const override { return true; }
    void press() override {
        if (onClick) onClick();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() && hoverColor) {
            p.setPen(Qt::NoPen);
            p.setBrush(hoverColor());
            p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 4, 4);
        }
        const double dpr = devicePixelRatioF();
        const QImage icon = SvgAssetWidget::render(QStringLiteral("assets/svgs/close.svg"), QSizeF(12, 12),
                                                   ThemeUtil::titleColor(), dpr);
        p.drawImage(QRectF((width() - 12) / 2.0, (height() - 12) / 2.0, 12, 12), icon);
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) press();
    }
};

// For the keyboard and a reader a tab of the split, selected while its pane is the active one.
class PaneTitleStrip : public PressableWidget {
public:
    std::function<void()> onClick;
    PaneCloseButton* close;
    QString title;
    bool active = false;
    QColor surface, divider, secondary;

    explicit PaneTitleStrip(QWidget* parent) : PressableWidget(parent), close(new PaneCloseButton(this)) {
        setObjectName(QStringLiteral("editorPaneTitleStrip"));
        setCursor(Qt::PointingHandCursor);
        setAccessibleRole(QAccessible::PageTab);
        PressControl::updateFocusPolicy(this, true);
    }
    bool canPress() const override { return true; }
    void press() override {
        if (onClick) onClick();
    }

protected:
    void resizeEvent(QResizeEvent*) override { close->move(width() - 2 - close->width(), (height() - close->height()) / 2); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), surface);
        const int border = active ? 2 : 1;
        const QColor line = active ? ThemeUtil::withAlpha(0xFF0099FF, 0.8) : divider;
        p.fillRect(QRect(0, height() - border, width(), border), line);
        QFont f = font();
        f.setPixelSize(12);
        p.setFont(f);
        p.setPen(active ? ThemeUtil::titleColor() : secondary);
        const QRect box(8, 0, std::max(0, close->x() - 8 - 4), height() - border);
        p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft, QFontMetrics(f).elidedText(title, Qt::ElideRight, box.width()));
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) press();
        e->accept();
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pane body

double EditorBodyWidget::sideMargin(int h, double w) {
    return std::min(double(h) * 10.0 + 20.0, std::max((w - 160.0) / 2.0, 0.0));
}

EditorBodyWidget::EditorBodyWidget(QString paneId, EditorBodyTabManagerLogic* manager, EditorConfigLogic* config,
                                   QWidget* parent)
    : QWidget(parent), _paneId(std::move(paneId)), _manager(manager), _config(config) {
    setObjectName(QStringLiteral("EditorBodyWidget"));
    // The controller is looked up once: it lives as long as the pane.
    if (_manager) _tab = _manager->getTabLogic(_paneId);

    _empty = new EmptyDataPlaceholder(QString::fromUtf8(emptyCaption), this);
    _empty->setObjectName(QStringLiteral("editorPaneEmpty"));

    auto* strip = new PaneTitleStrip(this);
    _strip = strip;
    strip->onClick = [this] {
        if (_tab) _tab->switchCurrentTab();
    };
    strip->close->onClick = [this] { closeThisPane(); };
    strip->close->hoverColor = [this] { return _config ? _config->chromeHoverColor() : ThemeUtil::containerSeparatorColor(); };

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("editorPageScroll"));
    // The title and body fields are the Tab stops, not the page around them.
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(false);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _scroll->viewport()->setAutoFillBackground(false);
    _page = new QWidget;
    _page->setObjectName(QStringLiteral("editorPage"));
    _scroll->setWidget(_page);
    // setWidget turns the page's background fill on; applyAppearance sets it for the chosen
    // background.
    _scroll->viewport()->installEventFilter(this);
    _scroll->installEventFilter(this);

    // Behind the body field: a click anywhere in the body block focuses the field.
    _bodyBlock = new QWidget(_page);
    _bodyBlock->setObjectName(QStringLiteral("editorBodyBlock"));
    _bodyBlock->setCursor(Qt::IBeamCursor);
    _bodyBlock->installEventFilter(this);
    // Behind the body text, back to front: the current-line band, then the grid lines.
    _lineSurface = new EditorLineHighlightSurface(_page);
    _gridSurface = new GridLineEditorSurface(_page);

    RichTextEditingController* titleController = _tab ? &_tab->titleController() : nullptr;
    RichTextEditingController* contentController = _tab ? &_tab->contentController() : nullptr;
    _title = new EditorTitleField(titleController, _page);
    _title->installEventFilter(this);
    _title->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_title, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        EditorTextContextMenu::build(_title, _title->mapTo(_title->window(), pos), EditorTextContextMenu::style(_config));
    });

    _body = new ChapterBodyTextEdit(_page);
    _body->setObjectName(QStringLiteral("editorBodyField"));
    _body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _body->setWidthFromPage(true);
    _body->viewport()->setAutoFillBackground(false);
    _body->setAutoFillBackground(false);
    {
        QPalette pal = _body->palette();
        pal.setColor(QPalette::Base, Qt::transparent);
        _body->setPalette(pal);
    }
    _body->setController(contentController);
    _insertionMarker = new CorrectionInsertionMarker(_body, contentController);
    QPointer<EditorBodyTabLogic> tab = _tab;
    _body->setInputFormatter([tab](const TextEditingValue& o, const TextEditingValue& n) {
        return tab ? tab->formatContentInput(o, n) : n;
    });
    connect(_body, &ChapterBodyTextEdit::undoRequested, this, [this] {
        if (_tab) _tab->undo();
    });
    connect(_body, &ChapterBodyTextEdit::redoRequested, this, [this] {
        if (_tab) _tab->redo();
    });
    connect(_body, &ChapterBodyTextEdit::userEdited, this, [this] {
        if (_tab) ErrorZone::spawn(_tab->trySaveChapterHistory());
        scheduleEnsureCaretVisible();
        // The follow-up reads the caret when it runs, so one pending follow-up also serves the
        // keys typed before it fires. The handle is kept: dropping it cancels the timer.
        if (!_adaptiveScrollTimer || !_adaptiveScrollTimer->isActive()) {
            QPointer<EditorBodyWidget> self(this);
            _adaptiveScrollTimer = Clock::instance().singleShot(adaptiveScrollDelayMs, [self] {
                if (self) self->adjustCursorLocation();
            });
        }
    });
    connect(_body, &QTextEdit::cursorPositionChanged, this, [this] {
        if (_body->hasFocus()) scheduleEnsureCaretVisible();
    });
    _body->installEventFilter(this);
    _body->viewport()->installEventFilter(this);
    _body->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_body, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) { openBodyMenu(pos); });
    connect(_body->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { layoutPage(); });
    // A long chapter entered far down shows its end part first; the text above comes back in
    // slices, and the page keeps what it shows still meanwhile. A scroll of the writer's needs
    // the text above at once.
    connect(_body, &ChapterBodyTextEdit::laidOutAbove, this, [this](int anchor) { keepTailAnchor(anchor); });
    connect(_body, &ChapterBodyTextEdit::tailShown, this, [this](int position) { placeTail(position); });
    // Another chapter starts at its top until its entry place is applied: its first frame at the
    // previous chapter's offset would lay the new text out down to there first.
    connect(_body, &ChapterBodyTextEdit::wholeTextLoaded, this, [this] {
        const std::optional<QString> id = _tab ? _tab->currentChapterId() : std::nullopt;
        if (id == _loadedChapterId) return;
        _loadedChapterId = id;
        _caretFollowHeld = true;
        if (_adaptiveScroll) _adaptiveScroll->stop();
        _scroll->verticalScrollBar()->setValue(0);
    });
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (_placingTail || _body->tailAnchor() < 0) return;
        rememberTailAnchor();
        _body->finishTailFirst();
    });

    _placeholder = new EditorTextFieldPlaceholder(contentController, _page);
    _placeholder->raise();
    // The page and all that lies on it grow and shrink at the bottom with the text, their
    // contents fixed at the top: a text that grows by a line repaints only what came into view.
    for (QWidget* w : {_page, _bodyBlock, static_cast<QWidget*>(_lineSurface), static_cast<QWidget*>(_gridSurface),
                       static_cast<QWidget*>(_body), _body->viewport(), static_cast<QWidget*>(_placeholder)}) {
        w->setAttribute(Qt::WA_StaticContents);
    }
    bindReadingAids();

    if (_tab) {
        connect(_tab, &EditorBodyTabLogic::updated, this, &EditorBodyWidget::refresh);
        connect(_tab, &EditorBodyTabLogic::entryScrollRequested, this,
                [this](EditorEntryScroll where, int offset) { onEntryScroll(int(where), offset); });
        _tab->revealTextRange = [this](TextRange r) { return revealRange(r.start, r.end); };
        _tab->focusBody = [this] { _body->setFocus(Qt::OtherFocusReason); };
        _tab->focusTitle = [this] { _title->setFocus(Qt::OtherFocusReason); };
    }
    if (_manager) connect(_manager, &EditorBodyTabManagerLogic::changed, this, &EditorBodyWidget::refreshStrip);
    if (_config) {
        // A new font size, spacing or margin lays the text out anew: the caret's line stays
        // where the writer saw it instead of drifting with the unchanged scroll offset.
        connect(_config, &EditorConfigLogic::changed, this, [this] {
            const std::optional<double> caretLine = caretLineInView();
            applyAppearance();
            refreshStrip();
            layoutPage();
            keepCaretLineAt(caretLine);
        });
    }
    ThemeUtil::follow(this, [this] {
        const std::optional<double> caretLine = caretLineInView();
        applyAppearance();
        refreshStrip();
        layoutPage();
        keepCaretLineAt(caretLine);
    });
    MotionPreferences::follow(this, [this] { syncTypingEffect(); });
    _sensitiveBar = new EditorSensitiveWidget(_paneId, _manager, _config, this);
    refresh();
}

EditorBodyWidget::~EditorBodyWidget() {
    *_alive = false;
    if (_tab) {
        _tab->revealTextRange = {};
        _tab->focusBody = {};
        _tab->focusTitle = {};
    }
}

bool EditorBodyWidget::isShowingEmptyState() const { return !_empty->isHidden(); }

bool EditorBodyWidget::isTitleStripShown() const { return !_strip->isHidden(); }

void EditorBodyWidget::refresh() {
    const bool hasChapter = _tab && _tab->currentChapter().has_value();
    // A reader hears which chapter the text is as it takes the focus.
    const QString title = hasChapter ? _tab->currentChapter()->title.value().trimmed() : QString();
    const QString bodyName = title.isEmpty() ? QStringLiteral("正文") : title + QStringLiteral(" 正文");
    if (_body->accessibleName() != bodyName) _body->setAccessibleName(bodyName);
    _empty->setVisible(!hasChapter);
    _scroll->setVisible(hasChapter);
    refreshStrip();
    applyAppearance();
    resizeEvent(nullptr);
}

void EditorBodyWidget::refreshStrip() {
    auto* strip = static_cast<PaneTitleStrip*>(_strip);
    const bool hasChapter = _tab && _tab->currentChapter().has_value();
    const bool several = _manager && _manager->panes().size() >= 2;
    const bool show = hasChapter && several;
    const bool wasShown = !strip->isHidden();
    strip->setVisible(show);
    if (show) {
        const auto& chapter = _tab->currentChapter();
        const QString title = chapter ? chapter->title.value().trimmed() : QString();
        strip->title = chapter ? title : QString::fromUtf8(noChapterTitle);
        strip->active = _manager->activePaneId() == _paneId;
        strip->surface = _config ? _config->chromeSurfaceColor() : ThemeUtil::containerColor();
        strip->divider = _config ? _config->chromeDividerColor() : ThemeUtil::containerSeparatorColor();
        strip->secondary = _config ? _config->chromeSecondaryTextColor() : ThemeUtil::mutedTextColor();
        strip->setAccessibleName(strip->title + QStringLiteral(" 编辑分栏"));
        strip->setAccessibleChecked(strip->active);
        strip->close->setAccessibleName(QStringLiteral("关闭") + strip->title + QStringLiteral("分栏"));
        strip->update();
    }
    if (wasShown != show) resizeEvent(nullptr);
}

void EditorBodyWidget::bindReadingAids() {
    _lineSurface->setSources(_body, _tab);
    _gridSurface->setTextField(_body);
    if (_manager) _highlight = _manager->getHighlightLogic(_paneId);
    if (_highlight) {
        QPointer<ChapterBodyTextEdit> body = _body;
        _highlight->setVisualLineResolver([body](int offset) -> std::optional<TextRange> {
            if (!body) return std::nullopt;
            const auto line = body->visualLineAt(offset);
            if (!line) return std::nullopt;
            return line->range;
        });
        connect(_highlight, &EditorHighlightLogic::focusVisualChanged, this, [this](bool) { applyAppearance(); });
    }
    if (_tab) {
        EditorSpeechFollower::View view;
        view.scrollBar = _scroll->verticalScrollBar();
        QPointer<QScrollArea> scroll = _scroll;
        view.viewportHeight = [scroll] { return scroll ? double(scroll->viewport()->height()) : 0.0; };
        QPointer<ChapterBodyTextEdit> body = _body;
        view.selectionBoxes = [scroll, body](int start, int end) -> std::optional<QList<QRectF>> {
            if (!scroll || !body || !body->isVisible()) return std::nullopt;
            std::optional<QList<QRectF>> boxes = body->selectionBoxes(start, end);
            if (!boxes) return std::nullopt;
            const QPointF at = QPointF(body->viewport()->mapTo(scroll->viewport(), QPoint(0, 0)));
            for (QRectF& b : *boxes) b.translate(at);
            return boxes;
        };
        _tab->speechFollower().setView(view);
    }
}

QColor EditorBodyWidget::titleTextColor() const {
    return _title->palette().color(QPalette::Text);
}

void EditorBodyWidget::applyReadingAids() {
    if (!_config) return;
    const EditorLineHighlightMode lineMode =
        _tab && _tab->currentChapter() ? _config->editorLineHighlightMode() : EditorLineHighlightMode::off;
    _lineSurface->setMode(lineMode, _config->currentEditorLineHighlightColor());
    _lineSurface->setTextLayoutRevision(_config->editorTextLayoutRevision().value());
    GridLineEditorSurface::Options grid;
    grid.enabled = _config->gridLineEnabled();
    grid.alignToTextBottom = _config->gridLineAlignment() == GridLineAlignment::textBottom;
    grid.color = _config->currentGridLineColor();
    grid.strokeWidth = _config->gridLineWidth();
    grid.pattern = _config->gridLinePattern();
    _gridSurface->setOptions(grid);
    _gridSurface->setTextStyle(_bodyFont, _bodyLineHeight);
}

void EditorBodyWidget::syncTypingEffect() {
    const TypingEffectType type = _config ? _config->typingEffectType() : TypingEffectType::off;
    if (type == TypingEffectType::off || MotionPreferences::animationsDisabled() || !_tab) {
        delete _typingEffect;
        _typingEffect = nullptr;
        return;
    }
    if (!_typingEffect) {
        _typingEffect = new TypingEffectOverlay(&_tab->contentController(), _body, type, _scroll->viewport());
        _typingEffect->setArea(_scroll->viewport()->rect());
    }
    _typingEffect->setType(type);
    _typingEffect->setTextColor(_bodyColor);
    _typingEffect->setTextFont(_bodyFont, _bodyFont.pixelSize() > 0 ? std::optional<double>(_bodyFont.pixelSize())
                                                                   : std::nullopt);
}

void EditorBodyWidget::applyAppearance() {
    QFont bodyFont = font();
    bodyFont.setFamilies(ThemeUtil::fontFamilies(ThemeUtil::customFontFamily()));
    QFont titleFont = bodyFont;
    QColor color = ThemeUtil::titleColor();
    double lineHeight = 1.0;
    if (_config) {
        bodyFont.setPixelSize(_config->currentFontPixelSize());
        bodyFont.setWeight(_config->isChapterFontBold() ? QFont::DemiBold : QFont::Normal);
        bodyFont.setLetterSpacing(QFont::AbsoluteSpacing, _config->currentWordSpacing());
        color = _config->currentFontColor();
        lineHeight = _config->currentRowSpacing();
    } else {
        bodyFont.setPixelSize(19);
    }
    titleFont.setPixelSize(24);
    titleFont.setWeight(QFont::DemiBold);

    // The page shows the editor's background through it; over a plain opaque colour it fills
    // itself with that colour, so that a scroll moves its pixels instead of repainting the view.
    const std::optional<QColor> plain = EditorBackgroundWidget::plainColor(_config);
    const bool opaquePage = plain && plain->alpha() == 255;
    if (opaquePage) {
        QPalette pagePalette = _page->palette();
        pagePalette.setColor(QPalette::Window, *plain);
        _page->setPalette(pagePalette);
    }
    _page->setAutoFillBackground(opaquePage);

    if (bodyFont != _bodyFont || color != _bodyColor || lineHeight != _bodyLineHeight) {
        _bodyFont = bodyFont;
        _bodyColor = color;
        _bodyLineHeight = lineHeight;
        _body->setTextAppearance(bodyFont, color, lineHeight);
        _placeholder->setTextStyle(bodyFont, lineHeight, bodyTopInset);
    }
    if (_config) {
        EditorCaretStyle caret;
        caret.width = _config->editorCursorWidth();
        caret.height = _config->editorCursorHeight(bodyFont, this);
        caret.radius = _config->editorCursorRadius();
        caret.opacityAnimates = _config->editorCursorOpacityAnimates(MotionPreferences::animationsDisabled());
        caret.color = _config->editorCursorColor(this);
        if (!(caret == _body->caretStyle())) _body->setCaretStyle(caret);
    }

    applyReadingAids();
    syncTypingEffect();

    _title->setFont(titleFont);
    QPalette pal = _title->palette();
    const bool dimmed = _highlight && _highlight->isFocusVisualActive();
    pal.setColor(QPalette::Text,
                 dimmed ? ThemeUtil::withAlpha(color.rgba(), color.alphaF() * dimmedTitleOpacity) : color);
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::PlaceholderText, QColor::fromRgba(0xFFA2A8B3));
    if (_config) {
        if (auto caretColor = _config->editorCursorColor(this)) pal.setColor(QPalette::Highlight, ThemeUtil::withAlpha(caretColor->rgb(), 0.3));
    }
    _title->setPalette(pal);

    // The body menu offers the character and foreshadow entries for chapter text only.
}

void EditorBodyWidget::resizeEvent(QResizeEvent*) {
    // A panel opening beside the pane narrows it and rewraps the text.
    const std::optional<double> caretLine = caretLineInView();
    const int stripH = _strip->isHidden() ? 0 : titleStripHeight;
    _strip->setGeometry(0, 0, width(), stripH);
    _scroll->setGeometry(0, stripH, width(), std::max(0, height() - stripH));
    _empty->setGeometry(rect());
    if (_sensitiveBar) _sensitiveBar->place(_scroll->geometry());
    layoutPage();
    keepCaretLineAt(caretLine);
}

std::optional<double> EditorBodyWidget::caretLineInView() const {
    if (!_scroll->isVisible() || !_body->isVisible() || _laying) return std::nullopt;
    const QRectF caret = _body->caretRect();
    if (caret.isNull()) return std::nullopt;
    const double y = _body->y() + caret.top() - _scroll->verticalScrollBar()->value();
    if (y + caret.height() <= 0 || y >= _scroll->viewport()->height()) return std::nullopt;
    return y;
}

void EditorBodyWidget::keepCaretLineAt(std::optional<double> viewportY, int retry) {
    // A later relayout's anchor replaces a retry still waiting.
    const quint64 request = retry == 0 ? ++_caretAnchorGeneration : _caretAnchorGeneration;
    if (!viewportY || !_body->isVisible()) return;
    // The text is laid out again from the top, in steps: up to the caret's block first, so its
    // line has its place. A font change lays its blocks out a turn later: tried again then.
    QTextDocument* doc = _body->document();
    const int position = _body->textCursor().position();
    doc->documentLayout()->blockBoundingRect(doc->findBlock(position));
    layoutPage();
    const QRectF caret = _body->caretRect();
    if (caret.isNull()) {
        if (retry < 3) {
            QPointer<EditorBodyWidget> self(this);
            QTimer::singleShot(frameMs, this, [self, viewportY, retry, request, position] {
                if (self && self->_caretAnchorGeneration == request && self->_body->textCursor().position() == position)
                    self->keepCaretLineAt(viewportY, retry + 1);
            });
        }
        return;
    }
    if (_adaptiveScroll) _adaptiveScroll->stop();
    QScrollBar* bar = _scroll->verticalScrollBar();
    bar->setValue(std::clamp(int(std::lround(_body->y() + caret.top() - *viewportY)), 0, bar->maximum()));
}

void EditorBodyWidget::layoutPage() {
    if (_laying) return;
    _laying = true;
    double w = _scroll->viewport()->width();
    const double viewH = _scroll->viewport()->height();
    const int h = _config ? _config->horizontalMarginIndex() : 0;
    const double bottom = _config ? _config->bottomFreeSpace(viewH) : 20.0;
    auto contentWidthFor = [h](double width) {
        return std::max(int(width) - 2 * int(std::floor(sideMargin(h, width))), 0);
    };
    QTextDocument* doc = _body->document();
    // A long chapter shown without the page's scroll bar is laid out as if the bar were there:
    // the bar it brings would narrow the page and lay the whole chapter out a second time. A
    // page that turns out short is laid out again at the full width (cheap: it is short).
    QScrollBar* pageBar = _scroll->verticalScrollBar();
    const int barW = pageBar->sizeHint().width();
    if (_body->isVisible() && !pageBar->isVisible() && barW > 0 && w > barW) {
        const double narrowW = w - barW;
        const int narrowContentW = contentWidthFor(narrowW);
        if (doc->textWidth() != narrowContentW) doc->setTextWidth(narrowContentW);
        const double narrowPageH = titleBlockHeight + _body->documentHeight() + 1 + std::lround(bottom);
        if (narrowPageH > viewH) w = narrowW;
    }
    _margin = sideMargin(h, w);
    const int m = int(std::floor(_margin));
    const int contentW = contentWidthFor(w);
    if (_tab) {
        _tab->contentWidth = double(contentW);
        _tab->viewportHeight = viewH;
    }

    const int titleH = std::min(_title->sizeHint().height(), titleBlockHeight);
    // QLineEdit keeps 2 px inside its left edge: shifted so the title lines up with the body text.
    constexpr int lineEditInset = 2;
    _title->setGeometry(m - lineEditInset, titleBlockHeight - titleH, contentW + lineEditInset, titleH);

    if (!_body->isVisible()) {
        // A null page lays nothing out: a chapter that arrives before the page is shown is
        // laid out once, at its real width, instead of first at the hidden page's few pixels.
        if (!doc->pageSize().isNull()) doc->setPageSize(QSizeF(0, 0));
    } else if (doc->textWidth() != contentW) {
        doc->setTextWidth(contentW);
    }
    // Until a long chapter is laid out to its end, its height is an estimate that settles as
    // the layout goes on (each step reports a new document size, which lays the page out again).
    const int docH = int(std::ceil(_body->documentHeight()));
    const int minBodyH = std::max(int(viewH - titleBlockHeight - bottom), 0);
    const int bodyH = std::max(docH + 1, minBodyH);
    _body->setGeometry(m, titleBlockHeight, contentW, bodyH);
    _placeholder->setGeometry(_body->geometry());
    const int pageH = titleBlockHeight + bodyH + int(std::lround(bottom));
    _bodyBlock->setGeometry(0, titleBlockHeight, int(w), pageH - titleBlockHeight);
    const QRect surfaces(m, titleBlockHeight, contentW, pageH - titleBlockHeight);
    _lineSurface->setGeometry(surfaces);
    _gridSurface->setGeometry(surfaces);
    _page->resize(int(w), pageH);
    if (_typingEffect) _typingEffect->setArea(_scroll->viewport()->rect());
    // The field never scrolls itself: the page does.
    _body->verticalScrollBar()->setValue(0);
    _laying = false;
    if (_tab) _tab->speechFollower().schedule();
}

void EditorBodyWidget::scheduleEnsureCaretVisible() {
    if (_caretVisiblePending) return;
    _caretVisiblePending = true;
    QTimer::singleShot(0, this, [this] {
        _caretVisiblePending = false;
        ensureCaretVisible();
    });
}

void EditorBodyWidget::ensureCaretVisible() {
    if (!_body->hasFocus() || _caretFollowHeld) return;
    const QRectF inBody = _body->caretRect();
    // On the first line of the text (Ctrl+Home, the first keys of a chapter) the chapter's title
    // above it is shown whole, not left half under the top of the view.
    if (!inBody.isNull() && inBody.top() < _body->rowPitch()) {
        _scroll->verticalScrollBar()->setValue(0);
        return;
    }
    const QRectF caret = inBody.translated(_body->pos());
    _scroll->ensureVisible(int(caret.center().x()), int(std::ceil(caret.center().y())), 0,
                           int(std::ceil(caret.height() / 2)) + caretMargin);
}

std::optional<int> EditorBodyWidget::adaptiveScrollTarget(double caretBottom, int offset, int maxOffset,
                                                           double viewportHeight, double marginPercent) {
    const double bottom = caretBottom - offset; // within the viewport
    const double margin = marginPercent * 0.01 * viewportHeight + 20.0;
    if (bottom <= viewportHeight - margin) {
        return std::nullopt;
    }
    const int target = int(std::lround(offset + bottom - (viewportHeight - margin)));
    return std::clamp(target, 0, std::max(maxOffset, 0));
}

// As QTextEdit::cursorRect gives it (only its rows are used) for a laid-out position, without
// the cursor and the layout property that QTextEdit looks up on every call.
QRect EditorBodyWidget::bodyCursorRect(int position) const {
    // The layout's line, for a long paragraph as well (its block's own layout holds no lines).
    const ChapterDocumentLayout::LineInfo line = _body->chapterLayout()->lineAt(position);
    if (!line.isValid()) {
        QTextCursor c(_body->document());
        c.setPosition(position);
        return _body->cursorRect(c);
    }
    const QRect r = QRectF(line.rect.left(), line.rect.top(), 1, line.rect.height()).toRect();
    return r.translated(-_body->horizontalScrollBar()->value(), -_body->verticalScrollBar()->value());
}

void EditorBodyWidget::adjustCursorLocation() {
    if (!_body->hasFocus()) {
        LogUtil::d(QStringLiteral("没有焦点，无需纠正光标位置"));
        return;
    }
    if (!_config || !_config->isAdaptiveEditorScroll()) {
        return;
    }
    const TextSelection sel = _body->controller() ? _body->controller()->selection() : TextSelection{};
    const int start = std::min(sel.baseOffset, sel.extentOffset);
    const int length = _body->controller() ? int(_body->controller()->text().size()) : 0;
    if (start < 1 || start > length) {
        LogUtil::d(QStringLiteral("无效的selection"));
        return;
    }
    // The box of the character before the caret.
    QTextDocument* doc = _body->document();
    const QRect before = bodyCursorRect(std::clamp(start - 1, 0, doc->characterCount() - 1));
    const QRect after = bodyCursorRect(std::clamp(start, 0, doc->characterCount() - 1));
    const double lineBottom = std::max(before.bottom(), after.top() == before.top() ? after.bottom() : before.bottom()) + 1;
    QScrollBar* bar = _scroll->verticalScrollBar();
    const QList<int>& margins = EditorConfigLogic::bottomMarginList();
    const int index = std::clamp(_config->bottomMarginIndex(), 0, int(margins.size()) - 1);
    const double marginPercent = margins.isEmpty() ? 0 : margins[index];
    const std::optional<int> target = adaptiveScrollTarget(lineBottom + _body->y(), bar->value(), bar->maximum(),
                                                           _scroll->viewport()->height(), marginPercent);
    if (target)
        animateScrollTo(*target);
}

void EditorBodyWidget::animateScrollTo(int target) {
    if (_adaptiveScroll) {
        _adaptiveScroll->stop();
        _adaptiveScroll->deleteLater();
    }
    QScrollBar* bar = _scroll->verticalScrollBar();
    auto* anim = new QVariantAnimation(this);
    _adaptiveScroll = anim;
    anim->setDuration(adaptiveScrollMs);
    anim->setEasingCurve(QEasingCurve::InOutCubic);
    anim->setStartValue(bar->value());
    anim->setEndValue(std::clamp(target, 0, bar->maximum()));
    connect(anim, &QVariantAnimation::valueChanged, bar, [bar](const QVariant& v) { bar->setValue(v.toInt()); });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

QRect EditorBodyWidget::findBoxCover() const {
    // The find box floats over the editing area, a child of one of this view's ancestors.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* box = w->findChild<EditorSearchBoxWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!box->isVisible()) {
                return {};
            }
            QWidget* viewport = _scroll->viewport();
            return QRect(viewport->mapFrom(w, box->pos()), box->size()) & viewport->rect();
        }
    }
    return {};
}

bool EditorBodyWidget::revealRange(int start, int end) {
    _body->finishTailFirst();
    const double viewH = _scroll->viewport()->height();
    if (!_scroll->isVisible() || viewH <= 0) {
        return false;
    }
    auto extent = [&]() -> std::optional<QRectF> {
        if (start == end) {
            const std::optional<ChapterBodyTextEdit::VisualLine> line = _body->visualLineAt(start);
            if (!line) return std::nullopt;
            return line->rowRect;
        }
        const std::optional<QList<QRectF>> boxes = _body->selectionBoxes(start, end);
        if (!boxes || boxes->isEmpty()) return std::nullopt;
        QRectF all;
        for (const QRectF& b : *boxes) all |= b;
        return all;
    };
    std::optional<QRectF> range = extent();
    if (!range) {
        // A long chapter is laid out in steps: up to the range's end, so the range has its place.
        QTextCursor last(_body->document());
        last.setPosition(std::clamp(end, 0, _body->document()->characterCount() - 1));
        _body->cursorRect(last);
        layoutPage();
        range = extent();
        if (!range) return false;
    }
    // In the page's coordinates: the vertical scroll value o shows [o, o + viewH].
    const QRectF hit = range->translated(_body->x() + _body->viewport()->x(), _body->y() + _body->viewport()->y());
    const QRect cover = findBoxCover();
    auto covered = [&](int o) { return !cover.isEmpty() && hit.translated(0, -o).intersects(QRectF(cover)); };
    QScrollBar* bar = _scroll->verticalScrollBar();
    const int o = bar->value();
    if (hit.top() >= o && hit.bottom() <= o + viewH && !covered(o)) {
        return true;
    }
    int target = int(std::lround(hit.center().y() - viewH / 2));
    if (covered(std::clamp(target, 0, bar->maximum()))) {
        // Centred, the hit would lie under the find box: just above it, else just below it.
        constexpr double gap = 12;
        const int above = int(std::lround(hit.bottom() - (cover.top() - gap)));
        const int below = int(std::lround(hit.top() - (cover.bottom() + gap)));
        const bool fitsAbove = cover.top() - gap >= hit.height();
        target = fitsAbove && !covered(std::clamp(above, 0, bar->maximum())) ? above : below;
    }
    if (std::clamp(target, 0, bar->maximum()) != o) {
        animateScrollTo(target);
    }
    return true;
}

void EditorBodyWidget::onEntryScroll(int where, int offset) {
    _pendingEntry = PendingEntry{++_entryGeneration, where, offset};
    scheduleEntryScroll(0);
}

void EditorBodyWidget::scheduleEntryScroll(int retry) {
    if (!_pendingEntry)
        return;
    const int generation = _pendingEntry->generation;
    QPointer<EditorBodyWidget> self(this);
    // After the next frame: the page has been laid out by then.
    QTimer::singleShot(retry == 0 ? 0 : frameMs, this, [self, generation, retry] {
        if (self)
            self->applyEntryScroll(generation, retry);
    });
}

void EditorBodyWidget::applyEntryScroll(int generation, int retry) {
    if (!_pendingEntry || _pendingEntry->generation != generation)
        return;
    const PendingEntry entry = *_pendingEntry;
    if (!_scroll->isVisible()) {
        // Not on screen yet (another page or the visibility check in front): placed on show.
        return;
    }
    if (_scroll->viewport()->height() <= 0) {
        if (retry < 2) {
            scheduleEntryScroll(retry + 1);
        } else {
            _pendingEntry.reset();
            _caretFollowHeld = false;
            LogUtil::d(
                QStringLiteral(
                    "恢复章节最后输入位置未完成: chapterId=%1, position=%2, reason=scrollControllerNotReady")
                    .arg(_tab && _tab->currentChapter() ? _tab->currentChapter()->id.value() : QString())
                    .arg(entry.offset));
        }
        return;
    }
    _pendingEntry.reset();
    _caretFollowHeld = false;
    // A long chapter is laid out from the top in steps: only the text up to the place the page
    // goes to is laid out here; the page's height follows as the rest is.
    QTextDocument* doc = _body->document();
    QScrollBar* bar = _scroll->verticalScrollBar();
    switch (EditorEntryScroll(entry.where)) {
    case EditorEntryScroll::top:
        animateScrollTo(0);
        break;
    case EditorEntryScroll::bottom:
        // A long chapter: its end part is laid out and shown at once, the rest follows.
        if (_body->tailAnchor() >= 0 || _body->showTailFirst(doc->characterCount() - 1)) {
            placeTail(std::nullopt);
            break;
        }
        doc->documentLayout()->documentSize();
        layoutPage();
        animateScrollTo(bar->maximum());
        break;
    case EditorEntryScroll::caret: {
        if (doc->isEmpty()) {
            animateScrollTo(0);
            break;
        }
        const int at = std::clamp(entry.offset, 0, doc->characterCount() - 1);
        if (_body->tailAnchor() >= 0 || _body->showTailFirst(at)) {
            placeTail(at);
            break;
        }
        QTextCursor c(doc);
        c.setPosition(at);
        const QRect r = _body->cursorRect(c);
        layoutPage();
        const double y = r.center().y() + titleBlockHeight - _scroll->viewport()->height() / 2.0;
        animateScrollTo(int(std::lround(y)));
        break;
    }
    }
}

// The entry place of a chapter shown end part first: straight there, without the scroll from
// the top (which would pass over text not laid out yet). The end of the text, or the caret at
// `offset` in the middle of the view.
void EditorBodyWidget::placeTail(std::optional<int> offset) {
    if (_adaptiveScroll) _adaptiveScroll->stop();
    _placingTail = true;
    layoutPage();
    QScrollBar* bar = _scroll->verticalScrollBar();
    int target = bar->maximum();
    if (offset) {
        const QRectF r = _body->caretRectAt(*offset);
        if (!r.isNull()) target = int(std::lround(_body->y() + r.center().y() - _scroll->viewport()->height() / 2.0));
    }
    bar->setValue(std::clamp(target, 0, bar->maximum()));
    _placingTail = false;
    rememberTailAnchor();
}

void EditorBodyWidget::rememberTailAnchor() {
    const QTextBlock anchor = _body->document()->findBlock(std::max(0, _body->tailAnchor()));
    if (anchor.isValid())
        _tailAnchorY = _body->y() + _body->chapterLayout()->blockBoundingRect(anchor).top() - _scroll->verticalScrollBar()->value();
}

void EditorBodyWidget::keepTailAnchor(int anchor) {
    const QTextBlock block = _body->document()->findBlock(std::max(0, anchor));
    _placingTail = true;
    layoutPage();  // the page's new height first, or the scroll range would cut the value
    if (block.isValid()) {
        QScrollBar* bar = _scroll->verticalScrollBar();
        const double top = _body->y() + _body->chapterLayout()->blockBoundingRect(block).top();
        bar->setValue(std::clamp(int(std::lround(top - _tailAnchorY)), 0, bar->maximum()));
    }
    _placingTail = false;
}

namespace {
// A pane whose last edits cannot be stored stays open; the writer sees why.
QCoro::Task<void> closePaneShowingFailure(QPointer<EditorBodyTabManagerLogic> manager, QString paneId) {
    QString failure;
    try {
        if (manager) co_await manager->closePane(paneId);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty()) co_await HUDUtil::showToast(failure);
}
}  // namespace

void EditorBodyWidget::closeThisPane() {
    if (!_manager) return;
    ErrorZone::spawn(closePaneShowingFailure(_manager, _paneId));
}

DesktopTextContextMenu* EditorBodyWidget::openBodyMenu(QPoint bodyPos) {
    EditorTextMenuRequest request;
    if (_tab) {
        request.text = _tab->contentController().text();
        request.selection = _tab->contentController().selection();
    }
    const auto& chapter = _tab ? _tab->currentChapter() : std::nullopt;
    const bool chapterText = chapter && chapter->type == 0;
    const EditorBodyServices& services = EditorBodyServices::instance();
    request.allowCharacter = chapterText && bool(services.createCharacter);
    if (request.allowCharacter) {
        std::weak_ptr<bool> alive = _alive;
        request.onCharacter = [this, alive](QString selected) {
            if (alive.expired()) return;
            ErrorZone::spawn(createCharacter(selected));
        };
    }
    request.allowForeshadow = chapterText && bool(services.showForeshadowActions);
    if (request.allowForeshadow) {
        request.onForeshadow = [this](ForeshadowAnchorSnapshot anchor) { showForeshadowActions(anchor); };
    }
    return EditorTextContextMenu::build(_body, _body->viewport()->mapTo(window(), bodyPos), request,
                                        EditorTextContextMenu::style(_config));
}

QCoro::Task<void> EditorBodyWidget::createCharacter(QString selected) {
    auto hook = EditorBodyServices::instance().createCharacter;
    if (!hook) co_return;
    std::weak_ptr<bool> alive = _alive;
    QPointer<EditorBodyTabManagerLogic> manager = _manager;
    QString bookId;
    if (_tab && _tab->currentChapter()) bookId = _tab->currentChapter()->bookId.value();
    CharacterQuickCreateResult result;
    try {
        QCoro::Task<CharacterQuickCreateResult> task = hook(bookId, selected);
        result = co_await task;
    } catch (const std::exception&) {
        result = {CharacterQuickCreateStatus::failed, {}};
    }
    QString message;
    switch (result.status) {
    case CharacterQuickCreateStatus::created:
        // The view may have closed while the roster wrote the character.
        if (!alive.expired() && manager) co_await manager->refreshAllCharacterHighlights();
        message = CharacterCopy::quickCreateSucceeded(result.name);
        break;
    case CharacterQuickCreateStatus::alreadyExists:
        message = CharacterCopy::quickCreateAlreadyExists(result.name);
        break;
    case CharacterQuickCreateStatus::invalidSelection: break;
    case CharacterQuickCreateStatus::failed: message = QStringLiteral("角色创建失败，请重试"); break;
    }
    if (!message.isEmpty()) {
        QCoro::Task<void> toast = HUDUtil::showToast(message);
        co_await std::move(toast);
    }
}

void EditorBodyWidget::showForeshadowActions(ForeshadowAnchorSnapshot anchor) {
    auto hook = EditorBodyServices::instance().showForeshadowActions;
    if (!hook || !_tab || !_tab->currentChapter()) return;
    const auto& chapter = *_tab->currentChapter();
    hook(chapter.bookId.value(), chapter.id.value(), anchor);
}

bool EditorBodyWidget::pageCaret(bool down, bool extend) {
    _body->finishTailFirst();
    RichTextEditingController* controller = _body->controller();
    if (!controller)
        return false;
    const int length = int(controller->text().size());
    const TextSelection sel = controller->selection();
    const int caret = sel.isValid() ? std::clamp(sel.extentOffset, 0, length) : length;
    QTextCursor c(_body->document());
    c.setPosition(std::clamp(caret, 0, _body->document()->characterCount() - 1));
    const QRect r = _body->cursorRect(c);
    // The field never scrolls itself: a page is the page view's height, not the field's.
    const int step = std::max(_scroll->viewport()->height(), 1) * (down ? 1 : -1);
    // The writer's key wins over a scroll still running (the entry position, typing).
    if (_adaptiveScroll)
        _adaptiveScroll->stop();
    const QPoint target(r.center().x(), r.center().y() + step);
    int to = _body->cursorForPosition(target).position();
    if (target.y() < 0)
        to = 0;
    if (target.y() > _body->documentHeight())
        to = length;
    to = std::clamp(to, 0, length);
    const int base = extend && sel.isValid() ? std::clamp(sel.baseOffset, 0, length) : to;
    controller->setSelection({base, to});
    QScrollBar* bar = _scroll->verticalScrollBar();
    bar->setValue(std::clamp(bar->value() + step, 0, bar->maximum()));
    ensureCaretVisible();
    return true;
}

bool EditorBodyWidget::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == _body && (event->type() == QEvent::KeyPress || event->type() == QEvent::InputMethod)) ||
        (watched == _body->viewport() && event->type() == QEvent::MouseButtonPress))
        _caretFollowHeld = false;
    if (watched == _body && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_PageDown || key->key() == Qt::Key_PageUp) &&
            (mods == Qt::NoModifier || mods == Qt::ShiftModifier) &&
            pageCaret(key->key() == Qt::Key_PageDown, mods == Qt::ShiftModifier)) {
            return true;
        }
    }
    if (watched == _scroll && event->type() == QEvent::Show && _pendingEntry) {
        scheduleEntryScroll(0);
    }
    if ((watched == _scroll->viewport() && event->type() == QEvent::Resize) ||
        (watched == _body && event->type() == QEvent::Show)) {
        // A page laid out while hidden took the document's width away: shown again at the same
        // size (back from the 脑图 tab), no resize gives it back.
        // A view that grows shorter from below (the quick-input strip opening) keeps the caret's
        // line in sight when it was.
        bool caretWasShown = false;
        if (event->type() == QEvent::Resize) {
            const auto* resize = static_cast<QResizeEvent*>(event);
            const int oldHeight = resize->oldSize().height();
            if (oldHeight > resize->size().height() && _body->hasFocus()) {
                const QRectF caret = _body->caretRect().translated(_body->pos());
                const int top = _scroll->verticalScrollBar()->value();
                caretWasShown = !caret.isNull() && caret.bottom() > top && caret.top() < top + oldHeight;
            }
        }
        layoutPage();
        // After the page's new height has reached the scroll range.
        if (caretWasShown) QMetaObject::invokeMethod(this, [this] { ensureCaretVisible(); }, Qt::QueuedConnection);
    } else if (watched == _body && event->type() == QEvent::Resize) {
        // A new width breaks the lines anew: the visual-line focus measures again.
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().width() != resize->oldSize().width() && _highlight) _highlight->refreshAfterTextLayoutChange();
    } else if (watched == _bodyBlock && event->type() == QEvent::MouseButtonPress) {
        _body->setFocus(Qt::MouseFocusReason);
        return true;
    } else if (watched == _body->viewport() && event->type() == QEvent::MouseButtonPress) {
        _pressPos = static_cast<QMouseEvent*>(event)->position().toPoint();
    } else if (watched == _body->viewport() && event->type() == QEvent::MouseButtonRelease) {
        // A tap (no drag): the foreshadow or character under the caret opens.
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton && (me->position().toPoint() - _pressPos).manhattanLength() < 4 && _tab) {
            QPointer<EditorBodyTabLogic> tab = _tab;
            QTimer::singleShot(0, this, [tab] {
                if (tab) ErrorZone::spawn(tab->handleAnnotationTap());
            });
        }
    }
    if (watched == _body || watched == _title) {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            const bool in = event->type() == QEvent::FocusIn;
            if (_tab) {
                if (watched == _body) {
                    _tab->setContentFocused(in);
                } else {
                    _tab->setTitleFocused(in);
                }
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
