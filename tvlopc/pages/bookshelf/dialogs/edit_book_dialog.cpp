/*
 * Builds the dialog that creates a book or edits one, with its cover picker and the way to a
 * picture of the user's own. show() copies the book's values into one shared EditState; the text
 * fields, the preset tiles and the crop write to it, and the cover preview paints from it. Nothing
 * reaches the book until the confirm button runs save(), which hands the input to EditBookLogic
 * and closes the dialog only if that succeeds. The picker and the crop open over the dialog and
 * may outlast it, so they hold the state by shared pointer and the preview by QPointer.
 */
#include "pages/bookshelf/dialogs/edit_book_dialog.h"

#include "pages/bookshelf/logics/edit_book_logic.h"
#include "pages/bookshelf/widgets/book_list_item_widget.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/book_cover_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/image_crop_scale_dialog.h"
#include "widget/mouse_hover.h"

#include <QMouseEvent>
#include "widget/svg_asset_widget.h"
#include "widget/text_input_formatters.h"

#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Shared by the closures of the dialog, the picker, the crop and a running save, so it lives as
// long as the last of them. An empty book means that a new one is being created.
struct EditState {
    std::optional<BookEntity> book;
    EditBookInput input;
};

// The cover as it will look; a press picks a picture for it.
class CoverPreview : public PressableWidget {
public:
    explicit CoverPreview(std::shared_ptr<EditState> state) : _state(std::move(state)) {
        setFixedSize(151, 201);
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("coverPreview"));
        setAccessibleName(QStringLiteral("书籍封面"));
        PressControl::updateFocusPolicy(this, true);
    }
    std::function<void()> onClick;
    // Without a handler the preview cannot be pressed; show() sets onClick right after building
    // it.
    bool canPress() const override { return static_cast<bool>(onClick); }
    void press() override {
        if (onClick) onClick();
    }

protected:
    // Picks one of three looks in a fixed order: a picture just cropped, then the book's stored
    // cover unless a preset was chosen since, then the preset with the name and author as typed so
    // far.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        const auto& in = _state->input;
        if (in.pickedImage) {
            // Decoded from the kept bytes at each repaint and stretched over the whole rectangle;
            // the crop has already given it the cover's ratio.
            QImage image = QImage::fromData(*in.pickedImage);
            p.drawImage(r, image);
            return;
        }
        // Choosing a tile sets presetMode, which hides the stored cover here although the book
        // still carries it.
        if (!in.presetMode && _state->book && !_state->book->cover.isEmpty()) {
            BookCoverPainter::paintCover(p, r, *_state->book, false);
            return;
        }
        // The name is left empty because the title and author are drawn separately below, from the
        // current input.
        BookEntity preview;
        preview.name = QString();
        preview.coverPreset = in.selectedPreset;
        BookCoverPainter::paintCover(p, r, preview, false);
        const QString name = in.name.isEmpty() ? QStringLiteral("书籍名称") : in.name;
        const QString author = (in.author.isEmpty() ? QStringLiteral("作者名") : in.author) + QStringLiteral(" 著");
        const BookCoverPainter::PreviewTexts texts = BookCoverPainter::previewTexts(name, author, r.size());
        // The title column starts 12 px from the left edge and the author column 12 px from the
        // right, at x = 151 - 12 = 139, both 15 px down.
        BookCoverPainter::paintVerticalText(p, name, QPointF(12, 15), texts.titleColumnHeight, texts.titleFont,
                                            in.selectedPreset, false);
        BookCoverPainter::paintVerticalText(p, author, QPointF(r.width() - 12, 15), texts.authorColumnHeight,
                                            texts.authorFont, in.selectedPreset, true);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Acts on release and only if the pointer is still inside, so a press can be called off by
        // dragging away.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) press();
    }

private:
    std::shared_ptr<EditState> _state;
};

// Adding both widgets to the row makes them children of the box, which then owns them. The counter
// sits at the bottom, which matters beside the tall intro field.
QWidget* counted(QWidget* field, QLabel* counter) {
    auto* box = new QWidget();
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(field, 1);
    row->addWidget(counter, 0, Qt::AlignBottom);
    return box;
}

