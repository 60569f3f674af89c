#pragma once

#include <QStringList>

/**
 * @brief Moves the test process into a network namespace of its own, which disappears with it.
 *
 * Must be called from main() before any thread exists: only the calling thread changes namespace,
 * and threads created later inherit it.
 */
namespace PrivateNetwork {
bool enter();
bool isActive();
/** Runs the ip tool inside the namespace; true when it succeeded. */
bool ip(const QStringList& arguments);
/** Points HOME and the XDG folders at a fresh folder under @p root, away from the real home. */
void useTemporaryHome(const QString& root);
} // namespace PrivateNetwork
