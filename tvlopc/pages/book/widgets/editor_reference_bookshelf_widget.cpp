/*
 * Shows the user's other books as one of three views: the book list, the chapters of the opened
 * book, or a read-only preview of one chapter. rebuild picks the view from the state of the logic
 * object and creates its widgets anew in a fresh column. Taps and back buttons do not switch
 * widgets themselves; they call the logic, and the view follows its state at the next rebuild. The
 * preview's scroll offset is kept in the scroll memory passed to the constructor, so it outlasts
 * the text widget, provided it is saved before the old column is replaced.
 */
#include "pages/book/widgets/editor_reference_bookshelf_widget.h"

#include "pages/book/utils/editor_reference_chapter_text_util.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "utils/time_util.h"
#include "widget/svg_asset_widget.h"

#include <QPainter>
#include <algorithm>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {
// Text made only of whitespace counts as missing: "  " gives the fallback, while " A " gives "A".
QString erbTrimmedOr(const QString& text, const char* fallback) {
    const QString t = text.trimmed();
    return t.isEmpty() ? QString::fromUtf8(fallback) : t;
}

void erbProgressRing(QPainter& p, const QRectF& box, const QColor& color) {
    p.setPen(QPen(color, 1.7, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt measures arcs in sixteenths of a degree and counts negative spans clockwise, so this runs
    // from twelve o'clock through three quarters of a circle to nine o'clock. The inset of 0.85 is
    // half the pen width, which keeps the stroke inside the box.
    p.drawArc(box.adjusted(0.85, 0.85, -0.85, -0.85), 90 * 16, -270 * 16);
}
} // namespace

EditorReferenceBookshelfWidget::EditorReferenceBookshelfWidget(EditorReferenceLogic* logic,
                                                               EditorReferenceScrollMemory* memory, QWidget* parent)
    : EditorReferenceTabBody(logic, memory, parent) {
    setObjectName(QStringLiteral("EditorReferenceBookshelfWidget"));
}

QString EditorReferenceBookshelfWidget::bookName(const BookEntity& book) {
    return erbTrimmedOr(book.name.value(), "未命名书籍");
}

// Author "A" with 12 chapters and 3400 words gives "A · 12章 · 3400字"; a blank author drops the
// leading separator too. The author is joined on rather than passed to arg, so a "%1" inside a
// name stays plain text.
QString EditorReferenceBookshelfWidget::bookMetaText(const BookEntity& book) {
    const QString counts = QStringLiteral("%1章 · %2字").arg(book.chapterCount).arg(book.chapterWordCount);
    const QString author = book.author.trimmed();
    return author.isEmpty() ? counts : author + QStringLiteral(" · ") + counts;
}

QString EditorReferenceBookshelfWidget::bookAccessibleLabel(const BookEntity& book) {
    return QStringLiteral("查看书籍") + bookName(book) + QStringLiteral("，") +
           QStringLiteral("%1章 · %2字").arg(book.chapterCount).arg(book.chapterWordCount);
}

// Chapters may sit directly in the book or inside its volumes, so both places are searched. A book
// whose volumes are all empty counts as having none, and _chapterList then shows its empty state
// instead of bare headings.
bool EditorReferenceBookshelfWidget::hasChapters(const BookEntity& book) {
    if (!book.chapterList.isEmpty()) {
        return true;
    }
    return std::any_of(book.volumeList.cbegin(), book.volumeList.cend(),
                       [](const VolumeEntity& v) { return !v.chapterList.isEmpty(); });
}

// Lists the volumes first, each as a heading followed by its chapters, then the chapters that
// belong to no volume. The paint closures run after this function has returned, so they capture
// texts, fonts and colours by value; capturing a local by reference there would leave it dangling.
QList<EditorReferenceListRow>
EditorReferenceBookshelfWidget::chapterRows(const BookEntity& book, const QString& openingChapterId,
                                            std::function<void(const ChapterEntity&)> onTap, const QFont& base) {
    const EditorReferenceColors c = EditorReferenceColors::current();
    const QFont headingFont = EditorReferencePaint::font(base, 11, 600);
    const QFont countFont = EditorReferencePaint::font(base, 10);
    const QFont titleFont = EditorReferencePaint::font(base, 13, 500);
    const QFont metaFont = EditorReferencePaint::font(base, 10);
    QList<EditorReferenceListRow> rows;
    // Counts one heading per volume besides the chapters; the extra one in reserve is for the
    // heading above the loose chapters. With 3 loose chapters and volumes of 4 and 0 chapters,
    // total is 3 + 5 + 1 = 9 and 10 rows are reserved.
    qsizetype total = book.chapterList.size();
    for (const VolumeEntity& v : book.volumeList) {
        total += v.chapterList.size() + 1;
    }
    rows.reserve(total + 1);
    auto heading = [&](const QString& title, const QString& count, int height, bool centred) {
        EditorReferenceListRow row;
        row.height = height;
        row.text = count.isEmpty() ? title : title + QStringLiteral("|") + count;
        row.paint = [c, title, count, headingFont, countFont, metaFont, centred](QPainter& p, const QRect& r, bool) {
            p.fillRect(r, c.hover);
            p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c.divider);
            // The centred form draws the title alone and returns, so a count passed with it would
            // not be painted.
            if (centred) {
                p.setPen(c.secondaryText);
                p.setFont(metaFont);
                p.drawText(r, Qt::AlignCenter, title);
                return;
            }
            EditorReferencePaint::heading(p, r, c, title, count, headingFont, countFont);
        };
        rows.append(std::move(row));
    };
    auto chapterRow = [&](const ChapterEntity& chapter, int indent, const QString& metaTail) {
        EditorReferenceListRow row;
        row.height = 54;
        const QString title = erbTrimmedOr(chapter.title.value(), "未命名");
        const QString meta = QString::number(chapter.wordCount) + QStringLiteral("字 · ") + metaTail;
        // The check for an empty id keeps a chapter without an id from being marked while no
        // chapter is being opened.
        const bool opening = !openingChapterId.isEmpty() && chapter.id.value() == openingChapterId;
        row.label = QStringLiteral("在侧栏只读预览章节") + title;
        row.text = title + QStringLiteral("|") + meta;
        row.paint = [c, title, meta, opening, indent, titleFont, metaFont](QPainter& p, const QRect& r, bool hovered) {
            // Set before anything is drawn, so the opacity covers the whole row, including the
            // hover fill and the progress ring that replaces the arrow.
            if (opening) {
                p.setOpacity(0.55);
            }
            if (hovered) {
                p.fillRect(r, c.hover);
            }
            p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c.divider);
            const int left = r.left() + 16 + indent;
            // Leaves 44 pixels at the right for the arrow or ring. In a row 300 wide that starts
            // at 0 with indent 12, the text spans 28 to 256 and the icon box starts at 299 - 30 =
            // 269. Longer texts are elided to this width.
            const int w = r.width() - 16 - indent - 44;
            p.setPen(c.title);
            p.setFont(titleFont);
            p.drawText(QRect(left, r.top() + 9, w, 20), Qt::AlignVCenter,
                       QFontMetrics(titleFont).elidedText(title, Qt::ElideRight, w));
            p.setPen(c.secondaryText);
            p.setFont(metaFont);
            p.drawText(QRect(left, r.top() + 31, w, 14), Qt::AlignVCenter,
                       QFontMetrics(metaFont).elidedText(meta, Qt::ElideRight, w));
            const QRectF right(r.right() - 30, r.top(), 18, r.height());
            if (opening) {
                erbProgressRing(p, QRectF(right.center().x() - 7.5, right.center().y() - 7.5, 15, 15),
                                ThemeUtil::accentColor());
            } else {
                EditorReferencePaint::icon(p, "chevron_right", right, 18, ThemeUtil::placeholderColor());
            }
        };
        // Without a callback the row gets no tap handler at all. The chapter is copied into the
        // closure because the reference points into a book that may be gone when the tap comes.
        if (onTap) {
            row.onTap = [onTap, chapter] { onTap(chapter); };
        }
        rows.append(std::move(row));
    };
    for (const VolumeEntity& volume : book.volumeList) {
        heading(erbTrimmedOr(volume.title.value(), "未命名分卷"),
                QString::number(volume.chapterList.size()) + QStringLiteral("章"), 34, false);
        for (const ChapterEntity& chapter : volume.chapterList) {
            chapterRow(chapter, 12, volume.title.value());
        }
    }
    // The separating heading is needed only when volumes precede the loose chapters; a book
    // without volumes shows its chapters with no heading.
    if (!book.volumeList.isEmpty() && !book.chapterList.isEmpty()) {
        heading(QStringLiteral("未分卷（以下%1章）").arg(book.chapterList.size()), QString(), 30, true);
    }
    // Loose chapters have no volume title to show, so their meta line ends with the time of the
    // last update, and they are not indented.
    for (const ChapterEntity& chapter : book.chapterList) {
        chapterRow(chapter, 0, TimeUtil::dateTimeStr(chapter.updatedAt));
    }
    return rows;
}