// The fields' limits count UTF-16 units, as the stored rows are checked.
constexpr TextExt::LengthUnit fieldUnit = TextExt::LengthUnit::utf16;

// Returns a reference to the one stored chooser, so setImageFileChooser() can assign through it.
// The default opens the system file dialog and gives an empty string when the user cancels.
EditBookDialog::ImageFileChooser& imageFileChooser() {
    static EditBookDialog::ImageFileChooser chooser = [] {
        return QFileDialog::getOpenFileName(nullptr, QStringLiteral("选择封面"), QString(),
                                            QStringLiteral("image (*.png *.jpeg *.jpg)"));
    };
    return chooser;
}

void showUnreadable() {
    ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(ImageCropScaleDialog::unreadableMessage)));
}

// Reads the chosen file and opens the crop at the cover ratio; the cut becomes the picked
// image, kept in memory until the book is saved.
void openCropper(const QString& path, std::shared_ptr<EditState> state, QPointer<QWidget> preview) {
    // A file that cannot be opened is reported with the same message as one that is no picture,
    // and the cover choice stays as it was.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showUnreadable();
        return;
    }
    const QByteArray bytes = file.readAll();
    // A file that is no picture at all is refused before the crop opens; one that fails to
    // decode in full is refused by the crop itself.
    QBuffer sniff;
    // The data has to be set before the buffer is opened, as QBuffer ignores setData() while open.
    // No format is passed to the reader, so the content decides: a text file renamed to .png is
    // turned away.
    sniff.setData(bytes);
    sniff.open(QIODevice::ReadOnly);
    if (!QImageReader(&sniff).canRead()) {
        showUnreadable();
        return;
    }
    ImageCropScaleDialog crop;
    crop.imageBytes = bytes;
    crop.aspectRatio = EditBookLogic::coverCropRatio;
    crop.onCrop = [state, preview](const QByteArray& jpeg) {
        // The dialog was closed while the crop was open, so there is no one left to take the cut.
        if (!preview) {
            return;
        }
        // The three fields change together. The picture comes first in the preview, and with the
        // preset cleared and presetMode off, no tile is marked when the picker is opened again.
        state->input.pickedImage = jpeg;
        state->input.selectedPreset = QString();
        state->input.presetMode = false;
        preview->update();
    };
    crop.show();
}

// The picker's "自定义": a text button in the accent colour.
MouseHover* customCoverButton(std::function<void()> onTap) {
    auto* button = new MouseHover();
    button->setObjectName(QStringLiteral("customCover"));
    button->setAccessibleName(QStringLiteral("自定义"));
    button->setCursor(Qt::PointingHandCursor);
    QFont f = button->font();
    f.setPixelSize(13);
    // Sized from the text plus 8 px on each side: a text 39 px wide gives a button of 55 by 34.
    // The painter below captures the same font, so the drawn text fits what was measured.
    button->setFixedContentSize(QSize(QFontMetrics(f).horizontalAdvance(QStringLiteral("自定义")) + 16, 34));
    button->setPainter([f](QPainter& p, const QRect& r, bool hovering) {
        if (hovering) {
            p.fillRect(r, ThemeUtil::pageBgColor());
        }
        p.setFont(f);
        p.setPen(ThemeUtil::accentColor());
        p.drawText(r, Qt::AlignCenter, QStringLiteral("自定义"));
    });
    button->setOnTap([onTap = std::move(onTap)](QWidget*, QPoint) { onTap(); });
    return button;
}

// The chosen tile's mark: an accent disc with a white check in the top-right corner.
void paintCheckBadge(QPainter& p, const QRect& tile) {
    // QRect::right() is the last pixel inside, so on a tile 75 wide placed at 0 the disc runs from
    // 74 - 22 = 52 to 70, and from 4 to 22 downwards.
    const QRectF disc(tile.right() - 4 - 18, tile.top() + 4, 18, 18);
    // Saved and restored so that the missing pen and the accent brush do not reach what the caller
    // paints next.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeUtil::accentColor());
    p.drawEllipse(disc);
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // Taking 3 px off each side of the 18 px disc leaves 12 by 12, the size the check is rendered
    // at.
    p.drawImage(disc.adjusted(3, 3, -3, -3),
                SvgAssetWidget::render(QStringLiteral("assets/svgs/check_mark.svg"), QSizeF(12, 12), Qt::white, dpr));
    p.restore();
}

