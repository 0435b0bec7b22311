/*
 * The control socket: one command line in, one reply line out.
 *   ok [details]                     success
 *   error ERRNAME text               failure (ERRNAME as in errno.h)
 */
#include "emu_api.h"
#include "emu_log.h"
#include "emulator.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Longest line kept, both for the command line and for each line fed to the DCF player; ReadLine
// flags anything longer.
constexpr size_t CTL_MAX_LINE = 4096;

// Builds the reply from the errno symbol: ENOENT gives "error ENOENT text". Numbers that
// strerrorname_np cannot name are reported as EIO.
std::string Error(int nErr, const std::string &strText)
{
    const char *pszName = strerrorname_np(nErr);
    return std::string("error ") + (pszName ? pszName : "EIO") + " " + strText;
}

std::vector<std::string> Split(const std::string &str)
{
    std::istringstream is(str);
    std::vector<std::string> astr;
    std::string strWord;
    while (is >> strWord)
        astr.push_back(strWord);
    return astr;
}

/* /lib/modules/zeb-time.ko -> zeb_time, as the module loader names it */
std::string ModuleName(const std::string &strArg)
{
    std::string str = strArg.substr(strArg.rfind('/') + 1);
    if (str.size() > 3 && str.compare(str.size() - 3, 3, ".ko") == 0)
        str.resize(str.size() - 3);
    for (char &ch : str)
        if (ch == '-')
            ch = '_';
    return str;
}

// strtoul runs with base 0, so decimal, 0x hexadecimal and leading-0 octal are all accepted. A
// leading minus is refused beforehand because strtoul would wrap it to a huge value. Trailing
// characters or ERANGE also fail.
bool ParseUnsigned(const std::string &str, unsigned long *pl)
{
    if (str.empty() || str[0] == '-')
        return false;
    char *pszEnd = nullptr;
    errno = 0;
    *pl = strtoul(str.c_str(), &pszEnd, 0);
    return *pszEnd == '\0' && errno == 0;
}

