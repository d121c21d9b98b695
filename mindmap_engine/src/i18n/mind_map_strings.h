/*
 * Declares one plain struct that holds every text as a field, so that a language is simply one
 * filled instance of it. Callers get an instance through resolve and then read fields directly or
 * call a method that builds a message from that instance's own patterns. Nothing here remembers
 * the chosen language; it lives in the reference the caller holds.
 */
#pragma once
// The engine's own texts in two fixed sets, Chinese and English, chosen by the locale option.
#include <QString>

namespace mindmap {

enum class MindMapLocale { system, zh, en };

// "MindMapLocale.zh" and so on.
QString toString(MindMapLocale locale);

// An aggregate without constructors, filled by field name. Both sets list their values in this
// declaration order, as C++ demands, so moving a field here means moving it there too.
struct MindMapStrings {
    QString menuAddChild;
    QString menuAddSibling;
    QString menuAddParent;
    QString menuDeleteNode;
    QString menuEditProperties;
    QString menuCreateArrow;
    QString menuCreateSummary;
    QString menuFocusMode;
    QString menuInsertImage;
    QString menuRemoveImage;
    QString menuSetHyperlink;
    QString menuRemoveHyperlink;
    QString menuAddTag;
    QString menuAddIcon;
    QString menuExpandNode;
    QString menuCollapseNode;
    QString cancel;
    QString confirm;
    QString dialogSetImage;
    QString dialogSetHyperlink;
    QString dialogAddTag;
    QString dialogAddIcon;
    QString fieldImageUrl;
    QString fieldWidth;
    QString fieldHeight;
    QString fieldFit;
    QString fieldHyperlink;
    QString fieldTag;
    QString fieldIcon;
    QString focusModeLabel;
    QString unknownNode;
    QString escExit;
    QString centralTopic;
    QString newNode;
    QString summaryLabel;
    QString cannotDeleteRootNode;
    // Fields ending in Pattern hold a marker in braces and are not ready for display until it is
    // replaced.
    QString invalidNodeIdPattern;
    QString cannotMoveIntoMovedNodes;
    QString cannotMoveToDescendant;
    QString parentNotFoundPattern;
    QString cannotMoveRootNode;
    QString cannotMoveToItself;
    QString cannotInsertParentForRoot;
    QString noArrowSource;
    QString notInArrowCreationMode;
    QString notInSummaryCreationMode;
    QString noNodesForSummary;
    QString summaryFailedPattern;
    // Carries two markers, {start} and {end}, where the other patterns have one; a finished text
    // needs both replaced.
    QString invalidChildRangePattern;
    QString arrowNotFoundPattern;
    QString summaryNotFoundPattern;
    QString clipboardEmpty;
    QString captureKeyMissing;
    QString captureSurfaceMissing;
    QString pngConversionFailed;
    QString noNodesSelected;
    QString nodeNotFoundPattern;
    QString cannotSelectRootNode;

    static const MindMapStrings& zh();
    static const MindMapStrings& en();

    // English and Chinese as asked; system follows the system language.
    static const MindMapStrings& resolve(MindMapLocale locale);
    // Takes the language code as an argument, so the system rule can be applied to any code
    // without changing the system's language.
    static const MindMapStrings& resolve(MindMapLocale locale, const QString& systemLanguageCode);
    // "zh" in any case, or "zh-" and anything.
    static bool _isChinese(const QString& languageCode);

    QString errorInvalidNodeId(const QString& id) const;
    QString errorArrowNotFound(const QString& id) const;
    QString errorSummaryNotFound(const QString& id) const;
    QString errorCannotFindParentOfNode(const QString& id) const;
    QString errorNodeNotFound(const QString& id) const;
    QString errorFailedToCreateSummary(const QString& error) const;
    // The label, ": " and the topic.
    QString focusModeTitle(const QString& topic) const;
};

} // namespace mindmap
