/*
 * Reports font family and side padding to a callback, at construction, on each preference change
 * and on each resize.
 */
#include "pages/memo/widgets/memo_title_appearance.h"

#include "pages/memo/memo_editor_settings.h"

MemoTitleAppearance::MemoTitleAppearance(double basePadding, Builder builder, QWidget* parent,
                                         MemoEditorSettings* settings)
    : QWidget(parent), _basePadding(basePadding), _builder(std::move(builder)),
      _settings(settings ? settings : &MemoEditorSettings::instance()) {
    connect(_settings, &MemoEditorSettings::changed, this, &MemoTitleAppearance::rebuild);
    // The width is not final yet; the resize from the layout reports again.
    rebuild();
}

double MemoTitleAppearance::sidePadding() const {
    return _settings->preferences().horizontalPadding(_basePadding, width());
}

void MemoTitleAppearance::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    rebuild();
}

void MemoTitleAppearance::rebuild() {
    if (_builder) _builder(_settings->resolvedFontFamily(), sidePadding());
}
