// Character devices of the emulated kernel: registration, the file
// operations a process's calls arrive as, user memory checks, wait queues,
// poll and the caller's credentials.
#include "emu_internal.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

// Each entry is a wait queue that the driver's poll registered and the queue's generation at that
// moment; emu_chrdev_poll treats a later change of that generation as a wake-up.
struct poll_table_struct {
	std::vector<std::pair<wait_queue_head_t *, unsigned long>> vWaits;
};

// The handle given to the emulator. The file and inode live inside it, so the pointers the driver
// receives stay valid until emu_chrdev_release deletes it.
struct emu_file {
	struct file stFile;
	struct inode stInode;
	std::string sOwner; // module that registered the major
};

namespace {

// The driver's operations and the module whose init was running in this thread when it registered
// the major (empty outside an init).
struct tstMajor {
	const file_operations *pFops;
	std::string sOwner;
};
std::mutex g_mtxDev;
std::map<unsigned, tstMajor> g_mapMajors;
// Incremented by emu_chrdev_open and decremented by ReleaseOwner; emu_module_unload refuses with
// -EBUSY while a module's count is above zero.
std::map<std::string, int> g_mapOpenFiles; // per owning module

std::mutex g_mtxWq;
// One condition variable serves every wait queue: __wake_up bumps one queue's generation and wakes
// all pollers, and each poller rechecks only the queues it registered.
std::condition_variable g_cvWq;

// The caller's "user memory" during one file operation.
struct tstUserRange {
	const char *pLo = nullptr;
	const char *pHi = nullptr;
};
// Per thread, so calls made at once from several threads each see only their own buffer as user
// memory.
thread_local tstUserRange tl_stUser;

struct tstCred {
	unsigned nUid = 0;
	// Until emu_set_caller_cred runs in a thread, its calls act as uid 0 and may set the time.
	bool bMaySetTime = true;
};
thread_local tstCred tl_stCred;

// Makes [p, p + n) the user memory for the lifetime of the guard.
class tUserGuard {
public:
	// The old range is saved and restored on destruction, so nested guards unwind correctly. A
	// null p leaves pLo null, and emu_user_ok then rejects every nonzero length.
	tUserGuard(const void *p, size_t n) : m_stOld(tl_stUser)
	{
		tl_stUser.pLo = (const char *)p;
		tl_stUser.pHi = p ? (const char *)p + n : nullptr;
	}
	~tUserGuard() { tl_stUser = m_stOld; }

private:
	tstUserRange m_stOld;
};

// Does nothing when the owner has no entry, for example after EmuChrdevReset, and never takes the
// count below zero.
void ReleaseOwner(emu_file *pFile)
{
	std::lock_guard<std::mutex> lk(g_mtxDev);
	auto it = g_mapOpenFiles.find(pFile->sOwner);
	if (it != g_mapOpenFiles.end() && it->second > 0)
		it->second--;
}

} // namespace

void EmuChrdevReset()
{
	std::lock_guard<std::mutex> lk(g_mtxDev);
	g_mapMajors.clear();
	g_mapOpenFiles.clear();
}

// Takes g_mtxDev. emu_module_unload calls this while holding the module mutex, so those two locks
// are always taken in that order.
int EmuModuleOpenFiles(const char *pszModule)
{
	std::lock_guard<std::mutex> lk(g_mtxDev);
	auto it = g_mapOpenFiles.find(pszModule);
	return it == g_mapOpenFiles.end() ? 0 : it->second;
}

bool EmuCallerMaySetTime()
{
	return tl_stCred.bMaySetTime;
}

unsigned EmuCallerUid()
{
	return tl_stCred.nUid;
}

// ---- kernel side ---------------------------------------------------------------

extern "C" int emu_user_ok(const void __user *p, unsigned long n)
{
	// Accepts [p, p + n) only inside the current range. With a 100-byte buffer at B, p = B + 90
	// and n = 10 passes (pHi - pc = 10), while n = 11 fails. Checking pc against pHi first keeps
	// the subtraction from going negative. A length of 0 is accepted even when no range is set.
	const char *pc = (const char *)p;
	if (n == 0)
		return 1;
	if (!tl_stUser.pLo || pc < tl_stUser.pLo || pc > tl_stUser.pHi)
		return 0;
	return (unsigned long)(tl_stUser.pHi - pc) >= n;
}

