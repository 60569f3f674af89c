#pragma once

class QCoreApplication;

/**
 * Installs the program's translation for the user's language (and Qt's own, where the system
 * has it) on @p app; English stays when there is none.
 */
void installTranslations(QCoreApplication* app);

/**
 * Installs the English singular forms of the texts that hold a count (the source texts are the
 * plural forms): "1 file", not "1 files", in every language without a translation of its own.
 * Part of installTranslations().
 */
void installEnglishPlurals(QCoreApplication* app);
