#pragma once
// The post editor: a new post from the community tab, the edit of a published post or the
// re-edit of a rejected one from its detail. The dialog shows the state of
// _CirclePostEditorContentState and closes itself after a successful submit or a discard.
#include "pages/circle/editor/circle_post_editor_state.h"
#include "pages/circle/members/circle_member_kit.h"

#include <functional>
#include <optional>

class QLineEdit;
class QVBoxLayout;
class QHBoxLayout;
class DesktopDialogActionButton;
class CirclePostContentField;
class CirclePostEditorImageGrid;

class CirclePostEditorDialog {
public:
    std::optional<CirclePostEntity> post;
    std::function<void(const CirclePostEditorSubmitResult&)> onSubmitted;

    // Opens the editor under "circle_post_editor_dialog" and returns at once.
    void show() const;
};

class _CirclePostEditorContent : public CircleMemberDialogFrame {
    Q_OBJECT
public:
    _CirclePostEditorContent(std::optional<CirclePostEntity> post,
                             std::function<void(const CirclePostEditorSubmitResult&)> onSubmitted);

    _CirclePostEditorContentState* state() const { return _state; }

    // Redraws what follows the state: the top bar's spinner, the option panel and the bottom bar.
    void rebuild();

    // ---- the option panel
    QWidget* _optionPanelWidget(QWidget* parent);
    void _showTopicSelectDialog();
    void _showPollDialog();
    void _showRedPacketDialog();

private:
    // The content field with its mentions and the image section; their own files build them.
    QWidget* _contentFieldWidget(QWidget* parent);
    QWidget* _imageSectionWidget(QWidget* parent);
    QString imageGridSignature() const;
    void refreshMediaViews();

    QWidget* _postTypeWidget(QWidget* parent);
    QWidget* _officialTypeWidget(QWidget* parent);
    QWidget* _topicRowWidget(QWidget* parent);
    QWidget* _pollRowWidget(QWidget* parent);
    QWidget* _redPacketRowWidget(QWidget* parent);
    QWidget* _switchRowWidget(QWidget* parent, const QString& label, const QString& name, bool value,
                              std::function<void(bool)> onChanged);
    // A row with an icon, a title, a note and its buttons.
    QWidget* _actionRow(QWidget* parent, const QString& name, const QString& icon, bool highlighted,
                        const QColor& highlight, const QString& title, const QString& note,
                        const QList<QPair<QString, std::function<void()>>>& buttons);

    _CirclePostEditorContentState* _state = nullptr;
    QWidget* _spinner = nullptr;
    QLineEdit* _titleField = nullptr;
    QVBoxLayout* _optionLayout = nullptr;
    QWidget* _optionPanel = nullptr;
    QLineEdit* _unlockField = nullptr;
    DesktopDialogActionButton* _cancelButton = nullptr;
    DesktopDialogActionButton* _submitButton = nullptr;
    QWidget* _submitSpinner = nullptr;
    CirclePostContentField* _contentField = nullptr;
    CirclePostEditorImageGrid* _imageGrid = nullptr;
    QString _imageGridShown;
};
