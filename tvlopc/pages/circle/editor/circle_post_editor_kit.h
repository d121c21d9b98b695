#pragma once
// Small pieces the post editor and its option dialogs share: the bordered one-line field,
// digits-only input, the validity chips and the section label.
#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QWidget;

// A one-line field with the community's input look and the desktop context menu, inside a
// rounded bordered box (returned through `box`).
QLineEdit* circleEditorLineEdit(const QString& hint, int maxLength, QWidget* parent, QWidget** box);
// Drops every character but ASCII digits from what is typed or pasted, keeping `maxLength`.
void circleEditorDigitsOnly(QLineEdit* edit, int maxLength);
// "3天", "7天", "1个月" with the chip equal to `selected` filled.
QWidget* circleEditorDurationChips(int selected, std::function<void(int)> onSelect, QWidget* parent,
                                   const QString& name);
QLabel* circleEditorSectionLabel(const QString& text, QWidget* parent);
