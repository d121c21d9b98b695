#include "pages/book/book_editor_page.h"

#include "platform/router/app_router.h"
#include "utils/theme_util.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

BookEditorPage::BookEditorPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("BookEditorPage"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, ThemeUtil::pageBgColor());
    setPalette(p);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("编辑器暂不可用"));
    label->setAlignment(Qt::AlignCenter);
    auto* back = new QPushButton(QStringLiteral("返回"));
    connect(back, &QPushButton::clicked, this, [] {
        if (AppRouter* r = AppRouter::current()) {
            r->pop();
        }
    });
    layout->addStretch();
    layout->addWidget(label);
    layout->addWidget(back, 0, Qt::AlignHCenter);
    layout->addStretch();
}