void EditorReferenceBookshelfWidget::rebuild() {
    if (!_logic) {
        return;
    }
    // The preview of the same chapter stays as it is (selection and scroll position too).
    if (_logic->previewOwnChapter && _preview && _previewChapterId == _logic->previewOwnChapter->id.value()) {
        return;
    }
    // Has to run before freshColumn, while the preview and its scroll bar can still be read. The
    // key ends in the chapter id, so each chapter keeps its own offset.
    if (_preview && !_previewChapterId.isEmpty()) {
        _memory->insert(QStringLiteral("editor-reference-own-chapter-") + _previewChapterId,
                        _preview->verticalScrollBar()->value());
    }
    QVBoxLayout* column = freshColumn();
    // These pointers belong to the previous column. Clearing them here means that a view sets only
    // what it creates, and that a null _preview stops the early return above from firing once the
    // preview has been left.
    _list = nullptr;
    _preview = nullptr;
    _previewChapterId.clear();
    // The preview is tested first because the current book can still be set while a chapter is
    // shown; _chapterPreview reads its name from there. Testing the book first would hide the
    // preview.
    if (_logic->previewOwnChapter) {
        _chapterPreview(column);
    } else if (_logic->currentOwnBook) {
        _chapterList(column);
    } else {
        _bookList(column);
    }
}