// Opens over the edit dialog under a tag of its own, so closing the picker by that tag leaves the
// dialog below in place.
void openPicker(std::shared_ptr<EditState> state, QPointer<QWidget> preview) {
    OverlayOptions options;
    options.tag = QString::fromLatin1(EditBookDialog::presetTag);
    options.maskColor = ThemeUtil::nestedDialogMaskColor();
    OverlayManager::instance().show(
        [state, preview]() -> QWidget* {
            auto* card = new DialogCard(520);
            card->setObjectName(QStringLiteral("coverPresetPicker"));
            auto closePicker = [] { OverlayManager::instance().close(QString::fromLatin1(EditBookDialog::presetTag)); };
            auto* header = new QHBoxLayout();
            header->setContentsMargins(30, 12, 8, 0);
            header->setSpacing(4);
            auto* title = DialogFrame::themedLabel(QStringLiteral("选择封面"), 16, nullptr, &ThemeUtil::titleColor, true);
            title->setObjectName(QStringLiteral("dialogTitle"));
            header->addWidget(title);
            header->addStretch(1);
            header->addWidget(customCoverButton([state, preview] {
                // The file chooser is started from the callback given to close(), with its own
                // copies of the state and the preview, so it does not depend on the button that
                // was tapped.
                OverlayManager::instance().close(QString::fromLatin1(EditBookDialog::presetTag), [state, preview] {
                    const QString path = imageFileChooser()();
                    // An empty path means the user cancelled. The preview is tested again because
                    // the file dialog runs its own event loop, during which the edit dialog may
                    // go.
                    if (!path.isEmpty() && preview) {
                        openCropper(path, state, preview);
                    }
                });
            }));
            header->addWidget(DialogFrame::closeButton(closePicker));
            card->column()->addLayout(header);
            auto* grid = new QGridLayout();
            grid->setContentsMargins(30, 14, 30, 28);
            grid->setHorizontalSpacing(12);
            grid->setVerticalSpacing(14);
            const auto& presets = BookCoverUtil::presets();
            for (int i = 0; i < presets.size(); ++i) {
                const QString name = presets[i];
                auto* tile = new MouseHover();
                tile->setObjectName(name);
                tile->setCursor(Qt::PointingHandCursor);
                tile->setFixedContentSize(QSize(75, 100));
                // Reads the shared state at each paint, so the mark is not fixed when the tile is
                // built. The name is captured by value, as it belongs to one turn of the loop.
                tile->setPainter([state, name](QPainter& p, const QRect& rect, bool) {
                    BookEntity b;
                    b.name = QString();
                    b.coverPreset = name;
                    BookCoverPainter::paintCover(p, rect, b, false);
                    // A matching name is not enough: show() fills selectedPreset even for a book
                    // with a cover of its own, and without the presetMode test a tile would be
                    // marked that is not in use.
                    const bool selected = state->input.presetMode && state->input.selectedPreset == name;
                    p.setPen(QPen(selected ? ThemeUtil::accentColor() : ThemeUtil::containerSeparatorColor(),
                                  selected ? 3 : 1));
                    p.setBrush(Qt::NoBrush);
                    p.drawRect(QRectF(rect).adjusted(1, 1, -1, -1));
                    if (selected) {
                        paintCheckBadge(p, rect);
                    }
                });
                tile->setOnTap([state, name, preview](QWidget*, QPoint) {
                    state->input.selectedPreset = name;
                    // The preview tests the picked picture first, so one left here would go on
                    // hiding the preset just chosen.
                    state->input.pickedImage.reset();
                    state->input.presetMode = true;
                    OverlayManager::instance().close(QString::fromLatin1(EditBookDialog::presetTag));
                    if (preview) {
                        preview->update();
                    }
                });
                // Five tiles to a row: index 7 lands in row 1, column 2. Five tiles of 75 and four
                // gaps of 12 take 423 px, within the 460 left between the margins of the 520 card.
                grid->addWidget(tile, i / 5, i % 5);
            }
            card->column()->addLayout(grid);
            return card;
        },
        options);
}

