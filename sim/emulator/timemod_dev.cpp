/*
 * Forwards each file operation of a timemod node to the emulated kernel's character device, major
 * TIMEMOD_MAJOR and the node's minor. It also keeps the emulator-wide count of open timemod files
 * that rmmod checks: Open raises it and Release lowers it.
 */
#include "timemod_dev.h"

#include "emu_api.h"

#include <cerrno>

namespace {

int Open(void *pCtx, int nFlags, void **ppFile)
{
    auto *pst = static_cast<tstTimemodNode *>(pCtx);
    emu_file *pFile = nullptr;
    // The count rises only after the kernel open succeeds, so a failed open leaves it unchanged
    // and has no Release to balance it.
    int nRes = emu_chrdev_open(TIMEMOD_MAJOR, pst->nMinor, nFlags, &pFile);
    if (nRes < 0)
        return nRes;
    (*pst->pnOpenFiles)++;
    *ppFile = pFile;
    return 0;
}

long Read(void *, void *pFile, uint8_t *pby, size_t nLen)
{
    return emu_chrdev_read(static_cast<emu_file *>(pFile), pby, nLen);
}

long Write(void *, void *pFile, const uint8_t *pby, size_t nLen)
{
    return emu_chrdev_write(static_cast<emu_file *>(pFile), pby, nLen);
}

long Ioctl(void *, void *pFile, tstDevIoctl *pst)
{
    auto *pF = static_cast<emu_file *>(pFile);
    // An empty argument buffer goes to the kernel as NULL with length 0, because data() of an
    // empty vector need not be usable.
    if (pst->byKind == IOCTLKIND_BUFFER)
        return emu_chrdev_ioctl(pF, pst->lCmd, pst->abyArg.empty() ? nullptr : pst->abyArg.data(),
                                pst->abyArg.size());
    /* a plain value is no user buffer: the module sees an empty one */
    return emu_chrdev_ioctl(pF, pst->lCmd, nullptr, 0);
}

int Poll(void *, void *pFile, short nEvents, int nTimeoutMs)
{
    return emu_chrdev_poll(static_cast<emu_file *>(pFile), nEvents, nTimeoutMs);
}

int Release(void *pCtx, void *pFile)
{
    auto *pst = static_cast<tstTimemodNode *>(pCtx);
    // The count drops whatever the kernel's release returns, since the file was counted when it
    // opened.
    int nRes = emu_chrdev_release(static_cast<emu_file *>(pFile));
    (*pst->pnOpenFiles)--;
    return nRes;
}

} // namespace

const tstDevOps g_stTimemodOps = {Open, Read, Write, Ioctl, Poll, Release};