// The spinner, the error with its retry button and the empty state appear only when there are no
// books to show. If a reload runs or fails while books are present, the list stays visible, with a
// progress line above it during loading.
void EditorReferenceBookshelfWidget::_bookList(QVBoxLayout* column) {
    EditorReferenceLogic* logic = _logic;
    // The closures below can run long after this call, so they hold a QPointer, which turns null
    // when the logic is destroyed. The raw pointer serves only while the view is being built.
    QPointer<EditorReferenceLogic> guard = _logic;
    if (logic->loadingOwnBooks && logic->ownBooks.isEmpty()) {
        column->addWidget(new EditorReferenceSpinner(22, 2, _content), 1);
        return;
    }
    if (!logic->ownBooksError.isEmpty() && logic->ownBooks.isEmpty()) {
        column->addWidget(editorReferenceCenterState(EditorReferenceIcons::path("warning"), logic->ownBooksError,
                                                     QString(),
                                                     [guard] {
                                                         if (guard) {
                                                             ErrorZone::spawn(guard->loadOwnBooks());
                                                         }
                                                     },
                                                     _content),
                          1);
        return;
    }
    if (logic->ownBooks.isEmpty()) {
        column->addWidget(editorReferenceCenterState(EditorReferenceIcons::path("bookshelf"),
                                                     QStringLiteral("暂无可参考的其他书籍"),
                                                     QStringLiteral("创建或同步其他书籍后，可在这里快速查阅"), nullptr,
                                                     _content),
                          1);
        return;
    }
    if (logic->loadingOwnBooks) {
        column->addWidget(new EditorReferenceProgressLine(_content));
    }
    const EditorReferenceColors c = EditorReferenceColors::current();
    const QFont nameFont = EditorReferencePaint::font(font(), 13, 500);
    const QFont metaFont = EditorReferencePaint::font(font(), 11);
    QList<EditorReferenceListRow> rows;
    for (qsizetype i = 0; i < logic->ownBooks.size(); ++i) {
        const BookEntity& book = logic->ownBooks[i];
        EditorReferenceListRow row;
        row.height = 64;
        const QString name = bookName(book);
        const QString meta = bookMetaText(book);
        const bool last = i + 1 == logic->ownBooks.size();
        row.label = bookAccessibleLabel(book);
        row.text = name + QStringLiteral("|") + meta;
        row.paint = [c, name, meta, last, nameFont, metaFont](QPainter& p, const QRect& r, bool hovered) {
            if (hovered) {
                p.fillRect(r, c.hover);
            }
            if (!last) {
                p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), c.divider);
            }
            const QRectF tile(r.left() + 16, r.top() + 10, 38, 44);
            p.setPen(Qt::NoPen);
            p.setBrush(c.hover);
            p.drawRoundedRect(tile, 6, 6);
            EditorReferencePaint::icon(p, "book_outline", tile, 20, c.title);
            const int left = r.left() + 66;
            // 66 is the 16 pixel margin, the 38 pixel tile and a 12 pixel gap; 44 is kept free for
            // the arrow. A row 300 wide leaves 190 for the name and the meta text.
            const int w = r.width() - 66 - 44;
            p.setPen(c.title);
            p.setFont(nameFont);
            p.drawText(QRect(left, r.top() + 13, w, 20), Qt::AlignVCenter,
                       QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, w));
            p.setPen(c.secondaryText);
            p.setFont(metaFont);
            p.drawText(QRect(left, r.top() + 35, w, 16), Qt::AlignVCenter,
                       QFontMetrics(metaFont).elidedText(meta, Qt::ElideRight, w));
            EditorReferencePaint::icon(p, "chevron_right", QRectF(r.right() - 30, r.top(), 18, r.height()), 18,
                    ThemeUtil::placeholderColor());
        };
        // Captures a copy of the book, since the loop's reference points into ownBooks, which may
        // be replaced before the tap.
        row.onTap = [guard, book] {
            if (guard) {
                ErrorZone::spawn(guard->openOwnBook(book));
            }
        };
        rows.append(std::move(row));
    }
    _list = new EditorReferenceLazyList(QString::fromUtf8(booksKey), _memory, _content);
    _list->setRows(std::move(rows));
    column->addWidget(_list, 1);
}

