/* Sanitizer builds only: the runtime's built-in options of every program.
 *
 * Inside the twin every process gets the virtual clock and the PHY model
 * preloaded (LD_PRELOAD and /etc/ld.so.preload), so the sanitizer runtime is
 * never first in the list of libraries; its link-order check would end each
 * program at start. Programs started with a cleared environment (entered
 * commands, init scripts, programs started by the daemon) do not inherit an
 * ASAN_OPTIONS, so the setting is compiled in. ASAN_OPTIONS still adds to it. */
const char *__asan_default_options(void);

__attribute__((visibility("default"), used)) const char *__asan_default_options(void) {
  return "verify_asan_link_order=0";
}
