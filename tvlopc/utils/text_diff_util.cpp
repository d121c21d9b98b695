/*
 * Turns two texts into equal, removed and inserted runs, working on UTF-32 copies so that
 * positions count code points. diffPieces fixes the deadline and picks line or character mode;
 * diffMain trims the shared ends, diffCompute settles the easy cases, and diffBisect splits the
 * rest at a meeting point whose halves go back to diffMain. diffCleanupMerge then normalises the
 * runs, and diffCleanupSemantic folds short equalities where the caller wants that. A change to
 * these steps must keep one rule: equal plus removed runs spell the old text, equal plus inserted
 * runs the new one.
 */
#include "utils/text_diff_util.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using DiffClock = std::chrono::steady_clock;
using DiffText = std::u32string;

// The working form of TextDiffRun. In line mode the text holds one symbol per line instead of
// characters.
struct DiffPiece {
    TextDiffOp op;
    DiffText text;
};
using DiffPieces = std::vector<DiffPiece>;

DiffText toDiffText(const QString& s) {
    const QList<uint> ucs = s.toUcs4();
    DiffText t;
    t.reserve(ucs.size());
    for (uint c : ucs) t.push_back(static_cast<char32_t>(c));
    return t;
}

QString fromDiffText(const DiffText& t) {
    return QString::fromUcs4(t.data(), static_cast<qsizetype>(t.size()));
}

