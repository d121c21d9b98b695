// The writer's own background pictures and the cloud background list of the editor
// preference controller: adding, removing, the list replies and the cloud selection.
#include "pages/book/logics/editor_config_logic.h"

#include "data/account/account.h"
#include "extension/json_util.h"
#include "utils/file_util.h"
#include "utils/hive/hive_util.h"

#include <algorithm>
#include <climits>

namespace {
// Takes the task over and lets go of it on return, so the caller goes on without waiting and
// learns nothing about the outcome.
void edpicIssue(QCoro::Task<void>&& task) {
    QCoro::Task<void> detached = std::move(task);
}
} // namespace

// ---- own pictures ----

void EditorConfigLogic::addDiyBgImage(const QString& path) {
    _diyBgImageNameList.append(path);
    putValue("diyBgImageNameList", _diyBgImageNameList);
    Q_EMIT changed();
}

// With the picture at _bgIndex 2 in use, removing 0 moves the selection to 1, removing 2 falls
// back to type 0 and index 0, and removing 3 leaves the selection alone. An index out of range
// does nothing.
void EditorConfigLogic::removeDiyBgImage(int index) {
    if (index < 0 || index >= _diyBgImageNameList.size()) {
        return;
    }
    // Worked out before _bgIndex and _bgType change below. It also covers a lower index, because
    // then the selection number shifts.
    const bool affectsCurrent = _bgType == 2 && index <= _bgIndex;
    // A copy, not a reference: the path is still needed for the file cache and the file after the
    // entry has left the list.
    const QString path = _diyBgImageNameList[index];
    _removeBackgroundBaseColorCache(2, path);
    _diyBgImageNameList.removeAt(index);
    putValue("diyBgImageNameList", _diyBgImageNameList);
    _diyBgImageFileCache.remove(path);
    // The picture goes with its entry: nothing else refers to the file.
    if (FileUtil::resolveInside(path)) {
        edpicIssue(FileUtil::deleteFileFromSandBox(path));
    }
    if (_bgType == 2) {
        if (index < _bgIndex) {
            _bgIndex -= 1;
            putInt("bgIndex", _bgIndex);
        } else if (index == _bgIndex) {
            _bgType = 0;
            _bgIndex = 0;
            putInt("bgType", 0);
            putInt("bgIndex", 0);
        }
    }
    if (affectsCurrent) {
        _invalidateEditorThemePalette();
    }
    Q_EMIT changed();
    if (affectsCurrent) {
        edpicIssue(_refreshCurrentBackgroundBaseColor());
    }
}

// ---- cloud pictures ----

bool EditorConfigLogic::beginCloudBgLoad(bool force) {
    // Even a forced call is refused while a load is running. After true the caller has to reach
    // finishCloudBgLoad(), or later calls keep being refused.
    if (_isCloudBgLoading || (!force && _isCloudBgLoaded)) {
        return false;
    }
    _isCloudBgLoading = true;
    if (force) {
        // A forced load that fails thus leaves the list marked as not loaded, and the next
        // unforced call tries again.
        _isCloudBgLoaded = false;
    }
    return true;
}

void EditorConfigLogic::finishCloudBgLoad(bool success) {
    _isCloudBgLoading = false;
    if (success) {
        _isCloudBgLoaded = true;
    }
}

void EditorConfigLogic::_saveCloudBgList() {
    putValue("cloudBgEnabled", _cloudBgEnabled);
    putInt("cloudBgLimit", _cloudBgLimit);
    QStringList texts;
    texts.reserve(_cloudBgList.size());
    for (const auto& item : _cloudBgList) {
        // Each item is stored as one JSON text, so the list fits a plain string list.
        texts.append(JsonUtil::dumpQ(item.toJson()));
    }
    putValue("cloudBgList", texts);
}

void EditorConfigLogic::updateCloudBgList(const EditorBackgroundListEntity& list) {
    _cloudBgEnabled = list.enabled;
    // Clamped before narrowing: a limit of 3000000000 becomes 2147483647 instead of wrapping to a
    // negative number.
    _cloudBgLimit = static_cast<int>(std::clamp<qint64>(list.limit, INT_MIN, INT_MAX));
    _cloudBgList = list.items;
    _saveCloudBgList();
    if (const qint64 user = Account::instance().userId(); user > 0 && user != _cloudBgOwnerUserId) {
        _cloudBgOwnerUserId = user;
        putInt("cloudBgOwnerUserId", user);
    }
    int selected = -1;
    for (int i = 0; i < _cloudBgList.size(); ++i) {
        // The first item marked as selected wins; -1 means that none is marked.
        if (_cloudBgList[i].selected) {
            selected = i;
            break;
        }
    }
    // Only a cloud background follows the reply. Without a marked item the old index stays if it
    // still fits: index 4 with three items left falls back to type 0.
    if (_bgType == 3) {
        if (selected >= 0) {
            _bgIndex = selected;
            putInt("bgIndex", _bgIndex);
        } else if (_bgIndex < 0 || _bgIndex >= _cloudBgList.size()) {
            _bgType = 0;
            _bgIndex = 0;
            putInt("bgType", 0);
            putInt("bgIndex", 0);
        }
    }
    _invalidateEditorThemePalette();
    Q_EMIT changed();
    edpicIssue(_refreshCurrentBackgroundBaseColor());
}

void EditorConfigLogic::selectCloudBg(int index) {
    if (index < 0 || index >= _cloudBgList.size()) {
        return;
    }
    for (int i = 0; i < _cloudBgList.size(); ++i) {
        // Clears the mark on the other items, so the stored list holds exactly one selected item.
        _cloudBgList[i].selected = i == index;
    }
    _saveCloudBgList();
    setBgType(3);
    setBgIndex(index);
}

void EditorConfigLogic::removeCloudBg(int index) {
    if (index < 0 || index >= _cloudBgList.size()) {
        return;
    }
    // Has to come before removeAt(), since the key is read from the entry itself.
    _removeBackgroundBaseColorCache(3, _cloudBgList[index].qiniuKey);
    _cloudBgList.removeAt(index);
    _saveCloudBgList();
    if (_bgType == 3) {
        if (index < _bgIndex) {
            setBgIndex(_bgIndex - 1);
        } else if (index == _bgIndex) {
            setBgType(0);
            setBgIndex(0);
        }
    }
    Q_EMIT changed();
}

void EditorConfigLogic::_onCloudBgUserSignedIn(qint64 userId) {
    if (userId <= 0 || userId == _cloudBgOwnerUserId) {
        return;
    }
    // A list kept before its owner was recorded is taken to be this user's: the next reply
    // replaces it anyway, and the cloud selection survives an upgrade.
    const bool foreign = _cloudBgOwnerUserId != 0;
    _cloudBgOwnerUserId = userId;
    putInt("cloudBgOwnerUserId", userId);
    if (!foreign) {
        return;
    }
    ++_cloudBgEpoch;
    // Clearing both flags lets beginCloudBgLoad() accept a load for the new user even if the
    // previous user's load has not finished.
    _isCloudBgLoading = false;
    _isCloudBgLoaded = false;
    _cloudBgEnabled = false;
    _cloudBgLimit = 0;
    _cloudBgList.clear();
    _saveCloudBgList();
    if (_bgType == 3) {
        setBgType(0);
        setBgIndex(0);
        return;
    }
    _invalidateEditorThemePalette();
    Q_EMIT changed();
}
