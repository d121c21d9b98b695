/*
 * Creates the one shared manager on first use and never deletes it.
 */
#include "utils/keyboard_sound_manager.h"

KeyboardSoundManager& KeyboardSoundManager::instance() {
    static KeyboardSoundManager* m = new KeyboardSoundManager();
    return *m;
}