// Parameters are taken by value because they must survive the waits. The input is copied before
// the first of them, so typing during a save does not change what is being stored. Errors other
// than EditBookInputError are not caught here and leave the coroutine.
QCoro::Task<void> save(std::shared_ptr<EditState> state, QString groupId,
                       std::function<void(const BookEntity&)> onComplete) {
    // Carries the message out of the catch block, since C++ does not allow co_await inside a
    // handler.
    QString refused;
    try {
        // Arguments named before the await: temporaries inside it are miscompiled by g++ 12.
        const EditBookInput input = state->input;
        BookEntity book;
        // A book in the state means an update of that book; otherwise one is created, and only
        // then is the group used.
        if (state->book) {
            const BookEntity original = *state->book;
            QCoro::Task<BookEntity> updating = EditBookLogic::update(original, input);
            book = co_await updating;
        } else {
            QCoro::Task<BookEntity> creating = EditBookLogic::create(input, groupId);
            book = co_await creating;
        }
        // Reached only when the book was stored. A refused input jumps past this, so the dialog
        // stays open with the text as typed, and the caller is told only after the close.
        OverlayManager::instance().close(QString::fromLatin1(EditBookDialog::tag));
        if (onComplete) {
            onComplete(book);
        }
    } catch (const EditBookInputError& e) {
        refused = QString::fromUtf8(e.what());
    }
    if (!refused.isEmpty()) {
        co_await HUDUtil::showToast(refused);
    }
}

} // namespace

// Replaces the chooser for all later picks, not just for one dialog. The function must return a
// path, or an empty string for a cancelled choice.
void EditBookDialog::setImageFileChooser(ImageFileChooser chooser) {
    imageFileChooser() = std::move(chooser);
}

