/* The emulator's device nodes: /dev/i2c-0, /dev/watchdog and the timemod
 * nodes created by mknod. */
#include "emu_api.h"
#include "emu_log.h"
#include "emulator.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* ---- I2C bus ---- */
int I2cOpen(void *, int, void **ppFile)
{
    *ppFile = new tstI2cClient();
    return 0;
}

long I2cReadOp(void *pCtx, void *pFile, uint8_t *pby, size_t nLen)
{
    return I2cRead(static_cast<tstI2cBus *>(pCtx), static_cast<tstI2cClient *>(pFile), pby, nLen);
}

long I2cWriteOp(void *pCtx, void *pFile, const uint8_t *pby, size_t nLen)
{
    return I2cWrite(static_cast<tstI2cBus *>(pCtx), static_cast<tstI2cClient *>(pFile), pby, nLen);
}

long I2cIoctlOp(void *pCtx, void *pFile, tstDevIoctl *pst)
{
    auto *pstCl = static_cast<tstI2cClient *>(pFile);
    switch (pst->byKind) {
    case IOCTLKIND_I2C_RDWR:
        return I2cTransfer(static_cast<tstI2cBus *>(pCtx), &pst->astMsgs);
    case IOCTLKIND_VALUE:
        return I2cIoctlValue(pstCl, pst->lCmd, pst->lValue);
    default:
        return I2cIoctlBuffer(pstCl, pst->lCmd, &pst->abyArg);
    }
}

int I2cRelease(void *, void *pFile)
{
    delete static_cast<tstI2cClient *>(pFile);
    return 0;
}

/* ---- watchdog ---- */
int WdOpenOp(void *pCtx, int, void **ppFile)
{
    *ppFile = nullptr;
    return WdOpen(static_cast<tstWatchdog *>(pCtx));
}

long WdWriteOp(void *pCtx, void *, const uint8_t *, size_t nLen)
{
    return WdWrite(static_cast<tstWatchdog *>(pCtx), nLen);
}

long WdIoctlOp(void *pCtx, void *, tstDevIoctl *pst)
{
    if (pst->byKind != IOCTLKIND_BUFFER)
        return -EFAULT;
    return WdIoctl(static_cast<tstWatchdog *>(pCtx), pst->lCmd, &pst->abyArg);
}

int WdReleaseOp(void *pCtx, void *)
{
    WdRelease(static_cast<tstWatchdog *>(pCtx));
    return 0;
}

/* The module's rights checks act for the process at the other end. The twin
 * drops CAP_SYS_TIME from every process so that nothing reaches the host
 * clock; root stands for the right to set the (virtual) time instead. */
void TimemodPeer(unsigned nUid, int)
{
    emu_set_caller_cred(nUid, nUid == 0);
}

std::string RegistryPath(tstEmulator *pst)
{
    return pst->stPaths.strStateDir + "/devnodes";
}

/* Rewrites the list of nodes (temporary file and rename); lock held */
void SaveRegistryLocked(tstEmulator *pst)
{
    std::string strPath = RegistryPath(pst);
    std::string strTmp = strPath + ".tmp";
    {
        std::ofstream os(strTmp, std::ios::trunc);
        for (const auto &it : pst->mapNodes)
            os << it.first << " c " << TIMEMOD_MAJOR << ' ' << it.second->stNode.nMinor << '\n';
        os.flush();
        if (!os) {
            EmuLog("cannot write %s", strTmp.c_str());
            unlink(strTmp.c_str());
            return;
        }
    }
    if (rename(strTmp.c_str(), strPath.c_str()) != 0)
        EmuLog("cannot replace %s", strPath.c_str());
}

} // namespace

const tstDevOps g_stI2cOps = {I2cOpen, I2cReadOp, I2cWriteOp, I2cIoctlOp, nullptr, I2cRelease};
const tstDevOps g_stWdOps = {WdOpenOp, nullptr, WdWriteOp, WdIoctlOp, nullptr, WdReleaseOp};

int EmuServeTimemod(tstEmulator *pst, const std::string &strPath, unsigned nMinor, bool bRecord)
{
    std::lock_guard<std::mutex> lock(pst->mtxNodes);
    auto up = std::make_unique<tstTimemodServed>();
    up->stNode.nMinor = nMinor;
    up->stNode.pnOpenFiles = &pst->nTimemodOpen;
    up->stListener.pfnPeer = TimemodPeer;
    /* everyone may open; the module checks the rights of each call (clock steps) */
    int nRes = DevListenerStart(&up->stListener, strPath, g_stTimemodOps, &up->stNode, 0666);
    if (nRes < 0)
        return nRes;
    auto it = pst->mapNodes.find(strPath);
    if (it != pst->mapNodes.end()) {
        /* the old node at this path was removed: its listener is no longer reachable */
        DevListenerStop(&it->second->stListener, false);
        it->second.release(); /* open files of the old node may still use it */
    }
    pst->mapNodes[strPath] = std::move(up);
    if (bRecord)
        SaveRegistryLocked(pst);
    return 0;
}

void EmuRestoreTimemods(tstEmulator *pst)
{
    std::ifstream is(RegistryPath(pst));
    std::string strLine;
    int nLine = 0;
    bool bChanged = false;
    while (std::getline(is, strLine)) {
        nLine++;
        std::istringstream ls(strLine);
        std::string strPath, strType;
        unsigned nMajor = 0, nMinor = 0;
        if (!(ls >> strPath >> strType >> nMajor >> nMinor) || strType != "c" || nMajor != TIMEMOD_MAJOR ||
            strPath.empty() || strPath[0] != '/') {
            EmuLog("%s line %d: not a node, skipped", RegistryPath(pst).c_str(), nLine);
            bChanged = true;
            continue;
        }
        struct stat st{};
        if (lstat(strPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            bChanged = true; /* the node was removed while the twin was down */
            continue;
        }
        if (EmuServeTimemod(pst, strPath, nMinor, false) < 0) {
            EmuLog("cannot serve %s again", strPath.c_str());
            bChanged = true;
        }
    }
    if (bChanged) {
        std::lock_guard<std::mutex> lock(pst->mtxNodes);
        SaveRegistryLocked(pst);
    }
}

void EmuStopTimemods(tstEmulator *pst)
{
    std::lock_guard<std::mutex> lock(pst->mtxNodes);
    for (auto &it : pst->mapNodes)
        DevListenerStop(&it.second->stListener, false);
}
