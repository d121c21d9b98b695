// Editing of a pane: undo and redo, the body's input formatter, the editing commands and the
// character highlights.
#include "utils/book_io/chapter_content_formatter.h"
#include "pages/book/logics/editor_body_tab_logic.h"
#include "pages/book/logics/editor_chapter_services.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/standins/editor_bottom_bar_logic.h"
#include "platform/router/service_locator.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace {
int emptyRowCount(EditorConfigLogic* config) {
    if (!config) {
        return -1;
    }
    return EditorConfigLogic::emptyRowCountList().value(config->emptyRowCountIndex(), -1);
}
}  // namespace

void EditorBodyTabLogic::_pushUndo(const TextEditingValue& value) {
    _history.push(value.withoutComposing());
}

void EditorBodyTabLogic::undo() {
    if (!isCanUndo()) {
        return;
    }
    EditorChapterServices::instance().recordEditorInput();
    _autoFormatter.reset();
    const std::optional<TextEditingValue> previous = _history.undo(_contentController.value().withoutComposing());
    if (previous) {
        _contentController.setValue(previous->withoutComposing());
    }
    Q_EMIT updated();
}

void EditorBodyTabLogic::redo() {
    if (!isCanCancelUndo()) {
        return;
    }
    EditorChapterServices::instance().recordEditorInput();
    _autoFormatter.reset();
    const std::optional<TextEditingValue> next = _history.redo(_contentController.value().withoutComposing());
    if (next) {
        _contentController.setValue(next->withoutComposing());
    }
    Q_EMIT updated();
}

TextEditingValue EditorBodyTabLogic::formatContentInput(const TextEditingValue& oldValue,
                                                        const TextEditingValue& newValue) {
    _autoFormatter.updateOptions(emptyRowCount(_config), _config && _config->isCompletePunctuation(),
                                 _config && _config->isFormatIntent());
    const TextEditingValue result = _autoFormatter.formatEditUpdate(oldValue, newValue);
    if (const std::optional<EditorTextEdit>& edit = _autoFormatter.lastEdit()) {
        reportInput(edit->insertedText);
    } else if (oldValue.text != newValue.text) {
        reportInput(QString()); // inside a composition
    }
    const bool couldUndo = isCanUndo();
    const bool couldRedo = isCanCancelUndo();
    if (_autoFormatter.undoValue()) {
        _pushUndo(*_autoFormatter.undoValue());
    }
    // The changed text announces itself once it is set; only a change of the undo state is
    // news here (every listener refreshing twice per key showed in the keystroke profile).
    if (couldUndo != isCanUndo() || couldRedo != isCanCancelUndo()) {
        Q_EMIT updated();
    }
    return result;
}

void EditorBodyTabLogic::formatChapter() {
    if (!_currentChapter) {
        return;
    }
    const TextEditingValue old = _contentController.value();
    const QString formatted = ChapterContentFormatter::format(old.text, emptyRowCount(_config),
                                                              _config && _config->isFormatIntent(),
                                                              _config && _config->isFormatRemoveSpace());
    if (formatted == old.text) {
        return;
    }
    _pushUndo(old);
    _contentController.setValue(
        {formatted, EditorTextSelectionMapper::mapAfterFormatting(formatted, old.selection, old.text), {}});
    Q_EMIT updated();
}

void EditorBodyTabLogic::insertTextAtCurrentCursor(const QString& text) {
    const TextEditingValue old = _contentController.value();
    const int b = old.selection.baseOffset;
    if (b < 0 || b > old.text.size()) {
        EditorChapterServices::instance().showToast(QString::fromUtf8(EditorBodyTabText::noCaret));
        return;
    }
    _pushUndo(old);
    QString next = old.text;
    next.insert(b, text);
    const int caret = b + int(text.size());
    _contentController.setValue({next, TextSelection::collapsed(std::min(caret, int(next.size()))), {}});
    reportInput(text);
    Q_EMIT updated();
}

void EditorBodyTabLogic::reportInput(const QString& inserted) {
    if (auto* bottomBar = ServiceLocator::instance().find<EditorBottomBarLogic>()) {
        bottomBar->recordInput(inserted);
    }
}

void EditorBodyTabLogic::applyCorrectionText(const QString& chapterId, const QString& expectedText,
                                             const QString& correctedText) {
    if (_closed || currentChapterId() != chapterId || _contentController.text() != expectedText) {
        throw std::runtime_error(EditorBodyTabText::correctionStale);
    }
    if (correctedText == expectedText) {
        return;
    }
    const TextEditingValue old = _contentController.value();
    _pushUndo(old);
    const int caret = std::clamp(old.selection.extentOffset, 0, int(correctedText.size()));
    _contentController.setValue({correctedText, TextSelection::collapsed(caret), {}});
    Q_EMIT updated();
}

void EditorBodyTabLogic::replaceText(TextRange range, const QString& replacement) {
    const TextEditingValue old = _contentController.value();
    if (range.start < 0 || range.end < range.start || range.end > old.text.size()) {
        return;
    }
    _pushUndo(old);
    QString next = old.text;
    next.replace(range.start, range.length(), replacement);
    const int start = range.start;
    const int length = int(replacement.size());
    const TextSelection sel = replacement.isEmpty() ? TextSelection::collapsed(start)
                                                    : TextSelection{start, start + length};
    _contentController.setValue({next, sel, {}});
    // The replaced range's own end may lie beyond the shorter text: the replacement is shown.
    scrollToTextRange({start, start + length}, true, length);
    Q_EMIT updated();
}