// Requires currentOwnBook to be set, which rebuild has checked. The header goes in before the
// early returns, so the way back to the book list is there during loading, after an error and for
// an empty book.
void EditorReferenceBookshelfWidget::_chapterList(QVBoxLayout* column) {
    EditorReferenceLogic* logic = _logic;
    QPointer<EditorReferenceLogic> guard = _logic;
    const BookEntity book = *logic->currentOwnBook;
    column->addWidget(new EditorReferenceDetailHeader(
        bookName(book),
        [guard] {
            if (guard) {
                guard->backOwnBookList();
            }
        },
        {}, _content));
    if (logic->loadingOwnBook) {
        column->addWidget(new EditorReferenceProgressLine(_content));
    }
    // Decides between content and placeholder for the three checks that follow. Once there are
    // chapters, a running load adds only the progress line and an error does not replace the list.
    const bool any = hasChapters(book);
    if (logic->loadingOwnBook && !any) {
        column->addWidget(new EditorReferenceSpinner(22, 2, _content), 1);
        return;
    }
    if (!logic->ownBookError.isEmpty() && !any) {
        column->addWidget(editorReferenceCenterState(EditorReferenceIcons::path("warning"), logic->ownBookError,
                                                     QString(),
                                                     [guard, book] {
                                                         if (guard) {
                                                             ErrorZone::spawn(guard->openOwnBook(book));
                                                         }
                                                     },
                                                     _content),
                          1);
        return;
    }
    if (!any) {
        column->addWidget(editorReferenceCenterState(EditorReferenceIcons::path("document_outline"),
                                                     QStringLiteral("这本书还没有章节"), QString(), nullptr, _content),
                          1);
        return;
    }
    // The book id in the key gives the chapter lists of different books separate keys.
    _list = new EditorReferenceLazyList(QStringLiteral("editor-reference-own-book-") + book.id.value(), _memory,
                                        _content);
    _list->setRows(chapterRows(book, logic->openingOwnChapterId,
                               [guard](const ChapterEntity& chapter) {
                                   if (guard) {
                                       ErrorZone::spawn(guard->openOwnBookChapter(chapter));
                                   }
                               },
                               font()),
                   18);
    column->addWidget(_list, 1);
}

