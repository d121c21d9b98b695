#include "pages/memo/widgets/memo_readonly_viewer.h"

#include "utils/theme_util.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

MemoReadonlyViewer::MemoReadonlyViewer(const MemoNoteEntity& note, const QList<MemoAssetEntity>&, QMargins padding,
                                       QWidget* parent)
    : QWidget(parent), _noteId(note.id.value()) {
    setObjectName(QStringLiteral("memoReadonlyViewer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _text = new QPlainTextEdit(this);
    _text->setReadOnly(true);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    _text->setFrameShape(QFrame::NoFrame);
    _text->setContentsMargins(padding);
    _text->setPlainText(note.plainText);
    QPalette pal = _text->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, ThemeUtil::titleColor());
    _text->setPalette(pal);
    QFont f = _text->font();
    f.setPixelSize(14);
    _text->setFont(f);
    layout->addWidget(_text);
}
