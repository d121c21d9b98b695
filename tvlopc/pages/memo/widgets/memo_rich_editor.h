#pragma once
// The memo body editor: the rich-text editor on a note's Delta document, shown with the memo
// display preferences as styles and padding, keeping the line at the top in place when they
// change.
#include "platform/rich_text/rich_text_editor.h"

#include <QMarginsF>
#include <QPointer>
#include <QWidget>
#include <map>
#include <optional>

class MemoEditorSettings;

struct MemoRichEditorConfig {
    QString placeholder;
    QMarginsF padding;
    std::map<std::string, RichTextEmbedBuilder> embedBuilders;
    RichTextEditor::ContextMenuBuilder contextMenuBuilder;
    std::optional<RichTextStyles> customStyles;
    bool readOnly = false;
};

class MemoRichEditor : public QWidget {
    Q_OBJECT
public:
    // The document is the page's (not owned); the settings default to the process-wide ones.
    MemoRichEditor(RichTextDocument* controller, MemoRichEditorConfig config, bool adaptivePadding,
                   QWidget* parent = nullptr, MemoEditorSettings* settings = nullptr);
    ~MemoRichEditor() override;

    RichTextEditor* editor() const { return _editor; }
    RichTextDocument* controller() const { return _controller; }
    // Another note: a pending position restore of the previous one is dropped.
    void setController(RichTextDocument* controller);
    // The padding in force (after the preferences and the width).
    QMarginsF effectivePadding() const;
    int appearanceGeneration() const { return _appearanceGeneration; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void applyAppearance();
    void appearanceChanged();
    QPointer<RichTextDocument> _controller;
    MemoRichEditorConfig _config;
    bool _adaptivePadding;
    MemoEditorSettings* _settings;
    RichTextEditor* _editor = nullptr;
    int _appearanceGeneration = 0;
};