void EditorBodyTabLogic::replaceAllSearchResult(const QString& find, const QString& replacement) {
    if (find.isEmpty()) {
        return;
    }
    const TextEditingValue old = _contentController.value();
    _pushUndo(old);
    QString next = old.text;
    next.replace(find, replacement, Qt::CaseSensitive);
    const int caret = std::clamp(old.selection.extentOffset, 0, int(next.size()));
    // Cleared first: the text change lets an open find box find what the replacements hold.
    onSearchStatusChanged(true, {}, -1);
    _contentController.setValue({next, old.selection.isValid() ? TextSelection::collapsed(caret) : old.selection, {}});
    Q_EMIT updated();
}

void EditorBodyTabLogic::onSearchStatusChanged(bool shown, const QList<RichTextAnnotation>& matches, int index) {
    _contentController.changeSearchAnnotations(shown, matches, index);
}

// ---- character highlights ----

QCoro::Task<void> EditorBodyTabLogic::refreshCharacterHighlights(bool reloadCharacters) {
    if (!_currentChapter || _currentChapter->type != 0) {
        _loadedCharacters.clear();
        _contentController.changeCharacterAnnotations({}, false);
        co_return;
    }
    if (reloadCharacters) {
        QPointer<EditorBodyTabLogic> self(this);
        const QString bookId = _currentChapter->bookId.value();
        const QString chapterId = _currentChapter->id.value();
        auto load = EditorChapterServices::instance().loadCharacters;
        QCoro::Task<QList<BookCharacterEntity>> loading = load(bookId);
        QList<BookCharacterEntity> characters = co_await std::move(loading);
        if (!self || self->_closed || self->currentChapterId() != chapterId) {
            co_return;
        }
        _loadedCharacters = characters;
    }
    _applyCharacterHighlights();
}

void EditorBodyTabLogic::setLoadedCharacters(QList<BookCharacterEntity> characters) {
    _loadedCharacters = std::move(characters);
    _applyCharacterHighlights();
}

QColor EditorBodyTabLogic::parseCharacterColor(const QString& highlightColor) {
    QString text = highlightColor;
    const int hash = int(text.indexOf(QLatin1Char('#')));
    if (hash >= 0) {
        text.replace(hash, 1, QStringLiteral("0xff"));
    }
    bool ok = false;
    QString digits = text.trimmed();
    if (digits.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) {
        digits = digits.mid(2);
    }
    const qulonglong value = digits.toULongLong(&ok, 16);
    if (!ok || digits.isEmpty()) {
        return QColor::fromRgba(0xFFE85D75);
    }
    return QColor::fromRgba(QRgb(value & 0xFFFFFFFFu));
}

void EditorBodyTabLogic::_applyCharacterHighlights() {
    const int mode = _config ? _config->characterHighlightModeIndex() : 1;
    const QString& text = _contentController.text();
    if (!_currentChapter || _currentChapter->type != 0 || mode == 0 || _loadedCharacters.isEmpty() ||
        text.isEmpty()) {
        _contentController.changeCharacterAnnotations({}, false);
        return;
    }
    QHash<QString, const BookCharacterEntity*> byId;
    QHash<QString, QSet<QString>> idsByName;
    QList<QString> names; // first-seen order, so equal inputs give equal lists
    for (const BookCharacterEntity& character : _loadedCharacters) {
        const QString id = character.id.value();
        byId.insert(id, &character);
        for (const QString& name : character.enabledMentionNames()) {
            // Per-unit case folding keeps offsets valid for the original text.
            QString key = name;
            for (QChar& c : key) {
                c = c.toLower();
            }
            if (key.isEmpty()) {
                continue;
            }
            if (!idsByName.contains(key)) {
                names.append(key);
            }
            idsByName[key].insert(id);
        }
    }
    QString lower = text;
    for (QChar& c : lower) {
        c = c.toLower();
    }
    QList<RichTextAnnotation> found;
    for (const QString& name : names) {
        const QSet<QString>& ids = idsByName[name];
        if (ids.size() != 1) {
            continue; // shared by several characters
        }
        const BookCharacterEntity* character = byId.value(*ids.begin());
        const QColor color = parseCharacterColor(character->highlightColor);
        TextStyle style;
        if (mode == 1) {
            style.color = color;
            style.fontWeight = 600;
        } else if (mode == 2) {
            QColor c = color;
            c.setAlphaF(0.2);
            style.backgroundColor = c;
        } else {
            style.underline = true;
            style.decorationColor = color;
            style.decorationThickness = 2.0;
        }
        qsizetype from = 0;
        while (from < lower.size()) {
            const qsizetype at = lower.indexOf(name, from);
            if (at < 0) {
                break;
            }
            RichTextAnnotation a;
            a.type = AnnotationType::character;
            a.range = {int(at), int(at + name.size())};
            a.style = style;
            a.index = -1;
            a.dataId = character->id.value();
            found.append(a);
            from = at + name.size();
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const RichTextAnnotation& a, const RichTextAnnotation& b) {
        if (a.range.start != b.range.start) {
            return a.range.start < b.range.start;
        }
        return a.range.length() > b.range.length();
    });
    QList<RichTextAnnotation> kept;
    int lastEnd = -1;
    for (const RichTextAnnotation& a : found) {
        if (a.range.start >= lastEnd) {
            kept.append(a);
            lastEnd = a.range.end;
        }
    }
    _contentController.changeCharacterAnnotations(kept, true);
}
