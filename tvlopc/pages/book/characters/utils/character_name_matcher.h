#pragma once
// Where a book's character names occur in a text: the rule shared by the mention scan and the
// editor's name marks. Names are trimmed and case-folded; a name that several characters
// share is ambiguous and never matches; each name's occurrences do not overlap each other;
// across names the earliest start wins, the longer name on a tie, and a later overlap is
// dropped. Offsets are UTF-16 units into the text as given. The matcher is immutable once
// built, so one copy may serve several threads.
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <unordered_map>
#include <vector>

struct CharacterMatchNames {
    QString id;
    QStringList names;
};

struct CharacterNameMatch {
    int character = 0; // index into ids()
    int offset = 0;
    int length = 0;
};

class CharacterNameMatcher {
public:
    explicit CharacterNameMatcher(const QList<CharacterMatchNames>& characters);

    // Accepted matches in ascending offset order, found in one pass over the text.
    QList<CharacterNameMatch> match(QStringView text) const;
    // The same reply found by searching each name in turn (kept as the reference the
    // automaton is measured and checked against).
    QList<CharacterNameMatch> matchPerName(QStringView text) const;

    // The distinct character ids, in first-met order.
    const QStringList& ids() const { return _ids; }
    // True when no name can match (no names, or every name is shared).
    bool isEmpty() const { return _names.empty(); }

    // Lower case per code point, keeping the length: a code point whose lower case needs a
    // different number of UTF-16 units stays as it is, so offsets stay valid for the original.
    static QString foldCase(QStringView text);

private:
    struct Name {
        QString folded;
        int character = 0;
    };
    struct Node {
        int fail = 0;
        int name = -1;     // the searched name ending here
        int dictLink = -1; // nearest node on the fail chain that ends a name
        int depth = 0;
    };
    int _step(int node, char16_t unit) const;
    QList<CharacterNameMatch> _accept(std::vector<CharacterNameMatch>& candidates) const;

    QStringList _ids;
    std::vector<Name> _names; // searched names, first-met order
    std::vector<Node> _nodes;
    std::vector<int> _rootNext; // dense first step: most text units start nothing
    std::unordered_map<quint64, int> _next;
};
