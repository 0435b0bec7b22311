/*
 * zeb-emuctl: client of the emulator's control socket, and under the names
 * insmod, rmmod and mknod the twin's stand-ins for those tools. Exit status
 * and messages follow the real tools.
 *
 *   zeb-emuctl COMMAND...        one command line, prints the reply
 *   zeb-emuctl dcf feed < EDGES  streams edge lines, replies when played
 *   insmod FILE | rmmod NAME | mknod [-m MODE] NAME TYPE [MAJOR MINOR]
 *
 * The socket is /twin/run/emukernel.ctl unless ZEB_EMU_CTL names another.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned TIMEMOD_MAJOR = 248;

// ZEB_EMU_CTL is used when it is set and not empty. An empty value falls back to the default path.
const char *CtlPath()
{
    const char *psz = getenv("ZEB_EMU_CTL");
    return psz != nullptr && *psz != '\0' ? psz : "/twin/run/emukernel.ctl";
}

// Loops over partial sends and EINTR, and a zero-byte send counts as failure. MSG_NOSIGNAL makes a
// closed peer return an error here instead of raising SIGPIPE.
bool SendAll(int nFd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t l = send(nFd, p, n, MSG_NOSIGNAL);
        if (l < 0 && errno == EINTR)
            continue;
        if (l <= 0)
            return false;
        p += l;
        n -= static_cast<size_t>(l);
    }
    return true;
}

/* Sends one command (and for a feed, standard input); 0 with the reply line,
 * or -1 with errno when the emulator cannot be reached */