size_t diffCommonPrefix(const DiffText& a, const DiffText& b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The result may overlap the common prefix: for "aa" and "aaa" both are 2. Callers therefore cut
// the prefix off before they ask for the suffix.
size_t diffCommonSuffix(const DiffText& a, const DiffText& b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
    return i;
}

// Declared ahead because the search is mutually recursive: diffMain, diffCompute, diffBisect,
// diffBisectSplit and back to diffMain.
DiffPieces diffMain(const DiffText& a, const DiffText& b, DiffClock::time_point deadline);

// Cuts a before x and b before y, the point where the two paths met, and solves the halves
// separately. Going through diffMain trims each half again, and appending the tail to the head
// keeps the text order.
DiffPieces diffBisectSplit(const DiffText& a, const DiffText& b, size_t x, size_t y, DiffClock::time_point deadline) {
    DiffPieces head = diffMain(a.substr(0, x), b.substr(0, y), deadline);
    DiffPieces tail = diffMain(a.substr(x), b.substr(y), deadline);
    head.insert(head.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    return head;
}

// Myers' middle snake: walks the edit graph from both corners at once and splits the problem
// where the two paths meet. Past the deadline the pair is reported as replaced wholesale.
DiffPieces diffBisect(const DiffText& a, const DiffText& b, DiffClock::time_point deadline) {
    // diffCompute passes two texts of at least two symbols, neither containing the other. Signed
    // types are needed because diagonals, k = x - y, can be negative.
    const long n = static_cast<long>(a.size());
    const long m = static_cast<long>(b.size());
    // Each side needs to cover only half of the longest possible script, n + m edits, rounded up.
    const long maxD = (n + m + 1) / 2;
    const long vOffset = maxD;
    const long vLength = 2 * maxD;
    // v1 holds the furthest x reached on each forward diagonal, v2 the same counted from the ends
    // of both texts. Index vOffset is diagonal 0, and -1 marks a diagonal not reached yet.
    std::vector<long> v1(static_cast<size_t>(vLength), -1);
    std::vector<long> v2(static_cast<size_t>(vLength), -1);
    // Seeds diagonal 1 so that round 0, which reads the neighbour above, starts at x = 0. For "ab"
    // against "ba" the paths meet in round 1 at x = 2, y = 1; the halves "ab"/"b" and ""/"a" give
    // remove "a", equal "b", insert "a".
    v1[static_cast<size_t>(vOffset + 1)] = 0;
    v2[static_cast<size_t>(vOffset + 1)] = 0;
    const long delta = n - m;
    // An odd delta means the forward path meets the reverse one.
    const bool front = delta % 2 != 0;
    // These margins shrink the range of diagonals once a path has left the grid, so later rounds
    // skip those that cannot come back.
    long k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    for (long d = 0; d < maxD; ++d) {
        // The clock is read once per round, so a round that has begun runs to its end.
        if (DiffClock::now() > deadline) break;
        for (long k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
            const long k1Off = vOffset + k1;
            long x1;
            // Takes the neighbour that got further: from diagonal k1 + 1 the step is an insertion
            // and x stays, from k1 - 1 it is a deletion and x grows by one. The outermost
            // diagonals have just one neighbour to come from.
            if (k1 == -d || (k1 != d && v1[k1Off - 1] < v1[k1Off + 1])) x1 = v1[k1Off + 1];
            else x1 = v1[k1Off - 1] + 1;
            long y1 = x1 - k1;
            // Matching symbols cost no edit, so the path follows them as far as they go.
            while (x1 < n && y1 < m && a[x1] == b[y1]) {
                ++x1;
                ++y1;
            }
            v1[k1Off] = x1;
            if (x1 > n) {
                k1end += 2;
            } else if (y1 > m) {
                k1start += 2;
            } else if (front) {
                // A reverse diagonal k2 is the forward diagonal delta - k2, because its x and y
                // are counted from the far ends. The bounds check is needed since delta can shift
                // the index outside the array.
                const long k2Off = vOffset + delta - k1;
                if (k2Off >= 0 && k2Off < vLength && v2[k2Off] != -1) {
                    // Turns the reverse distance into a position from the start of a. The paths
                    // overlap once the forward x has reached it.
                    const long x2 = n - v2[k2Off];
                    if (x1 >= x2) return diffBisectSplit(a, b, size_t(x1), size_t(y1), deadline);
                }
            }
        }
        // The same walk from the far corner, with x2 and y2 counting symbols consumed from the
        // ends.
        for (long k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
            const long k2Off = vOffset + k2;
            long x2;
            if (k2 == -d || (k2 != d && v2[k2Off - 1] < v2[k2Off + 1])) x2 = v2[k2Off + 1];
            else x2 = v2[k2Off - 1] + 1;
            long y2 = x2 - k2;
            while (x2 < n && y2 < m && a[n - x2 - 1] == b[m - y2 - 1]) {
                ++x2;
                ++y2;
            }
            v2[k2Off] = x2;
            if (x2 > n) {
                k2end += 2;
            } else if (y2 > m) {
                k2start += 2;
            } else if (!front) {
                const long k1Off = vOffset + delta - k2;
                if (k1Off >= 0 && k1Off < vLength && v1[k1Off] != -1) {
                    const long x1 = v1[k1Off];
                    // Recovers y from x - k, where k is k1Off - vOffset.
                    const long y1 = vOffset + x1 - k1Off;
                    if (x1 >= n - x2) return diffBisectSplit(a, b, size_t(x1), size_t(y1), deadline);
                }
            }
        }
    }
    // Also reached when the rounds run out without a meeting: "ab" against "cd" has maxD 2, and
    // rounds 0 and 1 find no overlap.
    return {{TextDiffOp::remove, a}, {TextDiffOp::insert, b}};
}

// Expects the shared prefix and suffix to be gone already, and at most one text to be empty;
// diffMain ensures both.
DiffPieces diffCompute(const DiffText& a, const DiffText& b, DiffClock::time_point deadline) {
    if (a.empty()) return {{TextDiffOp::insert, b}};
    if (b.empty()) return {{TextDiffOp::remove, a}};
    const bool aLonger = a.size() > b.size();
    const DiffText& longer = aLonger ? a : b;
    const DiffText& shorter = aLonger ? b : a;
    // If the shorter text lies whole inside the longer one, the rest is a pure insertion or
    // deletion. "bc" against "abcd" gives insert "a", equal "bc", insert "d".
    const size_t at = longer.find(shorter);
    if (at != DiffText::npos) {
        const TextDiffOp op = aLonger ? TextDiffOp::remove : TextDiffOp::insert;
        DiffPieces out;
        if (at > 0) out.push_back({op, longer.substr(0, at)});
        out.push_back({TextDiffOp::equal, shorter});
        if (at + shorter.size() < longer.size()) out.push_back({op, longer.substr(at + shorter.size())});
        return out;
    }
    // A single symbol that was not found in the longer text shares nothing with it, so there is
    // nothing to search for.
    if (shorter.size() == 1) return {{TextDiffOp::remove, a}, {TextDiffOp::insert, b}};
    return diffBisect(a, b, deadline);
}

// Equal texts give one equal run, or no run when both are empty. Otherwise the edits for the
// middle are placed between the trimmed prefix and suffix.
DiffPieces diffMain(const DiffText& a, const DiffText& b, DiffClock::time_point deadline) {
    if (a == b) {
        if (a.empty()) return {};
        return {{TextDiffOp::equal, a}};
    }
    const size_t prefix = diffCommonPrefix(a, b);
    const DiffText a1 = a.substr(prefix);
    const DiffText b1 = b.substr(prefix);
    // Measured on what the prefix left over, so the two trims cannot claim the same symbols and
    // the lengths below cannot go under zero.
    const size_t suffix = diffCommonSuffix(a1, b1);
    DiffPieces out;
    if (prefix > 0) out.push_back({TextDiffOp::equal, a.substr(0, prefix)});
    DiffPieces middle = diffCompute(a1.substr(0, a1.size() - suffix), b1.substr(0, b1.size() - suffix), deadline);
    out.insert(out.end(), std::make_move_iterator(middle.begin()), std::make_move_iterator(middle.end()));
    if (suffix > 0) out.push_back({TextDiffOp::equal, a1.substr(a1.size() - suffix)});
    return out;
}

bool diffEndsWith(const DiffText& s, const DiffText& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool diffStartsWith(const DiffText& s, const DiffText& head) {
    return s.size() >= head.size() && s.compare(0, head.size(), head) == 0;
}

// Joins neighbouring runs of one kind, groups each stretch of edits into one deletion and one
// insertion with their shared ends moved into the equalities, and slides single edits over
// an equality where that removes it.
void diffCleanupMerge(DiffPieces& runs) {
    bool again = true;
    while (again) {
        again = false;
        // An empty equality as a sentinel: edits are flushed when an equality is reached, so
        // without it a stretch at the end of the list would stay unmerged.
        runs.push_back({TextDiffOp::equal, {}});
        size_t pointer = 0;
        size_t countDelete = 0, countInsert = 0;
        DiffText textDelete, textInsert;
        while (pointer < runs.size()) {
            switch (runs[pointer].op) {
                case TextDiffOp::insert:
                    ++countInsert;
                    textInsert += runs[pointer].text;
                    ++pointer;
                    break;
                case TextDiffOp::remove:
                    ++countDelete;
                    textDelete += runs[pointer].text;
                    ++pointer;
                    break;
                case TextDiffOp::equal: {
                    // With two or more edits in the stretch it is rebuilt. Remove "abc" and insert
                    // "abd" become equal "ab", remove "c", insert "d".
                    if (countDelete + countInsert > 1) {
                        const size_t start = pointer - countDelete - countInsert;
                        if (countDelete != 0 && countInsert != 0) {
                            const size_t prefix = diffCommonPrefix(textInsert, textDelete);
                            if (prefix != 0) {
                                const DiffText shared = textInsert.substr(0, prefix);
                                if (start > 0 && runs[start - 1].op == TextDiffOp::equal) {
                                    runs[start - 1].text += shared;
                                } else {
                                    // The equal case closes a stretch, so the run before one is an
                                    // equality unless the stretch opens the list. Here start is 0,
                                    // and the new run at the front shifts pointer by one.
                                    runs.insert(runs.begin(), {TextDiffOp::equal, shared});
                                    ++pointer;
                                }
                                textInsert.erase(0, prefix);
                                textDelete.erase(0, prefix);
                            }
                            const size_t suffix = diffCommonSuffix(textInsert, textDelete);
                            if (suffix != 0) {
                                runs[pointer].text = textInsert.substr(textInsert.size() - suffix) + runs[pointer].text;
                                textInsert.erase(textInsert.size() - suffix);
                                textDelete.erase(textDelete.size() - suffix);
                            }
                        }
                        // Computed again because an inserted prefix run may have moved the stretch
                        // since start was taken.
                        const size_t first = pointer - countDelete - countInsert;
                        runs.erase(runs.begin() + long(first), runs.begin() + long(pointer));
                        pointer = first;
                        if (!textDelete.empty()) {
                            runs.insert(runs.begin() + long(pointer), {TextDiffOp::remove, textDelete});
                            ++pointer;
                        }
                        if (!textInsert.empty()) {
                            runs.insert(runs.begin() + long(pointer), {TextDiffOp::insert, textInsert});
                            ++pointer;
                        }
                        ++pointer;
                    } else if (pointer != 0 && runs[pointer - 1].op == TextDiffOp::equal) {
                        runs[pointer - 1].text += runs[pointer].text;
                        // pointer stays put, as the erase has moved the next run into this index.
                        runs.erase(runs.begin() + long(pointer));
                    } else {
                        ++pointer;
                    }
                    countInsert = countDelete = 0;
                    textDelete.clear();
                    textInsert.clear();
                    break;
                }
            }
        }
        // Drops the sentinel unless a shared suffix was moved into it.
        if (!runs.empty() && runs.back().op == TextDiffOp::equal && runs.back().text.empty()) runs.pop_back();

        // A<ins>BA</ins>C -> <ins>AB</ins>AC and A<ins>BC</ins>B -> AB<ins>CB</ins>.
        for (size_t i = 1; i + 1 < runs.size(); ++i) {
            DiffPiece& before = runs[i - 1];
            DiffPiece& edit = runs[i];
            DiffPiece& after = runs[i + 1];
            // Only an edit with an equality on both sides can slide.
            if (before.op != TextDiffOp::equal || after.op != TextDiffOp::equal) continue;
            if (!before.text.empty() && diffEndsWith(edit.text, before.text)) {
                edit.text = before.text + edit.text.substr(0, edit.text.size() - before.text.size());
                after.text = before.text + after.text;
                runs.erase(runs.begin() + long(i - 1));
                // Erasing the equality can bring this edit next to other edits, which another pass
                // has to join.
                again = true;
            } else if (!after.text.empty() && diffStartsWith(edit.text, after.text)) {
                before.text += after.text;
                edit.text = edit.text.substr(after.text.size()) + after.text;
                runs.erase(runs.begin() + long(i + 1));
                again = true;
            }
        }
    }
}

// Judges an equality once edits on both sides of it have been counted, using the larger of
// inserted and deleted length per side. Remove "ab", equal "x", insert "cd" has 1 against 2 and 2,
// so it becomes remove "abx", insert "xcd".
void diffCleanupSemantic(DiffPieces& runs) {
    bool changes = false;
    std::vector<size_t> equalities;
    bool hasLastEquality = false;
    DiffText lastEquality;
    size_t insertedBefore = 0, deletedBefore = 0, insertedAfter = 0, deletedAfter = 0;
    long pointer = 0;
    while (pointer < long(runs.size())) {
        const DiffPiece& run = runs[size_t(pointer)];
        if (run.op == TextDiffOp::equal) {
            equalities.push_back(size_t(pointer));
            // What was counted since the previous equality now lies before this one, and the count
            // after it starts at zero.
            insertedBefore = insertedAfter;
            deletedBefore = deletedAfter;
            insertedAfter = deletedAfter = 0;
            lastEquality = run.text;
            hasLastEquality = true;
        } else {
            if (run.op == TextDiffOp::insert) insertedAfter += run.text.size();
            else deletedAfter += run.text.size();
            if (hasLastEquality && lastEquality.size() <= std::max(insertedBefore, deletedBefore) &&
                lastEquality.size() <= std::max(insertedAfter, deletedAfter)) {
                // The equality becomes a deletion followed by an insertion of the same text.
                const size_t at = equalities.back();
                // The insert may reallocate the vector, so the reference run must not be used from
                // here on; lastEquality is a copy for that reason.
                runs.insert(runs.begin() + long(at), {TextDiffOp::remove, lastEquality});
                runs[at + 1].op = TextDiffOp::insert;
                // Drops the folded equality and the one before it, whose following edits have just
                // grown, so that the latter is judged again. The scan resumes after the equality
                // still on the stack; with none left, -1 plus the increment below restarts at run
                // 0.
                equalities.pop_back();
                if (!equalities.empty()) equalities.pop_back();
                pointer = equalities.empty() ? -1 : long(equalities.back());
                insertedBefore = deletedBefore = insertedAfter = deletedAfter = 0;
                hasLastEquality = false;
                lastEquality.clear();
                changes = true;
            }
        }
        ++pointer;
    }
    // Folding leaves removals and insertions interleaved, and merging groups them again.
    if (changes) diffCleanupMerge(runs);
}

DiffPieces toPieces(const QList<TextDiffRun>& runs) {
    DiffPieces out;
    out.reserve(size_t(runs.size()));
    for (const TextDiffRun& r : runs) out.push_back({r.op, toDiffText(r.text)});
    return out;
}

// Empty pieces are dropped, so the result has no run without text.
QList<TextDiffRun> fromPieces(const DiffPieces& pieces) {
    QList<TextDiffRun> out;
    out.reserve(qsizetype(pieces.size()));
    for (const DiffPiece& p : pieces) {
        if (!p.text.empty()) out.append({p.op, fromDiffText(p.text)});
    }
    return out;
}

// Lines with their line feed, each a symbol past the code point range.
std::vector<DiffText> diffSplitLines(const DiffText& text) {
    std::vector<DiffText> lines;
    size_t start = 0;
    while (start < text.size()) {
        // The line feed stays with its line and a last line may lack one: "a\nb" gives "a\n" and
        // "b". Joining the lines restores the text exactly.
        size_t end = text.find(U'\n', start);
        end = end == DiffText::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Long texts are compared line by line first; each stretch of replaced lines is then compared
// character by character (line against line where the counts match), so that a text with
// edits in most paragraphs still finishes inside the deadline with in-place runs.
DiffPieces diffByLines(const DiffText& a, const DiffText& b, DiffClock::time_point deadline) {
    std::map<DiffText, char32_t> ids;
    std::vector<DiffText> byId;
    auto encode = [&](const DiffText& text) {
        DiffText out;
        for (DiffText& line : diffSplitLines(text)) {
            // Both texts share this table, so identical lines get the same symbol and compare as
            // equal. The symbol is the base plus the index in byId, which lineTexts subtracts
            // again.
            auto [it, fresh] = ids.try_emplace(line, char32_t(0x110000 + byId.size()));
            if (fresh) byId.push_back(line);
            out.push_back(it->second);
        }
        return out;
    };
    const DiffText la = encode(a);
    const DiffText lb = encode(b);
    DiffPieces lineRuns = diffMain(la, lb, deadline);
    auto lineTexts = [&](const DiffText& symbols) {
        std::vector<DiffText> out;
        for (char32_t s : symbols) out.push_back(byId[s - 0x110000]);
        return out;
    };
    DiffPieces out;
    auto append = [&out](DiffPieces more) {
        out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    };
    for (size_t i = 0; i < lineRuns.size(); ++i) {
        const DiffPiece& run = lineRuns[i];
        if (run.op == TextDiffOp::equal) {
            DiffText joined;
            for (const DiffText& line : lineTexts(run.text)) joined += line;
            out.push_back({TextDiffOp::equal, joined});
            continue;
        }
        // A stretch of removed and inserted lines.
        std::vector<DiffText> removed, inserted;
        // Gathers the edits up to the next equality, whatever their order, so both sides of a
        // replacement can be compared together.
        while (i < lineRuns.size() && lineRuns[i].op != TextDiffOp::equal) {
            std::vector<DiffText> lines = lineTexts(lineRuns[i].text);
            auto& into = lineRuns[i].op == TextDiffOp::remove ? removed : inserted;
            into.insert(into.end(), lines.begin(), lines.end());
            ++i;
        }
        // The inner loop stopped one past the stretch, and the outer loop's increment would
        // otherwise skip that equality.
        --i;
        if (removed.size() == inserted.size()) {
            // Three lines replaced by three are compared in pairs. Two replaced by three have no
            // clear pairing and are joined below. The pairs share one deadline; after it passes,
            // diffMain still trims their shared ends.
            for (size_t k = 0; k < removed.size(); ++k) append(diffMain(removed[k], inserted[k], deadline));
        } else {
            DiffText ra, ib;
            for (const DiffText& line : removed) ra += line;
            for (const DiffText& line : inserted) ib += line;
            append(diffMain(ra, ib, deadline));
        }
    }
    return out;
}

// Both texts must exceed this many code points for line mode; a long text against a short one is
// compared by character.
constexpr size_t diffLineModeLength = 20000;

DiffPieces diffPieces(const QString& oldText, const QString& newText, std::chrono::milliseconds deadline) {
    // Fixed once as a point in time, so the recursive calls share one budget instead of getting a
    // fresh one each. The clean-up afterwards is not bounded by it.
    const DiffClock::time_point until = DiffClock::now() + deadline;
    const DiffText a = toDiffText(oldText);
    const DiffText b = toDiffText(newText);
    DiffPieces pieces = a.size() > diffLineModeLength && b.size() > diffLineModeLength ? diffByLines(a, b, until)
                                                                                        : diffMain(a, b, until);
    diffCleanupMerge(pieces);
    return pieces;
}

}  // namespace

// Neighbouring runs are merged but short equalities stay: "ab" to "ba" gives remove "a", equal
// "b", insert "a", where diff gives remove "ab", insert "ba".
QList<TextDiffRun> TextDiffUtil::rawDiff(const QString& oldText, const QString& newText,
                                         std::chrono::milliseconds deadline) {
    return fromPieces(diffPieces(oldText, newText, deadline));
}

QList<TextDiffRun> TextDiffUtil::diff(const QString& oldText, const QString& newText,
                                      std::chrono::milliseconds deadline) {
    DiffPieces pieces = diffPieces(oldText, newText, deadline);
    diffCleanupSemantic(pieces);
    return fromPieces(pieces);
}

// If no equality is short enough to fold, the runs are not merged either; they come back as given,
// less the empty ones.
void TextDiffUtil::cleanupSemantic(QList<TextDiffRun>& runs) {
    DiffPieces pieces = toPieces(runs);
    diffCleanupSemantic(pieces);
    runs = fromPieces(pieces);
}

// For remove "a", equal "b", insert "c" this gives "ab", and newTextOf gives "bc".
QString TextDiffUtil::oldTextOf(const QList<TextDiffRun>& runs) {
    QString out;
    for (const TextDiffRun& r : runs) {
        if (r.op != TextDiffOp::insert) out += r.text;
    }
    return out;
}

QString TextDiffUtil::newTextOf(const QList<TextDiffRun>& runs) {
    QString out;
    for (const TextDiffRun& r : runs) {
        if (r.op != TextDiffOp::remove) out += r.text;
    }
    return out;
}
