#pragma once
// The App library's one entry, called by the host program.
extern "C" __attribute__((visibility("default"))) int tvlo_app_main(int argc, char** argv);

namespace AppIdentity {
// Names that place the application-support folder (<data home>/Tavlio). Called before any
// path is resolved, by the entry and by the test main.
void apply();
}

class QTranslator;
namespace AppLanguage {
// Qt's own texts (file dialogs, standard buttons, context menus) in Simplified Chinese,
// whatever the system's locale: the rest of the interface is Chinese. Returns the installed
// translator (owned by the application), or null when Qt's translation file is missing.
QTranslator* installQtTranslations();
}
