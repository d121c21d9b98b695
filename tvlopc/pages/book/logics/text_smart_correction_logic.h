#pragma once
// The controller of the proofreading panel (智能纠错): opens and closes it in the right
// sidebar, attaches the proofreading session to the chapter of the active pane, marks every
// suggestion in that pane's body as a correction annotation and carries out the panel's
// buttons. One per editor page; the panel views rebuild on `changed`.
#include "data/correction/correction_session.h"
#include "widget/text_editor_controller/text_style.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class EditorBodyTabLogic;

namespace TextSmartCorrectionText {
inline constexpr const char* loginTitle = "温馨提示";
inline constexpr const char* loginMessage = "此功能需要登录后才能使用";
inline constexpr const char* loginConfirm = "立即登录";
} // namespace TextSmartCorrectionText

class TextSmartCorrectionLogic : public QObject {
    Q_OBJECT
public:
    // Opens the sign-in dialog (start-up installs it; the page layer cannot reach it).
    static std::function<QCoro::Task<void>()>& loginDialog();
    // How a suggestion is marked in the chapter text.
    static TextStyle annotationStyle();

    // The process-wide session unless another is given.
    explicit TextSmartCorrectionLogic(CorrectionSession* session = nullptr);
    ~TextSmartCorrectionLogic() override;

    void onInit();
    void onClose();
    bool isClosed() const { return _closed; }

    CorrectionSession& session() const { return *_session; }
    bool isPanelOpen() const { return _isPanelOpen; }
    bool isRefreshing() const { return _isRefreshing; }
    int selectedIndex() const { return _selectedIndex; }

    void switchTextSmartCorrectionPanel();
    void openTextSmartCorrectionPanel();
    void closeTextSmartCorrectionPanel();
    void onClickCheckBtn();
    QCoro::Task<void> refreshCorrection();
    void replaceAll();
    // One suggestion, or none for all of them.
    void _apply(const std::optional<CorrectionEditEntity>& edit);
    void ignore(const CorrectionEditEntity& edit);
    // Selects the suggestion and brings it into view.
    void scroll(const CorrectionEditEntity& edit);
    // The suggestions to list: the session's while its result still fits the text.
    QList<CorrectionEditEntity> correctedFragmentList() const;
    // Every change of a pane's body text, with the chapter the pane shows.
    void adjustCorrectedFragmentPositions(const QString& oldText, const QString& newText,
                                          const std::optional<QString>& chapterId);

Q_SIGNALS:
    void changed();

private:
    EditorBodyTabLogic* _editor() const;
    int _indexOf(const CorrectionEditEntity& edit) const;
    void _annotations();
    void _changed();
    void _update();

    QPointer<CorrectionSession> _session;
    QMetaObject::Connection _sessionConnection;
    bool _isPanelOpen = false;
    bool _isRefreshing = false;
    int _selectedIndex = -1;
    bool _closed = false;
};
