// veltaro-tunnel: the one file of the program that holds a right (cap_net_admin). The program
// starts it with a profile on descriptor 3 and the private folder of the management socket as
// its argument; it checks both, writes the profile anew from the allowed options only and
// becomes openvpn, started by its fixed path with the command line built here. Its messages
// go to standard error in openvpn's machine-readable form, so that the program shows them as
// the engine's own.
//
//   veltaro-tunnel FOLDER      run a tunnel (profile on descriptor 3)
//   veltaro-tunnel --version   openvpn's version text

#include "canonicalprofile.h"
#include "ovpnconfigreader.h"
#include "pushfilter.h"
#include "tunnellaunch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/time.h>
#include <unistd.h>

namespace {

// openvpn's flag for a fatal message in --machine-readable-output.
constexpr unsigned FatalFlag = 0x10;

[[noreturn]] void fatal(const std::string& text)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    fprintf(stderr, "%lld.%06ld %x veltaro-tunnel: %s\n", static_cast<long long>(now.tv_sec), long(now.tv_usec),
            FatalFlag, text.c_str());
    fflush(stderr);
    _exit(1);
}

std::string describe(const ProfileProblem& p)
{
    const std::string line = " (line " + std::to_string(p.line) + ")";
    switch (p.kind) {
    case ProfileProblem::None:
        break;
    case ProfileProblem::NotText:
        return "the profile is not text";
    case ProfileProblem::TooLarge:
        return "the profile is too large";
    case ProfileProblem::LineTooLong:
        return "a line is too long" + line;
    case ProfileProblem::BadLine:
        return "a line cannot be read" + line;
    case ProfileProblem::MissingEndTag:
        return "the block <" + p.subject + "> has no end tag" + line;
    case ProfileProblem::OptionNotAllowed:
        return "the option \"" + p.subject + "\" is not allowed" + line;
    case ProfileProblem::NamesFile:
    case ProfileProblem::FileOutsideFolder:
    case ProfileProblem::FileUnreadable:
        return "the option \"" + p.subject + "\" names a file" + line;
    case ProfileProblem::BadKeyMaterial:
        return "the key material of the option \"" + p.subject + "\" is not valid" + line;
    }
    return "unknown problem";
}

/** openvpn's command line: the program's defaults, the profile, then what the profile may not change. */
std::vector<std::string> openvpnArguments()
{
    // Errors in everything after this arrive in the machine-readable form.
    std::vector<std::string> args = {"--machine-readable-output"};
    // Defaults the profile may override.
    for (const char* a :
         {"--route-method", "exe", "--ping-restart", "0", "--resolv-retry", "5", "--dev-type", "tun", "--verb", "3"})
        args.push_back(a);
    // In front of the profile's own: the first matching filter wins.
    for (const auto& rule : PushFilter::rules()) {
        args.push_back("--pull-filter");
        args.push_back(rule.first);
        args.push_back(rule.second);
    }
    args.push_back("--config");
    args.push_back("/proc/self/fd/" + std::to_string(TunnelLaunch::ProfileFd));
    // Nothing is ever run: routes and addresses go through netlink.
    for (const char* a : {"--script-security", "0", "--management"})
        args.push_back(a);
    args.push_back("/proc/self/fd/" + std::to_string(TunnelLaunch::FolderFd) + "/management");
    for (const char* a : {"unix", "--management-client", "--management-hold", "--management-up-down"})
        args.push_back(a);
    return args;
}

} // namespace

int main(int argc, char** argv)
{
    // Nothing of the caller's environment reaches openvpn or the libraries it loads.
    clearenv();
    TunnelLaunch::holdBackCapability();

    std::string error;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        TunnelLaunch::execOpenvpn({"--version"}, false, &error);
        fatal(error);
    }
    if (argc != 2 || argv[1][0] == '\0')
        fatal("usage: veltaro-tunnel FOLDER (the profile on descriptor 3)");

    const int folder = TunnelLaunch::openPrivateFolder(argv[1], &error);
    if (folder < 0)
        fatal(error);

    std::string profile;
    if (!TunnelLaunch::readBounded(TunnelLaunch::ProfileFd, OvpnConfigReader::MaxProfileSize, &profile, &error))
        fatal(error);
    close(TunnelLaunch::ProfileFd);

    CanonicalProfile canonical;
    ProfileProblem problem;
    if (!CanonicalProfile::write(profile, &canonical, &problem))
        fatal("the profile cannot be used: " + describe(problem));

    const int file = TunnelLaunch::sealedMemoryFile(canonical.text, &error);
    if (file < 0 || !TunnelLaunch::arrangeDescriptors(file, folder, &error))
        fatal(error);
    TunnelLaunch::execOpenvpn(openvpnArguments(), true, &error);
    fatal(error);
}
