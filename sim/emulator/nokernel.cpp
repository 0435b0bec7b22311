/*
 * Stand-in for the emulated kernel while the module host is not part of the
 * build: no module can be loaded and major 248 has no driver, but the lines
 * keep their levels, so that the hardware models work on their own.
 */
#include "emu_api.h"

#include <cerrno>
#include <ctime>
#include <mutex>

namespace {
std::mutex g_mtx;
int g_anLevel[256];
emu_gpio_observer_fn g_pfnObserver = nullptr;
void *g_pObserverCtx = nullptr;
} // namespace

extern "C" {

void emu_set_klog(const char *) {}
int emu_kernel_start(void) { return 0; }
void emu_kernel_stop(void) {}
int emu_module_load(const char *) { return -ENOENT; }
int emu_module_unload(const char *) { return -ENOENT; }
int emu_module_loaded(const char *) { return 0; }
int emu_chrdev_open(unsigned, unsigned, int, struct emu_file **) { return -ENXIO; }
long emu_chrdev_read(struct emu_file *, void *, size_t) { return -EBADF; }
long emu_chrdev_write(struct emu_file *, const void *, size_t) { return -EBADF; }
long emu_chrdev_ioctl(struct emu_file *, unsigned int, void *, size_t) { return -EBADF; }
int emu_chrdev_poll(struct emu_file *, short, int) { return -EBADF; }
int emu_chrdev_release(struct emu_file *) { return -EBADF; }

void emu_gpio_set_input(unsigned nLine, int nLevel)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    g_anLevel[nLine & 0xff] = nLevel ? 1 : 0;
}

int emu_gpio_get(unsigned nLine)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    return g_anLevel[nLine & 0xff];
}

void emu_gpio_set_observer(emu_gpio_observer_fn pfn, void *pCtx)
{
    std::lock_guard<std::mutex> lock(g_mtx);
    g_pfnObserver = pfn;
    g_pObserverCtx = pCtx;
}

unsigned long emu_jiffies(void)
{
    timespec st{};
    clock_gettime(CLOCK_MONOTONIC, &st);
    return static_cast<unsigned long>(st.tv_sec * 100 + st.tv_nsec / 10000000);
}
}
