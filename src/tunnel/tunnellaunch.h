#pragma once

#include <string>
#include <vector>

/**
 * @brief The tunnel helper's steps around openvpn: the network right held back until the exec,
 * the management folder checked, the profile read and handed on, openvpn started by its fixed
 * path with nothing of the caller's environment.
 */
namespace TunnelLaunch {

/** The descriptor the caller hands the profile on, and the one openvpn reads it from. */
constexpr int ProfileFd = 3;
/** The descriptor openvpn finds the management folder on. */
constexpr int FolderFd = 4;

/** Keeps the network right permitted but not in effect, so that nothing before the exec uses it. */
void holdBackCapability();

/**
 * Opens the management folder @p path for openvpn: a folder (not a link) of the calling user
 * (real user id), private (mode 0700). Returns the descriptor, or -1 with @p error.
 */
int openPrivateFolder(const std::string& path, std::string* error);

/** Reads at most @p limit bytes from @p fd; false with @p error on a read error or more data. */
bool readBounded(int fd, size_t limit, std::string* out, std::string* error);

/** A sealed memory file holding @p text; -1 with @p error. */
int sealedMemoryFile(const std::string& text, std::string* error);

/**
 * Puts @p profileFd and @p folderFd at ProfileFd and FolderFd, closes every other descriptor but
 * the standard ones. False with @p error.
 */
bool arrangeDescriptors(int profileFd, int folderFd, std::string* error);

/**
 * Executes openvpn by its fixed path with @p args (without the program name), an environment of
 * a fixed search path only and, when @p withCapability and the helper holds it, the network
 * right raised for this exec. Returns only on failure, with @p error.
 */
void execOpenvpn(const std::vector<std::string>& args, bool withCapability, std::string* error);

} // namespace TunnelLaunch