extern "C" unsigned long copy_to_user(void __user *pTo, const void *pFrom, unsigned long n)
{
	// Returns the number of bytes not copied: all n on failure, since nothing is copied in part.
	if (!emu_user_ok(pTo, n))
		return n;
	if (n)
		memcpy(pTo, pFrom, n);
	return 0;
}

extern "C" unsigned long copy_from_user(void *pTo, const void __user *pFrom, unsigned long n)
{
	if (!emu_user_ok(pFrom, n)) {
		memset(pTo, 0, n); // like the kernel: the destination is zero-filled
		return n;
	}
	if (n)
		memcpy(pTo, pFrom, n);
	return 0;
}

extern "C" bool capable(int nCap)
{
	// CAP_SYS_TIME is answered by the thread's time flag; every other capability is granted to uid
	// 0 only.
	if (nCap == CAP_SYS_TIME)
		return tl_stCred.bMaySetTime;
	return tl_stCred.nUid == 0;
}

extern "C" int register_chrdev(unsigned int nMajor, const char *, const struct file_operations *pFops)
{
	std::lock_guard<std::mutex> lk(g_mtxDev);
	// A dynamic major is searched downward from 254, and the first free one is returned. Fixed
	// requests return 0 on success instead.
	if (nMajor == 0) {
		for (unsigned n = 254; n > 0; n--) {
			if (!g_mapMajors.count(n)) {
				g_mapMajors[n] = tstMajor{pFops, EmuModuleLoading()};
				return (int)n;
			}
		}
		return -EBUSY;
	}
	// Fixed majors up to 511 are accepted, beyond the dynamic range.
	if (nMajor > 511)
		return -EINVAL;
	if (g_mapMajors.count(nMajor))
		return -EBUSY;
	g_mapMajors[nMajor] = tstMajor{pFops, EmuModuleLoading()};
	return 0;
}

extern "C" void unregister_chrdev(unsigned int nMajor, const char *)
{
	std::lock_guard<std::mutex> lk(g_mtxDev);
	// Files already open keep their f_op pointer; only new opens of this major fail.
	g_mapMajors.erase(nMajor);
}

extern "C" void __wake_up(wait_queue_head_t *pWq)
{
	{
		std::lock_guard<std::mutex> lk(g_mtxWq);
		// The bump happens under g_mtxWq, the same lock a poller holds while it checks and waits,
		// so a wake between the check and the wait cannot be lost.
		pWq->lGeneration++;
	}
	g_cvWq.notify_all();
}

extern "C" void poll_wait(struct file *, wait_queue_head_t *pWq, poll_table *pPt)
{
	if (!pPt || !pWq)
		return;
	std::lock_guard<std::mutex> lk(g_mtxWq);
	// Records the generation at registration time; any __wake_up after this point makes the two
	// differ.
	pPt->vWaits.emplace_back(pWq, pWq->lGeneration);
}

// ---- the emulator's side ------------------------------------------------------------

extern "C" void emu_set_caller_cred(unsigned nUid, int bMaySetTime)
{
	// Applies only to calls this thread makes afterwards, through capable and the EmuCaller
	// functions.
	tl_stCred.nUid = nUid;
	tl_stCred.bMaySetTime = bMaySetTime != 0;
}

extern "C" int emu_chrdev_open(unsigned nMajor, unsigned nMinor, int nFlags, struct emu_file **ppFile)
{
	if (!ppFile)
		return -EINVAL;
	*ppFile = nullptr;
	auto *pFile = new emu_file{};
	const file_operations *pFops;
	{
		std::lock_guard<std::mutex> lk(g_mtxDev);
		auto it = g_mapMajors.find(nMajor);
		if (it == g_mapMajors.end()) {
			delete pFile;
			return -ENXIO;
		}
		pFops = it->second.pFops;
		pFile->sOwner = it->second.sOwner;
		// Counted before the driver's open runs, so the module cannot be unloaded meanwhile;
		// ReleaseOwner undoes this if open fails.
		g_mapOpenFiles[pFile->sOwner]++; // holds the module while open
	}
	pFile->stInode.i_rdev = MKDEV(nMajor, nMinor);
	pFile->stFile.f_op = pFops;
	pFile->stFile.f_flags = (unsigned)nFlags;
	// Derived from the access-mode bits: 0 (read only) gives 1, 1 (write only) gives 2, and 2
	// (read/write) gives 3.
	pFile->stFile.f_mode = (fmode_t)((nFlags & 3) + 1); // read 1, write 2
	pFile->stFile.f_inode = &pFile->stInode;
	if (pFops->open) {
		// Open and release run with an empty user range, so any nonzero user copy inside them
		// fails.
		tUserGuard guard(nullptr, 0);
		int nRet = pFops->open(&pFile->stInode, &pFile->stFile);
		if (nRet < 0) {
			ReleaseOwner(pFile);
			delete pFile;
			return nRet;
		}
	}
	*ppFile = pFile;
	return 0;
}

