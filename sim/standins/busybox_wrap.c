/*
 * busybox stand-in: "busybox reboot/halt/poweroff" reset the twin through
 * twin-reboot (the PC is never rebooted); every other applet runs in the real
 * busybox, bound at /twin/real/busybox, with the arguments untouched (argv[0]
 * stays as called, so process look-ups by command line see "busybox ...").
 * Applets that Debian's dynamic busybox lacks (telnetd) run in the static
 * build bound at /twin/real/busybox-static; only those, because a static
 * binary does not see the twin's virtual clock.
 */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char *const g_apszResetApplets[] = {"reboot", "halt", "poweroff"};
static const char *const g_apszStaticApplets[] = {"telnetd"};

static const char *BaseName(const char *psz)
{
    const char *pszSlash = strrchr(psz, '/');
    return pszSlash ? pszSlash + 1 : psz;
}

int main(int argc, char **argv)
{
    const char *pszApplet = argc > 0 ? BaseName(argv[0]) : "busybox";
    int nFirstArg = 1;
    if (strcmp(pszApplet, "busybox") == 0) {
        pszApplet = argc > 1 ? argv[1] : "";
        nFirstArg = 2;
    }
    for (size_t n = 0; n < sizeof(g_apszResetApplets) / sizeof(g_apszResetApplets[0]); n++) {
        if (strcmp(pszApplet, g_apszResetApplets[n]) != 0)
            continue;
        char szReason[512];
        size_t nLen = (size_t)snprintf(szReason, sizeof(szReason), "busybox %s", pszApplet);
        for (int i = nFirstArg; i < argc && nLen < sizeof(szReason); i++)
            nLen += (size_t)snprintf(szReason + nLen, sizeof(szReason) - nLen, " %s", argv[i]);
        execl("/twin/bin/twin-reboot", "twin-reboot", szReason, (char *)NULL);
        perror("busybox: twin-reboot");
        return 1;
    }
    for (size_t n = 0; n < sizeof(g_apszStaticApplets) / sizeof(g_apszStaticApplets[0]); n++) {
        if (strcmp(pszApplet, g_apszStaticApplets[n]) == 0 && access("/twin/real/busybox-static", X_OK) == 0) {
            execv("/twin/real/busybox-static", argv);
            perror("busybox: /twin/real/busybox-static");
            return 127;
        }
    }
    execv("/twin/real/busybox", argv);
    perror("busybox: /twin/real/busybox");
    return 127;
}
