#include "utils/trash_util.h"

TrashUtil& TrashUtil::instance() {
    static TrashUtil* t = new TrashUtil();
    return *t;
}
