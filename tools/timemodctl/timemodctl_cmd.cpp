/*
 * Splits one input line into words, picks the command by the first word and checks its word count
 * and numbers, then runs one device call on the open descriptor and returns the reply line. Blank
 * lines and lines whose first word starts with '#' return an empty string, which the caller skips.
 * Data goes in and out as two hex digits per byte through HexDecode and HexEncode. A failed device
 * call becomes "OP -1 errno=NAME" through Failed, which reads errno and so must run right after
 * that call.
 */
#include "timemodctl_cmd.h"

#include "devio.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <poll.h>
#include <time.h>

namespace {

// Caps "read N" so one line cannot ask for an arbitrarily large buffer; 65536 bytes already print
// as 131072 hex digits.
constexpr unsigned long MAX_READ = 65536;

bool ParseNumber(const std::string &str, unsigned long *pl)
{
    // A leading '-' is refused because strtoul would silently negate it, turning "-1" into
    // ULONG_MAX.
    if (str.empty() || str[0] == '-')
        return false;
    char *pszEnd = nullptr;
    // errno is cleared so that an ERANGE seen afterwards comes from this conversion; base 0 makes
    // "16", "0x10" and "020" all 16, and trailing text such as "16k" leaves *pszEnd non-zero and
    // fails.
    errno = 0;
    *pl = strtoul(str.c_str(), &pszEnd, 0);
    return *pszEnd == '\0' && errno == 0;
}

// The signed twin of ParseNumber, used where -1 must be accepted (the poll timeout).
bool ParseSigned(const std::string &str, long *pl)
{
    if (str.empty())
        return false;
    char *pszEnd = nullptr;
    errno = 0;
    *pl = strtol(str.c_str(), &pszEnd, 0);
    return *pszEnd == '\0' && errno == 0;
}

std::string Failed(const std::string &strOp)
{
    // strerrorname_np can return null for a code it has no name for; the reply then carries the
    // number instead.
    const char *pszName = strerrorname_np(errno);
    return strOp + " -1 errno=" + (pszName ? pszName : std::to_string(errno));
}

} // namespace

std::string HexEncode(const uint8_t *pby, size_t nLen)
{
    static const char s_achDigits[] = "0123456789abcdef";
    std::string str;
    // Each byte becomes two lowercase digits, high nibble first: 0x3A gives "3a", so the result is
    // 2 * nLen characters and "" for nLen 0.
    for (size_t i = 0; i < nLen; i++) {
        str.push_back(s_achDigits[pby[i] >> 4]);
        str.push_back(s_achDigits[pby[i] & 15]);
    }
    return str;
}

bool HexDecode(const std::string &strHex, std::vector<uint8_t> *paby)
{
    // An odd length fails before the clear, leaving *paby untouched; a bad digit later fails with
    // the bytes decoded so far left in *paby.
    if (strHex.size() % 2 != 0)
        return false;
    paby->clear();
    for (size_t i = 0; i < strHex.size(); i += 2) {
        int nByte = 0;
        for (size_t k = 0; k < 2; k++) {
            char ch = strHex[i + k];
            int nDigit = ch >= '0' && ch <= '9' ? ch - '0'
                         : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                         : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                                  : -1;
            if (nDigit < 0)
                return false;
            nByte = nByte * 16 + nDigit;
        }
        paby->push_back(static_cast<uint8_t>(nByte));
    }
    return true;
}

std::string TimemodctlRun(int nFd, const std::string &strLine)
{
    std::istringstream is(strLine);
    std::vector<std::string> astr;
    std::string strWord;
    while (is >> strWord)
        astr.push_back(strWord);
    // Testing only the first character of the first word makes "#read 4" a comment as well.
    if (astr.empty() || astr[0][0] == '#')
        return "";
    const std::string &strCmd = astr[0];
    unsigned long l = 0;
    // The device read gets exactly N bytes of room; only the n bytes it returns are printed, so
    // "read 8" answered with 3 bytes prints "read 3" and six digits.
    if (strCmd == "read" && astr.size() == 2 && ParseNumber(astr[1], &l) && l <= MAX_READ) {
        std::vector<uint8_t> aby(l);
        ssize_t n = DevRead(nFd, aby.data(), aby.size());
        if (n < 0)
            return Failed("read");
        return "read " + std::to_string(n) + " " + HexEncode(aby.data(), static_cast<size_t>(n));
    }
    // Without HEX the write has zero bytes.
    if (strCmd == "write" && astr.size() <= 2) {
        std::vector<uint8_t> aby;
        if (astr.size() == 2 && !HexDecode(astr[1], &aby))
            return "error bad hex";
        ssize_t n = DevWrite(nFd, aby.data(), aby.size());
        if (n < 0)
            return Failed("write");
        return "write " + std::to_string(n);
    }
    if (strCmd == "ioctl" && (astr.size() == 2 || astr.size() == 3) && ParseNumber(astr[1], &l)) {
        // The default argument is four zero bytes; a given HEX replaces it entirely because
        // HexDecode clears the vector, and is limited to 8 KiB.
        std::vector<uint8_t> aby(4, 0);
        if (astr.size() == 3 && (!HexDecode(astr[2], &aby) || aby.size() > 8 * 1024))
            return "error bad hex";
        int n = 0;
        if (DevIoctlIsValue(l)) {
            /* I2C_SLAVE and its kind take the value itself: the argument bytes, little-endian */
            unsigned long lValue = 0;
            // Walks from the last byte down, shifting each one in, so byte 0 ends lowest: "6801"
            // gives 0x0168 and "68" gives 0x68.
            for (size_t i = aby.size(); i-- > 0;)
                lValue = (lValue << 8) | aby[i];
            n = DevIoctlValue(nFd, l, lValue);
        } else {
            n = DevIoctlSize(nFd, l, aby.empty() ? nullptr : aby.data(), aby.size());
        }
        if (n < 0)
            return Failed("ioctl");
        // The buffer is printed after the call, so bytes the driver wrote back show up; in the
        // value form it is the unchanged input.
        return "ioctl " + std::to_string(n) + " " + HexEncode(aby.data(), aby.size());
    }
    long lMs = 0;
    // Accepts -1 up to one day in milliseconds; the value goes unchanged to DevPoll as its
    // timeout.
    if (strCmd == "poll" && astr.size() == 2 && ParseSigned(astr[1], &lMs) && lMs >= -1 && lMs <= 86400000) {
        short nREvents = 0;
        int n = DevPoll(nFd, POLLIN | POLLRDNORM, static_cast<int>(lMs), &nREvents);
        if (n < 0)
            return Failed("poll");
        return "poll " + std::to_string(n) + " " + std::to_string(nREvents);
    }
    if (strCmd == "sleep" && astr.size() == 2 && ParseNumber(astr[1], &l) && l <= 86400000) {
        // Splits milliseconds into seconds and nanoseconds: 1500 gives {1, 500000000}.
        timespec st{static_cast<time_t>(l / 1000), static_cast<long>(l % 1000) * 1000000};
        // nanosleep stores the time still left in st, so after a signal the loop sleeps only the
        // rest; any other failure ends the loop.
        while (nanosleep(&st, &st) != 0 && errno == EINTR) {
        }
        return "sleep 0";
    }
    // Also reached by a known command with the wrong word count or an out-of-range number, such as
    // "read 70000".
    return "error unknown or malformed command: " + strLine;
}