extern "C" long emu_chrdev_read(struct emu_file *pFile, void *pBuf, size_t nLen)
{
	if (!pFile)
		return -EBADF;
	EmuClockCatchUp(); // the ticks due before this call come first
	struct file *pF = &pFile->stFile;
	if (!pF->f_op->read)
		return -EINVAL;
	// The driver can reach only pBuf..pBuf + nLen through the user copy functions, and it advances
	// f_pos itself.
	tUserGuard guard(pBuf, nLen);
	return pF->f_op->read(pF, (char __user *)pBuf, nLen, &pF->f_pos);
}

extern "C" long emu_chrdev_write(struct emu_file *pFile, const void *pBuf, size_t nLen)
{
	if (!pFile)
		return -EBADF;
	EmuClockCatchUp(); // the ticks due before this call come first
	struct file *pF = &pFile->stFile;
	if (!pF->f_op->write)
		return -EINVAL;
	tUserGuard guard(pBuf, nLen);
	return pF->f_op->write(pF, (const char __user *)pBuf, nLen, &pF->f_pos);
}

extern "C" long emu_chrdev_ioctl(struct emu_file *pFile, unsigned int nCmd, void *pArg, size_t nArgLen)
{
	if (!pFile)
		return -EBADF;
	EmuClockCatchUp(); // the ticks due before this call come first
	struct file *pF = &pFile->stFile;
	if (!pF->f_op->unlocked_ioctl)
		return -ENOTTY;
	tUserGuard guard(pArg, nArgLen);
	// The pointer reaches the driver as an unsigned long; only nArgLen bytes at it pass the user
	// memory checks.
	return pF->f_op->unlocked_ioctl(pF, nCmd, (unsigned long)(uintptr_t)pArg);
}

extern "C" int emu_chrdev_poll(struct emu_file *pFile, short nEvents, int nTimeoutMs)
{
	if (!pFile)
		return -EBADF;
	struct file *pF = &pFile->stFile;
	// POLLERR and POLLHUP are always reported, whether or not they were asked for.
	unsigned nWanted = (unsigned short)nEvents | POLLERR | POLLHUP;
	if (!pF->f_op->poll)
		return (int)((POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM) & nWanted);
	// A negative timeout means waiting without end, and tpEnd is then unused.
	auto tpEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs < 0 ? 0 : nTimeoutMs);
	for (;;) {
		// A fresh table each round makes the driver register its queues again with their current
		// generations, so a wake-up already handled does not count twice.
		poll_table stPt;
		unsigned nMask;
		{
			tUserGuard guard(nullptr, 0);
			nMask = pF->f_op->poll(pF, &stPt) & nWanted;
		}
		// A timeout of 0 returns the first result at once, even when it is 0.
		if (nMask || nTimeoutMs == 0)
			return (int)(nMask & 0x7FFF);
		// sleep until one of the registered queues is woken or time is up
		std::unique_lock<std::mutex> lk(g_mtxWq);
		// Runs under g_mtxWq. If the driver registered no queue, it stays false, and only the
		// timeout ends the wait.
		auto woken = [&stPt] {
			for (auto &pr : stPt.vWaits)
				if (pr.first->lGeneration != pr.second)
					return true;
			return false;
		};
		if (nTimeoutMs < 0) {
			g_cvWq.wait(lk, woken);
		} else if (!g_cvWq.wait_until(lk, tpEnd, woken)) {
			return 0;
		}
	}
}

extern "C" int emu_chrdev_release(struct emu_file *pFile)
{
	if (!pFile)
		return -EBADF;
	EmuClockCatchUp(); // the ticks due before this call come first
	int nRet = 0;
	// The handle is freed even when release fails, so pFile must not be used after this call.
	if (pFile->stFile.f_op->release) {
		tUserGuard guard(nullptr, 0);
		nRet = pFile->stFile.f_op->release(&pFile->stInode, &pFile->stFile);
	}
	ReleaseOwner(pFile);
	delete pFile;
	return nRet;
}
