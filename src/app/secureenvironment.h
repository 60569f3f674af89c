#pragma once

/**
 * @brief Closes the ways a user could make a program that runs with a file capability load code
 *        of their choosing.
 *
 * The program holds no right of its own (the tunnel helper does), but a file capability or a
 * set-id bit given to it by hand would let any local user start it with that right. The dynamic
 * loader already drops LD_* in that case, but Qt and the GTK platform theme still take plugin
 * folders and modules from the environment and from "-platformpluginpath" on the command line.
 * In a secure start those are removed before anything loads a plugin.
 */
namespace SecureEnvironment {

/** True when the kernel started this process in secure mode (gained capabilities or set-id). */
bool isSecureStart();

/**
 * When secure is true, unsets the environment variables that name code to load and removes
 * "-platformpluginpath DIR" from argv (argc shrinks accordingly). Otherwise does nothing.
 */
void harden(bool secure, int *argc, char **argv);

} // namespace SecureEnvironment