/* Reads one line of at most CTL_MAX_LINE bytes; false at the end of input */
bool ReadLine(int nFd, std::string *pstr, bool *pbTooLong)
{
    pstr->clear();
    *pbTooLong = false;
    char ch;
    for (;;) {
        // Reads one byte per call so nothing after the newline is consumed, because Feed goes on
        // reading the same connection. Bytes past the limit are dropped while reading continues to
        // the newline, and only the flag records them.
        ssize_t n = read(nFd, &ch, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // End of input or a read error ends the line. A last line without a newline still counts;
        // an empty remainder returns false.
        if (n <= 0)
            return !pstr->empty();
        if (ch == '\n')
            return true;
        if (pstr->size() >= CTL_MAX_LINE)
            *pbTooLong = true;
        else
            pstr->push_back(ch);
    }
}

std::string Feed(tstEmulator *pst, int nFd)
{
    // Only one feed can run at a time: Begin switches the generator to feed mode and fails if it
    // is already in it.
    if (!DcfGenFeedBegin(&pst->stDcf))
        return Error(EBUSY, "a feed is already running");
    std::string strLine;
    bool bTooLong = false;
    long lLine = 0;
    while (ReadLine(nFd, &strLine, &bTooLong)) {
        // The count includes blank and # lines, so the number in an error reply is the line's
        // position in the fed text.
        lLine++;
        if (strLine.empty() || strLine[0] == '#')
            continue;
        tstDcfEdge stEdge{};
        if (bTooLong || !DcfParseEdgeLine(strLine, &stEdge)) {
            // Abort empties the queue and sets the end mark, so End returns as soon as the player
            // restores the previous mode.
            DcfGenFeedAbort(&pst->stDcf);
            long lPlayed = 0;
            DcfGenFeedEnd(&pst->stDcf, &lPlayed);
            return Error(EINVAL, "line " + std::to_string(lLine) + ": not LEVEL SECONDS.MICROSECONDS");
        }
        // Push blocks while the queue is full. It returns false once another mode command or a
        // stop cancels the feed, and End then reports that.
        if (!DcfGenFeedPush(&pst->stDcf, stEdge))
            break;
    }
    long lPlayed = 0;
    // Blocks until every queued edge has been played, so the ok reply comes only after playback.
    if (!DcfGenFeedEnd(&pst->stDcf, &lPlayed))
        return Error(ECANCELED, "feed cancelled after " + std::to_string(lPlayed) + " edges");
    return "ok fed " + std::to_string(lPlayed) + " edges";
}

std::string Dcf(tstEmulator *pst, const std::vector<std::string> &astr, int nFd)
{
    if (astr.size() >= 2 && astr[1] == "clean") {
        tstDcfOpts stOpts;
        std::string strErr;
        if (!DcfParseOpts(std::vector<std::string>(astr.begin() + 2, astr.end()), &stOpts, &strErr))
            return Error(EINVAL, strErr);
        DcfGenSetClean(&pst->stDcf, stOpts);
        EmuLog("dcf clean %s", DcfFormatOpts(stOpts).c_str());
        return "ok";
    }
    if (astr.size() == 2 && astr[1] == "off") {
        DcfGenSetOff(&pst->stDcf);
        EmuLog("dcf off");
        return "ok";
    }
    if (astr.size() == 2 && astr[1] == "feed")
        return Feed(pst, nFd);
    if (astr.size() == 2 && astr[1] == "status")
        return "ok " + DcfGenStatus(&pst->stDcf);
    return Error(EINVAL, "usage: dcf clean [delay=MS jitter=US loss=PCT noise=N outage=S leap=0|1] | off | feed | status");
}

std::string Rtc(tstEmulator *pst, const std::vector<std::string> &astr)
{
    if (astr.size() == 3 && astr[1] == "drift") {
        char *pszEnd = nullptr;
        double dPpm = strtod(astr[2].c_str(), &pszEnd);
        // The empty test is needed because strtod leaves pszEnd at the start of an empty string,
        // which already is the terminator.
        if (*pszEnd != '\0' || astr[2].empty() || dPpm < -10000 || dPpm > 10000)
            return Error(EINVAL, "drift must be a number of ppm within +-10000");
        I2cRtcSetDrift(&pst->stBus, dPpm);
        EmuLog("rtc drift %.3f ppm", dPpm);
        return "ok";
    }
    if (astr.size() == 3 && astr[1] == "fault") {
        int nFault = RtcFaultFromName(astr[2]);
        if (nFault < 0)
            return Error(EINVAL, "fault must be nack, stop or none");
        I2cRtcSetFault(&pst->stBus, nFault);
        EmuLog("rtc fault %s", astr[2].c_str());
        return "ok";
    }
    if (astr.size() == 2 && astr[1] == "status")
        return "ok " + I2cRtcStatus(&pst->stBus);
    return Error(EINVAL, "usage: rtc drift PPM | rtc fault nack|stop|none | rtc status");
}

std::string Insmod(const std::vector<std::string> &astr)
{
    if (astr.size() < 2)
        return Error(EINVAL, "usage: insmod PATH");
    if (astr.size() > 2)
        return Error(EINVAL, "module parameters are not supported");
    struct stat st{};
    if (stat(astr[1].c_str(), &st) != 0)
        return Error(errno, astr[1]);
    if (!S_ISREG(st.st_mode))
        return Error(ENOEXEC, astr[1] + " is not a module file");
    std::string strName = ModuleName(astr[1]);
    int nRes = emu_module_load(strName.c_str());
    if (nRes < 0)
        return Error(-nRes, "insmod " + strName);
    EmuLog("module %s loaded", strName.c_str());
    return "ok " + strName;
}

std::string Rmmod(tstEmulator *pst, const std::vector<std::string> &astr)
{
    if (astr.size() != 2)
        return Error(EINVAL, "usage: rmmod NAME");
    std::string strName = ModuleName(astr[1]);
    if (!emu_module_loaded(strName.c_str()))
        return Error(ENOENT, strName + " is not loaded");
    // zeb_time is refused with EBUSY while nTimemodOpen is above zero.
    if (strName == "zeb_time" && pst->nTimemodOpen > 0)
        return Error(EBUSY, strName + " is in use");
    int nRes = emu_module_unload(strName.c_str());
    if (nRes < 0)
        return Error(-nRes, "rmmod " + strName);
    EmuLog("module %s unloaded", strName.c_str());
    return "ok";
}

std::string Mknod(tstEmulator *pst, const std::vector<std::string> &astr)
{
    unsigned long lMajor = 0, lMinor = 0;
    // Only "mknod /PATH c MAJOR MINOR" with an absolute path passes; a block type is refused as a
    // usage error.
    if (astr.size() != 5 || astr[2] != "c" || !ParseUnsigned(astr[3], &lMajor) || !ParseUnsigned(astr[4], &lMinor) ||
        astr[1].empty() || astr[1][0] != '/')
        return Error(EINVAL, "usage: mknod /PATH c MAJOR MINOR");
    if (lMajor != TIMEMOD_MAJOR)
        return Error(ENODEV, "only major 248 is served");
    if (lMinor > 255)
        return Error(EINVAL, "minor above 255");
    struct stat st{};
    // lstat rather than stat, so a dangling symbolic link at the path also counts as taken.
    if (lstat(astr[1].c_str(), &st) == 0)
        return Error(EEXIST, astr[1]);
    int nRes = EmuServeTimemod(pst, astr[1], static_cast<unsigned>(lMinor), true);
    if (nRes < 0)
        return Error(-nRes, astr[1]);
    EmuLog("node %s c %lu %lu", astr[1].c_str(), lMajor, lMinor);
    return "ok";
}

std::string Status(tstEmulator *pst)
{
    // A single line of space-separated words, with "-" meaning that no module is loaded; the
    // subsystem status strings are appended as they are.
    std::string str = "ok module=";
    str += emu_module_loaded("zeb_time") ? "zeb_time" : "-";
    str += " timemod_open=" + std::to_string(pst->nTimemodOpen.load());
    str += " " + DcfGenStatus(&pst->stDcf);
    str += " " + I2cRtcStatus(&pst->stBus);
    str += " " + WdStatus(&pst->stWd);
    return str;
}

// One command per connection: the reply always ends in a newline, and the socket is closed after
// it. The descriptor is passed to CtlExecute so that dcf feed can read further lines from the same
// connection.
void ServeClient(tstEmulator *pst, int nFd)
{
    std::string strLine;
    bool bTooLong = false;
    std::string strReply;
    if (!ReadLine(nFd, &strLine, &bTooLong))
        strReply = Error(EINVAL, "empty command");
    else if (bTooLong)
        strReply = Error(E2BIG, "command line too long");
    else
        strReply = CtlExecute(pst, strLine, nFd);
    strReply += '\n';
    DevProtoSendAll(nFd, strReply.data(), strReply.size());
    close(nFd);
}

void AcceptLoop(tstEmulator *pst)
{
    for (;;) {
        // Each client runs on its own detached thread, so a long feed does not hold up other
        // commands. EINTR and ECONNABORTED are retried; any other accept failure ends the loop.
        int nFd = accept4(pst->nCtlFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (nFd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        std::thread(ServeClient, pst, nFd).detach();
    }
}

} // namespace

// Dispatches on the first word, and each handler checks its own word count. "status" with extra
// words falls through to unknown command, and only dcf feed uses nFd.
std::string CtlExecute(tstEmulator *pst, const std::string &strLine, int nFd)
{
    std::vector<std::string> astr = Split(strLine);
    if (astr.empty())
        return Error(EINVAL, "empty command");
    const std::string &strCmd = astr[0];
    if (strCmd == "insmod")
        return Insmod(astr);
    if (strCmd == "rmmod")
        return Rmmod(pst, astr);
    if (strCmd == "mknod")
        return Mknod(pst, astr);
    if (strCmd == "dcf")
        return Dcf(pst, astr, nFd);
    if (strCmd == "rtc")
        return Rtc(pst, astr);
    if (strCmd == "status" && astr.size() == 1)
        return Status(pst);
    return Error(EINVAL, "unknown command: " + strCmd);
}

int CtlStart(tstEmulator *pst)
{
    /* bound under a temporary name and renamed: the socket appears ready */
    std::string strTmp = pst->stPaths.strCtl + ".new";
    sockaddr_un stAddr{};
    stAddr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, hence >= rather than >.
    if (strTmp.size() >= sizeof(stAddr.sun_path))
        return -ENAMETOOLONG;
    strcpy(stAddr.sun_path, strTmp.c_str());
    // A socket file left at the temporary path would make bind fail with EADDRINUSE, so it is
    // removed first.
    unlink(strTmp.c_str());
    int nFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (nFd < 0)
        return -errno;
    // Listening and permissions are set before the rename, so a client that finds the final path
    // can connect at once; rename replaces any socket already there.
    if (bind(nFd, reinterpret_cast<sockaddr *>(&stAddr), sizeof(stAddr)) != 0 || listen(nFd, 16) != 0 ||
        chmod(strTmp.c_str(), 0660) != 0 || rename(strTmp.c_str(), pst->stPaths.strCtl.c_str()) != 0) {
        // errno is saved first because close and unlink may overwrite it.
        int nErr = errno;
        close(nFd);
        unlink(strTmp.c_str());
        return -nErr;
    }
    pst->nCtlFd = nFd;
    std::thread(AcceptLoop, pst).detach();
    return 0;
}
