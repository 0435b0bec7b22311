// Module registry, the kernel log and start/stop of the emulated kernel.
#include "emu_internal.h"
#include "emu_builtin.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// bLoaded is true from the start of init until exit has returned, or until init has failed.
struct tstModule {
	int (*pfnInit)(void) = nullptr;
	void (*pfnExit)(void) = nullptr;
	bool bLoaded = false;
};

// Function-local statics exist before a module's static constructor calls emu_module_register,
// whatever the order of initialization. The map is seeded from the built-in table up to its null
// name.
std::map<std::string, tstModule> &Modules()
{
	// filled by the modules' constructors and from the table of linked-in modules
	static std::map<std::string, tstModule> s_map = [] {
		std::map<std::string, tstModule> map;
		for (const tstEmuBuiltinModule *p = g_astEmuBuiltinModules; p->pszName; p++)
			map[p->pszName] = tstModule{p->pfnInit, p->pfnExit, false};
		return map;
	}();
	return s_map;
}
std::mutex &ModuleMutex()
{
	static std::mutex s_mtx;
	return s_mtx;
}

std::mutex g_mtxLog;
FILE *g_pLog = nullptr;
std::mutex g_mtxStart;
bool g_bStarted = false;
// Name of the module whose init runs in this thread; register_chrdev reads it through
// EmuModuleLoading to record the owner of a major.
thread_local std::string tl_sLoading;

} // namespace

const char *EmuModuleLoading()
{
	return tl_sLoading.c_str();
}

extern "C" void emu_module_register(const char *pszName, int (*pfnInit)(void), void (*pfnExit)(void))
{
	std::lock_guard<std::mutex> lk(ModuleMutex());
	// Creates the entry if it is missing. Null functions keep the ones already stored, so
	// registering again replaces only what is given.
	tstModule &st = Modules()[pszName];
	if (pfnInit)
		st.pfnInit = pfnInit;
	if (pfnExit)
		st.pfnExit = pfnExit;
}

extern "C" int emu_module_load(const char *pszName)
{
	int (*pfnInit)(void);
	{
		std::lock_guard<std::mutex> lk(ModuleMutex());
		// A null name is looked up as an empty string.
		auto it = Modules().find(pszName ? pszName : "");
		if (it == Modules().end() || !it->second.pfnInit)
			return -ENOENT;
		if (it->second.bLoaded)
			return -EEXIST;
		pfnInit = it->second.pfnInit;
		it->second.bLoaded = true; // a second load while init runs is refused
	}
	tl_sLoading = pszName;
	// Init runs without the module mutex, so it may call into the registry.
	int nRet = pfnInit();
	tl_sLoading.clear();
	// A failed init leaves the module unloaded, so loading it can be tried again.
	if (nRet != 0) {
		std::lock_guard<std::mutex> lk(ModuleMutex());
		Modules()[pszName].bLoaded = false;
	}
	return nRet;
}

extern "C" int emu_module_unload(const char *pszName)
{
	void (*pfnExit)(void);
	{
		std::lock_guard<std::mutex> lk(ModuleMutex());
		auto it = Modules().find(pszName ? pszName : "");
		if (it == Modules().end() || !it->second.bLoaded)
			return -ENOENT;
		if (!it->second.pfnExit)
			return -EBUSY; // like a module without exit function
		// Takes g_mtxDev while the module mutex is held.
		if (EmuModuleOpenFiles(pszName) > 0)
			return -EBUSY; // in use: files on its devices are open
		pfnExit = it->second.pfnExit;
	}
	// Exit runs outside the lock; the module is marked unloaded only after exit returns.
	pfnExit();
	std::lock_guard<std::mutex> lk(ModuleMutex());
	Modules()[pszName].bLoaded = false;
	return 0;
}

extern "C" int emu_module_loaded(const char *pszName)
{
	std::lock_guard<std::mutex> lk(ModuleMutex());
	auto it = Modules().find(pszName ? pszName : "");
	return it != Modules().end() && it->second.bLoaded;
}

extern "C" void emu_set_klog(const char *pszPath)
{
	std::lock_guard<std::mutex> lk(g_mtxLog);
	if (g_pLog)
		fclose(g_pLog);
	// Appends to the file. A null path, or a failed fopen, sends output to stderr.
	g_pLog = pszPath ? fopen(pszPath, "a") : nullptr;
}

extern "C" int printk(const char *pszFmt, ...)
{
	va_list ap;
	va_start(ap, pszFmt);
	std::vector<char> vBuf(256);
	va_list ap2;
	// The first vsnprintf uses up ap, so a second pass needs its own copy. A 300-character message
	// gives n = 300, which is at least 256, so the buffer grows to 301 and the text is formatted
	// again.
	va_copy(ap2, ap);
	int n = vsnprintf(vBuf.data(), vBuf.size(), pszFmt, ap);
	if (n >= (int)vBuf.size()) {
		vBuf.resize((size_t)n + 1);
		vsnprintf(vBuf.data(), vBuf.size(), pszFmt, ap2);
	}
	va_end(ap2);
	va_end(ap);
	if (n < 0)
		return n;
	std::lock_guard<std::mutex> lk(g_mtxLog);
	FILE *pOut = g_pLog ? g_pLog : stderr;
	fwrite(vBuf.data(), 1, (size_t)n, pOut);
	fflush(pOut);
	return n;
}

extern "C" int emu_kernel_start(void)
{
	std::lock_guard<std::mutex> lk(g_mtxStart);
	if (g_bStarted)
		return -EEXIST;
	// State is reset before any thread starts. The CPU starts before the clock because timer ticks
	// raise interrupts through it.
	EmuChrdevReset();
	EmuGpioReset();
	EmuSocReset();
	EmuCpuStart();
	EmuClockStart();
	g_bStarted = true;
	return 0;
}

extern "C" void emu_kernel_stop(void)
{
	std::lock_guard<std::mutex> lk(g_mtxStart);
	if (!g_bStarted)
		return;
	// loaded modules exit first, so that their interrupts and tasklets end
	std::vector<void (*)(void)> vExits;
	{
		std::lock_guard<std::mutex> lkm(ModuleMutex());
		for (auto &pr : Modules()) {
			if (pr.second.bLoaded && pr.second.pfnExit)
				vExits.push_back(pr.second.pfnExit);
			pr.second.bLoaded = false;
		}
	}
	// Exits run after the module mutex is released, in name order.
	for (auto pfnExit : vExits)
		pfnExit();
	// The clock stops after the exits, so no further tick reaches the CPU model once its thread is
	// stopped.
	EmuClockStop();
	EmuCpuStop();
	g_bStarted = false;
}
