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
// Also turns the default locale to Simplified Chinese (the file dialogs' file types) and names
// the folder and drive types that Qt's translation file leaves in English.
QTranslator* installQtTranslations();
// Dates in the toolkit's views (the file dialogs' "修改日期") follow the system's time locale:
// made Chinese for this process before the application object reads it, unless LC_ALL rules.
void useChineseDates();
}