void EditBookDialog::show(std::optional<BookEntity> book, QString groupId,
                          std::function<void(const BookEntity&)> onComplete) {
    auto state = std::make_shared<EditState>();
    state->book = book;
    state->input.selectedPreset = BookCoverUtil::resolvePreset(book ? book->coverPreset : QString());
    // False only for a book that has a cover of its own. A new book, or one without a cover,
    // starts in preset mode and so shows a marked tile in the picker.
    state->input.presetMode = !(book && !book->cover.isEmpty());
    if (book) {
        state->input.name = book->name.value();
        state->input.author = book->author;
        state->input.tag = book->tag;
    }
    OverlayOptions options;
    options.tag = QString::fromLatin1(tag);
    // A stray click beside the card does not close it and lose what was typed.
    options.maskClickCloses = false;
    OverlayManager::instance().show(
        [state, groupId, onComplete]() -> QWidget* {
            auto* card = new DialogCard(520);
            card->setObjectName(QStringLiteral("EditBookDialog"));
            auto close = [] { OverlayManager::instance().close(QString::fromLatin1(tag)); };
            card->column()->addWidget(DialogFrame::topBar(QStringLiteral("新建作品"), close));
            auto* body = new QHBoxLayout();
            auto* coverColumn = new QVBoxLayout();
            auto* preview = new CoverPreview(state);
            // The press handler is stored in the preview itself and is passed on to the picker and
            // the crop, so all of them get a guarded pointer that turns null with the card.
            QPointer<QWidget> previewPtr = preview;
            preview->onClick = [state, previewPtr] { openPicker(state, previewPtr); };
            coverColumn->addWidget(preview);
            auto* caption = new QLabel(QStringLiteral("选择封面"));
            caption->setAlignment(Qt::AlignCenter);
            coverColumn->addWidget(caption);
            coverColumn->addStretch(1);
            body->addLayout(coverColumn);
            auto* fields = new QVBoxLayout();
            // One builder for the name and the author: the member pointer says which string of the
            // input the line reads at the start and writes on each change.
            auto addLine = [&](const QString& hint, int limit, QString EditBookInput::*member, const char* name) {
                auto* edit = new QLineEdit(state->input.*member);
                edit->setObjectName(QString::fromLatin1(name));
                edit->setPlaceholderText(hint);
                TextInputFilters filters;
                filters.maxLength = limit;
                filters.lengthUnit = fieldUnit;
                filters.install(edit);
                auto* counter = DialogFrame::counterLabel(limit, nullptr, EditBookLogic::tagLimit);
                // Each change goes to the state first and then repaints the preview, which draws
                // the name and author from there. The counter uses the same unit as the filter, so
                // the two agree on when the limit is reached.
                auto refresh = [state, member, counter, limit, previewPtr](const QString& text) {
                    state->input.*member = text;
                    DialogFrame::setCount(counter, TextExt::lengthIn(text, fieldUnit), limit);
                    if (previewPtr) {
                        previewPtr->update();
                    }
                };
                // Called once by hand because the text given to the constructor sends no
                // textChanged to a connection made afterwards; the counter would otherwise miss a
                // stored name.
                refresh(edit->text());
                QObject::connect(edit, &QLineEdit::textChanged, edit, refresh);
                fields->addWidget(counted(edit, counter));
            };
            addLine(QStringLiteral("请输入书籍名称（必填）"), EditBookLogic::nameLimit, &EditBookInput::name, "nameField");
            addLine(QStringLiteral("请输入作者名（可选）"), EditBookLogic::authorLimit, &EditBookInput::author, "authorField");
            auto* intro = new QPlainTextEdit(state->input.tag);
            intro->setObjectName(QStringLiteral("introField"));
            intro->setPlaceholderText(QStringLiteral("请输入简介（可选）"));
            intro->setAccessibleName(QStringLiteral("简介"));
            // Tab means nothing inside the intro: it moves on.
            intro->setTabChangesFocus(true);
            auto* introCounter = DialogFrame::counterLabel(EditBookLogic::tagLimit);
            auto introRefresh = [state, intro, introCounter] {
                QString text = intro->toPlainText();
                // QPlainTextEdit has no length limit of its own, so text over the limit is cut
                // back after the change. A paste that ends 5 units over is shortened to fit before
                // it reaches the state.
                if (TextExt::lengthIn(text, fieldUnit) > EditBookLogic::tagLimit) {
                    text = TextExt::leftWhole(text, EditBookLogic::tagLimit, fieldUnit);
                    // Without the block, setPlainText() would send textChanged and enter this
                    // function again. It also puts the cursor at the start, so the next line moves
                    // it to the end, where typing goes on.
                    const QSignalBlocker block(intro);
                    intro->setPlainText(text);
                    intro->moveCursor(QTextCursor::End);
                }
                state->input.tag = text;
                DialogFrame::setCount(introCounter, TextExt::lengthIn(text, fieldUnit),
                                      EditBookLogic::tagLimit);
            };
            // Counts the stored intro before the connection exists, and cuts it too if it is over
            // the limit.
            introRefresh();
            QObject::connect(intro, &QPlainTextEdit::textChanged, intro, introRefresh);
            fields->addWidget(counted(intro, introCounter), 1);
            body->addLayout(fields, 1);
            body->setSpacing(20);
            auto* content = new QWidget();
            content->setLayout(body);
            content->setContentsMargins(30, 15, 30, 0);
            content->setFixedWidth(520);
            card->column()->addWidget(content);
            auto* confirm = DialogFrame::plainButton(QStringLiteral("确定"), [] { return ThemeUtil::titleColor(); },
                                                     [state, groupId, onComplete] {
                                                         // The button only starts the save and does not close
                                                         // the card; save() does that on success. The cancel
                                                         // button closes by tag and leaves the book
                                                         // untouched.
                                                         ErrorZone::spawn(save(state, groupId, onComplete));
                                                     });
            confirm->setProperty("defaultAction", true);
            card->column()->addWidget(
                DialogFrame::bottomBar({DialogFrame::cancelButton(QStringLiteral("取消"), close), confirm}));
            return card;
        },
        options);
}