int Transact(const std::string &strCmd, bool bStreamStdin, std::string *pstrReply)
{
    sockaddr_un stAddr{};
    stAddr.sun_family = AF_UNIX;
    const char *pszPath = CtlPath();
    if (strlen(pszPath) >= sizeof(stAddr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(stAddr.sun_path, pszPath);
    int nFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (nFd < 0 || connect(nFd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0) {
        int nErr = errno;
        if (nFd >= 0)
            close(nFd);
        errno = nErr;
        return -1;
    }
    std::string strLine = strCmd + "\n";
    bool bOk = SendAll(nFd, strLine.data(), strLine.size());
    // Standard input is copied until end of file or a read error. A failed send stops the copy,
    // but the reply is still read.
    if (bOk && bStreamStdin) {
        char ach[4096];
        ssize_t n;
        while (bOk && ((n = read(0, ach, sizeof(ach))) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0)
                bOk = SendAll(nFd, ach, static_cast<size_t>(n));
    }
    // Half-closing tells the emulator the command and any feed are complete, while the socket
    // stays open for the reply.
    shutdown(nFd, SHUT_WR);
    pstrReply->clear();
    char ch;
    ssize_t n;
    // Reads one byte at a time so nothing past the first newline is consumed. The newline itself
    // is dropped.
    while ((n = read(nFd, &ch, 1)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) {
            if (ch == '\n')
                break;
            pstrReply->push_back(ch);
        }
    close(nFd);
    // An empty reply, including the emulator closing without answering, is reported as EPIPE.
    if (pstrReply->empty()) {
        errno = EPIPE;
        return -1;
    }
    return 0;
}

/* "error ENOENT text" -> ENOENT's number (EIO when unknown), 0 for "ok" */
int ReplyErrno(const std::string &strReply)
{
    // Any reply beginning with "ok" counts as success.
    if (strReply.compare(0, 2, "ok") == 0)
        return 0;
    size_t nStart = strReply.find(' ');
    // Takes the second space-separated word, so "error EBUSY module in use" yields "EBUSY".
    // Without a space the name is empty and matches nothing.
    std::string strName = nStart == std::string::npos ? "" : strReply.substr(nStart + 1, strReply.find(' ', nStart + 1) - nStart - 1);
    // Searches errno values 1 to 199 by their symbolic names with glibc's strerrorname_np. An
    // unmatched name gives EIO.
    for (int n = 1; n < 200; n++) {
        const char *psz = strerrorname_np(n);
        if (psz != nullptr && strName == psz)
            return n;
    }
    return EIO;
}

std::string BaseName(const char *psz)
{
    const char *pszSlash = strrchr(psz, '/');
    return pszSlash ? pszSlash + 1 : psz;
}

// A relative path is joined to this process's working directory before it goes into a command. If
// getcwd fails, the path goes unchanged.
std::string Absolute(const std::string &str)
{
    if (!str.empty() && str[0] == '/')
        return str;
    char szCwd[PATH_MAX];
    if (getcwd(szCwd, sizeof(szCwd)) == nullptr)
        return str;
    return std::string(szCwd) + "/" + str;
}

int Insmod(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "Usage:\n\tinsmod [options] filename [args]\n");
        return 1;
    }
    std::string strFile = argv[1];
    struct stat st{};
    // A missing or unreadable file is reported from the local stat without contacting the
    // emulator.
    if (stat(strFile.c_str(), &st) != 0) {
        fprintf(stderr, "insmod: ERROR: could not load module %s: %s\n", strFile.c_str(), strerror(errno));
        return 1;
    }
    // Remaining arguments follow the absolute path, joined by single spaces and without quoting.
    std::string strCmd = "insmod " + Absolute(strFile);
    for (int i = 2; i < argc; i++)
        strCmd += std::string(" ") + argv[i];
    std::string strReply;
    // A connection failure reports the socket errno. Otherwise the errno named in the reply is
    // used.
    int nErr = Transact(strCmd, false, &strReply) != 0 ? errno : ReplyErrno(strReply);
    if (nErr != 0) {
        fprintf(stderr, "insmod: ERROR: could not insert module %s: %s\n", strFile.c_str(), strerror(nErr));
        return 1;
    }
    return 0;
}

int Rmmod(int argc, char **argv)
{
    std::vector<std::string> astrNames;
    // Arguments starting with '-' are skipped as options. Each name gets its own request, and a
    // failure on one does not stop the rest.
    for (int i = 1; i < argc; i++)
        if (argv[i][0] != '-')
            astrNames.push_back(argv[i]);
    if (astrNames.empty()) {
        fprintf(stderr, "rmmod: ERROR: missing module name.\n");
        return 1;
    }
    int nExit = 0;
    for (const std::string &strName : astrNames) {
        std::string strReply;
        int nErr = Transact("rmmod " + strName, false, &strReply) != 0 ? errno : ReplyErrno(strReply);
        // Messages use the base name, so a path argument is reported by its last component.
        std::string strMod = BaseName(strName.c_str());
        if (nErr == ENOENT)
            fprintf(stderr, "rmmod: ERROR: Module %s is not currently loaded\n", strMod.c_str());
        else if (nErr == EBUSY)
            fprintf(stderr, "rmmod: ERROR: Module %s is in use\n", strMod.c_str());
        else if (nErr != 0)
            fprintf(stderr, "rmmod: ERROR: could not remove module %s: %s\n", strMod.c_str(), strerror(nErr));
        if (nErr != 0)
            nExit = 1;
    }
    return nExit;
}

// Accepts decimal, octal with a leading 0, or hex with 0x. A leading minus, which strtoul would
// wrap, and overflow are both rejected.
bool ParseNumber(const char *psz, unsigned long *pl)
{
    if (*psz == '\0' || *psz == '-')
        return false;
    char *pszEnd = nullptr;
    errno = 0;
    *pl = strtoul(psz, &pszEnd, 0);
    return *pszEnd == '\0' && errno == 0;
}

int Mknod(int argc, char **argv)
{
    mode_t nMode = 0666;
    bool bModeGiven = false;
    int i = 1;
    // Options are read while arguments start with '-' and are longer than one character. -m MODE,
    // -mMODE and --mode=MODE are accepted, each in octal up to 07777, and a later one overrides an
    // earlier one.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
        std::string strOpt = argv[i];
        std::string strMode;
        if (strOpt == "-m" && i + 1 < argc)
            strMode = argv[++i];
        else if (strOpt.compare(0, 7, "--mode=") == 0)
            strMode = strOpt.substr(7);
        else if (strOpt.compare(0, 2, "-m") == 0 && strOpt.size() > 2)
            strMode = strOpt.substr(2);
        else {
            fprintf(stderr, "mknod: invalid option -- '%s'\n", strOpt.c_str());
            return 1;
        }
        char *pszEnd = nullptr;
        unsigned long l = strtoul(strMode.c_str(), &pszEnd, 8);
        // An empty mode is refused, since strtoul would accept it as 0 with pszEnd at the end.
        if (strMode.empty() || *pszEnd != '\0' || l > 07777) {
            fprintf(stderr, "mknod: invalid mode\n");
            return 1;
        }
        nMode = static_cast<mode_t>(l);
        bModeGiven = true;
    }
    int nArgs = argc - i;
    if (nArgs < 2) {
        fprintf(stderr, "mknod: missing operand\n");
        return 1;
    }
    const char *pszName = argv[i];
    std::string strType = argv[i + 1];
    if (strType == "p") {
        if (nArgs != 2) {
            fprintf(stderr, "mknod: Fifos do not have major and minor device numbers.\n");
            return 1;
        }
        if (mkfifo(pszName, nMode) != 0) {
            fprintf(stderr, "mknod: %s: %s\n", pszName, strerror(errno));
            return 1;
        }
        // mkfifo applies the umask, so a given mode is set again. The device branches below do the
        // same after creating the node.
        if (bModeGiven)
            chmod(pszName, nMode);
        return 0;
    }
    // u is accepted alongside c, and like c it makes a character device.
    if (strType != "b" && strType != "c" && strType != "u") {
        fprintf(stderr, "mknod: invalid device type '%s'\n", strType.c_str());
        return 1;
    }
    unsigned long lMajor = 0, lMinor = 0;
    if (nArgs != 4) {
        fprintf(stderr, "mknod: missing operand\n");
        return 1;
    }
    if (!ParseNumber(argv[i + 2], &lMajor)) {
        fprintf(stderr, "mknod: invalid major device number '%s'\n", argv[i + 2]);
        return 1;
    }
    if (!ParseNumber(argv[i + 3], &lMinor)) {
        fprintf(stderr, "mknod: invalid minor device number '%s'\n", argv[i + 3]);
        return 1;
    }
    // Type c or u with major TIMEMOD_MAJOR is created by the emulator, always as c. Type b with
    // that major falls through to a real mknod.
    if (strType != "b" && lMajor == TIMEMOD_MAJOR) {
        /* the time module's nodes are the emulator's device sockets */
        std::string strReply;
        // Major and minor are resent in decimal, whatever base the user wrote them in.
        std::string strCmd = "mknod " + Absolute(pszName) + " c " + std::to_string(lMajor) + " " + std::to_string(lMinor);
        int nErr = Transact(strCmd, false, &strReply) != 0 ? errno : ReplyErrno(strReply);
        if (nErr != 0) {
            fprintf(stderr, "mknod: %s: %s\n", pszName, strerror(nErr));
            return 1;
        }
        if (bModeGiven)
            chmod(pszName, nMode);
        return 0;
    }
    mode_t nType = strType == "b" ? S_IFBLK : S_IFCHR;
    if (mknod(pszName, nType | nMode, makedev(lMajor, lMinor)) != 0) {
        fprintf(stderr, "mknod: %s: %s\n", pszName, strerror(errno));
        return 1;
    }
    if (bModeGiven)
        chmod(pszName, nMode);
    return 0;
}

int EmuCtl(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: zeb-emuctl COMMAND... (status, dcf ..., rtc ..., insmod, rmmod, mknod)\n");
        return 2;
    }
    std::string strCmd = argv[1];
    for (int i = 2; i < argc; i++)
        strCmd += std::string(" ") + argv[i];
    // Standard input is streamed only for exactly "dcf feed" with no further arguments.
    bool bFeed = argc == 3 && strcmp(argv[1], "dcf") == 0 && strcmp(argv[2], "feed") == 0;
    std::string strReply;
    // An unreachable emulator exits 2, like a usage error. An error reply is printed and exits 1.
    if (Transact(strCmd, bFeed, &strReply) != 0) {
        fprintf(stderr, "zeb-emuctl: %s: %s\n", CtlPath(), strerror(errno));
        return 2;
    }
    printf("%s\n", strReply.c_str());
    return ReplyErrno(strReply) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The base name of argv[0] picks the tool, so the binary can run under the names insmod, rmmod
    // or mknod. Any other name acts as the control client.
    std::string strName = BaseName(argv[0]);
    if (strName == "insmod")
        return Insmod(argc, argv);
    if (strName == "rmmod")
        return Rmmod(argc, argv);
    if (strName == "mknod")
        return Mknod(argc, argv);
    return EmuCtl(argc, argv);
}
