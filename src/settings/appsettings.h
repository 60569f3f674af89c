#pragma once

#include <QString>

class QSettings;

// The application-wide settings store and its application-level keys.
// Used on the GUI thread only.

/** @brief The process's one settings store; the first call creates it and applies the autostart key. */
QSettings* appSettings();

bool isStartMinimized(QSettings* settings);
void setStartMinimized(QSettings* settings, bool minimized);

bool autostart(QSettings* settings);
/** Stores "autostart2" and writes or removes the autostart entry; returns the file error text or empty. */
QString setAutostart(QSettings* settings, bool enable);
/** Writes or removes ~/.config/autostart/veltaro.desktop; returns the file error text or empty. */
QString applyAutostart(bool enable);

QString storageDir(QSettings* settings);
void setStorageDir(QSettings* settings, const QString& path);
/**
 * Deletions above which a synchronization waits for the user's word: more than this fraction of
 * a share's synchronized items ("mass-deletion-fraction", default 0.5) and more than this count
 * ("mass-deletion-count", default 100). Values out of range read as the defaults.
 */
double massDeletionFraction(QSettings* settings);
int massDeletionCount(QSettings* settings);
void setMassDeletionLimits(QSettings* settings, double fraction, int count);

/** The stored storage folder in native separator form, without asking anybody (empty if unset). */
QString storedStoragePath();