// Requires previewOwnChapter to be set. The document is built from top to bottom with one cursor:
// book name, meta line, ruler, then the chapter text, each in its own block. The chapter is a
// reference into the logic and is not captured by the back button's closure.
void EditorReferenceBookshelfWidget::_chapterPreview(QVBoxLayout* column) {
    EditorReferenceLogic* logic = _logic;
    QPointer<EditorReferenceLogic> guard = _logic;
    const ChapterEntity& chapter = *logic->previewOwnChapter;
    const EditorReferenceColors c = EditorReferenceColors::current();
    column->addWidget(new EditorReferenceDetailHeader(
        erbTrimmedOr(chapter.title.value(), "未命名"),
        [guard] {
            if (guard) {
                guard->backOwnChapterList();
            }
        },
        {}, _content));
    _preview = new QTextEdit(_content);
    _preview->setObjectName(QStringLiteral("referenceChapterPreview"));
    _preview->setReadOnly(true);
    // Must follow setReadOnly, which sets the interaction flags itself and would drop selection by
    // keyboard.
    _preview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _preview->setFrameShape(QFrame::NoFrame);
    _preview->setAcceptRichText(false);
    QPalette pal = _preview->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    _preview->setPalette(pal);
    _preview->document()->setDocumentMargin(16);

    QTextCursor cursor(_preview->document());
    QTextCharFormat nameFormat;
    nameFormat.setFont(EditorReferencePaint::font(font(), 12, 500));
    nameFormat.setForeground(c.title);
    const QString bookTitle = logic->currentOwnBook ? bookName(*logic->currentOwnBook) : QStringLiteral("未命名书籍");
    cursor.insertText(bookTitle, nameFormat);
    QTextBlockFormat metaBlock;
    metaBlock.setTopMargin(4);
    metaBlock.setBottomMargin(12);
    cursor.insertBlock(metaBlock);
    QTextCharFormat metaFormat;
    metaFormat.setFont(EditorReferencePaint::font(font(), 10));
    metaFormat.setForeground(c.secondaryText);
    cursor.insertText(QString::number(chapter.wordCount) + QStringLiteral("字 · ") +
                          TimeUtil::dateTimeStr(chapter.updatedAt) + QStringLiteral(" · 只读预览"),
                      metaFormat);
    QTextBlockFormat rule;
    // The block holds no text; this property makes Qt draw a horizontal line across the full width
    // below it.
    rule.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
    rule.setBottomMargin(12);
    cursor.insertBlock(rule);
    const QString text = prepareEditorReferenceChapterPreviewText(chapter.content);
    // Trimming serves only this test. Text with visible characters is inserted with its own
    // leading and trailing whitespace.
    const bool blank = text.trimmed().isEmpty();
    QTextCharFormat body;
    QFont bodyFont = font();
    const QString family = ThemeUtil::customFontFamily();
    if (!family.isEmpty()) {
        bodyFont.setFamilies(ThemeUtil::fontFamilies(family));
    }
    bodyFont.setPixelSize(15);
    body.setFont(bodyFont);
    body.setForeground(blank ? c.subtitle : c.title);
    QTextBlockFormat line;
    // Gives a fixed line height of 27.75 pixels for the 15 pixel font. insertText turns line feeds
    // into new blocks that take over this format, so the spacing holds for every paragraph of the
    // chapter.
    line.setLineHeight(15 * 1.85, QTextBlockFormat::FixedHeight);
    cursor.insertBlock(line, body);
    cursor.insertText(blank ? QStringLiteral("暂无内容") : text, body);
    // rebuild compares this id to decide whether the preview can stay, and uses it in the key when
    // saving the offset.
    _previewChapterId = chapter.id.value();
    // The key has to match the one written in rebuild. A chapter with no stored offset yields 0,
    // the top of the text.
    const int offset = _memory->value(QStringLiteral("editor-reference-own-chapter-") + _previewChapterId, 0);
    column->addWidget(_preview, 1);
    _preview->verticalScrollBar()->setValue(offset);
}
