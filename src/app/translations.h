#pragma once

class QCoreApplication;

/**
 * Installs the program's translation for the user's language (and Qt's own, where the system
 * has it) on @p app; English stays when there is none.
 */
void installTranslations(QCoreApplication* app);
